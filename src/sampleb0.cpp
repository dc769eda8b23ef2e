#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "fastmath.h"
#include "sampleb0.h"
#include "variates.h"

namespace quenfold {

namespace {

// an_k log(e^t + c_k) as an_k (max + log1p(exp(-|difference|))), which
// neither overflows for a large t nor loses c_k against a small one; for one
// cluster or, with the same operations lane by lane, two.
template <class D>
D clusterterm(D t, D logc, D an) {
  const D hi = choosegreater(t, logc, t, logc);
  const D lo = choosegreater(t, logc, logc, t);
  return an * (hi + fastlog1p(fastexp(lo - hi)));
}

}  // namespace

// The clusters' terms two at a time, added in cluster order.
double b0conditional::logdensity(double t) const {
  if (!(t >= tmin && t <= logb0max)) return -std::numeric_limits<double>::infinity();
  const std::size_t k = an.size();
  double sum = 0.0;
  std::size_t p = 0;
  for (; p + 2 <= k; p += 2) {
    const vec2 term = clusterterm(vec2{t, t}, load2(logc.data() + p), load2(an.data() + p));
    sum += term[0];
    sum += term[1];
  }
  if (p < k) sum += clusterterm(t, logc[p], an[p]);
  return (shape * t - rate * fastexp(t)) - sum;
}

double slicedrawb0(const b0conditional& c, double b0) {
  return slicedrawb0(c, b0, [] { return unifrand(); });
}

void fillb0conditional(b0conditional& c, std::size_t k, const double* count,
                       const double* mean, const double* ss, double m0, double kappa0,
                       double a0, double g, double h) {
  c.logc.resize(k);
  c.an.resize(k);
  for (std::size_t p = 0; p < k; ++p) {
    const double nk = count[p];
    const double dm = mean[p] - m0;
    const double rest = 0.5 * ss[p] + ((kappa0 * nk) * (dm * dm)) / (2.0 * (kappa0 + nk));
    c.logc[p] = fastlog(rest);
    c.an[p] = a0 + 0.5 * nk;
  }
  c.shape = g + static_cast<double>(k) * a0;
  c.rate = h;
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
    c.logc[p] = fastlog(rest);
    c.an[p] = a0 + 0.5 * nk;
  }
  c.shape = g + static_cast<double>(k) * a0;
  c.rate = h;
  st.b0 = slicedrawb0(c, st.b0);
}

}  // namespace quenfold
