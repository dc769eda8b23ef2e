#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fastmath.h"
#include "finitemoves.h"
#include "slicesampler.h"

namespace quenfold {

using namespace finitemoves;

namespace {

// log of the normal-inverse-gamma density of (mean, var).
double lognig(const nigprior& pr, double mean, double var) {
  const double d = mean - pr.m0;
  return (pr.a0 * std::log(pr.b0) - std::lgamma(pr.a0)) - (pr.a0 + 1.0) * std::log(var) -
         pr.b0 / var + 0.5 * (std::log(pr.kappa0) - log2pi - std::log(var)) -
         pr.kappa0 * (d * d) / (2.0 * var);
}

// The moment-matching map of Richardson and Green (1997) from a component
// and (u1, u2, u3) to the two components it splits into (a below b), with
// the log of its Jacobian.
struct splitmap {
  component a, b;
  double logjacobian;
};

splitmap splitcomponent(const component& c, double u1, double u2, double u3) {
  const splitmoments t = splitbymoments(c, u1, u2, std::sqrt(c.var));
  splitmap s;
  s.a = t.a;
  s.b = t.b;
  s.a.var = u3 * (1.0 - u2 * u2) * c.var * t.w / t.wa;
  s.b.var = (1.0 - u3) * (1.0 - u2 * u2) * c.var * t.w / t.wb;
  s.logjacobian = std::log(t.w) + std::log(s.b.mean - s.a.mean) + std::log(s.a.var) +
                  std::log(s.b.var) -
                  (std::log(u2) + std::log1p(-u2 * u2) + std::log(u3) + std::log1p(-u3) +
                   std::log(c.var));
  return s;
}

// Its inverse: the merged component and the (u1, u2, u3) of the split.
component mergecomponents(const component& a, const component& b, double& u1, double& u2,
                          double& u3) {
  double wa, wb;
  component c = mergebymoments(a, b, wa, wb, u1);
  const double w = wa + wb;
  const double second = (wa * (a.mean * a.mean + a.var) + wb * (b.mean * b.mean + b.var)) / w;
  c.var = second - c.mean * c.mean;
  u2 = (c.mean - a.mean) / (std::sqrt(c.var) * std::sqrt(wb / wa));
  u3 = u1 * a.var / ((1.0 - u2 * u2) * c.var);
  return c;
}

// log of the acceptance ratio of the split of c (k components before) into
// a and b, given the change loglik of the data's log-likelihood under the
// mixture (allocations integrated out) and the log probability logchoice
// that a merge picks the pair (a, b), with the map's Jacobian but without
// the density of u; the merge that undoes it has the negative.
double logsplitratio(const slicesettings& set, partitionprior& prior, std::size_t k,
                     const component& c, const splitmap& m, double loglik, double logchoice) {
  const nigprior& pr = set.prior;
  const moveterms t = splitterms(prior, k, c, m.a, m.b, logchoice);
  const double params = lognig(pr, m.a.mean, m.a.var) + lognig(pr, m.b.mean, m.b.var) -
                        lognig(pr, c.mean, c.var);
  return loglik + t.kprior + t.weights + params + t.moves + m.logjacobian;
}

// The split proposal.  Its centre is a two-component normal mixture fitted
// by EM to the share of the observations that a component c has in the
// mixture that holds it (the same mixture before a split and after the
// merge that undoes it, so the centre is a function of that mixture and the
// data alone): the (u1, u2, u3) of that fit.  u is drawn near the centre
// (each u_i ~ beta with mean u*_i and concentration nu, nu a quarter of c's
// expected count, so about twice as wide as the posterior of a split at
// that count) or, with probability `wide`, uniformly, which keeps every
// split reachable and does not penalise the merge of a small component.
struct splitguide {
  bool ok = false;
  double u[3] = {0.5, 0.5, 0.5};
  double nu = 0.0;
};

constexpr double wide = 0.25;
// Observations whose share of c is below this stay out of the fit, and the
// fit uses at most fitpoints of the others, evenly spaced in index order.
constexpr double minshare = 1e-3;
constexpr std::size_t fitpoints = 1024;
constexpr int emsteps = 20;

double logbetadensity(double u, double a, double b) {
  return std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + (a - 1.0) * std::log(u) +
         (b - 1.0) * std::log1p(-u);
}

double logproposal(const splitguide& g, double u1, double u2, double u3) {
  const double fixed = 0.0;  // u ~ uniform
  if (!g.ok) return fixed;
  double near = 0.0;
  const double uu[3] = {u1, u2, u3};
  for (int i = 0; i < 3; ++i)
    near += logbetadensity(uu[i], g.nu * g.u[i], g.nu * (1.0 - g.u[i]));
  return logsumexp2(std::log(wide) + fixed, std::log1p(-wide) + near);
}


}  // namespace

void mixturelogdensity(const double* x, std::size_t n, const sticktable& s,
                       std::vector<double>& logf, workerpool& pool) {
  logf.resize(n);
  const std::size_t k = s.logw.size();
  const std::size_t nb = (n + mixblock - 1) / mixblock;
  const double* mean = s.mean.data();
  const double* hp = s.halfprec.data();
  const double* lc = s.logc.data();
  runpass(pool, nb, [&](std::size_t first, std::size_t last) {
    std::vector<double> l(k);
    for (std::size_t b = first; b < last; ++b) {
      const std::size_t end = std::min(n, (b + 1) * mixblock);
      for (std::size_t i = b * mixblock; i < end; ++i) {
        const double xi = x[i];
        double top = -HUGE_VAL;
        for (std::size_t j = 0; j < k; ++j) {
          const double d = xi - mean[j];
          l[j] = lc[j] - hp[j] * (d * d);
          if (l[j] > top) top = l[j];
        }
        double sum = 0.0;
        for (std::size_t j = 0; j < k; ++j) sum += fastexp(l[j] - top);
        logf[i] = top + fastlog(sum);
      }
    }
  });
}

namespace {

// The centre of the split of c within the mixture of log density lf at
// each observation.
splitguide guidesplit(const double* x, std::size_t n, const component& c, const double* lf,
                      workerpool& pool, std::vector<std::vector<int>>& lists,
                      std::vector<double>& shares) {
  splitguide g;
  const std::size_t nb = (n + mixblock - 1) / mixblock;
  lists.resize(nb);
  shares.assign(nb, 0.0);
  const compterms t = termsof(c);
  runpass(pool, nb, [&](std::size_t first, std::size_t last) {
    for (std::size_t b = first; b < last; ++b) {
      std::vector<int>& l = lists[b];
      l.clear();
      double sum = 0.0;
      const std::size_t end = std::min(n, (b + 1) * mixblock);
      for (std::size_t i = b * mixblock; i < end; ++i) {
        const double r = shareof(&t, 1, x[i], lf[i]);
        sum += r;
        if (r > minshare) l.push_back(static_cast<int>(i));
      }
      shares[b] = sum;
    }
  });
  double count = 0.0;
  std::size_t total = 0;
  for (std::size_t b = 0; b < nb; ++b) {
    count += shares[b];
    total += lists[b].size();
  }
  if (total < 8) return g;
  // every observation with a share, then fitpoints of them evenly spaced
  std::vector<int> all;
  all.reserve(total);
  for (const std::vector<int>& l : lists) all.insert(all.end(), l.begin(), l.end());
  const std::size_t m = std::min(total, fitpoints);
  std::vector<double> px(m), pw(m);
  double sw = 0.0, sx = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t at = static_cast<std::size_t>(
        (static_cast<double>(k) + 0.5) * static_cast<double>(total) / static_cast<double>(m));
    const std::size_t i = static_cast<std::size_t>(all[std::min(at, total - 1)]);
    px[k] = x[i];
    pw[k] = shareof(&t, 1, x[i], lf[i]);
    sw += pw[k];
    sx += pw[k] * px[k];
  }
  const double mean = sx / sw;
  double sq = 0.0;
  for (std::size_t k = 0; k < m; ++k) sq += pw[k] * ((px[k] - mean) * (px[k] - mean));
  const double var = sq / sw;
  if (!(var > 0.0)) return g;
  const double floor = 1e-6 * var;
  double p = 0.5, ma = mean - 0.5 * std::sqrt(var), mb = mean + 0.5 * std::sqrt(var);
  double va = 0.75 * var, vb = 0.75 * var;
  for (int step = 0; step < emsteps; ++step) {
    double wa = 0.0, xa = 0.0, qa = 0.0, wb = 0.0, xb = 0.0, qb = 0.0;
    const double ca0 = std::log(p) - 0.5 * std::log(va), cb0 = std::log1p(-p) - 0.5 * std::log(vb);
    const double ha = 0.5 / va, hb = 0.5 / vb;
    for (std::size_t k = 0; k < m; ++k) {
      const double da = px[k] - ma, db = px[k] - mb;
      const double la = ca0 - ha * (da * da);
      const double lb = cb0 - hb * (db * db);
      const double ra = 1.0 / (1.0 + fastexp(lb - la));
      const double ca = pw[k] * ra, cb = pw[k] - ca;
      wa += ca;
      xa += ca * px[k];
      qa += ca * (px[k] * px[k]);
      wb += cb;
      xb += cb * px[k];
      qb += cb * (px[k] * px[k]);
    }
    if (!(wa > 0.0 && wb > 0.0)) return g;
    p = wa / sw;
    ma = xa / wa;
    mb = xb / wb;
    va = std::max(qa / wa - ma * ma, floor);
    vb = std::max(qb / wb - mb * mb, floor);
  }
  if (ma > mb) {
    std::swap(ma, mb);
    std::swap(va, vb);
    p = 1.0 - p;
  }
  if (!(p > 0.0 && p < 1.0 && mb > ma)) return g;
  double u1, u2, u3;
  mergecomponents(component{std::log(p), ma, va}, component{std::log1p(-p), mb, vb}, u1, u2,
                  u3);
  const double u[3] = {u1, u2, u3};
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(u[i])) return g;
    g.u[i] = std::min(0.99, std::max(0.01, u[i]));
  }
  g.nu = std::max(8.0, count / 4.0);
  g.ok = true;
  return g;
}

}  // namespace

