// The generators of the parallel sampler, of this library's own, so that its
// draws depend neither on R's generators nor on the number of threads.
//
// Philox4x32-10 (Salmon, Moraes, Dror and Shaw, 2011) is a counter-based
// generator: a block of 128 bits is a pure function of a 64-bit key and a
// 128-bit counter.  Two uses, told apart by the tag in counter word c1:
//   main stream (c1 = 1):  c0, c2 = low and high words of the draw count,
//                          c3 = 0x80000000;
//   block seeds (c1 = 2, 3): c0 = block of observations, c2, c3 = low and
//                          high words of the pass index.
// The main stream feeds the per-cluster variates (gamma, normal, beta) drawn
// on the main thread in a fixed order; its state is the key and the count of
// blocks used, both saved with a chain's state.
//
// The observations' uniforms come from one sequential generator per block of
// observations and pass: xoshiro256++ (Blackman and Vigna, 2021) seeded with
// the 256 bits of the two Philox blocks of (key, block, pass).  A block has a
// fixed size, so a block's draws are the same whichever thread runs it; a
// seed costs two Philox blocks per few thousand observations, and a draw a
// handful of integer operations.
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

// A double in (0, 1) from 64 random bits: ((bits >> 11) + 0.5) / 2^53.
inline double openuniform(std::uint64_t b) {
  return (static_cast<double>(b >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}
inline double openuniform(std::uint32_t hi, std::uint32_t lo) {
  return openuniform((static_cast<std::uint64_t>(hi) << 32) | lo);
}

// ---- the generator of a block of observations ------------------------------------

struct blockstream {
  std::uint64_t s[4];
};

// The stream of block `block` in pass `pass` under the key (k0, k1).
blockstream makeblockstream(std::uint32_t k0, std::uint32_t k1, std::uint64_t pass,
                            std::uint32_t block);

inline std::uint64_t blocknext(blockstream& g) {
  std::uint64_t* s = g.s;
  const std::uint64_t sum = s[0] + s[3];
  const std::uint64_t out = ((sum << 23) | (sum >> 41)) + s[0];
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = (s[3] << 45) | (s[3] >> 19);
  return out;
}

// Uniform in (0, 1).
inline double blockuniform(blockstream& g) { return openuniform(blocknext(g)); }

// ---- the main stream ---------------------------------------------------------------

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
