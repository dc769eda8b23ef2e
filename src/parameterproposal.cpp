#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "parameterproposal.h"

namespace quenfold {
namespace proposal {

double logproposal(double mus, double vs, double mub, double vb) {
  const double sb = std::sqrt(vb);
  const double t = (mus - mub) / sb;
  const double ln = lognormaldensity(t, narrowscale);
  const double lw = lognormaldensity(t, widescale);
  const double hi = ln > lw ? ln : lw;
  const double lt = hi + std::log(0.5 * std::exp(ln - hi) + 0.5 * std::exp(lw - hi));
  const double v = std::log(vs / vb);
  return (lt - std::log(sb)) + (lognormaldensity(v, logscalesd) - std::log(vs));
}

double logweightdensity(double rho, double halfwidth) {
  const double lg = std::log(rho) - std::log1p(-rho);
  if (!(std::fabs(lg) < halfwidth)) return -std::numeric_limits<double>::infinity();
  return -std::log(2.0 * halfwidth) - std::log(rho) - std::log1p(-rho);
}

double logbetadensity(double rho, double a, double b) {
  return ((a - 1.0) * std::log(rho) + (b - 1.0) * std::log1p(-rho)) -
         ((std::lgamma(a) + std::lgamma(b)) - std::lgamma(a + b));
}

bool childrenof(matched& m) {
  const double rr = m.rho * (1.0 - m.rho);
  m.u1 = m.t * std::sqrt(rr);
  if (!(m.u1 < 1.0)) return false;
  m.u2 = 1.0 / (1.0 + ((1.0 - m.rho) / m.rho) * std::exp(-m.r));
  const double sigma = std::sqrt(m.v);
  const double left = m.u1 * sigma * std::sqrt((1.0 - m.rho) / m.rho);
  const double right = m.u1 * sigma * std::sqrt(m.rho / (1.0 - m.rho));
  const double spread = (1.0 - m.u1 * m.u1) * m.v;
  m.mu1 = m.mu - left;
  m.mu2 = m.mu + right;
  m.v1 = m.u2 * spread / m.rho;
  m.v2 = (1.0 - m.u2) * spread / (1.0 - m.rho);
  return m.v1 > 0.0 && m.v2 > 0.0 && std::isfinite(m.v1) && std::isfinite(m.v2);
}

void mergedof(matched& m) {
  m.mu = m.rho * m.mu1 + (1.0 - m.rho) * m.mu2;
  const double gap = m.mu2 - m.mu1;
  m.v = (m.rho * (1.0 - m.rho)) * (gap * gap) + (m.rho * m.v1 + (1.0 - m.rho) * m.v2);
  m.t = gap / std::sqrt(m.v);
  m.r = std::log(m.v1 / m.v2);
  m.u1 = m.t * std::sqrt(m.rho * (1.0 - m.rho));
  m.u2 = 1.0 / (1.0 + ((1.0 - m.rho) / m.rho) * std::exp(-m.r));
}

// (1 - u1^2) v^(3/2) / (rho (1 - rho))^(3/2) for the map from (mu, v, u1,
// u2), times sqrt(rho (1 - rho)) u2 (1 - u2) for (u1, u2) from (t, r).
double logjacobian(const matched& m) {
  return (std::log1p(-(m.u1 * m.u1)) + 1.5 * std::log(m.v)) -
         std::log(m.rho * (1.0 - m.rho)) + (std::log(m.u2) + std::log1p(-m.u2));
}

double loggapdensity(const matched& m) {
  return (std::log(2.0) + lognormaldensity(m.t, gapscale)) +
         lognormaldensity(m.r, ratioscale);
}

matchedterms matchedtermsof(const matched& m) {
  return matchedterms{
      (std::log(m.rho) - std::log1p(-m.rho)) - 0.5 * std::log(m.v1 / m.v2),
      -0.5 * std::log(m.v2 / m.v),
      m.mu1,
      0.5 / m.v1,
      m.mu2,
      0.5 / m.v2,
      m.mu,
      0.5 / m.v};
}

double logmergechoice(const clusterview& cv, int s, bool inside, double mus, double vs,
                      int b, std::vector<double>& kern) {
  const std::size_t k = cv.labels.size();
  const double count = static_cast<double>(inside ? k : k + 1);
  kern.assign(k, 0.0);
  double total = 0.0;
  for (std::size_t p = 0; p < k; ++p) {
    const int c = cv.labels[p];
    if (inside && c == s) continue;
    const double d = mus - cv.mean[static_cast<std::size_t>(c)];
    kern[p] =
        std::exp(-(d * d) / (2.0 * (vs + cv.variance[static_cast<std::size_t>(c)])));
    total += kern[p];
  }
  const double others = count - 1.0;
  const double kb =
      kern[static_cast<std::size_t>(cv.position[static_cast<std::size_t>(b)])];
  const double prob = total > 0.0
                          ? uniformshare / others + (1.0 - uniformshare) * kb / total
                          : 1.0 / others;
  return -std::log(count) + std::log(prob);
}

int drawneighbour(const clusterview& cv, int s, double u, std::vector<double>& kern) {
  const std::size_t k = cv.labels.size();
  const std::size_t us = static_cast<std::size_t>(s);
  logmergechoice(cv, s, true, cv.mean[us], cv.variance[us],
                 s == cv.labels[0] ? cv.labels[1] : cv.labels[0], kern);
  double total = 0.0;
  for (double v : kern) total += v;
  const double others = static_cast<double>(k - 1);
  double run = 0.0;
  int last = -1;
  for (std::size_t p = 0; p < k; ++p) {
    const int c = cv.labels[p];
    if (c == s) continue;
    last = c;
    run += total > 0.0 ? uniformshare / others + (1.0 - uniformshare) * kern[p] / total
                       : 1.0 / others;
    if (u < run) return c;
  }
  return last;
}

double logpairchoice(const clusterview& cv, int x1, int x2, const matched& m) {
  double t1 = 0.0, t2 = 0.0;
  std::size_t others = 0;
  for (int c : cv.labels) {
    if (c == x1 || c == x2) continue;
    const std::size_t uc = static_cast<std::size_t>(c);
    t1 += closeness(m.mu1, m.v1, cv.mean[uc], cv.variance[uc]);
    t2 += closeness(m.mu2, m.v2, cv.mean[uc], cv.variance[uc]);
    ++others;
  }
  const double k12 = closeness(m.mu1, m.v1, m.mu2, m.v2);
  const double count = static_cast<double>(others + 2);
  t1 += k12;
  t2 += k12;
  const double share = uniformshare / (count - 1.0);
  const double p21 =
      t1 > 0.0 ? share + (1.0 - uniformshare) * k12 / t1 : 1.0 / (count - 1.0);
  const double p12 =
      t2 > 0.0 ? share + (1.0 - uniformshare) * k12 / t2 : 1.0 / (count - 1.0);
  return std::log(p21 + p12) - std::log(count);
}

double logkeepcommon(const nigprior& pr, double rho, double mus, double vs, double mub,
                     double vb, int n, double logchoice, long merged) {
  return niglogdensity(pr, mus, vs) - logproposal(mus, vs, mub, vb) -
         logweightdensity(rho, halfwidthof(n)) + logchoice +
         std::log(static_cast<double>(merged));
}

double logmatchedcommon(const nigprior& pr, const matched& m, int n, double sum,
                        double logchoice, long merged) {
  return ((niglogdensity(pr, m.mu1, m.v1) + niglogdensity(pr, m.mu2, m.v2)) -
          niglogdensity(pr, m.mu, m.v)) +
         sum - logweightdensity(m.rho, halfwidthof(n)) - loggapdensity(m) +
         logjacobian(m) + logchoice + std::log(static_cast<double>(merged));
}

}  // namespace proposal

double niglogdensity(const nigprior& pr, double mu, double sigma2) {
  const double d = mu - pr.m0;
  return (pr.a0 * std::log(pr.b0) - std::lgamma(pr.a0)) -
         (pr.a0 + 1.0) * std::log(sigma2) - pr.b0 / sigma2 +
         (0.5 * std::log(pr.kappa0 / sigma2) - proposal::halflogtwopi -
          (pr.kappa0 * (d * d)) / (2.0 * sigma2));
}

}  // namespace quenfold
