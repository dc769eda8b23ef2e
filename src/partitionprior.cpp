#include "fpcontract.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "partitionprior.h"
#include "variates.h"

namespace quenfold {

namespace {

const double inf = std::numeric_limits<double>::infinity();

// The tail of a series of V_n(t) is dropped once a bound on it falls below
// this log fraction of the sum so far (about 1e-17).
const double logtailfraction = -39.0;
// A pass of V_n(t) that takes more terms than this is abandoned (a
// geometric prior with a tiny success probability needs many); the bound
// keeps every pass finite.
const long maxterms = 20000000L;

// 1 / (12 x) - 1 / (360 x^3) + 1 / (1260 x^5) - 1 / (1680 x^7): the sum of
// Stirling's series after its first terms; for x >= 30 the next term is
// below 1e-16 of it.
double stirlingtail(double x) {
  const double r = 1.0 / x;
  const double r2 = r * r;
  return r * (1.0 / 12.0 - r2 * (1.0 / 360.0 - r2 * (1.0 / 1260.0 - r2 * (1.0 / 1680.0))));
}

}  // namespace

// For x >= 30, with Stirling's series at x and x + h,
//   lgamma(x + h) - lgamma(x) = (x - 0.5) log1p(h / x) + h log(x + h) - h
//                               + tail(x + h) - tail(x),
// whose terms are each of the result's size or smaller, so no large
// lgamma values cancel.  For x < 30, the first m whole steps are taken as
// sum_j log(x + j) up to x + m >= 30, and the rest as above; a difference
// that ends below 30 is taken from lgamma directly.
double lgammadifference(double x, double h) {
  if (h == 0.0) return 0.0;
  if (x < 30.0) {
    if (x + h < 31.0) return std::lgamma(x + h) - std::lgamma(x);
    double acc = 0.0;
    while (x < 30.0) {
      acc += std::log(x);
      x += 1.0;
      h -= 1.0;
    }
    return acc + lgammadifference(x, h);
  }
  return (x - 0.5) * std::log1p(h / x) + (h * std::log(x + h) - h) +
         (stirlingtail(x + h) - stirlingtail(x));
}

double logkprior(const kprior& kp, long k) {
  if (k < 1) return -inf;
  const double kd = static_cast<double>(k);
  switch (kp.kind) {
    case kpriorkind::shiftedpoisson:
      return (kd - 1.0) * std::log(kp.param) - kp.param - std::lgamma(kd);
    case kpriorkind::geometric:
      if (k == 1) return std::log(kp.param);
      return std::log(kp.param) + (kd - 1.0) * std::log1p(-kp.param);
    case kpriorkind::table:
      if (static_cast<std::size_t>(k) > kp.table.size()) return -inf;
      return std::log(kp.table[static_cast<std::size_t>(k - 1)]);
  }
  return -inf;
}

namespace {

// log p(k + 1) / p(k) bounded above for all later k, and whether the
// support ends at k.
double logpriorstep(const kprior& kp, long k, bool& last) {
  last = false;
  switch (kp.kind) {
    case kpriorkind::shiftedpoisson:
      return std::log(kp.param) - std::log(static_cast<double>(k));
    case kpriorkind::geometric:
      return std::log1p(-kp.param);
    case kpriorkind::table:
      last = static_cast<std::size_t>(k) >= kp.table.size();
      return 0.0;
  }
  return 0.0;
}

// risings[k - 1] for k up to at least kk.
void extendrisings(mfmcoefficients& v, long kk) {
  const double nd = static_cast<double>(v.n);
  while (static_cast<long>(v.risings.size()) < kk) {
    const double k = static_cast<double>(v.risings.size() + 1);
    const double h = v.gamma * (k - 1.0);
    v.risings.push_back(lgammadifference(v.gamma + nd, h) - lgammadifference(v.gamma, h));
  }
}

// shifted[t] = log sum_{k >= max(t, 1)} exp(log k_(t) - risings[k - 1] + log p(k)),
// by a running log-sum-exp.
double shiftedlogv(mfmcoefficients& v, long t) {
  const double td = static_cast<double>(t);
  double top = -inf;  // the largest term so far
  double sum = 0.0;   // the sum of exp(term - top)
  const long first = t > 1 ? t : 1;
  for (long k = first;; ++k) {
    if (k - first > maxterms)
      throw std::runtime_error("the coefficients V_n(t) of the mixture of finite mixtures "
                               "did not converge; take a prior on K with a lighter tail");
    extendrisings(v, k);
    const double kd = static_cast<double>(k);
    const double term = lgammadifference(kd - td + 1.0, td) -
                        v.risings[static_cast<std::size_t>(k - 1)] + logkprior(v.k, k);
    if (term > top) {
      sum = (top == -inf ? 0.0 : sum * std::exp(top - term)) + 1.0;
      top = term;
    } else if (term > -inf) {
      sum += std::exp(term - top);
    }
    bool last = false;
    const double logstep =
        std::log(kd + 1.0) - std::log(kd + 1.0 - td) + logpriorstep(v.k, k, last);
    if (last) break;
    if (logstep < 0.0) {
      // the terms after k sum to at most term * rho / (1 - rho)
      const double rho = std::exp(logstep);
      const double tail = term + logstep - std::log1p(-rho);
      if (tail == -inf || (top > -inf && tail < top + std::log(sum) + logtailfraction)) break;
    }
  }
  return top == -inf ? -inf : top + std::log(sum);
}

}  // namespace

void beginmfm(mfmcoefficients& v, long n, double gamma, const kprior& kp) {
  v.n = n;
  v.gamma = gamma;
  v.k = kp;
  v.lscale = lgammadifference(gamma, static_cast<double>(n));
  v.risings.clear();
  v.shifted.clear();
}

namespace {

double shiftedat(mfmcoefficients& v, long t) {
  while (static_cast<long>(v.shifted.size()) <= t)
    v.shifted.push_back(shiftedlogv(v, static_cast<long>(v.shifted.size())));
  return v.shifted[static_cast<std::size_t>(t)];
}

}  // namespace

double mfmlogv(mfmcoefficients& v, long t) {
  const double s = shiftedat(v, t);
  return s == -inf ? -inf : s - v.lscale;
}

double mfmlogratio(mfmcoefficients& v, long t) {
  const double next = shiftedat(v, t + 1);
  if (next == -inf) return -inf;
  return next - shiftedat(v, t);
}

void beginpartitionprior(partitionprior& p, long n) {
  if (p.kind == partitionkind::mfm) beginmfm(p.v, n, p.gamma, p.v.k);
}

double joinoffset(const partitionprior& p) {
  switch (p.kind) {
    case partitionkind::dp:
      return 0.0;
    case partitionkind::py:
      return -p.discount;
    case partitionkind::mfm:
      return p.gamma;
  }
  return 0.0;
}

double lognewweight(partitionprior& p, long t) {
  switch (p.kind) {
    case partitionkind::dp:
      return std::log(p.alpha);
    case partitionkind::py:
      return std::log(p.alpha + static_cast<double>(t) * p.discount);
    case partitionkind::mfm:
      return std::log(p.gamma) + mfmlogratio(p.v, t);
  }
  return -inf;
}

double logsplitratio(partitionprior& p, long na, long nb, long t) {
  const double c = joinoffset(p);
  const double a = static_cast<double>(na), b = static_cast<double>(nb);
  return lognewweight(p, t) +
         ((std::lgamma(a + c) + std::lgamma(b + c)) - std::lgamma(a + b + c)) -
         std::lgamma(1.0 + c);
}

stickparams pystick(long j, double discount, double alpha) {
  return stickparams{1.0 - discount, alpha + static_cast<double>(j) * discount};
}

double pylogposterior(double alpha, double d, long n, const std::vector<long>& sizes,
                      const pyhyperprior& h) {
  const double s = alpha + d;
  if (!(s > 0.0) || !(d >= 0.0 && d < 1.0) || !std::isfinite(s)) return -inf;
  if (h.updiscount && !(d > 0.0)) return -inf;
  const long t = static_cast<long>(sizes.size());
  double lp = -lgammadifference(alpha + 1.0, static_cast<double>(n - 1));
  for (long i = 1; i < t; ++i) lp += std::log(alpha + static_cast<double>(i) * d);
  if (d > 0.0)
    for (long m : sizes) lp += lgammadifference(1.0 - d, static_cast<double>(m - 1));
  if (h.upalpha) lp += h.shape * std::log(s) - h.rate * s;
  if (h.updiscount) lp += h.da * std::log(d) + h.db * std::log1p(-d);
  return lp;
}

double slicestep(double x, const std::function<double(double)>& logf, poller& poll) {
  return boundedslicestep(x, logf, [] { return unifrand(); }, [&poll] { poll.visit(); });
}

void samplepyhyper(double& alpha, double& discount, long n, const std::vector<long>& sizes,
                   const pyhyperprior& h, poller& poll) {
  double d = discount;
  double a = alpha;
  if (h.upalpha) {
    const double u = slicestep(
        std::log(a + d),
        [&](double lu) { return pylogposterior(std::exp(lu) - d, d, n, sizes, h); }, poll);
    a = std::exp(u) - d;
  }
  if (h.updiscount) {
    const double s = a + d;
    const bool shifted = h.upalpha;
    const double v = slicestep(
        std::log(d) - std::log1p(-d),
        [&](double lv) {
          const double dv = 1.0 / (1.0 + std::exp(-lv));
          return pylogposterior(shifted ? s - dv : a, dv, n, sizes, h);
        },
        poll);
    const double dv = 1.0 / (1.0 + std::exp(-v));
    if (shifted) a = s - dv;
    d = dv;
  }
  alpha = a;
  discount = d;
}

}  // namespace quenfold
