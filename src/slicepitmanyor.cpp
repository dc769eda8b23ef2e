#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "slicesampler.h"

namespace quenfold {

namespace {

const double inf = HUGE_VAL;

// boundedslicestep (partitionprior.h) with the main stream's uniforms.
template <class Logf>
double streamslicestep(mainstream& s, double x, const Logf& logf) {
  return boundedslicestep(x, logf, [&s] { return streamuniform(s); }, [] {});
}

}  // namespace

double swapratio(const std::vector<double>& count, double alpha, double discount, int a,
                 int b) {
  const int top = static_cast<int>(count.size());
  double m = 0.0;  // m_r, from r = top down
  for (int r = top - 1; r > b; --r) m += count[static_cast<std::size_t>(r)];
  const double shiftby =
      count[static_cast<std::size_t>(a)] - count[static_cast<std::size_t>(b)];
  double ratio = 1.0;
  for (int r = b; r > a; --r) {
    m += count[static_cast<std::size_t>(r)];
    const double base = alpha + static_cast<double>(r) * discount + m;
    ratio *= base / (base + shiftby);
  }
  return ratio;
}

void pitmanyorswaps(slicechain& ch, std::vector<int>& remap) {
  labelstats& st = ch.stats;
  std::vector<int> occupied = startswaps(st, remap);
  const std::size_t k = occupied.size();
  // current label -> the label its members hold in labels[] (-1: none)
  std::vector<int> inverse(remap);
  const double kd = static_cast<double>(k);
  for (std::size_t s = 0; s < k; ++s) {
    std::size_t ic = static_cast<std::size_t>(streamuniform(ch.stream) * kd);
    if (ic >= k) ic = k - 1;
    const int c = occupied[ic];
    const double span = 2.0 * static_cast<double>(c) + 1.0;  // partners 0 .. 2c + 1 but c
    int e = static_cast<int>(streamuniform(ch.stream) * span);
    if (e > 2 * c) e = 2 * c;
    if (e >= c) ++e;
    const double u = streamuniform(ch.stream);
    const std::size_t ue = static_cast<std::size_t>(e);
    if (ue >= st.count.size()) {
      const std::size_t w = ue + 1;
      st.count.resize(w, 0.0);
      st.shift.resize(w, 0.0);
      st.dsum.resize(w, 0.0);
      st.dsq.resize(w, 0.0);
      st.umin.resize(w, 1.0);
      inverse.resize(w, -1);
    }
    const bool partnered = st.count[ue] > 0.0;
    // the proposal's odds: symmetric between two clusters; from an empty e
    // the way back picks e's cluster, then c among 0 .. 2e + 1
    double odds = 1.0;
    if (!partnered)
      odds = c <= 2 * e + 1 ? span / (2.0 * static_cast<double>(e) + 1.0) : 0.0;
    const int lo = std::min(c, e), hi = std::max(c, e);
    const double ratio =
        odds > 0.0 ? odds * swapratio(st.count, ch.alpha, ch.discount, lo, hi) : 0.0;
    if (!(u < ratio)) continue;
    swaplabels(st, remap, inverse, c, e);
    if (!partnered) occupied[ic] = e;  // else both stay occupied
  }
  trimlabelstats(st);
}

double logstickprior(const std::vector<double>& count, double alpha, double discount) {
  const double a = 1.0 - discount;
  double above = 0.0;  // m_{j+1}
  double s = 0.0;
  for (std::size_t j = count.size(); j-- > 0;) {
    const double b = alpha + static_cast<double>(j + 1) * discount;
    const double nj = count[j];
    // log B(a + n_j, b + m_{j+1}) - log B(a, b)
    s += (lgammadifference(a, nj) + lgammadifference(b, above)) -
         lgammadifference(a + b, nj + above);
    above += nj;
  }
  return s;
}

double slicepylogdensity(const std::vector<double>& count, double alpha, double discount,
                         const pyhyperprior& h) {
  const double d = discount;
  const double s = alpha + d;
  if (!(s > 0.0) || !(d >= 0.0 && d < 1.0) || !std::isfinite(s)) return -inf;
  if (h.updiscount && !(d > 0.0)) return -inf;
  double n = 0.0;
  for (double c : count) n += c;
  double lp = -lgammadifference(1.0 + alpha, n);
  double m = 0.0;  // m_r, from the top down
  for (std::size_t r = count.size(); r-- > 1;) {
    m += count[r];
    const double base = alpha + static_cast<double>(r) * d;
    lp += std::log(base) - std::log(base + m);
  }
  if (d > 0.0)
    for (double c : count)
      if (c > 0.0) lp += lgammadifference(1.0 - d, c);
  if (h.upalpha) lp += h.shape * std::log(s) - h.rate * s;
  if (h.updiscount) lp += h.da * std::log(d) + h.db * std::log1p(-d);
  return lp;
}

void slicedrawpitmanyor(slicechain& ch, const slicesettings& set) {
  const pyhyperprior& h = set.pitmanyor;
  const std::vector<double>& count = ch.stats.count;
  double a = ch.alpha;
  double d = ch.discount;
  if (h.upalpha) {
    const double u = streamslicestep(ch.stream, std::log(a + d), [&](double lu) {
      return slicepylogdensity(count, std::exp(lu) - d, d, h);
    });
    a = std::exp(u) - d;
  }
  if (h.updiscount) {
    // with alpha redrawn, alpha + d stays fixed (the hyperprior's variable);
    // else alpha does
    const double s = a + d;
    const bool shifted = h.upalpha;
    const double v = streamslicestep(ch.stream, std::log(d) - std::log1p(-d), [&](double lv) {
      const double dv = 1.0 / (1.0 + std::exp(-lv));
      return slicepylogdensity(count, shifted ? s - dv : a, dv, h);
    });
    const double dv = 1.0 / (1.0 + std::exp(-v));
    if (shifted) a = s - dv;
    d = dv;
  }
  ch.alpha = a;
  ch.discount = d;
}

}  // namespace quenfold
