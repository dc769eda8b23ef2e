#include "fpcontract.h"

#include "fakevariates.h"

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
