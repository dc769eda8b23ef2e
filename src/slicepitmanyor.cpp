#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "slicesampler.h"

namespace quenfold {

namespace {

const double inf = HUGE_VAL;

// One slice sampling update (Neal 2003) of a scalar x with log density logf,
// as slicestep() (partitionprior.h) but with the main stream's uniforms: the
// level log f(x) + log U, a unit interval placed at x by one uniform,
// stepped out by unit steps, at most 16 in all, split between the two sides
// by one uniform, then shrinkage towards x, one uniform per proposal, at
// most 64 proposals, after which x stays where it was.  Every loop ends.
template <class Logf>
double streamslicestep(mainstream& s, double x, const Logf& logf) {
  const int maxsteps = 16;
  const int maxshrink = 64;
  const double fx = logf(x);
  if (!std::isfinite(fx)) return x;
  const double logy = fx + std::log(streamuniform(s));
  double left = x - streamuniform(s);
  double right = left + 1.0;
  int j = static_cast<int>(std::floor(streamuniform(s) * static_cast<double>(maxsteps)));
  if (j > maxsteps - 1) j = maxsteps - 1;
  int k = maxsteps - 1 - j;
  for (; j > 0; --j) {
    if (!(logf(left) > logy)) break;
    left -= 1.0;
  }
  for (; k > 0; --k) {
    if (!(logf(right) > logy)) break;
    right += 1.0;
  }
  for (int tries = 0; tries < maxshrink; ++tries) {
    const double x1 = left + streamuniform(s) * (right - left);
    if (logf(x1) > logy) return x1;
    if (x1 < x)
      left = x1;
    else
      right = x1;
  }
  return x;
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
