#include "fpcontract.h"

#include <cmath>
#include <limits>

#include "intervals.h"

namespace quenfold {

namespace {

const double sqrthalf = 0.7071067811865476;    // 1 / sqrt(2)
const double logsqrt2pi = 0.9189385332046728;  // log(sqrt(2 pi))
const double loghalf = -0.6931471805599453;

// log of the Mills ratio Phi(-t) / phi(t) for t >= 30 by its continued
// fraction 1 / (t + 1 / (t + 2 / (t + 3 / (t + ...)))), evaluated from the
// back; forty terms are far more than the doubles need there.
double logmillstail(double t) {
  double f = t;
  for (int k = 40; k >= 1; --k) f = t + static_cast<double>(k) / f;
  return -std::log(f);
}

}  // namespace

double lognormcdf(double x) {
  if (std::isnan(x)) return x;
  if (x == -HUGE_VAL) return -HUGE_VAL;
  if (x > 0.0) return std::log1p(-0.5 * std::erfc(x * sqrthalf));
  if (x > -30.0) return std::log(0.5 * std::erfc(-x * sqrthalf));
  return (-0.5 * (x * x) - logsqrt2pi) + logmillstail(-x);
}

double lognormquantile(double logp) {
  if (!(logp <= loghalf)) return logp > loghalf ? 0.0 : logp;
  if (logp == -HUGE_VAL) return -HUGE_VAL;
  // Start from the tail's asymptote log Phi(x) ~ -x^2 / 2 - log(-x sqrt(2 pi)),
  // or near 0 from the line through (0, log 1/2) of slope phi(0) / Phi(0).
  double x;
  const double s = -2.0 * logp;
  const double r = s - std::log(6.283185307179586 * s);
  if (r > 1.0)
    x = -std::sqrt(r);
  else
    x = (logp - loghalf) / 1.5957691216057308;
  // log Phi is increasing and concave: from the left Newton's steps rise to
  // the root, from the right the first step lands left of it.
  for (int it = 0; it < 60; ++it) {
    const double f = lognormcdf(x);
    // phi(x) / Phi(x), the slope of log Phi
    const double slope = std::exp((-0.5 * (x * x) - logsqrt2pi) - f);
    double step = (logp - f) / slope;
    if (!std::isfinite(step)) step = logp < f ? -1.0 : 1.0;
    double next = x + step;
    if (next > 0.0) next = 0.5 * x;
    if (std::fabs(next - x) <= 1e-15 * (1.0 + std::fabs(x))) return next;
    x = next;
  }
  return x;
}

double truncnormal(double mean, double sd, double lower, double upper, double u) {
  double a = (lower - mean) / sd;
  double b = (upper - mean) / sd;
  double sign = 1.0;
  if (a >= 0.0) {  // the upper side: drawn as the mirror image of the lower
    const double t = a;
    a = -b;
    b = -t;
    sign = -1.0;
    u = 1.0 - u;
  }
  double z;
  if (b <= 0.0) {
    // p = Phi(a) + u (Phi(b) - Phi(a)) = Phi(b) (1 - (1 - u) (1 - Phi(a) / Phi(b)))
    const double la = lognormcdf(a);
    const double lb = lognormcdf(b);
    const double logp = lb + std::log1p(-(1.0 - u) * -std::expm1(la - lb));
    z = lognormquantile(logp);
  } else {
    // a < 0 < b: each side of 0 from its own tail probability
    const double pa = 0.5 * std::erfc(-a * sqrthalf);
    const double qb = 0.5 * std::erfc(b * sqrthalf);
    const double mass = (1.0 - pa) - qb;
    const double p = pa + u * mass;
    if (p <= 0.5) {
      z = lognormquantile(std::log(p));
    } else {
      const double q = qb + (1.0 - u) * mass;
      z = -lognormquantile(std::log(q));
    }
  }
  if (z < a) z = a;
  if (z > b) z = b;
  double y = mean + sd * (sign * z);
  if (y < lower) y = lower;
  if (y > upper) y = upper;
  return y;
}

}  // namespace quenfold
