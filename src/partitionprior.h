// The prior on the partition, apart from the kernel and the algorithm.  The
// marginal samplers ask it three things: the weight of joining a cluster of
// n_k other members, the weight of opening a new cluster beside t others,
// and the prior odds of a split against the merge it undoes.  All three
// priors here are of Gibbs type: a partition of n into t blocks of sizes
// n_1 .. n_t has prior probability
//   V_n(t) prod_j W(n_j),   W(m) = Gamma(m + c) / Gamma(1 + c) * W(1),
// so the weight of joining is n_k + c, that of a new cluster W(1) V_n(t + 1)
// / V_n(t), and the split odds V_n(t + 1) / V_n(t) W(n_a) W(n_b) / W(n_a +
// n_b):
//  - Dirichlet process (alpha): c = 0, W(1) = 1, new weight alpha;
//  - Pitman-Yor (discount d in [0, 1), strength alpha > -d): c = -d,
//    W(1) = 1, new weight alpha + t d;
//  - mixture of finite mixtures (Miller and Harrison 2018): K ~ p(K) on
//    1, 2, ..., weights ~ Dirichlet(gamma, ..., gamma): c = gamma,
//    W(1) = gamma, new weight gamma V_n(t + 1) / V_n(t) with
//      V_n(t) = sum_{k >= t} k_(t) / (gamma k)^(n) p(k),
//    k_(t) = k (k - 1) ... (k - t + 1), (x)^(n) = x (x + 1) ... (x + n - 1).
//
// The stick-breaking draws of the Pitman-Yor process come from pystick().
#ifndef QUENFOLD_PARTITIONPRIOR_H
#define QUENFOLD_PARTITIONPRIOR_H

#include "fpcontract.h"

#include <cmath>
#include <functional>
#include <vector>

#include "samplerstate.h"

