// Scripted, recording stand-in for the five random-variate operations of
// src/variates.h.  A test scripts the values the draws return, in order, and
// reads back the log of every draw with its arguments.  When the script runs
// out, the fallback (if one is set) produces the value; otherwise the draw
// throws, which fails the test.
#ifndef QUENFOLD_TESTS_FAKEVARIATES_H
#define QUENFOLD_TESTS_FAKEVARIATES_H

#include "fpcontract.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace fake {

enum class op { rgamma, rnorm, runif, rbeta, unifrand };

struct draw {
  op what;
  double a;  // first argument (0 for unifrand)
  double b;  // second argument (0 for unifrand)
  double value;
};

using fallbackfn = std::function<double(op, double, double)>;

// Forgets the script, the log and the fallback.
void reset();
// Appends values that the next draws return, whatever their operation.
void script(const std::vector<double>& values);
// Produces values once the script is used up.
void setfallback(fallbackfn fn);
// Every draw since the last reset, in order.
const std::vector<draw>& log();
// Values still scripted.
std::size_t remaining();

std::string name(op what);

// A fallback for whole runs: deterministic variates that depend only on the
// seed, IEEE arithmetic and the C library's log and pow (xorshift64* uniforms
// on (0, 1), normals by the polar form of Box-Muller, gammas by Marsaglia-Tsang
// with the boost for shape < 1, betas from two gammas).  Each returned function
// carries its own generator state.  Arguments outside a distribution's domain
// (a shape or scale that is not positive and finite, a negative or infinite
// sd, NaN anywhere) give NaN instead of a draw.
fallbackfn pseudorandom(std::uint64_t seed);

}  // namespace fake

#endif
