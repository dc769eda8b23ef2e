// Observations known only to lie in an interval: rounded or binned values
// [l, u], and values censored on the left (l = -Inf) or on the right
// (u = +Inf).  Both samplers augment the data with a latent value y_i inside
// each such interval; every other step treats y as the data.  Once per
// iteration, right after the cluster parameters are drawn given the
// allocation, each y_i is drawn from its cluster's normal truncated to its
// interval, a Gibbs step of the joint posterior of (allocation, parameters,
// y).  Exact observations are not touched and cost nothing.
#ifndef QUENFOLD_INTERVALS_H
#define QUENFOLD_INTERVALS_H

#include "fpcontract.h"

#include <cmath>
#include <vector>

#include "exactmodel.h"
#include "samplerstate.h"

namespace quenfold {

// The interval observations of a run: their indices (ascending) and bounds
// on the scale of the data the sampler sees.  lower < upper; either may be
// infinite, not both.
struct intervaldata {
  std::vector<int> index;
  std::vector<double> lower;
  std::vector<double> upper;
};

// log Phi(x), the log of the standard normal distribution function, with
// full relative precision in the lower tail (far below where Phi underflows)
// and log1p(-Phi(-x)) above 0; -Inf at -Inf, 0 at +Inf.
double lognormcdf(double x);
// The x <= 0 with log Phi(x) = logp, logp <= log(1/2): Newton steps on
// log Phi from an asymptotic start, a bounded number of them.
double lognormquantile(double logp);
// A draw from N(mean, sd^2) truncated to [lower, upper] (lower < upper,
// either infinite) by inversion of the one uniform u in (0, 1): the tail
// side of the interval is inverted on the log scale, so that the draw stays
// inside the interval and follows its law also far out in the tails, and
// narrow intervals give values inside them.  Monotone in u.
double truncnormal(double mean, double sd, double lower, double upper, double u);

// The same law with a uniform generator: an interval over which the
// density varies by at most a factor e (most rounding intervals) by
// rejection from the uniform on it, two uniforms a try, accepted with the
// ratio of the density to its largest value there; after maxtnrejections
// refused tries, and for every other interval, by truncnormal with one
// more uniform.  Both ways are exact, and the first costs no log Phi.
constexpr int maxtnrejections = 32;
template <class Uniform>
double drawtruncnormal(double mean, double sd, double lower, double upper, Uniform uniform);

// The sequential sampler's augmentation step: per interval observation in
// index order y_i drawn by drawtruncnormal with unifrand() given its
// cluster's current mean and variance; the data, their squares and the prior predictive densities of
// the workspace follow the new values.
void augmentexact(SamplerState& st, const intervaldata& iv, const nigprior& pr,
                  std::vector<double>& predictive);

template <class Uniform>
double drawtruncnormal(double mean, double sd, double lower, double upper, Uniform uniform) {
  const double a = (lower - mean) / sd;
  const double b = (upper - mean) / sd;
  if (std::isfinite(a) && std::isfinite(b)) {
    // the density's largest value on [a, b] is at the point nearest 0
    const double top = a > 0.0 ? a : b < 0.0 ? b : 0.0;
    const double far = std::fabs(a) > std::fabs(b) ? a : b;
    if (0.5 * (far * far - top * top) <= 1.0) {
      for (int k = 0; k < maxtnrejections; ++k) {
        const double z = a + uniform() * (b - a);
        const double v = uniform();
        if (v <= std::exp(0.5 * (top * top - z * z))) {
          double y = mean + sd * z;
          if (y < lower) y = lower;
          if (y > upper) y = upper;
          return y;
        }
      }
    }
  }
  return truncnormal(mean, sd, lower, upper, uniform());
}

}  // namespace quenfold

#endif
