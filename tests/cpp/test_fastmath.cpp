// The inline exp, log and log1p of fastmath.h against the maths library:
// within one unit in the last place (counted between neighbouring doubles,
// subnormals included) at the edges of their ranges and on sweeps that pass
// through every entry of their tables, the special values as the library
// gives them, and the two-lane forms equal to the one-double forms bit for
// bit; and fastfrexp equal to std::frexp.
#include "fpcontract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fastmath.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
const double dmax = std::numeric_limits<double>::max();
const double dmin = std::numeric_limits<double>::min();       // 2^-1022
const double dtiny = std::numeric_limits<double>::denorm_min();  // 2^-1074

std::uint64_t bitsof(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The number of doubles from a to b (0 for -0 and +0, and for two NaNs);
// a NaN against a number, or infinities of opposite signs, count as far.
double ulpsapart(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0.0 : 1e300;
  auto key = [](double x) {
    const std::uint64_t u = bitsof(x);
    const std::int64_t mag = static_cast<std::int64_t>(u & 0x7fffffffffffffffu);
    return (u >> 63) != 0 ? -mag : mag;
  };
  const std::int64_t d = key(a) - key(b);
  return static_cast<double>(d < 0 ? -d : d);
}

struct fn {
  const char* name;
  double (*fast)(double);
  double (*library)(double);
};
const fn fexp{"exp", [](double x) { return quenfold::fastexp(x); },
              [](double x) { return std::exp(x); }};
const fn flog{"log", [](double x) { return quenfold::fastlog(x); },
              [](double x) { return std::log(x); }};
const fn flog1p{"log1p", [](double x) { return quenfold::fastlog1p(x); },
                [](double x) { return std::log1p(x); }};

void expectclose(const fn& f, double x) {
  EXPECT_LE(ulpsapart(f.fast(x), f.library(x)), 1.0)
      << f.name << "(" << x << ") = " << f.fast(x) << ", library " << f.library(x);
}

// Arguments at the edges: 0, tiny, the ends of the fast paths, subnormal and
// vanishing results, the largest finite argument and the first past it,
// infinities, NaN, negative arguments of log.
TEST(FastMath, EdgesWithinOneUlpOfTheLibrary) {
  const std::vector<double> expargs{0.0, -0.0, 1e-300, -1e-300, dtiny, 1e-17, -1e-17, 1.0,
                                    -1.0, 699.999, 700.0, -700.0, -708.3964185322641,
                                    -708.4, -720.5, -740.0, -744.44, -745.1332191019411,
                                    -745.1332191019412, -745.2, -746.0, -1e10,
                                    709.782712893384, 709.7827128933841, 710.0, 1e10, -inf,
                                    inf, nan};
  for (double x : expargs) expectclose(fexp, x);
  EXPECT_EQ(quenfold::fastexp(-inf), 0.0);
  EXPECT_EQ(quenfold::fastexp(inf), inf);
  EXPECT_EQ(quenfold::fastexp(710.0), inf);
  EXPECT_EQ(quenfold::fastexp(-746.0), 0.0);
  EXPECT_GT(quenfold::fastexp(-745.1332191019411), 0.0);  // the least subnormal
  EXPECT_LT(quenfold::fastexp(709.782712893384), inf);

  const std::vector<double> logargs{dtiny, 3e-320, dmin, 1.5 * dmin, 1e-300, 0.5,
                                    1.0 - 1e-16, 1.0 - 0x1p-10, 1.0, 1.0 + 2.3e-16,
                                    1.0 + 0x1p-9, 1.0 + 0x1p-8, 1.99999, 2.0, 1e300, dmax,
                                    0.0, -0.0, -1.0, -inf, inf, nan};
  for (double x : logargs) expectclose(flog, x);
  EXPECT_EQ(quenfold::fastlog(0.0), -inf);
  EXPECT_EQ(quenfold::fastlog(1.0), 0.0);
  EXPECT_EQ(quenfold::fastlog(inf), inf);
  EXPECT_TRUE(std::isnan(quenfold::fastlog(-1.0)));

  const std::vector<double> log1pargs{0.0, dtiny, 1e-300, 1e-17, -1e-17, 1.1e-16, 3e-16,
                                      0x1p-9, 1e-3, -1e-3, 0.5, -0.5, -0.75, 1.0,
                                      -1.0 + 1e-16, 3.0, 1e10, 1e300, 0x1p1022, dmax, -1.0,
                                      -2.0, -inf, inf, nan};
  for (double x : log1pargs) expectclose(flog1p, x);
  EXPECT_EQ(quenfold::fastlog1p(-1.0), -inf);
  EXPECT_EQ(quenfold::fastlog1p(inf), inf);
  EXPECT_TRUE(std::isnan(quenfold::fastlog1p(-2.0)));
}

// Sweeps: exp over [-745, 709] in steps that move the table index by 1 or 2
// (and the remainder across its range), exp near 0; log over significands in
// [1, 2) at several exponents and near 1; log1p over (-1, 1e6).  The steps
// are not multiples of the tables' spacings, so every entry is met at
// several remainders.
TEST(FastMath, SweepsWithinOneUlpOfTheLibrary) {
  const double ln2by128 = 0.0054152123481245725;
  for (double x = -745.13; x < 709.78; x += 0.7 * ln2by128) expectclose(fexp, x);
  for (double x = -1e-3; x < 1e-3; x += 1.3e-6) expectclose(fexp, x);
  for (int e : {-1074, -1060, -1022, -300, -1, 0, 1, 40, 1023})
    for (double m = 1.0; m < 2.0; m += 1.0 / 997.0) expectclose(flog, std::ldexp(m, e));
  for (double x = 0.98; x < 1.02; x += 1.7e-5) expectclose(flog, x);
  for (double z = -0.999; z < 1.0; z += 1.1e-4) expectclose(flog1p, z);
  for (double z = 1.0; z < 1e6; z *= 1.003) expectclose(flog1p, z);
  for (double z = 1e-300; z < 1e-3; z *= 1.7) {
    expectclose(flog1p, z);
    expectclose(flog1p, -z);
  }
}

// Each lane of the two-lane forms is the one-double result, the special
// values and the lanes that leave the fast path included.
TEST(FastMath, PairsAreTheScalarResultsLaneByLane) {
  const std::vector<double> args{0.0, 1e-300, dtiny, -1e-17, 0.3, -0.5, 1.0, -1.0, 2.5,
                                 -30.0, 699.9, -700.0, -740.0, 709.7827128933841, 1e300,
                                 -inf, inf, nan};
  auto same = [](double a, double b) {
    return bitsof(a) == bitsof(b) || (std::isnan(a) && std::isnan(b));
  };
  for (double a : args) {
    for (double b : args) {
      const quenfold::vec2 v{a, b};
      const quenfold::vec2 e = quenfold::fastexp(v);
      const quenfold::vec2 l = quenfold::fastlog(v);
      const quenfold::vec2 l1 = quenfold::fastlog1p(v);
      const std::string where = std::to_string(a) + ", " + std::to_string(b);
      EXPECT_TRUE(same(e[0], quenfold::fastexp(a)) && same(e[1], quenfold::fastexp(b)))
          << "exp " << where;
      EXPECT_TRUE(same(l[0], quenfold::fastlog(a)) && same(l[1], quenfold::fastlog(b)))
          << "log " << where;
      EXPECT_TRUE(same(l1[0], quenfold::fastlog1p(a)) && same(l1[1], quenfold::fastlog1p(b)))
          << "log1p " << where;
    }
  }
}

// fastfrexp is std::frexp, fraction and exponent, for every kind of double.
TEST(FastMath, FrexpIsTheLibrarys) {
  for (double x : {0.0, -0.0, dtiny, 3e-320, dmin, 0.5, 0.75, 1.0, -1.0, 3.0, 1e-300, 1e300,
                   dmax, -dmax, inf, -inf, nan}) {
    int want = 0, got = 0;
    const double wantf = std::frexp(x, &want);
    const double gotf = quenfold::fastfrexp(x, &got);
    EXPECT_TRUE(bitsof(gotf) == bitsof(wantf) || (std::isnan(gotf) && std::isnan(wantf)))
        << x;
    if (std::isfinite(x)) {
      EXPECT_EQ(got, want) << x;
    }
  }
}

}  // namespace
