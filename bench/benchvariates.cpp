// The five variate operations of src/variates.h for the benchmark: a
// deterministic xorshift64* generator with normals by the polar method,
// gammas by Marsaglia and Tsang and betas from two gammas.  Unlike the test
// fakes it keeps no log, so a draw costs what a plain generator costs and the
// sweeps and the floor loops are timed on the same footing.
#include "fpcontract.h"

#include <cmath>
#include <cstdint>

#include "variates.h"

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15ULL;

double uniform() {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  const std::uint64_t r = state * 2685821657736338717ULL;
  return (static_cast<double>(r >> 11) + 0.5) * 0x1.0p-53;
}

double normal() {
  for (;;) {
    const double u = 2.0 * uniform() - 1.0;
    const double v = 2.0 * uniform() - 1.0;
    const double s = u * u + v * v;
    if (s < 1.0 && s > 0.0) return u * std::sqrt(-2.0 * std::log(s) / s);
  }
}

double gammavariate(double shape) {
  if (!(shape > 0.0) || !std::isfinite(shape)) return std::nan("");
  if (shape < 1.0) return gammavariate(shape + 1.0) * std::pow(uniform(), 1.0 / shape);
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    const double z = normal();
    double v = 1.0 + c * z;
    if (v <= 0.0) continue;
    v = v * v * v;
    const double u = uniform();
    if (std::log(u) < 0.5 * z * z + d * ((1.0 - v) + std::log(v))) return d * v;
  }
}

}  // namespace

namespace quenfold {

double rgamma(double shape, double scale) { return gammavariate(shape) * scale; }
double rnorm(double mean, double sd) { return mean + sd * normal(); }
double runif(double lower, double upper) { return lower + (upper - lower) * uniform(); }
double rbeta(double a, double b) {
  const double g = gammavariate(a);
  return g / (g + gammavariate(b));
}
double unifrand() { return uniform(); }

}  // namespace quenfold
