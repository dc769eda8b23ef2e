#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "sampleb0.h"
#include "variates.h"

namespace quenfold {

// log(e^t + c_k) as max + log1p(exp(-|difference|)), which neither overflows
// for a large t nor loses c_k against a small one.
double b0conditional::logdensity(double t) const {
  if (!(t >= logb0min && t <= logb0max)) return -std::numeric_limits<double>::infinity();
  double sum = 0.0;
  for (std::size_t k = 0; k < an.size(); ++k) {
    const double hi = t > logc[k] ? t : logc[k];
    const double lo = t > logc[k] ? logc[k] : t;
    sum += an[k] * (hi + std::log1p(std::exp(lo - hi)));
  }
  return (shape * t - rate * std::exp(t)) - sum;
}

double slicedrawb0(const b0conditional& c, double b0) {
  const double t0 = std::log(b0);
  const double level = c.logdensity(t0) + std::log(unifrand());
  double lo = t0 - unifrand();
  double hi = lo + 1.0;
  while (c.logdensity(lo) > level) lo -= 1.0;
  while (c.logdensity(hi) > level) hi += 1.0;
  for (;;) {
    const double t = lo + unifrand() * (hi - lo);
    if (c.logdensity(t) > level) return std::exp(t);
    if (t < t0)
      lo = t;
    else
      hi = t;
    // Only rounding can shrink the interval onto t0, whose density lies
    // above the level.
    if (!(lo < hi)) return b0;
  }
}

void samplecollapsedb0(SamplerState& st, double m0, double kappa0, double a0, double g,
                       double h, b0conditional& c) {
  const std::size_t k = st.ClusterLabels.size();
  c.logc.resize(k);
  c.an.resize(k);
  for (std::size_t p = 0; p < k; ++p) {
    const double nk =
        static_cast<double>(st.SizeTable[static_cast<std::size_t>(st.ClusterLabels[p])]);
    const double dm = st.sums[p] / nk - m0;
    const double rest =
        0.5 * st.squares[p] + ((kappa0 * nk) * (dm * dm)) / (2.0 * (kappa0 + nk));
    c.logc[p] = std::log(rest);
    c.an[p] = a0 + 0.5 * nk;
  }
  c.shape = g + static_cast<double>(k) * a0;
  c.rate = h;
  st.b0 = slicedrawb0(c, st.b0);
}

}  // namespace quenfold
