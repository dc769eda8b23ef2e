// A gamma hyperprior on b0, the rate of the inverse-gamma base measure of the
// cluster variances (Richardson and Green, 1997): with b0 ~ gamma(g, rate h)
// and sigma2_k ~ inverse-gamma(a0, b0) for the K clusters, the full
// conditional is b0 ~ gamma(g + K a0, rate h + sum 1 / sigma2_k).
#ifndef QUENFOLD_SAMPLEB0_H
#define QUENFOLD_SAMPLEB0_H

#include "fpcontract.h"

#include <vector>

namespace quenfold {

// Draws b0 from its full conditional given the first k entries of variances:
// one rgamma(g + k a0, 1 / (h + sum of 1 / variances[0 .. k - 1])), the sum
// taken in index order from 0.0.
double sampleb0(const std::vector<double>& variances, int k, double a0, double g, double h);

}  // namespace quenfold

#endif
