/*
 * Defines the quenfold variate functions so that each call passes through next(), which chooses
 * the value and logs it with the arguments. Scripted values go first, whatever operation asks; an
 * empty queue hands over to the fallback. Queue, log and fallback are static and outlive a test,
 * so reset() must run before the next one scripts its draws.
 */
#include "fpcontract.h"

#include "fakevariates.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "variates.h"

namespace fake {

namespace {

std::deque<double>& queue() {
  static std::deque<double> q;
  return q;
}
std::vector<draw>& mutablelog() {
  static std::vector<draw> l;
  return l;
}
fallbackfn& fallback() {
  static fallbackfn f;
  return f;
}

// The log entry is written last, so a draw that throws, here or inside the fallback, leaves no
// trace in it.
double next(op what, double a, double b) {
  double value;
  if (!queue().empty()) {
    value = queue().front();
    queue().pop_front();
  } else if (fallback()) {
    value = fallback()(what, a, b);
  } else {
    throw std::logic_error("unscripted draw: " + name(what));
  }
  mutablelog().push_back(draw{what, a, b, value});
  return value;
}

}  // namespace

void reset() {
  queue().clear();
  mutablelog().clear();
  fallback() = nullptr;
}
void script(const std::vector<double>& values) {
  queue().insert(queue().end(), values.begin(), values.end());
}
void setfallback(fallbackfn fn) { fallback() = std::move(fn); }
const std::vector<draw>& log() { return mutablelog(); }
std::size_t remaining() { return queue().size(); }

namespace {

class xorshiftsource {
 public:
  // Shifts and xors map a zero state to zero for good, so seed 0 is replaced by a nonzero
  // constant.
  explicit xorshiftsource(std::uint64_t seed) : s_(seed != 0 ? seed : 0x9E3779B97F4A7C15ULL) {}

  // 53 random bits, centred in their cell: never 0, never 1.
  double uniform() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    const std::uint64_t r = s_ * 2685821657736338717ULL;
    // The added half keeps the result above zero: r >> 11 == 0 gives 2^-54, so the logarithms
    // taken of it stay finite.
    return (static_cast<double>(r >> 11) + 0.5) * 0x1.0p-53;
  }

  double normal() {
    for (;;) {
      const double u = 2.0 * uniform() - 1.0;
      const double v = 2.0 * uniform() - 1.0;
      const double s = u * u + v * v;
      // Rejects s == 0, where log(s) / s is undefined. The second normal, from v, is dropped, so
      // s_ remains the whole state.
      if (s < 1.0 && s > 0.0) return u * std::sqrt(-2.0 * std::log(s) / s);
    }
  }

  double gamma(double shape) {
    // Recurses once at most, since shape + 1 >= 1: shape 0.5 takes a gamma of 1.5 times a uniform
    // squared.
    if (shape < 1.0) return gamma(shape + 1.0) * std::pow(uniform(), 1.0 / shape);
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
      const double z = normal();
      double v = 1.0 + c * z;
      // log(v) below needs v > 0. With shape 1, c is about 0.408, so z under about -2.45 is
      // redrawn.
      if (v <= 0.0) continue;
      v = v * v * v;
      const double u = uniform();
      const double z2 = z * z;
      // A cheap bound that accepts most candidates without a logarithm; the next line is the exact
      // test.
      if (u < 1.0 - 0.0331 * (z2 * z2)) return d * v;
      if (std::log(u) < 0.5 * z2 + d * ((1.0 - v) + std::log(v))) return d * v;
    }
  }

 private:
  std::uint64_t s_;
};

bool positive(double v) { return v > 0.0 && std::isfinite(v); }

}  // namespace

fallbackfn pseudorandom(std::uint64_t seed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // mutable lets each draw advance the captured source; copying the function copies its state, and
  // the copies then run independently.
  return [source = xorshiftsource(seed), nan](op what, double a, double b) mutable {
    switch (what) {
      case op::rgamma:
        return positive(a) && positive(b) ? source.gamma(a) * b : nan;
      case op::rnorm:
        return std::isfinite(a) && std::isfinite(b) && b >= 0.0 ? a + b * source.normal()
                                                               : nan;
      case op::runif:
        return std::isfinite(a) && std::isfinite(b) ? a + (b - a) * source.uniform() : nan;
      case op::rbeta: {
        if (!positive(a) || !positive(b)) return nan;
        // Drawn in its own statement, so a's gamma always consumes the generator before b's.
        const double g = source.gamma(a);
        return g / (g + source.gamma(b));
      }
      case op::unifrand:
        return source.uniform();
    }
    return nan;
  };
}

std::string name(op what) {
  switch (what) {
    case op::rgamma: return "rgamma";
    case op::rnorm: return "rnorm";
    case op::runif: return "runif";
    case op::rbeta: return "rbeta";
    case op::unifrand: return "unifrand";
  }
  return "?";
}

}  // namespace fake

namespace quenfold {

double rgamma(double shape, double scale) { return fake::next(fake::op::rgamma, shape, scale); }
double rnorm(double mean, double sd) { return fake::next(fake::op::rnorm, mean, sd); }
double runif(double lower, double upper) { return fake::next(fake::op::runif, lower, upper); }
double rbeta(double a, double b) { return fake::next(fake::op::rbeta, a, b); }
double unifrand() { return fake::next(fake::op::unifrand, 0.0, 0.0); }

}  // namespace quenfold
