#include "fpcontract.h"

#include <cmath>

#include "samplerstate.h"
#include "variates.h"

namespace quenfold {

// Auxiliary-variable update of the concentration parameter: a beta draw eta,
// then a uniform u compared with the odds r (not the probability r / (1 + r)),
// then a gamma draw whose shape is aalpha + k when r > u and aalpha + k - 1
// otherwise (NaN included).  Three draws: rbeta, unifrand, rgamma.
void samplealpha(SamplerState& st, double aalpha, double balpha) {
  const int k = static_cast<int>(clustercount(st));
  const double eta = rbeta(st.alpha + 1.0, st.nd);
  const double L = std::log(eta);
  const double u = unifrand();
  const double shape = aalpha + static_cast<double>(k);
  const double r = (shape - 1.0) / (st.nd * (balpha - L));
  const double scale = 1.0 / (balpha - L);
  st.alpha = (r > u) ? rgamma(shape, scale) : rgamma(shape - 1.0, scale);
}

}  // namespace quenfold
