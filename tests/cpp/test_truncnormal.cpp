// The truncated-normal draw of the interval observations: log Phi and its
// inverse against known values, the draw as the inverse of the truncated
// distribution function for scripted uniforms (far tails, one-sided
// intervals, narrow ones), and the sequential sampler's augmentation step
// on scripted draws.
#include "fpcontract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "exactmodel.h"
#include "fakevariates.h"
#include "intervals.h"
#include "samplerstate.h"

namespace {

using quenfold::lognormcdf;
using quenfold::lognormquantile;
using quenfold::truncnormal;

const double inf = std::numeric_limits<double>::infinity();

// The distribution function of N(mean, sd^2) truncated to [l, u] at y, from
// the side of the mean the interval lies on (log scale there), the other
// side by symmetry.
double truncatedcdf(double y, double mean, double sd, double l, double u) {
  double a = (l - mean) / sd, b = (u - mean) / sd, z = (y - mean) / sd;
  if (a >= 0.0) {  // mirror: F(y) = 1 - G(-y) with G on [-b, -a]
    return 1.0 - truncatedcdf(-z, 0.0, 1.0, -b, -a);
  }
  if (b <= 0.0) {
    const double la = lognormcdf(a), lb = lognormcdf(b), lz = lognormcdf(z);
    return std::exp(lz - lb) * (-std::expm1(la - lz)) / (-std::expm1(la - lb));
  }
  const double pa = 0.5 * std::erfc(-a / std::sqrt(2.0));
  const double pz = 0.5 * std::erfc(-z / std::sqrt(2.0));
  const double pb = 0.5 * std::erfc(-b / std::sqrt(2.0));
  return (pz - pa) / (pb - pa);
}

TEST(LogNormCdf, MatchesKnownValuesFromTheCentreToFarTails) {
  // values of R's pnorm(x, log.p = TRUE)
  const double x[] = {-1e5, -500, -40, -10, -1, 0, 1, 5};
  const double want[] = {-5000000012.4318638, -125007.13355063158, -804.6084420137538,
                         -53.23128515051247, -1.8410216450092636, -0.69314718055994529,
                         -0.17275377902344988, -2.8665161296376358e-07};
  for (int k = 0; k < 8; ++k)
    EXPECT_NEAR(lognormcdf(x[k]), want[k], 4e-15 * std::fabs(want[k])) << x[k];
  EXPECT_EQ(lognormcdf(-inf), -inf);
  EXPECT_EQ(lognormcdf(inf), 0.0);
  // continuous where the continued fraction takes over
  EXPECT_NEAR(lognormcdf(-30.0 - 1e-12), lognormcdf(-30.0 + 1e-12), 1e-10);
}

TEST(LogNormQuantile, InvertsLogPhiDownToFarTails) {
  for (double x : {-1e4, -447.0, -40.0, -29.9, -30.1, -8.0, -2.5, -1.0, -0.3, -1e-6}) {
    const double back = lognormquantile(lognormcdf(x));
    EXPECT_NEAR(back, x, 1e-13 * std::fabs(x) + 1e-15) << x;
  }
  EXPECT_EQ(lognormquantile(std::log(0.5)), 0.0);
  EXPECT_EQ(lognormquantile(-inf), -inf);
}

struct tncase {
  double mean, sd, l, u;
};

TEST(TruncNormal, InvertsTheTruncatedDistributionFunction) {
  const tncase cases[] = {
      {0.0, 1.0, 50.0, 51.0},        // far upper tail
      {0.0, 1.0, -inf, -60.0},       // far lower tail, one-sided
      {0.0, 1.0, 38.0, inf},         // far upper tail, one-sided
      {2.0, 3.0, -1.0, inf},         // one-sided around the centre
      {1.0, 0.5, -inf, 1.2},         // one-sided, the mean inside
      {0.0, 1.0, -0.1, 0.2},         // across the mean
      {0.0, 1.0, -3.0, 8.0},         // mostly above the median
      {-5.0, 2.0, 3.0, 3.5},         // upper side, moderate
      {0.0, 1.0, 10.0, 10.000001},   // narrow and out in the tail
      {0.0, 1e-3, 0.01, 0.0100001},  // narrow, 10 sd away
  };
  for (const tncase& c : cases) {
    double last = -inf;
    for (double u : {1e-12, 0.001, 0.1, 0.37, 0.5, 0.9, 0.999, 1.0 - 1e-12}) {
      const double y = truncnormal(c.mean, c.sd, c.l, c.u, u);
      EXPECT_GE(y, c.l);
      EXPECT_LE(y, c.u);
      EXPECT_GE(y, last) << "not monotone in u";
      last = y;
      const double f = truncatedcdf(y, c.mean, c.sd, c.l, c.u);
      const bool narrow = c.u - c.l < 1e-5 * c.sd;
      // a narrow interval's values are spaced by its width's rounding
      EXPECT_NEAR(f, u, narrow ? 1e-4 : 1e-9)
          << "[" << c.l << ", " << c.u << "] mean " << c.mean << " sd " << c.sd << " u " << u;
    }
  }
}

TEST(TruncNormal, DrawsTheMedianOfAFarTailExactly) {
  // the median of N(0, 1) beyond 50: Phi(-y) = Phi(-50) / 2 (R's qnorm)
  EXPECT_NEAR(truncnormal(0.0, 1.0, 50.0, 51.0, 0.5), 50.013855486862120, 1e-12);
  EXPECT_NEAR(truncnormal(0.0, 1.0, -inf, -50.0, 0.5), -50.013855486862120, 1e-12);
}

TEST(DrawTruncNormal, NarrowIntervalsByRejectionOthersByInversion) {
  std::vector<double> script;
  std::size_t next = 0;
  auto uniform = [&] { return script.at(next++); };
  // [0, 0.1] at N(0, 1): a try at z = 0.05 refused (v above exp(-z^2 / 2)),
  // the next at z = 0.03 taken
  script = {0.5, 0.9999999, 0.3, 0.2};
  EXPECT_DOUBLE_EQ(quenfold::drawtruncnormal(0.0, 1.0, 0.0, 0.1, uniform), 0.03);
  EXPECT_EQ(next, 4u);
  // a wide interval and a one-sided one: one uniform, the inversion's
  for (const tncase& c : {tncase{0.0, 1.0, -3.0, 2.0}, tncase{0.0, 1.0, 1.0, inf}}) {
    script = {0.4};
    next = 0;
    EXPECT_EQ(quenfold::drawtruncnormal(c.mean, c.sd, c.l, c.u, uniform),
              truncnormal(c.mean, c.sd, c.l, c.u, 0.4));
    EXPECT_EQ(next, 1u);
  }
  // every try refused: the inversion of one more uniform
  script.assign(2 * quenfold::maxtnrejections, 0.999999999);
  for (std::size_t k = 0; k < script.size(); k += 2) script[k] = 0.9;
  script.push_back(0.6);
  next = 0;
  EXPECT_EQ(quenfold::drawtruncnormal(0.0, 1.0, 0.5, 1.0, uniform),
            truncnormal(0.0, 1.0, 0.5, 1.0, 0.6));
}

TEST(DrawTruncNormal, RejectionGivesTheTruncatedMeanAndVariance) {
  // [0.5, 1.5] at N(0, 1), by a fixed xorshift generator: the sample mean
  // and variance within 5 standard errors of the truncated normal's
  std::uint64_t s = 88172645463325252ull;
  auto uniform = [&s] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (static_cast<double>(s >> 11) + 0.5) / 9007199254740992.0;
  };
  const int n = 200000;
  double sum = 0.0, sq = 0.0;
  for (int i = 0; i < n; ++i) {
    const double y = quenfold::drawtruncnormal(0.0, 1.0, 0.5, 1.5, uniform);
    sum += y;
    sq += y * y;
  }
  const double pi = 3.141592653589793;
  auto phi = [pi](double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * pi); };
  auto cdf = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  const double z = cdf(1.5) - cdf(0.5);
  const double mean = (phi(0.5) - phi(1.5)) / z;
  const double var = 1.0 + (0.5 * phi(0.5) - 1.5 * phi(1.5)) / z - mean * mean;
  const double m = sum / n, v = sq / n - m * m;
  EXPECT_NEAR(m, mean, 5.0 * std::sqrt(var / n));
  EXPECT_NEAR(v, var, 5.0 * var * std::sqrt(2.0 / n));
}

