#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "fastmath.h"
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

namespace {

const double log2pi = 1.8378770664093453;
constexpr std::size_t mixblock = 4096;
constexpr double overlapfloor = 0.01;

struct lcomp {
  double logw;
  double mean;
};

double splitprob(std::size_t k) { return k <= 1 ? 1.0 : 0.5; }

double logbeta22(double u) { return std::log(6.0) + std::log(u) + std::log1p(-u); }

double lognormalprior(const nigprior& pr, double sigma2, double mean) {
  const double v = sigma2 / pr.kappa0;
  const double d = mean - pr.m0;
  return -0.5 * (log2pi + std::log(v)) - (d * d) / (2.0 * v);
}

double overlap(const lcomp& a, const lcomp& b, double sigma2) {
  const double d = b.mean - a.mean;
  return std::exp(-(d * d) / (8.0 * sigma2)) + overlapfloor;
}

struct lsplit {
  lcomp a, b;
  double logjacobian;
};

lsplit splitof(const lcomp& c, double u1, double u2, double sd) {
  lsplit s;
  const double w = std::exp(c.logw);
  const double wa = w * u1, wb = w * (1.0 - u1);
  s.a.logw = c.logw + std::log(u1);
  s.b.logw = c.logw + std::log1p(-u1);
  s.a.mean = c.mean - u2 * sd * std::sqrt(wb / wa);
  s.b.mean = c.mean + u2 * sd * std::sqrt(wa / wb);
  s.logjacobian = std::log(w) + std::log(s.b.mean - s.a.mean) - std::log(u2);
  return s;
}

lcomp mergeof(const lcomp& a, const lcomp& b, double sd, double& u1, double& u2) {
  const double wa = std::exp(a.logw), wb = std::exp(b.logw);
  const double w = wa + wb;
  lcomp c;
  c.logw = std::log(w);
  c.mean = (wa * a.mean + wb * b.mean) / w;
  u1 = wa / w;
  u2 = (c.mean - a.mean) / (sd * std::sqrt(wb / wa));
  return c;
}

// log of the acceptance ratio of the split of c (k components before) into
// m, less the density of (u1, u2); the merge that undoes it has the negative.
double logratio(const slicesettings& set, partitionprior& prior, double sigma2, std::size_t k,
                const lcomp& c, const lsplit& m, double loglik, double logchoice, double u1,
                double u2) {
  const nigprior& pr = set.prior;
  const double kd = static_cast<double>(k);
  const double g = prior.gamma;
  const double kprior = logkprior(prior.v.k, static_cast<long>(k + 1)) -
                        logkprior(prior.v.k, static_cast<long>(k));
  const double weights = (std::lgamma((kd + 1.0) * g) - std::lgamma(kd * g)) -
                         std::lgamma(g) + (g - 1.0) * (m.a.logw + m.b.logw - c.logw);
  const double params = lognormalprior(pr, sigma2, m.a.mean) +
                        lognormalprior(pr, sigma2, m.b.mean) -
                        lognormalprior(pr, sigma2, c.mean);
  const double moves = std::log(1.0 - splitprob(k + 1)) + logchoice -
                       (std::log(splitprob(k)) - std::log(kd) - std::log(kd + 1.0));
  return loglik + kprior + weights + params + moves + m.logjacobian -
         (logbeta22(u1) + logbeta22(u2));
}

}  // namespace