double finitemoves::mixchange(const double* x, std::size_t n, const std::vector<double>& logf,
                              std::vector<double>& scratch, std::vector<double>& part,
                              workerpool& pool, const component* out, std::size_t nout,
                              const component* in, std::size_t nin) {
  const std::size_t nb = part.size();
  compterms to[2], ti[2];
  for (std::size_t j = 0; j < nout; ++j) to[j] = termsof(out[j]);
  for (std::size_t j = 0; j < nin; ++j) ti[j] = termsof(in[j]);
  runpass(pool, nb, [&](std::size_t first, std::size_t last) {
    for (std::size_t b = first; b < last; ++b) {
      double sum = 0.0;
      const std::size_t end = std::min(n, (b + 1) * mixblock);
      for (std::size_t i = b * mixblock; i < end; ++i) {
        const double xi = x[i], lf = logf[i];
        // f less what leaves (none of it where rounding takes it all),
        // plus what joins, relative to f
        const double so = shareof(to, nout, xi, lf);
        const double si = shareof(ti, nin, xi, lf);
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
}

int finitesplitmerge(const double* x, std::size_t n, slicechain& ch, const slicesettings& set,
                     partitionprior& prior, int nprop, sticktable& sticks,
                     std::vector<double>& logf, std::vector<double>& scratch,
                     workerpool& pool) {
  std::vector<std::vector<int>> lists;
  std::vector<double> shares;
  // the proposal's map, its u and the guide of its split
  splitmap m;
  double u1 = 0.0, u2 = 0.0, u3 = 0.0;
  splitguide gd;
  const auto proposesplit = [&](const component& c, component& a, component& b) {
    gd = guidesplit(x, n, c, logf.data(), pool, lists, shares);
    if (!gd.ok || streamuniform(ch.stream) < wide) {
      u1 = streamuniform(ch.stream);
      u2 = streamuniform(ch.stream);
      u3 = streamuniform(ch.stream);
    } else {
      u1 = std::exp(streamlogbeta(ch.stream, gd.nu * gd.u[0], gd.nu * (1.0 - gd.u[0])).logv);
      u2 = std::exp(streamlogbeta(ch.stream, gd.nu * gd.u[1], gd.nu * (1.0 - gd.u[1])).logv);
      u3 = std::exp(streamlogbeta(ch.stream, gd.nu * gd.u[2], gd.nu * (1.0 - gd.u[2])).logv);
    }
    if (!(u1 > 0.0 && u1 < 1.0 && u2 > 0.0 && u2 < 1.0 && u3 > 0.0 && u3 < 1.0)) return false;
    m = splitcomponent(c, u1, u2, u3);
    a = m.a;
    b = m.b;
    return m.a.var > 0.0 && m.b.var > 0.0 && std::isfinite(m.a.mean) &&
           std::isfinite(m.b.mean) && m.a.var >= set.minvar && m.b.var >= set.minvar;
  };
  const auto splitratio = [&](std::size_t k, const component& c, double dl, double logchoice) {
    return logsplitratio(set, prior, k, c, m, dl, logchoice) - logproposal(gd, u1, u2, u3);
  };
  const auto proposemerge = [&](const component& a, const component& b, component& c) {
    c = mergecomponents(a, b, u1, u2, u3);
    // refused where the split back would be
    if (!(c.var > 0.0 && u1 > 0.0 && u1 < 1.0 && u2 > 0.0 && u2 < 1.0 && u3 > 0.0 &&
          u3 < 1.0 && a.var >= set.minvar && b.var >= set.minvar))
      return false;
    m = splitcomponent(c, u1, u2, u3);
    return true;
  };
  const auto mergeratio = [&](std::size_t k, const component& c, double dl, double logchoice) {
    // the split back is guided by the merged mixture, whose log density
    // mixchange() left in scratch
    gd = guidesplit(x, n, c, scratch.data(), pool, lists, shares);
    return -(logsplitratio(set, prior, k - 1, c, m, -dl, logchoice) -
             logproposal(gd, u1, u2, u3));
  };
  return runmoves(x, n, ch.stream, nprop, sticks, logf, scratch, pool, proposesplit,
                  splitratio, proposemerge, mergeratio);
}

}  // namespace quenfold
