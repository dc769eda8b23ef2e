// The parts that the finite mixture's split and merge moves of both kernels
// share (slicereversiblejump.cpp for the location-scale kernel,
// slicelocationjump.cpp for the common-variance one): components as
// (log weight, mean, variance), the order of the means and the weights of
// the adjacent pairs a merge picks from, the change of the data's
// log-likelihood under the mixture, the terms of the acceptance ratio that
// do not depend on the kernel, and the relabelling of an accepted move.
#ifndef QUENFOLD_FINITEMOVES_H
#define QUENFOLD_FINITEMOVES_H

#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "fastmath.h"
#include "slicesampler.h"

namespace quenfold {

namespace finitemoves {

constexpr double log2pi = 1.8378770664093453;
constexpr std::size_t mixblock = 4096;
// The floor of a pair's overlap, so that a merge may pick any adjacent pair.
constexpr double overlapfloor = 0.01;

// One component of the finite mixture.
struct component {
  double logw;
  double mean;
  double var;
};

inline component compof(const sticktable& s, std::size_t j) {
  return component{s.logw[j], s.mean[j], s.variance[j]};
}

inline void setcomp(sticktable& s, std::size_t j, const component& c) {
  s.logw[j] = c.logw;
  s.mean[j] = c.mean;
  s.variance[j] = c.var;
  s.halfprec[j] = 0.5 / c.var;
  s.logc[j] = c.logw - 0.5 * (log2pi + std::log(c.var));
}

inline void resizecomps(sticktable& s, std::size_t m) {
  s.logw.resize(m);
  s.mean.resize(m);
  s.variance.resize(m);
  s.halfprec.resize(m);
  s.logc.resize(m);
}

inline void swapcomps(sticktable& s, std::size_t p, std::size_t q) {
  if (p == q) return;
  const component cp = compof(s, p), cq = compof(s, q);
  setcomp(s, p, cq);
  setcomp(s, q, cp);
}

inline double splitprob(std::size_t k) { return k <= 1 ? 1.0 : 0.5; }

// The weights and means of the moment-matching split of Richardson and
// Green (1997) of c by (u1, u2), sd the scale of the means' spread:
//   w_a = w u1,  w_b = w (1 - u1),
//   mu_a = mu - u2 sd sqrt(w_b / w_a),  mu_b = mu + u2 sd sqrt(w_a / w_b),
// which keeps the weight and the weighted mean; w, w_a and w_b beside (the
// variances are the kernel's).
struct splitmoments {
  component a, b;
  double w, wa, wb;
};
inline splitmoments splitbymoments(const component& c, double u1, double u2, double sd) {
  splitmoments s;
  s.w = std::exp(c.logw);
  s.wa = s.w * u1;
  s.wb = s.w * (1.0 - u1);
  s.a.logw = c.logw + std::log(u1);
  s.b.logw = c.logw + std::log1p(-u1);
  s.a.mean = c.mean - u2 * sd * std::sqrt(s.wb / s.wa);
  s.b.mean = c.mean + u2 * sd * std::sqrt(s.wa / s.wb);
  return s;
}

// Its inverse for the weight and the mean: the merged component of a and b
// (its variance the kernel's), their weights and u1.
inline component mergebymoments(const component& a, const component& b, double& wa, double& wb,
                                double& u1) {
  wa = std::exp(a.logw);
  wb = std::exp(b.logw);
  const double w = wa + wb;
  component c;
  c.logw = std::log(w);
  c.mean = (wa * a.mean + wb * b.mean) / w;
  u1 = wa / w;
  return c;
}

// A merge picks one of the pairs of components adjacent in the order of
// their means, the lower one first, with probability proportional to
// their overlap exp(-(mean_b - mean_a)^2 / (4 (var_a + var_b))) plus a
// floor, so that proposals go to components that may describe one group.
inline double overlap(const component& a, const component& b) {
  const double d = b.mean - a.mean;
  return std::exp(-(d * d) / (4.0 * (a.var + b.var))) + overlapfloor;
}

// The components' labels in ascending order of mean (ties by label).
inline std::vector<std::size_t> meanorder(const std::vector<component>& cs) {
  std::vector<std::size_t> o(cs.size());
  for (std::size_t j = 0; j < o.size(); ++j) o[j] = j;
  std::stable_sort(o.begin(), o.end(), [&](std::size_t p, std::size_t q) {
    return cs[p].mean < cs[q].mean;
  });
  return o;
}

// The adjacent pairs' weights in mean order (pair r: o[r], o[r + 1]) and
// their total.
inline double pairweights(const std::vector<component>& cs, const std::vector<std::size_t>& o,
                          std::vector<double>& w) {
  w.resize(o.size() - 1);
  double total = 0.0;
  for (std::size_t r = 0; r + 1 < o.size(); ++r) {
    w[r] = overlap(cs[o[r]], cs[o[r + 1]]);
    total += w[r];
  }
  return total;
}

// Whether a mean other than that of label skip lies in [lo, hi].
inline bool meanbetween(const sticktable& s, std::size_t k, std::size_t skip, double lo,
                        double hi) {
  for (std::size_t j = 0; j < k; ++j)
    if (j != skip && s.mean[j] >= lo && s.mean[j] <= hi) return true;
  return false;
}

// The split's component j and the label l its second part swaps with: two
// uniforms.
inline void drawsplitlabels(mainstream& s, std::size_t k, std::size_t& j, std::size_t& l) {
  j = static_cast<std::size_t>(
      std::min(streamuniform(s) * static_cast<double>(k), static_cast<double>(k - 1)));
  l = static_cast<std::size_t>(
      std::min(streamuniform(s) * static_cast<double>(k + 1), static_cast<double>(k)));
}

// The log probability that a merge from the components `after` of a split
// picks the pair (a, b) of that split.
inline double splitchoice(const std::vector<component>& after, const component& a,
                          const component& b, std::vector<double>& pw) {
  const std::vector<std::size_t> order = meanorder(after);
  const double wsum = pairweights(after, order, pw);
  return std::log(overlap(a, b)) - std::log(wsum);
}

// A merge's pair among the k components of sticks (one uniform): the
// components now, the labels a (lower mean) and l of the pair, and the log
// probability of the choice.
struct mergepick {
  std::vector<component> now;
  std::size_t a, l;
  double logchoice;
};
inline mergepick pickmerge(mainstream& s, const sticktable& sticks, std::size_t k,
                           std::vector<double>& pw) {
  mergepick q;
  q.now.resize(k);
  for (std::size_t i = 0; i < k; ++i) q.now[i] = compof(sticks, i);
  const std::vector<std::size_t> order = meanorder(q.now);
  const double wsum = pairweights(q.now, order, pw);
  const double target = streamuniform(s) * wsum;
  std::size_t r = 0;
  double run = pw[0];
  while (r + 2 < order.size() && !(target < run)) run += pw[++r];
  q.logchoice = std::log(pw[r]) - std::log(wsum);
  q.a = order[r];
  q.l = order[r + 1];
  return q;
}

// A component's log density at x is c - h (x - mean)^2.
struct compterms {
  double c, h, mean;
};

inline compterms termsof(const component& k) {
  return compterms{k.logw - 0.5 * (log2pi + std::log(k.var)), 0.5 / k.var, k.mean};
}

// The ratio to f(x) = exp(logf) of the density of the components in t at
// x.
inline double shareof(const compterms* t, std::size_t m, double x, double logf) {
  double r = 0.0;
  for (std::size_t j = 0; j < m; ++j) {
    const double d = x - t[j].mean;
    r += fastexp(t[j].c - t[j].h * (d * d) - logf);
  }
  return r;
}

// The change of the log-likelihood sum_i log f(x_i) when the components
// `out` (at most two) leave the mixture of log density logf and `in` (at
// most two) join, the new log f in scratch (n entries); block sums (part,
// one a block of mixblock) added in block order.
double mixchange(const double* x, std::size_t n, const std::vector<double>& logf,
                 std::vector<double>& scratch, std::vector<double>& part, workerpool& pool,
                 const component* out, std::size_t nout, const component* in, std::size_t nin);

// The terms of the log acceptance ratio of the split of c (k components
// before) into a and b that the kernel does not change: the prior on K, the
// weights' Dirichlet prior and the probabilities of the two moves (a split:
// j and l uniform; the merge back: the pair with probability
// exp(logchoice)).
struct moveterms {
  double kprior, weights, moves;
};
inline moveterms splitterms(partitionprior& prior, std::size_t k, const component& c,
                            const component& a, const component& b, double logchoice) {
  const double kd = static_cast<double>(k);
  const double g = prior.gamma;
  moveterms t;
  t.kprior = logkprior(prior.v.k, static_cast<long>(k + 1)) -
             logkprior(prior.v.k, static_cast<long>(k));
  t.weights = (std::lgamma((kd + 1.0) * g) - std::lgamma(kd * g)) - std::lgamma(g) +
              (g - 1.0) * (a.logw + b.logw - c.logw);
  t.moves = std::log(1.0 - splitprob(k + 1)) + logchoice -
            (std::log(splitprob(k)) - std::log(kd) - std::log(kd + 1.0));
  return t;
}

// An accepted split of component j into a and b: a keeps label j, b takes
// the new label k; then labels l and k swap.  Returns the new k.
inline std::size_t applysplit(sticktable& s, std::size_t k, std::size_t j, std::size_t l,
                              const component& a, const component& b) {
  resizecomps(s, k + 1);
  setcomp(s, j, a);
  setcomp(s, k, b);
  ++k;
  swapcomps(s, l, k - 1);
  return k;
}

// An accepted merge of components a and l into c: l and k - 1 swap (l's
// component to the top), c takes a's label, the top is dropped.  Returns the
// new k.
inline std::size_t applymerge(sticktable& s, std::size_t k, std::size_t a, std::size_t l,
                              const component& c) {
  std::size_t aa = a;
  if (l != k - 1) {
    swapcomps(s, l, k - 1);
    if (aa == k - 1) aa = l;
  }
  setcomp(s, aa, c);
  --k;
  resizecomps(s, k);
  return k;
}

// nprop proposals of the moves on the k components of sticks, with the
// kernel's parts given:
//   proposesplit(c, a, b): the split of component c into a and b (a below
//     b), its draws included; false refuses it;
//   splitratio(k, c, dl, logchoice): its log acceptance ratio, k components
//     before, given the change dl of the log-likelihood and the log
//     probability logchoice of the merge back;
//   proposemerge(a, b, c): the merge of a and b (a below b) into c; false
//     refuses it;
//   mergeratio(k, c, dl, logchoice): its log acceptance ratio.
// Order of draws of one proposal (main stream): a uniform, split or merge;
// a split: j and l (two uniforms), proposesplit's, splitratio's, the
// acceptance uniform; a merge: the pair (one uniform), proposemerge's,
// mergeratio's, the acceptance uniform.  A split is refused before its
// ratio when another mean lies between a's and b's.  Returns the number
// accepted.
template <class Proposesplit, class Splitratio, class Proposemerge, class Mergeratio>
int runmoves(const double* x, std::size_t n, mainstream& stream, int nprop, sticktable& sticks,
             std::vector<double>& logf, std::vector<double>& scratch, workerpool& pool,
             Proposesplit proposesplit, Splitratio splitratio, Proposemerge proposemerge,
             Mergeratio mergeratio) {
  std::size_t k = sticks.logw.size();
  int accepted = 0;
  const std::size_t nb = (n + mixblock - 1) / mixblock;
  std::vector<double> part(nb);
  std::vector<double> pw;
  scratch.resize(n);
  for (int p = 0; p < nprop; ++p) {
    const bool split = streamuniform(stream) < splitprob(k);
    if (split) {
      std::size_t j, l;
      drawsplitlabels(stream, k, j, l);
      const component c = compof(sticks, j);
      component a, b;
      if (!proposesplit(c, a, b) || meanbetween(sticks, k, j, a.mean, b.mean)) continue;
      // the merge back picks (a, b) among the pairs of the split state
      std::vector<component> after;
      after.reserve(k + 1);
      for (std::size_t i = 0; i < k; ++i) after.push_back(i == j ? a : compof(sticks, i));
      after.push_back(b);
      const double logchoice = splitchoice(after, a, b, pw);
      const component in[2] = {a, b};
      const double dl = mixchange(x, n, logf, scratch, part, pool, &c, 1, in, 2);
      const double ratio = splitratio(k, c, dl, logchoice);
      if (!(std::log(streamuniform(stream)) < ratio)) continue;
      ++accepted;
      logf.swap(scratch);
      k = applysplit(sticks, k, j, l, a, b);
    } else {
      if (k < 2) continue;
      const mergepick q = pickmerge(stream, sticks, k, pw);
      // a below b; b is the component at label l
      const component ca = q.now[q.a], cb = q.now[q.l];
      if (!(ca.mean < cb.mean)) continue;
      component c;
      if (!proposemerge(ca, cb, c)) continue;
      const component out[2] = {ca, cb};
      const double dl = mixchange(x, n, logf, scratch, part, pool, out, 2, &c, 1);
      const double ratio = mergeratio(k, c, dl, q.logchoice);
      if (!(std::log(streamuniform(stream)) < ratio)) continue;
      ++accepted;
      logf.swap(scratch);
      k = applymerge(sticks, k, q.a, q.l, c);
    }
  }
  return accepted;
}

}  // namespace finitemoves

}  // namespace quenfold

#endif
