/*
 * Turns a key and a counter into reproducible draws, with no global state. makeblockstream fills a
 * generator state from two philox blocks, while streamuniform spends one block per uniform and
 * advances the count in the caller's mainstream. The normal, gamma and beta draws rest on that
 * uniform through rejection loops, so one call moves the count by a varying amount, and reordering
 * calls changes the values drawn.
 */
#include "fpcontract.h"

#include <cmath>
#include <cstdint>

#include "streams.h"

namespace quenfold {

namespace {

const std::uint32_t philoxm0 = 0xD2511F53u;
const std::uint32_t philoxm1 = 0xCD9E8D57u;
const std::uint32_t philoxw0 = 0x9E3779B9u;
const std::uint32_t philoxw1 = 0xBB67AE85u;

inline void mulhilo(std::uint32_t a, std::uint32_t b, std::uint32_t& hi, std::uint32_t& lo) {
  // Widening a before multiplying keeps the high half: 0x80000000 times 4 gives hi = 2, lo = 0.
  const std::uint64_t p = static_cast<std::uint64_t>(a) * b;
  hi = static_cast<std::uint32_t>(p >> 32);
  lo = static_cast<std::uint32_t>(p);
}

}  // namespace

philoxblock philox(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                   std::uint32_t k0, std::uint32_t k1) {
  for (int r = 0; r < 10; ++r) {
    std::uint32_t hi0, lo0, hi1, lo1;
    mulhilo(philoxm0, c0, hi0, lo0);
    mulhilo(philoxm1, c2, hi1, lo1);
    const std::uint32_t n0 = hi1 ^ c1 ^ k0;
    const std::uint32_t n2 = hi0 ^ c3 ^ k1;
    c0 = n0;
    c1 = lo1;
    c2 = n2;
    c3 = lo0;
    // The key steps after the round, wrapping modulo 2^32, so the first round uses the key as
    // passed.
    k0 += philoxw0;
    k1 += philoxw1;
  }
  return philoxblock{{c0, c1, c2, c3}};
}

blockstream makeblockstream(std::uint32_t k0, std::uint32_t k1, std::uint64_t pass,
                            std::uint32_t block) {
  const std::uint32_t lo = static_cast<std::uint32_t>(pass);
  const std::uint32_t hi = static_cast<std::uint32_t>(pass >> 32);
  // The two calls differ only in the tag; with equal tags, s[2] and s[3] would repeat s[0] and
  // s[1].
  const philoxblock a = philox(block, 2u, lo, hi, k0, k1);
  const philoxblock b = philox(block, 3u, lo, hi, k0, k1);
  blockstream g;
  g.s[0] = (static_cast<std::uint64_t>(a.v[0]) << 32) | a.v[1];
  g.s[1] = (static_cast<std::uint64_t>(a.v[2]) << 32) | a.v[3];
  g.s[2] = (static_cast<std::uint64_t>(b.v[0]) << 32) | b.v[1];
  g.s[3] = (static_cast<std::uint64_t>(b.v[2]) << 32) | b.v[3];
  // xoshiro's one forbidden state (all zero, probability 2^-256).
  if ((g.s[0] | g.s[1] | g.s[2] | g.s[3]) == 0) g.s[0] = 1;
  return g;
}

mainstream makemainstream(std::uint32_t k0, std::uint32_t k1) {
  mainstream s;
  s.k0 = k0;
  s.k1 = k1;
  s.count = 0;
  return s;
}

double streamuniform(mainstream& s) {
  const philoxblock b = philox(static_cast<std::uint32_t>(s.count), 1u,
                               static_cast<std::uint32_t>(s.count >> 32), 0x80000000u, s.k0,
                               s.k1);
  ++s.count;
  return openuniform(b.v[0], b.v[1]);
}

double streamnormal(mainstream& s) {
  for (;;) {
    const double a = 2.0 * streamuniform(s) - 1.0;
    const double b = 2.0 * streamuniform(s) - 1.0;
    const double r = a * a + b * b;
    // r = 0 would take log(0), and r > 1 would put a negative number under the root.
    if (r < 1.0 && r > 0.0) return a * std::sqrt(-2.0 * std::log(r) / r);
  }
}

// Marsaglia and Tsang: d = shape - 1/3, c = 1 / sqrt(9 d); with x normal and
// v = (1 + c x)^3 > 0, accept d v when log u < x^2 / 2 + d - d v + d log v.
double streamloggamma(mainstream& s, double shape) {
  // One level of recursion suffices, since shape + 1 is at least 1; shape 0.5 draws at 1.5, then
  // adds 2 log u.
  if (shape < 1.0) {
    const double lg = streamloggamma(s, shape + 1.0);
    return lg + std::log(streamuniform(s)) / shape;
  }
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    const double x = streamnormal(s);
    const double t = 1.0 + c * x;
    // Skipping here keeps log(v) defined and spends no acceptance uniform.
    if (t <= 0.0) continue;
    const double v = t * t * t;
    const double u = streamuniform(s);
    const double logv = std::log(v);
    if (std::log(u) < 0.5 * x * x + d - d * v + d * logv) return std::log(d) + logv;
  }
}

double streamgamma(mainstream& s, double shape, double scale) {
  return std::exp(streamloggamma(s, shape)) * scale;
}

// v = X / (X + Y) with log X, log Y given: log v = -log1p(exp(lY - lX)),
// log(1 - v) = -log1p(exp(lX - lY)), each evaluated on its stable side.
logbeta streamlogbeta(mainstream& s, double a, double b) {
  const double lx = streamloggamma(s, a);
  const double ly = streamloggamma(s, b);
  // Factoring out the larger log keeps the sum between 1 and 2: for -1000 and -1001 both plain
  // exponentials underflow to 0, yet this gives about -0.313 and -1.313.
  const double m = lx > ly ? lx : ly;
  const double lsum = m + std::log(std::exp(lx - m) + std::exp(ly - m));
  return logbeta{lx - lsum, ly - lsum};
}

}  // namespace quenfold
