#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "finitemoves.h"
#include "slicesampler.h"

// The finite mixture's split and merge moves (Richardson and Green 1997) on
// the common-variance kernel: a component (w, mu) splits into two that
// share the variance sigma2 of the iteration, by two auxiliary variables
//   w_a = w u1,  w_b = w (1 - u1),
//   mu_a = mu - u2 s sqrt(w_b / w_a),  mu_b = mu + u2 s sqrt(w_a / w_b),
// s = sqrt(sigma2), u1, u2 ~ beta(2, 2), which keeps the weight and the
// weighted mean; the Jacobian of (w, mu, u1, u2) -> (w_a, w_b, mu_a, mu_b)
// is w (mu_b - mu_a) / u2.  The target is p(K, w, mu | sigma2, x) with the
// allocations integrated out; everything else is as in
// slicereversiblejump.cpp: a split picks a component and a label uniformly
// and is refused when another mean lies between the two new ones, a merge
// picks a pair adjacent in mean order by their overlap, and the change of
// sum_i log f(x_i) comes from a parallel pass in fixed blocks.

namespace quenfold {

using namespace finitemoves;

namespace {

double logbeta22(double u) { return std::log(6.0) + std::log(u) + std::log1p(-u); }

double lognormalprior(const nigprior& pr, double sigma2, double mean) {
  const double v = sigma2 / pr.kappa0;
  const double d = mean - pr.m0;
  return -0.5 * (log2pi + std::log(v)) - (d * d) / (2.0 * v);
}

struct lsplit {
  component a, b;
  double logjacobian;
};

lsplit splitof(const component& c, double u1, double u2, double sd) {
  const splitmoments t = splitbymoments(c, u1, u2, sd);
  lsplit s;
  s.a = t.a;
  s.b = t.b;
  s.a.var = c.var;
  s.b.var = c.var;
  s.logjacobian = std::log(t.w) + std::log(s.b.mean - s.a.mean) - std::log(u2);
  return s;
}

component mergeof(const component& a, const component& b, double sd, double& u1, double& u2) {
  double wa, wb;
  component c = mergebymoments(a, b, wa, wb, u1);
  c.var = a.var;
  u2 = (c.mean - a.mean) / (sd * std::sqrt(wb / wa));
  return c;
}

// log of the acceptance ratio of the split of c (k components before) into
// m, less the density of (u1, u2); the merge that undoes it has the negative.
double logratio(const slicesettings& set, partitionprior& prior, double sigma2, std::size_t k,
                const component& c, const lsplit& m, double loglik, double logchoice, double u1,
                double u2) {
  const nigprior& pr = set.prior;
  const moveterms t = splitterms(prior, k, c, m.a, m.b, logchoice);
  const double params = lognormalprior(pr, sigma2, m.a.mean) +
                        lognormalprior(pr, sigma2, m.b.mean) -
                        lognormalprior(pr, sigma2, c.mean);
  return loglik + t.kprior + t.weights + params + t.moves + m.logjacobian -
         (logbeta22(u1) + logbeta22(u2));
}

}  // namespace

int finitelocationsplitmerge(const double* x, std::size_t n, slicechain& ch,
                             const slicesettings& set, partitionprior& prior, int nprop,
                             sticktable& sticks, std::vector<double>& logf,
                             std::vector<double>& scratch, workerpool& pool) {
  const double sigma2 = ch.sigma2;
  const double sd = std::sqrt(sigma2);
  // the proposal's map and its u
  lsplit m;
  double u1 = 0.0, u2 = 0.0;
  const auto proposesplit = [&](const component& c, component& a, component& b) {
    u1 = std::exp(streamlogbeta(ch.stream, 2.0, 2.0).logv);
    u2 = std::exp(streamlogbeta(ch.stream, 2.0, 2.0).logv);
    if (!(u1 > 0.0 && u1 < 1.0 && u2 > 0.0 && u2 < 1.0)) return false;
    m = splitof(c, u1, u2, sd);
    a = m.a;
    b = m.b;
    return std::isfinite(m.a.mean) && std::isfinite(m.b.mean);
  };
  const auto splitratio = [&](std::size_t k, const component& c, double dl, double logchoice) {
    return logratio(set, prior, sigma2, k, c, m, dl, logchoice, u1, u2);
  };
  const auto proposemerge = [&](const component& a, const component& b, component& c) {
    c = mergeof(a, b, sd, u1, u2);
    // refused where the split back would be
    if (!(u1 > 0.0 && u1 < 1.0 && u2 > 0.0 && u2 < 1.0)) return false;
    m = splitof(c, u1, u2, sd);
    return true;
  };
  const auto mergeratio = [&](std::size_t k, const component& c, double dl, double logchoice) {
    return -logratio(set, prior, sigma2, k - 1, c, m, -dl, logchoice, u1, u2);
  };
  return runmoves(x, n, ch.stream, nprop, sticks, logf, scratch, pool, proposesplit,
                  splitratio, proposemerge, mergeratio);
}

}  // namespace quenfold
