// exp, log and log1p as inline arithmetic, for the conjugate sampler's inner
// loops, where the calls into the maths library cost more than the work;
// each for one double and for a pair (vec2), whose lanes get the same bits
// as the one-double calls.  Over the whole double range each was measured
// within 0.52 units in the last place of the true value (0.76 for subnormal
// results of exp, 0.67 for log1p), and within 1 of std::exp, std::log and
// std::log1p (tests/cpp/test_fastmath.cpp); the special values are the
// library's: exp(-Inf) = 0, exp(+Inf) = +Inf, exp of large arguments +Inf,
// of very negative ones a subnormal or 0; log(0) = -Inf, log(+Inf) = +Inf,
// log of a negative number NaN; log1p(-1) = -Inf; NaN gives NaN (only
// log1p(-0) is +0, not -0).  Only additions, multiplications and bit
// operations on the representation are used, each rounded on its own
// (fpcontract.h), so every build gives the same bits.  Arguments away from
// the common range go to out-of-line code (fastmath.cpp, which also holds
// the tables).
//
// exp: x = k ln2 / 128 + r, k the integer nearest x 128 / ln2 (the rounding
// of x + 1.5 * 2^52 leaves k in the low bits), |r| <= about ln2 / 256, with
// k ln2 / 128 subtracted in two pieces, the first exact; exp(x) = 2^(k >> 7)
// 2^((k & 127) / 128) exp(r), the power 2^(j / 128) from a table as a double
// s and its relative error, exp(r) - 1 by its Taylor polynomial of degree 5
// (whose remainder is below 1e-18), and the power of two added into the
// exponent bits of s: exp(x) = s + s (error + expm1(r)).
//
// log: x = 2^e m, e chosen with the rounding of x's significand to the
// nearest multiple of 1 / 256, so that |m - (1 + j / 256)| <= 1 / 512; with
// i a 9-bit number near 1 / (1 + j / 256) from a table, r = m i - 1 is
// exact, |r| < 1 / 256, and log x = e ln2 - log(i) + log1p(r), -log(i) from
// the table in two pieces, log1p(r) by its Taylor polynomial of degree 7;
// the large terms are added with their rounding errors kept.  x near 1 has
// e ln2 - log(i) = 0, so that log x = log1p(x - 1) alone.  log1p(z) forms
// 1 + z and adds the part of z that the sum rounds away to the result, to
// first order.
#ifndef QUENFOLD_FASTMATH_H
#define QUENFOLD_FASTMATH_H

#include "fpcontract.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if !defined(__GNUC__)
#error "fastmath.h needs the vector extension of GCC and clang"
#endif