int finitelocationsplitmerge(const double* x, std::size_t n, slicechain& ch,
                             const slicesettings& set, partitionprior& prior, int nprop,
                             sticktable& sticks, std::vector<double>& logf,
                             std::vector<double>& scratch, workerpool& pool) {
  const double sigma2 = ch.sigma2;
  const double sd = std::sqrt(sigma2);
  const double c0 = -0.5 * (log2pi + std::log(sigma2)), h = 0.5 / sigma2;
  std::size_t k = sticks.logw.size();
  int accepted = 0;
  const std::size_t nb = (n + mixblock - 1) / mixblock;
  std::vector<double> part(nb);
  std::vector<double> pw;
  scratch.resize(n);
  // The change of the log-likelihood when `out` leave and `in` join, the
  // new log f in scratch; block sums added in block order.
  const auto change = [&](const lcomp* out, std::size_t nout, const lcomp* in,
                          std::size_t nin) {
    runpass(pool, nb, [&](std::size_t first, std::size_t last) {
      for (std::size_t b = first; b < last; ++b) {
        double sum = 0.0;
        const std::size_t end = std::min(n, (b + 1) * mixblock);
        for (std::size_t i = b * mixblock; i < end; ++i) {
          const double xi = x[i], lf = logf[i];
          double so = 0.0, si = 0.0;
          for (std::size_t j = 0; j < nout; ++j) {
            const double d = xi - out[j].mean;
            so += fastexp(out[j].logw + c0 - h * (d * d) - lf);
          }
          for (std::size_t j = 0; j < nin; ++j) {
            const double d = xi - in[j].mean;
            si += fastexp(in[j].logw + c0 - h * (d * d) - lf);
          }
          const double dl = so < 1.0 ? fastlog1p(si - so) : fastlog(si);
          scratch[i] = lf + dl;
          sum += dl;
        }
        part[b] = sum;
      }
    });
    double total = 0.0;
    for (double v : part) total += v;
    return total;
  };
  const auto get = [&](std::size_t j) { return lcomp{sticks.logw[j], sticks.mean[j]}; };
  const auto set_ = [&](std::size_t j, const lcomp& c) {
    sticks.logw[j] = c.logw;
    sticks.mean[j] = c.mean;
    sticks.variance[j] = sigma2;
    sticks.halfprec[j] = h;
    sticks.logc[j] = c.logw + c0;
  };
  const auto resize = [&](std::size_t m) {
    sticks.logw.resize(m);
    sticks.mean.resize(m);
    sticks.variance.resize(m);
    sticks.halfprec.resize(m);
    sticks.logc.resize(m);
  };
  const auto swapcomps = [&](std::size_t p, std::size_t q) {
    if (p == q) return;
    const lcomp cp = get(p), cq = get(q);
    set_(p, cq);
    set_(q, cp);
  };
  // the pairs adjacent in mean order (pair r: order[r], order[r + 1]), their
  // weights in pw and the total
  std::vector<std::size_t> order;
  const auto pairs = [&](const std::vector<lcomp>& cs) {
    order.resize(cs.size());
    for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t p, std::size_t q) { return cs[p].mean < cs[q].mean; });
    pw.resize(cs.size() - 1);
    double total = 0.0;
    for (std::size_t r = 0; r + 1 < order.size(); ++r) {
      pw[r] = overlap(cs[order[r]], cs[order[r + 1]], sigma2);
      total += pw[r];
    }
    return total;
  };
  for (int p = 0; p < nprop; ++p) {
    const bool split = streamuniform(ch.stream) < splitprob(k);
    if (split) {
      const std::size_t j = static_cast<std::size_t>(std::min(
          streamuniform(ch.stream) * static_cast<double>(k), static_cast<double>(k - 1)));
      const std::size_t l = static_cast<std::size_t>(std::min(
          streamuniform(ch.stream) * static_cast<double>(k + 1), static_cast<double>(k)));
      const double u1 = std::exp(streamlogbeta(ch.stream, 2.0, 2.0).logv);
      const double u2 = std::exp(streamlogbeta(ch.stream, 2.0, 2.0).logv);
      if (!(u1 > 0.0 && u1 < 1.0 && u2 > 0.0 && u2 < 1.0)) continue;
      const lcomp c = get(j);
      const lsplit m = splitof(c, u1, u2, sd);
      if (!(std::isfinite(m.a.mean) && std::isfinite(m.b.mean))) continue;
      bool between = false;
      for (std::size_t i = 0; i < k; ++i)
        if (i != j && sticks.mean[i] >= m.a.mean && sticks.mean[i] <= m.b.mean) between = true;
      if (between) continue;
      std::vector<lcomp> after;
      after.reserve(k + 1);
      for (std::size_t i = 0; i < k; ++i) after.push_back(i == j ? m.a : get(i));
      after.push_back(m.b);
      const double wsum = pairs(after);
      const double logchoice = std::log(overlap(m.a, m.b, sigma2)) - std::log(wsum);
      const lcomp in[2] = {m.a, m.b};
      const double dl = change(&c, 1, in, 2);
      const double ratio = logratio(set, prior, sigma2, k, c, m, dl, logchoice, u1, u2);
      if (!(std::log(streamuniform(ch.stream)) < ratio)) continue;
      ++accepted;
      logf.swap(scratch);
      // a keeps label j, b takes the new label k; then labels l and k swap
      resize(k + 1);
      set_(j, m.a);
      set_(k, m.b);
      ++k;
      swapcomps(l, k - 1);
    } else {
      if (k < 2) continue;
      std::vector<lcomp> now(k);
      for (std::size_t i = 0; i < k; ++i) now[i] = get(i);
      const double wsum = pairs(now);
      const double target = streamuniform(ch.stream) * wsum;
      std::size_t r = 0;
      double run = pw[0];
      while (r + 2 < order.size() && !(target < run)) run += pw[++r];
      const double logchoice = std::log(pw[r]) - std::log(wsum);
      // a below b; b is the component at label l
      const std::size_t a = order[r], l = order[r + 1];
      const lcomp ca = now[a], cb = now[l];
      if (!(ca.mean < cb.mean)) continue;
      double u1, u2;
      const lcomp c = mergeof(ca, cb, sd, u1, u2);
      // refused where the split back would be
      if (!(u1 > 0.0 && u1 < 1.0 && u2 > 0.0 && u2 < 1.0)) continue;
      const lsplit m = splitof(c, u1, u2, sd);
      const lcomp out[2] = {ca, cb};
      const double dl = change(out, 2, &c, 1);
      const double ratio = -logratio(set, prior, sigma2, k - 1, c, m, -dl, logchoice, u1, u2);
      if (!(std::log(streamuniform(ch.stream)) < ratio)) continue;
      ++accepted;
      logf.swap(scratch);
      std::size_t aa = a;
      if (l != k - 1) {
        swapcomps(l, k - 1);
        if (aa == k - 1) aa = l;
      }
      set_(aa, c);
      --k;
      resize(k);
    }
  }
  return accepted;
}

}  // namespace quenfold
