// A gamma hyperprior on b0, the rate of the inverse-gamma base measure of the
// cluster variances (Richardson and Green, 1997): b0 ~ gamma(g, rate h) and
// sigma2_k ~ inverse-gamma(a0, b0) for the K clusters; the means
// mu_k | sigma2_k ~ N(m0, sigma2_k / kappa0).
//
// The conjugate sampler draws b0 given the partition alone, with every
// cluster's (sigma2, mu) integrated out, and then the cluster parameters
// given the partition and the new b0: a blocked draw of (b0, parameters)
// given the partition.  Cluster k contributes b0^a0 / bn_k^an_k to the
// marginal likelihood, where an_k = a0 + n_k / 2 and bn_k = b0 + c_k with c_k
// = ss_k / 2 + kappa0 n_k (mean_k - m0)^2 / (2 (kappa0 + n_k)) free of b0,
// so on t = log b0 the conditional is
//   log p(t | z, x) = (g + K a0) t - h e^t - sum_k an_k log(e^t + c_k) + const,
// a concave function of t.  A slice sampler on t draws from it
// (samplecollapsedb0).  It is used instead of the Gibbs draw of b0 given the
// variances, gamma(g + K a0, rate h + sum 1 / sigma2_k), because that draw
// waits for the variances to follow b0, which couples the two and slows
// both (bench/README.md).  A positive minvar that floors a variance makes
// the sampler an approximation, which the integrated-out clusters do not
// see.
#ifndef QUENFOLD_SAMPLEB0_H
#define QUENFOLD_SAMPLEB0_H

#include "fpcontract.h"

#include <cmath>
#include <vector>

#include "fastmath.h"
#include "samplerstate.h"

namespace quenfold {

// The support of t = log b0: b0 within about [1e-300, 1e300].  A cluster of
// tied observations at m0 has c_k = 0 and contributes b0^-(n_k / 2), which
// can leave the conditional with no lower tail (an improper posterior, one
// the data, not the sampler, make); the bounds keep it proper and the
// slice's stepping out finite.  The hyperprior's mass below them is about
// (h 1e-300)^g / Gamma(g + 1), 1e-60 for the default gamma(0.2, rate 0.3).
constexpr double logb0min = -690.0;
constexpr double logb0max = 690.0;

// The conditional of t = log b0 given the partition, up to a constant: the
// clusters' rate terms c_k and shapes an_k as above (k entries each); -Inf
// outside [logb0min, logb0max].
struct b0conditional {
  std::vector<double> logc;  // log c_k (-Inf for c_k = 0)
  std::vector<double> an;
  double shape = 0.0;  // g + K a0
  double rate = 0.0;   // h
  // The lower end of the support; above logb0min for a hyperprior
  // truncated at a floor on b0 (a run's b0floor).
  double tmin = logb0min;
  double logdensity(double t) const;
};

// One slice-sampler update of t = log b0 from t0 = log(b0) (Neal, 2003):
// the level log y = f(t0) + log(u1); the interval [t0 - u2, t0 - u2 + 1],
// each end stepped out by 1 while f there lies above the level (f is
// concave, so the slice is one interval and stepping out covers it); then
// points t = lo + u (hi - lo), one uniform each, the interval shrunk to
// (t, hi) or (lo, t) towards t0 past every point not above the level, up to
// the first point above it, which is the draw.  Every uniform is
// unifrand().  Returns exp(t).
//
// Every loop is bounded: stepping out ends at the support's bounds, and the
// shrinkage gives up after maxb0shrinks points and keeps b0 (the current
// point always lies in the slice, so staying is a valid outcome, and the
// paths cut off are cut in both directions alike).  A current point whose
// density is not finite (a prior or data beyond the arithmetic) keeps b0 too.
constexpr int maxb0shrinks = 200;
template <class Uniform>
double slicedrawb0(const b0conditional& c, double b0, Uniform uniform);
double slicedrawb0(const b0conditional& c, double b0);

// The conjugate sampler's b0 update: the conditional from the state's
// clusters, from their members' sums and squared deviations from their
// means in st.sums and st.squares (by position, as exactclusterstats leaves
// them), then slicedrawb0 from st.b0; the draw replaces st.b0.
void samplecollapsedb0(SamplerState& st, double m0, double kappa0, double a0, double g,
                       double h, b0conditional& scratch);

// The conditional from per-cluster summaries: count, mean and summed squared
// deviations from the mean of each of the k clusters.
void fillb0conditional(b0conditional& c, std::size_t k, const double* count,
                       const double* mean, const double* ss, double m0, double kappa0,
                       double a0, double g, double h);

template <class Uniform>
double slicedrawb0(const b0conditional& c, double b0, Uniform uniform) {
  const double t0 = fastlog(b0);
  const double f0 = c.logdensity(t0);
  if (!std::isfinite(f0)) return b0;
  const double level = f0 + fastlog(uniform());
  double lo = t0 - uniform();
  double hi = lo + 1.0;
  // f is -Inf beyond the support's bounds, which the steps reach.
  while (c.logdensity(lo) > level) lo -= 1.0;
  while (c.logdensity(hi) > level) hi += 1.0;
  for (int s = 0; s < maxb0shrinks; ++s) {
    const double t = lo + uniform() * (hi - lo);
    if (c.logdensity(t) > level) return fastexp(t);
    if (t < t0)
      lo = t;
    else
      hi = t;
    // Only rounding can shrink the interval onto t0, whose density lies
    // above the level.
    if (!(lo < hi)) return b0;
  }
  return b0;
}
}  // namespace quenfold

#endif
