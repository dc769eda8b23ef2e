#include "fpcontract.h"

// The density of every kept draw's mixture at a set of points, their sum
// over draws, or the weighted sum of their logarithms: the label-free
// statistics of the convergence checks and the density methods
// (R/labelfree.R, R/density.R) all come down to these.
//
// A normal component of weight w, mean mu and standard deviation sd adds
// exp(e) at u, with e = log w - log sd - log(2 pi) / 2 - z^2 / 2 and
// z = (u - mu) / sd (the caller gives the constant part of e and 1 / sd).
// Terms below e^-40 times the largest term of their sum are left out: each
// changes the sum by less than a fiftieth of a unit in its last place, and on
// well separated clusters most terms are of that kind.
// A sum below 1e-280, whose terms may have underflowed, is taken on the log
// scale instead, with its largest term taken out, when its logarithm is
// asked for.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#endif

#include "drawdensity.h"

namespace quenfold {
namespace {

constexpr double pi = 3.141592653589793238462643383280;
constexpr double halflog2pi = 0.918938533204672741780329736406;  // log(2 pi) / 2
constexpr double negligible = 40.0;
constexpr double tinysum = 1e-280;
constexpr std::size_t pollterms = std::size_t{1} << 22;

// The Student t's density and log density at z.  Beyond |z| = 1e100, where
// z * z could overflow, log1p(z^2 / df) is 2 log|z| - log(df) to double
// precision.  The density is c (1 + z^2 / df)^-(df + 1) / 2; when df + 1 is
// a whole number up to 21 (df = 2 a0 for the base measure, so a0 = 2 and
// any whole or half a0 up to 10), the power is taken by multiplications and
// a square root instead of exp and log1p, to a few units in the last place.
struct tform {
  double df, half, logc, logdf, c;
  int whole;       // the power's whole part, or -1 for exp and log1p
  bool halfpower;  // and whether it has a half on top
  explicit tform(double d)
      : df(d),
        half((d + 1.0) / 2.0),
        logc(std::lgamma((d + 1.0) / 2.0) - std::lgamma(d / 2.0) - 0.5 * std::log(d * pi)),
        logdf(std::log(d)),
        c(std::exp(logc)),
        whole(-1),
        halfpower(false) {
    if (d + 1.0 == std::floor(d + 1.0) && d + 1.0 >= 1.0 && d + 1.0 <= 21.0) {
      const int twice = static_cast<int>(d + 1.0);
      whole = twice / 2;
      halfpower = twice % 2 == 1;
    }
  }
  double log(double z) const {
    const double a = std::fabs(z);
    if (a > 1e100) return logc - half * (2.0 * std::log(a) - logdf);
    return logc - half * std::log1p(z * z / df);
  }
  double density(double z) const {
    if (whole < 0 || !(std::fabs(z) <= 1e100)) return std::exp(log(z));
    const double iv = 1.0 / (1.0 + z * z / df);
    double p = halfpower ? std::sqrt(iv) : 1.0;
    double b = iv;
    for (int e = whole; e > 0; e >>= 1) {
      if (e & 1) p *= b;
      b *= b;
    }
    return c * p;
  }
};

// log of the sum of exp(e[0 .. n - 1]) and exp(extra), the largest taken out.
double logsum(const double* e, std::size_t n, double extra) {
  double top = extra;
  for (std::size_t c = 0; c < n; ++c)
    if (e[c] > top) top = e[c];
  if (top == -std::numeric_limits<double>::infinity()) return top;
  double s = std::exp(extra - top);
  for (std::size_t c = 0; c < n; ++c) s += std::exp(e[c] - top);
  return top + std::log(s);
}

// A sum of logarithms of positive doubles kept as a product: a mantissa in
// [1, 2) and a power of two, brought back to that form after every fourth
// factor (exactly: only the power of two moves), the log taken once at the
// end.  Factors outside [1e-75, 1e75] (and NaN), which four together could
// take beyond the double range, are logged one by one.
struct logproduct {
  double mant = 1.0, logs = 0.0;
  std::int64_t twos = 0;
  int pending = 0;
  void add(double f) {
    if (!(f >= 1e-75 && f <= 1e75)) {
      logs += std::log(f);
      return;
    }
    mant *= f;
    if (++pending == 4) normalise();
  }
  void normalise() {
    pending = 0;
    std::uint64_t b;
    std::memcpy(&b, &mant, sizeof b);
    twos += static_cast<std::int64_t>((b >> 52) & 0x7ffu) - 1023;
    b = (b & 0x800fffffffffffffu) | (std::uint64_t{1023} << 52);
    std::memcpy(&mant, &b, sizeof mant);
  }
  double value() {
    normalise();
    return (std::log(mant) + static_cast<double>(twos) * 0.693147180559945309417) + logs;
  }
};

// What the loop over draws and points needs: the arguments, the base
// measure's t, a t base shared by all draws at every point, and whether the
// log-likelihood's weights are all equal.
struct drawsetup {
  const drawmixtures& m;
  const double* u;
  std::size_t points;
  const double* weight;
  drawresult what;
  double* out;
  bool (*interrupted)();
  tform t;
  bool studentt, shared, equal;
  std::vector<double> tdens, tlogd;
};

#define QUENFOLD_LANES 2
namespace twolanes {
#include "drawdensitylanes.h"
}  // namespace twolanes
#undef QUENFOLD_LANES

// Four lanes where the processor has AVX2 (x86-64, GCC; not on Windows,
// whose GCC cannot align the stack for 32-byte vectors).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
#define QUENFOLD_FOURLANES 1
#pragma GCC push_options
#pragma GCC target("avx2")
#define QUENFOLD_LANES 4
namespace fourlanes {
#include "drawdensitylanes.h"
}  // namespace fourlanes
#undef QUENFOLD_LANES
#pragma GCC pop_options

bool hasavx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

bool drawdensity(const drawmixtures& m, const double* u, std::size_t points,
                 const double* weight, drawresult what, double* out, bool (*interrupted)()) {
  drawsetup job{m, u, points, weight, what, out, interrupted, tform(m.df), false, false, false,
                {}, {}};
  if (what == drawresult::total)
    for (std::size_t j = 0; j < points; ++j) out[j] = 0.0;
  // a t base shared by all draws: its density and log density at every point
  job.studentt = m.base == basedensity::studentt;
  job.shared = job.studentt && m.nloc == 1 && m.nsc == 1;
  if (job.shared) {
    job.tdens.resize(points);
    job.tlogd.resize(points);
    const double logsc = std::log(m.sc[0]);
    for (std::size_t j = 0; j < points; ++j) {
      const double z = (u[j] - m.loc[0]) / m.sc[0];
      job.tdens[j] = job.t.density(z) / m.sc[0];
      job.tlogd[j] = job.t.log(z) - logsc;
    }
  }
  // equal weights (all points distinct, or a sample of them) let the log
  // likelihood be one log of a product
  job.equal = what == drawresult::loglik;
  for (std::size_t j = 1; job.equal && j < points; ++j) job.equal = weight[j] == weight[0];
#ifdef QUENFOLD_FOURLANES
  static const bool wide = hasavx2();
  if (wide) return fourlanes::run(job);
#endif
  return twolanes::run(job);
}

void dirichletweights(const double* g, const int* ncl, std::size_t draws, double* p, double* p0) {
  std::size_t at = 0, slot = 0;
  for (std::size_t r = 0; r < draws; ++r) {
    const std::size_t k = static_cast<std::size_t>(ncl[r]);
    double total = 0.0;
    for (std::size_t i = 0; i <= k; ++i) total += g[at + i];
    for (std::size_t i = 0; i < k; ++i) p[slot + i] = g[at + i] / total;
    p0[r] = g[at + k] / total;
    at += k + 1;
    slot += k;
  }
}

}  // namespace quenfold
