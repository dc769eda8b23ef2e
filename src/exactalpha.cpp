#include "fpcontract.h"

#include <cmath>

#include "exactmodel.h"
#include "variates.h"

namespace quenfold {

// Escobar and West (1995): given k clusters among n observations, draw
// eta ~ beta(alpha + 1, n); with rate = balpha - log(eta) the new alpha comes
// from the mixture
//   p gamma(aalpha + k, rate) + (1 - p) gamma(aalpha + k - 1, rate),
// p = r / (1 + r), r = (aalpha + k - 1) / (n rate).  Three draws: rbeta,
// unifrand (u), rgamma; the shape aalpha + k is taken when p > u, the shape
// aalpha + k - 1 otherwise (p == u and a NaN p included).
void sampleexactalpha(SamplerState& st, double aalpha, double balpha) {
  const int k = static_cast<int>(clustercount(st));
  const double eta = rbeta(st.alpha + 1.0, st.nd);
  const double rate = balpha - std::log(eta);
  const double u = unifrand();
  const double shape = aalpha + static_cast<double>(k);
  const double r = (shape - 1.0) / (st.nd * rate);
  const double p = r / (1.0 + r);
  const double scale = 1.0 / rate;
  st.alpha = (p > u) ? rgamma(shape, scale) : rgamma(shape - 1.0, scale);
}

}  // namespace quenfold
