// A gamma hyperprior on b0, the rate of the inverse-gamma base measure of the
// cluster variances (Richardson and Green, 1997): with b0 ~ gamma(g, rate h)
// and sigma2_k ~ inverse-gamma(a0, b0) for the K clusters, the full
// conditional is b0 ~ gamma(g + K a0, rate h + sum 1 / sigma2_k).  The means
// mu_k | sigma2_k ~ N(m0, sigma2_k / kappa0) do not involve b0.
//
// The draw needs the variances of all clusters, which the conjugate sampler
// holds at every point of an iteration (Neal's Algorithm 2 keeps (labels,
// parameters) as its state), so it is a Gibbs step wherever it runs; the
// sampler runs it right after the cluster parameter update (exactmodel.h).
// A positive minvar that floors a variance makes it an approximation.
#ifndef QUENFOLD_SAMPLEB0_H
#define QUENFOLD_SAMPLEB0_H

#include "fpcontract.h"

#include <vector>

#include "samplerstate.h"

namespace quenfold {

// Draws b0 from its full conditional given the first k entries of variances:
// one rgamma(g + k a0, 1 / (h + sum of 1 / variances[0 .. k - 1])), the sum
// taken in index order from 0.0.
double sampleb0(const std::vector<double>& variances, int k, double a0, double g, double h);

// The same for the clusters of the state, in ascending label order (variances
// is scratch storage, resized to the number of clusters); the draw replaces
// st.b0.
void samplestateb0(SamplerState& st, double a0, double g, double h,
                   std::vector<double>& variances);

}  // namespace quenfold

#endif
