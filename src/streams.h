// The generator of the parallel sampler: Philox4x32-10 (Salmon, Moraes, Dror
// and Shaw, 2011), a counter-based generator.  A draw is a pure function of
// a 64-bit key and a 128-bit counter, so every observation's uniforms of an
// iteration come from (key, iteration, observation) whatever thread computes
// them, and the number of threads cannot change a draw.
//
// Counter layout (four 32-bit words c0..c3):
//   per observation: c0 = observation index, c1 = 0,
//                    c2, c3 = low and high words of the iteration;
//   main stream:     c0, c2 = low and high words of the draw count,
//                    c1 = 1, c3 = 0x80000000.
// The tags in c1 and c3 keep the two domains apart.
//
// The main stream feeds the per-cluster variates (gamma, normal, beta) drawn
// on the main thread in a fixed order; its state is the key and the count of
// blocks consumed, both saved with a chain's state.  Each variate is this
// library's own algorithm, so draws do not depend on R's generators.
#ifndef QUENFOLD_STREAMS_H
#define QUENFOLD_STREAMS_H

#include "fpcontract.h"

#include <cstdint>

namespace quenfold {

struct philoxblock {
  std::uint32_t v[4];
};

// Philox4x32 with ten rounds.
philoxblock philox(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                   std::uint32_t k0, std::uint32_t k1);

// A double in (0, 1) from 64 random bits: (bits >> 11 + 0.5) / 2^53.
inline double openuniform(std::uint32_t hi, std::uint32_t lo) {
  const std::uint64_t b = (static_cast<std::uint64_t>(hi) << 32) | lo;
  return (static_cast<double>(b >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

// The two uniforms of observation i in iteration t.
struct obsuniforms {
  double first;
  double second;
};
inline obsuniforms observationuniforms(std::uint32_t k0, std::uint32_t k1, std::uint64_t t,
                                       std::uint32_t i) {
  const philoxblock b =
      philox(i, 0u, static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32), k0, k1);
  return obsuniforms{openuniform(b.v[0], b.v[1]), openuniform(b.v[2], b.v[3])};
}

// The sequential main stream: one Philox block per uniform (its first 64
// bits), so that its whole state is the key and the count of blocks used.
struct mainstream {
  std::uint32_t k0 = 0;
  std::uint32_t k1 = 0;
  std::uint64_t count = 0;  // blocks consumed
};

// Starts a stream from a key; the count at zero.
mainstream makemainstream(std::uint32_t k0, std::uint32_t k1);

// Uniform in (0, 1).
double streamuniform(mainstream& s);
// Standard normal by Marsaglia's polar method (one value of each accepted
// pair; the other is dropped so that no value waits in the state).
double streamnormal(mainstream& s);
// log of a gamma(shape, 1) variate, shape > 0: Marsaglia and Tsang (2000) for
// shape >= 1; for shape < 1, log gamma(shape + 1) + log(u) / shape, which
// keeps its precision where the variate itself would underflow.
double streamloggamma(mainstream& s, double shape);
// gamma(shape, scale) variate.
double streamgamma(mainstream& s, double shape, double scale);
// A beta(a, b) variate as the pair (log v, log(1 - v)), from two log-gamma
// draws (first a, then b).
struct logbeta {
  double logv;
  double log1mv;
};
logbeta streamlogbeta(mainstream& s, double a, double b);

}  // namespace quenfold

#endif