TEST(AugmentExact, DrawsEachIntervalObservationFromItsClusterInIndexOrder) {
  const std::vector<double> x = {-1.0, 0.1, 0.3, 2.0, 5.0};
  const std::vector<int> lab = {0, 0, 1, 1, 1};
  const std::vector<int> csize = {2, 3};
  quenfold::SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), 2, 5, 1.0, 1.0);
  st.MeanTable[0] = -0.5;
  st.VarianceTable[0] = 0.25;
  st.MeanTable[1] = 2.5;
  st.VarianceTable[1] = 4.0;
  quenfold::intervaldata iv;
  iv.index = {1, 4};
  iv.lower = {0.0, 4.0};
  iv.upper = {0.5, inf};
  const quenfold::nigprior pr{0.0, 0.5, 2.0, 0.3};
  std::vector<double> predictive(5, -1.0);
  fake::reset();
  fake::script({0.25, 0.75});
  quenfold::augmentexact(st, iv, pr, predictive);
  ASSERT_EQ(fake::log().size(), 2u);
  EXPECT_EQ(fake::name(fake::log()[0].what), fake::name(fake::op::unifrand));
  const double y1 = truncnormal(-0.5, 0.5, 0.0, 0.5, 0.25);
  const double y4 = truncnormal(2.5, 2.0, 4.0, inf, 0.75);
  EXPECT_EQ(st.DataCopy[1], y1);
  EXPECT_EQ(st.DataCopy[4], y4);
  EXPECT_EQ(st.SquaredData[4], std::pow(y4, 2.0));
  const quenfold::predictiveconstants pc = quenfold::makepredictive(pr);
  EXPECT_EQ(predictive[1], quenfold::predictivedensity(y1, pc));
  EXPECT_EQ(predictive[4], quenfold::predictivedensity(y4, pc));
  // the exact observations are not touched
  EXPECT_EQ(st.DataCopy[0], -1.0);
  EXPECT_EQ(st.DataCopy[2], 0.3);
  EXPECT_EQ(predictive[0], -1.0);
  fake::reset();
}

}  // namespace