namespace quenfold {

// Two doubles side by side (one SSE2 register on x86-64): the functions below
// take them lane by lane with the very operations of the one-double
// versions, so a lane's result is the same bits as the scalar call's.
// Arithmetic, comparisons and v[0], v[1] work on them as on doubles.
typedef double vec2 __attribute__((vector_size(16)));

inline vec2 load2(const double* p) {
  vec2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store2(double* p, vec2 v) { std::memcpy(p, &v, sizeof v); }

namespace fastmathdetail {

typedef std::uint64_t uvec2 __attribute__((vector_size(16)));
typedef std::int64_t ivec2 __attribute__((vector_size(16)));

// exptable[2 j] = 2^(j / 128) rounded, exptable[2 j + 1] its relative error;
// logtable[3 j .. 3 j + 2]: a 9-bit i near 1 / (1 + j / 256), and -log(i)
// as a head (a multiple of 2^-42) plus the rest (tools/fastmath-tables.py).
extern const double exptable[256];
extern const double logtable[768];

double expedge(double x);
double logedge(double x);
double log1pedge(double z);

inline std::uint64_t bitsof(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
inline double frombits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}
inline uvec2 bitsof(vec2 x) {
  uvec2 u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
inline vec2 frombits(uvec2 u) {
  vec2 x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// table[index], lane by lane.
inline double lookup(const double* table, std::uint64_t index) { return table[index]; }
inline vec2 lookup(const double* table, uvec2 index) {
  return vec2{table[index[0]], table[index[1]]};
}

// Lanes of a where mask is all ones, of b where it is 0.
inline vec2 choose(ivec2 mask, vec2 a, vec2 b) {
  uvec2 m;
  std::memcpy(&m, &mask, sizeof m);
  return frombits((bitsof(a) & m) | (bitsof(b) & ~m));
}

const double shifter = 6755399441055744.0;  // 1.5 * 2^52
const std::uint64_t shifterbits = 0x4338000000000000u;
const double by128ln2 = 184.66496523378731;  // 128 / ln 2
// ln2 / 128 = ln2by128hi + ln2by128lo; ln2by128hi has 35 significant bits.
const double ln2by128hi = 0.0054152123482253955;
const double ln2by128lo = -1.0082281460997769e-13;
// ln2 = ln2hi + ln2lo; ln2hi has 42 significant bits (a multiple of 2^-42).
const double ln2hi = 0.69314718055989033;
const double ln2lo = 5.4979230187083712e-14;

// exp(x) for finite x with |x| < 746 (D = double or vec2), its
// power of two added to the exponent bits as k >> 7 plus scalebits >> 52
// (wrapping): 0 when the result and the table's power are normal, otherwise
// an offset that the caller undoes.  Any other x gives some number and
// reads inside the table.
template <class D>
inline D expscaled(D x, std::uint64_t scalebits) {
  typedef decltype(bitsof(x)) U;
  const D z = x * by128ln2 + shifter;
  const U ki = bitsof(z);
  const D kd = z - shifter;
  const D r = (x - kd * ln2by128hi) - kd * ln2by128lo;
  const U j = ki & 127u;
  // ki - j is 128 (k >> 7) plus bits at 51 and above that the shift drops.
  const D s = frombits(bitsof(lookup(exptable, 2u * j)) + ((ki - j) << 45) + scalebits);
  const D r2 = r * r;
  const D p = (lookup(exptable + 1, 2u * j) + r) +
              (r2 * (0.5 + r * 0.16666666666666666) +
               (r2 * r2) * (0.041666666666666664 + r * 0.0083333333333333332));
  return s + s * p;
}

// log of the positive normal double whose bits are u, with e + eoffset for e;
// with Correct, plus log(1 + cz / u) for a cz far below u (the part of a sum
// 1 + z that the rounding left out).  Other u give some number and read
// inside the table.
template <bool Correct, class D, class U>
inline D logparts(U u, D cz, int eoffset) {
  static_assert(sizeof(U) == sizeof(D), "u holds the bits of a D");
  const U v = u + (std::uint64_t(1) << 43);
  const U j3 = 3u * ((v >> 44) & 255u);
  const U eb = (v >> 52) - 1023u;  // e, wrapping
  // i, then -log(i) in two parts.
  const D inv = lookup(logtable, j3);
  const U mbits = u - (eb << 52);
  const D m = frombits(mbits);
  // r = m i - 1, exact: the 44 leading bits of m times i (9 bits), less 1,
  // plus the rest of m times i.
  const D mhead = frombits(mbits & ~std::uint64_t(511));
  const D r = (mhead * inv - 1.0) + (m - mhead) * inv;
  // e + eoffset as a double, exactly, from the bits of 1.5 * 2^52 + it.
  const D ed =
      frombits(eb + (shifterbits + static_cast<std::uint64_t>(std::int64_t(eoffset)))) -
      shifter;
  const D w = ed * ln2hi + lookup(logtable + 1, j3);  // exact
  // hi + rerr = w + r exactly (w is 0 or its exponent is at least r's).
  const D hi = w + r;
  const D rerr = (w - hi) + r;
  const D r2 = r * r;
  const D poly =
      r2 * ((-0.5 + r * 0.33333333333333331) + r2 * (-0.25 + r * 0.20000000000000001) +
            (r2 * r2) * (-0.16666666666666666 + r * 0.14285714285714285));
  D lo = (rerr + (ed * ln2lo + lookup(logtable + 2, j3))) + poly;
  if (Correct) {
    // log1p(r + delta) - log1p(r) to first order, delta = cz 2^-e i, which
    // may lie far above r's last place (log1p of a tiny z).
    const D delta = (cz * frombits((1023u - eb) << 52)) * inv;
    lo = lo + (delta - delta * r);
  }
  return hi + lo;
}

// The bits of positive normal doubles lie in [minnormal, minnormal + span).
const std::uint64_t minnormal = 0x0010000000000000u;
const std::uint64_t normalspan = 0x7fe0000000000000u;
// log1p's fast path: 1 + z in [2^-1022, 2^1022).
const std::uint64_t log1pspan = 0x7fc0000000000000u;
const std::uint64_t absmask = 0x7fffffffffffffffu;

}  // namespace fastmathdetail

// x > y ? a : b, lane by lane for pairs.
inline double choosegreater(double x, double y, double a, double b) { return x > y ? a : b; }
inline vec2 choosegreater(vec2 x, vec2 y, vec2 a, vec2 b) {
  return fastmathdetail::choose(x > y, a, b);
}

inline double fastexp(double x) {
  if (!(std::fabs(x) < 700.0)) return fastmathdetail::expedge(x);
  return fastmathdetail::expscaled(x, 0u);
}

inline vec2 fastexp(vec2 x) {
  using namespace fastmathdetail;
  vec2 y = expscaled(x, 0u);
  const ivec2 fast = frombits(bitsof(x) & absmask) < 700.0;
  if (!(fast[0] && fast[1])) {
    if (!fast[0]) y[0] = expedge(x[0]);
    if (!fast[1]) y[1] = expedge(x[1]);
  }
  return y;
}

inline double fastlog(double x) {
  using namespace fastmathdetail;
  const std::uint64_t u = bitsof(x);
  if (!(u - minnormal < normalspan)) return logedge(x);
  return logparts<false>(u, 0.0, 0);
}

inline vec2 fastlog(vec2 x) {
  using namespace fastmathdetail;
  const uvec2 u = bitsof(x);
  vec2 y = logparts<false>(u, vec2{0.0, 0.0}, 0);
  const ivec2 fast = (u - minnormal) < normalspan;
  if (!(fast[0] && fast[1])) {
    if (!fast[0]) y[0] = logedge(x[0]);
    if (!fast[1]) y[1] = logedge(x[1]);
  }
  return y;
}

inline double fastlog1p(double z) {
  using namespace fastmathdetail;
  const double u = 1.0 + z;
  const std::uint64_t ub = bitsof(u);
  if (!(ub - minnormal < log1pspan)) return log1pedge(z);
  // The rounding error of 1 + z, exact (the larger term first).
  const double cz = std::fabs(z) <= 1.0 ? z - (u - 1.0) : 1.0 - (u - z);
  return logparts<true>(ub, cz, 0);
}

inline vec2 fastlog1p(vec2 z) {
  using namespace fastmathdetail;
  const vec2 u = 1.0 + z;
  const uvec2 ub = bitsof(u);
  const vec2 cz = choose(frombits(bitsof(z) & absmask) <= 1.0, z - (u - 1.0), 1.0 - (u - z));
  vec2 y = logparts<true>(ub, cz, 0);
  const ivec2 fast = (ub - minnormal) < log1pspan;
  if (!(fast[0] && fast[1])) {
    if (!fast[0]) y[0] = log1pedge(z[0]);
    if (!fast[1]) y[1] = log1pedge(z[1]);
  }
  return y;
}

// std::frexp, the same result for every x: inline for normal x, the
// library's for 0, subnormals, infinities and NaN.
inline double fastfrexp(double x, int* e) {
  using namespace fastmathdetail;
  const std::uint64_t u = bitsof(x);
  const std::uint64_t field = (u >> 52) & 2047u;
  if (field == 0u || field == 2047u) return std::frexp(x, e);
  *e = static_cast<int>(field) - 1022;
  return frombits((u & 0x800fffffffffffffu) | (std::uint64_t(1022) << 52));
}

}  // namespace quenfold

#endif