namespace quenfold {

enum class partitionkind { dp, py, mfm };

// The mixture of finite mixtures' prior on the number of components K >= 1:
//  - shiftedpoisson: K - 1 ~ Poisson(param), param > 0;
//  - geometric: P(K = k) = param (1 - param)^(k - 1), param in (0, 1];
//  - table: P(K = k) proportional to table[k - 1], k = 1 .. table.size().
enum class kpriorkind { shiftedpoisson, geometric, table };

struct kprior {
  kpriorkind kind = kpriorkind::shiftedpoisson;
  double param = 1.0;
  std::vector<double> table;  // normalised by the caller, or not: only ratios matter
};

// log P(K = k) (up to a constant for a table that does not sum to 1); -Inf
// outside the support.
double logkprior(const kprior& kp, long k);

// log V_n(t) of the mixture of finite mixtures, computed on demand and kept:
// each t costs one pass over k = max(t, 1), t + 1, ... until the rest of the
// series is below 1e-17 of its sum (a geometric bound on the tail: for
// k >= t the ratio of consecutive terms is at most (k + 1) / (k + 1 - t)
// times p(k + 1) / p(k), which does not grow with k for the priors above).
// The terms are kept relative to the k = 1 term's rising factorial, so that
// differences log V_n(t + 1) - log V_n(t) keep their precision for n up to
// 1e7 and beyond.
struct mfmcoefficients {
  long n = 0;
  double gamma = 1.0;
  kprior k;
  double lscale = 0.0;          // log (gamma)^(n)
  std::vector<double> risings;  // risings[k - 1] = log (gamma k)^(n) - lscale
  std::vector<double> shifted;  // shifted[t] = log V_n(t) + lscale
};

// Sets up the coefficients for n observations (n >= 1), gamma > 0 and the
// prior kp; forgets every value computed before.
void beginmfm(mfmcoefficients& v, long n, double gamma, const kprior& kp);
// log V_n(t), t >= 0; -Inf when p(k) = 0 for every k >= t.
double mfmlogv(mfmcoefficients& v, long t);
// log V_n(t + 1) - log V_n(t); -Inf when V_n(t + 1) = 0 (V_n(t) = 0 too
// included).
double mfmlogratio(mfmcoefficients& v, long t);

// lgamma(x + h) - lgamma(x) for x > 0, h >= 0, with an absolute error of a
// few ulps of the result even when x is large (Stirling's series of the
// difference, from x >= 30).
double lgammadifference(double x, double h);

// The prior on the partition for n observations.
struct partitionprior {
  partitionkind kind = partitionkind::dp;
  double alpha = 1.0;     // dp, py
  double discount = 0.0;  // py
  double gamma = 1.0;     // mfm
  mfmcoefficients v;      // mfm
};

// Sets up prior for n observations (for the mfm, its coefficients).
void beginpartitionprior(partitionprior& p, long n);

// c of the join weight n_k + c: 0, -discount or gamma.
double joinoffset(const partitionprior& p);
// log of the weight of a new cluster beside t others: log alpha, log(alpha +
// t discount), log gamma + log V_n(t + 1) / V_n(t).
double lognewweight(partitionprior& p, long t);
// log of the prior probability of a partition with a cluster of na + nb
// members split into clusters of na and nb, over that of the partition with
// them merged, which has t clusters (t >= 1).
double logsplitratio(partitionprior& p, long na, long nb, long t);

// The parameters (a, b) of the beta law of the j-th stick (j = 1, 2, ...)
// of the Pitman-Yor process's stick-breaking: beta(1 - d, alpha + j d).
struct stickparams {
  double a;
  double b;
};
stickparams pystick(long j, double discount, double alpha);

// The hyperpriors of the Pitman-Yor parameters: with upalpha, alpha + d ~
// gamma(shape, rate) (the shift keeps alpha > -d whatever d is); with
// updiscount, d ~ beta(da, db).
struct pyhyperprior {
  bool upalpha = true;
  double shape = 1.0;
  double rate = 1.0;
  bool updiscount = false;
  double da = 1.0;
  double db = 1.0;
};

// log of the posterior density, up to a constant, of (alpha, d) given a
// partition of n observations with the given block sizes, on the scale
// (log(alpha + d), logit d): the EPPF prod_{i=1}^{t-1} (alpha + i d) /
// (alpha + 1)^(n - 1) prod_j (1 - d)^(n_j - 1), the hyperpriors of the
// parameters redrawn and their Jacobians.  -Inf outside alpha + d > 0,
// 0 <= d < 1 (0 < d when d is redrawn).
double pylogposterior(double alpha, double d, long n, const std::vector<long>& sizes,
                      const pyhyperprior& h);

// Redraws alpha (when h.upalpha) and d (when h.updiscount) given the block
// sizes of a partition of n observations: one slice sampling update of
// log(alpha + d) with d fixed, then one of logit(d) with alpha + d fixed
// (alpha fixed when it is not redrawn), by slicestep.  The draws are
// unifrand() only.
void samplepyhyper(double& alpha, double& discount, long n, const std::vector<long>& sizes,
                   const pyhyperprior& h, poller& poll);

// One slice sampling update (Neal 2003) of a scalar x whose log density, up
// to a constant, is logf, with the uniforms of uniform(): the slice's height
// log f(x) + log U; an interval of unit width placed at x by one uniform,
// stepped out by unit steps, at most 16 in all, split between the two sides
// by one uniform; then shrinkage towards x, one uniform per proposal, at
// most 64 proposals, after which x stays where it was.  Every loop ends; a
// point of non-finite density stays where it is.  visit() runs once per
// evaluation of logf.
template <class Logf, class Uniform, class Visit>
double boundedslicestep(double x, const Logf& logf, Uniform&& uniform, Visit&& visit) {
  const int maxsteps = 16;
  const int maxshrink = 64;
  visit();
  const double fx = logf(x);
  if (!std::isfinite(fx)) return x;
  const double logy = fx + std::log(uniform());
  double left = x - uniform();
  double right = left + 1.0;
  int j = static_cast<int>(std::floor(uniform() * static_cast<double>(maxsteps)));
  if (j > maxsteps - 1) j = maxsteps - 1;
  int k = maxsteps - 1 - j;
  for (; j > 0; --j) {
    visit();
    if (!(logf(left) > logy)) break;
    left -= 1.0;
  }
  for (; k > 0; --k) {
    visit();
    if (!(logf(right) > logy)) break;
    right += 1.0;
  }
  for (int tries = 0; tries < maxshrink; ++tries) {
    const double x1 = left + uniform() * (right - left);
    visit();
    if (logf(x1) > logy) return x1;
    if (x1 < x)
      left = x1;
    else
      right = x1;
  }
  return x;
}

// boundedslicestep with unifrand() and poll.visit().
double slicestep(double x, const std::function<double(double)>& logf, poller& poll);

}  // namespace quenfold

#endif
