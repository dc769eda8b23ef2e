// What the split-merge moves that keep the cluster parameters share between
// the sequential sampler (parametersplitmerge.cpp) and the parallel one
// (sliceparametermoves.cpp): the laws of their draws, the per-member terms
// of their ratios, the merge's choice of a pair, and the parts of the log
// ratio that do not depend on the prior on the partition.  The moves and
// their ratios are described in parametersplitmerge.h.
#ifndef QUENFOLD_PARAMETERPROPOSAL_H
#define QUENFOLD_PARAMETERPROPOSAL_H

#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "exactmodel.h"
#include "fastmath.h"

namespace quenfold {
namespace proposal {

const double halflogtwopi = 0.9189385332046728;  // 0.5 log(2 pi)
const double narrowscale = 0.5;  // the two scales of t, the location's step
const double widescale = 2.0;
const double logscalesd = 1.5;    // sd of v, the log variance's step
const double uniformshare = 0.2;  // of a merge's choice of neighbour
const double gapscale = 1.5;      // sd of the half-normal law of the matched kind's t
const double ratioscale = 1.5;    // sd of r, the children's log variance ratio

inline double lognormaldensity(double z, double sd) {
  return -halflogtwopi - std::log(sd) - 0.5 * (z / sd) * (z / sd);
}

// log g(mu_s, sigma2_s | mu_b, sigma2_b), the density of the split's draw of
// the new cluster's parameters, with respect to (mu, sigma2).
double logproposal(double mus, double vs, double mub, double vb);

// log h(rho) of logit(rho) uniform on (-L, L); -Inf outside.
double logweightdensity(double rho, double halfwidth);

inline double halfwidthof(int n) { return std::log(static_cast<double>(n)) + 1.0; }

// rho from one uniform u: logit rho uniform on (-L, L).
inline double weightfrom(double u, double half) {
  return 1.0 / (1.0 + std::exp(-(-half + 2.0 * half * u)));
}

// log of the beta(a, b) density at rho.
double logbetadensity(double rho, double a, double b);

// The terms of a member x: a = logit(rho) + log r(x), r the ratio of the
// normal densities of theta_s and theta_b at x; log(1 - rho + rho r(x)) is
// log(1 - rho) + log(1 + exp(a)), and the member goes to s with
// probability 1 / (1 + exp(-a)).  For one member or, lane by lane, two.
struct mixture {
  double shift;             // logit(rho) - 0.5 log(sigma2_s / sigma2_b)
  double mus, hs, mub, hb;  // the means and 0.5 / variances
};

inline mixture mixtureof(double rho, double mus, double vs, double mub, double vb) {
  return mixture{(std::log(rho) - std::log1p(-rho)) - 0.5 * std::log(vs / vb), mus,
                 0.5 / vs, mub, 0.5 / vb};
}

template <class D>
D logodds(D x, const mixture& m) {
  const D ds = x - m.mus, db = x - m.mub;
  return m.shift + ((db * db) * m.hb - (ds * ds) * m.hs);
}

// log(1 + exp(a)) = max(a, 0) + log1p(exp(-|a|)).
template <class D>
D softplus(D a) {
  const D zero = a - a;
  const D absa = choosegreater(a, zero, a, -a);
  return choosegreater(a, zero, a, zero) + fastlog1p(fastexp(-absa));
}

// 1 / (1 + exp(-a)), the chance of side 1 for log odds a.
inline double sideprobability(double a) {
  const double e = fastexp(-std::fabs(a));
  return a > 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
}

// softplus(a), and in chance 1 / (1 + exp(-a)), from one exp.
inline double softpluschance(double a, double& chance) {
  const double e = fastexp(-std::fabs(a));
  chance = a > 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
  return (a > 0.0 ? a : 0.0) + fastlog1p(e);
}

// The children (mu1, v1) < (mu2, v2) in mean of a merged cluster (mu, v)
// with weight rho on child 1, and the merged cluster of two children: the
// map of Richardson and Green (1997) with the weights' part taken by rho,
//   mu1 = mu - u1 sigma sqrt((1 - rho) / rho),  mu2 = mu + u1 sigma sqrt(rho / (1 -
//   rho)), v1 = u2 (1 - u1^2) v / rho,  v2 = (1 - u2) (1 - u1^2) v / (1 - rho),
// with u1 = t sqrt(rho (1 - rho)), u2 = rho e^r / (rho e^r + 1 - rho): t is
// the children's gap in merged sds and r = log(v1 / v2).  It keeps the
// first two moments: mu = rho mu1 + (1 - rho) mu2, v + mu^2 = rho (mu1^2 +
// v1) + (1 - rho) (mu2^2 + v2).
struct matched {
  double rho, mu, v, t, r;
  double mu1, v1, mu2, v2;
  double u1, u2;
};

// The children of m.(rho, mu, v, t, r); false when they do not exist.
bool childrenof(matched& m);
// The merged cluster and (t, r) of m.(rho, mu1, v1, mu2, v2).
void mergedof(matched& m);
// log |d(mu1, mu2, v1, v2) / d(mu, v, t, r)| at fixed rho.
double logjacobian(const matched& m);
// log of the density of the split's draws of t (half-normal) and r.
double loggapdensity(const matched& m);

// Per member: log(rho N1(x) + (1 - rho) N2(x)) - log Nm(x), less log(1 -
// rho), as softplus(a) + c, a = logit(rho) + log N1(x) - log N2(x), c = log
// N2(x) - log Nm(x); for one member or, lane by lane, two.
struct matchedterms {
  double shift;  // logit(rho) - 0.5 log(v1 / v2)
  double base;   // -0.5 log(v2 / vm)
  double mu1, h1, mu2, h2, mum, hm;
};

matchedterms matchedtermsof(const matched& m);

template <class D>
D matchedlogodds(D x, const matchedterms& c) {
  const D d1 = x - c.mu1, d2 = x - c.mu2;
  return c.shift + ((d2 * d2) * c.h2 - (d1 * d1) * c.h1);
}

// The term less its softplus: log N2(x) - log Nm(x).
template <class D>
D matchedextra(D x, const matchedterms& c) {
  const D d2 = x - c.mu2, dm = x - c.mum;
  return c.base + ((dm * dm) * c.hm - (d2 * d2) * c.h2);
}

template <class D>
D matchedterm(D x, const matchedterms& c) {
  return softplus(matchedlogodds(x, c)) + matchedextra(x, c);
}

// The clusters a merge chooses among: their labels and, by label, their
// parameters and their place in labels.
struct clusterview {
  const std::vector<int>& labels;
  const std::vector<double>& mean;
  const std::vector<double>& variance;
  const std::vector<int>& position;
};

// k(a, b) of the merge's choice of neighbour.
inline double closeness(double mua, double va, double mub, double vb) {
  const double d = mua - mub;
  return std::exp(-(d * d) / (2.0 * (va + vb)));
}

// log P(the merge picks s, then b) in the state with s among its clusters:
// k_c over the clusters c of cv other than s (s itself among them when
// inside is true, and skipped), with s's parameters (mus, vs); the state has
// the clusters of cv, and s too when inside is false.
double logmergechoice(const clusterview& cv, int s, bool inside, double mus, double vs,
                      int b, std::vector<double>& kern);

// The neighbour b of s (a cluster of cv) by the merge's choice, from one
// uniform.
int drawneighbour(const clusterview& cv, int s, double u, std::vector<double>& kern);

// A place among k from one uniform.
inline std::size_t pickposition(double u, std::size_t k) {
  std::size_t p = static_cast<std::size_t>(u * static_cast<double>(k));
  if (p >= k) p = k - 1;
  return p;
}

// log P(the merge picks the pair of children 1 and 2, in either order) in
// the state of the clusters of cv but those labelled x1 and x2 (-1: none),
// and the children.
double logpairchoice(const clusterview& cv, int x1, int x2, const matched& m);

// The parts of the log ratio of a split of the first kind (cluster b of
// parameters (mub, vb) into b and s of (mus, vs), weight rho, n members)
// that do not depend on the prior on the partition or the allocation:
// log p0(theta_s) - log g(theta_s | theta_b) - log h(rho) + logchoice +
// log(merged), merged the number of clusters before the split.
double logkeepcommon(const nigprior& pr, double rho, double mus, double vs, double mub,
                     double vb, int n, double logchoice, long merged);
// The same for a moment-matched split of n members, with sum the sum of the
// members' terms (matchedsum) and the Jacobian.
double logmatchedcommon(const nigprior& pr, const matched& m, int n, double sum,
                        double logchoice, long merged);

}  // namespace proposal

// log p0(mu, sigma2) of the normal-inverse-gamma base measure.
double niglogdensity(const nigprior& pr, double mu, double sigma2);

}  // namespace quenfold

#endif
