#include "fpcontract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures.h"
#include "samplerstate.h"

namespace {

using quenfold::SamplerState;
using qtest::drawsare;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Ten observations in three clusters.
SamplerState tenobservations(double alpha) {
  return qtest::statefrom(std::vector<double>(10, 0.0), {0, 0, 0, 1, 1, 1, 2, 2, 2, 2}, {}, {},
                          alpha);
}

struct alphacase {
  const char* name;
  double eta;  // the beta draw
  double u;    // the uniform, unless usesratio
  bool usesratio;
  double aalpha;
  double balpha;
  double wantshape;
  double gammavalue;  // what the gamma draw returns, stored as the new alpha
};
QTEST_PRINTS_NAME(alphacase)

class alphaupdate : public testing::TestWithParam<alphacase> {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

// n = 10, k = 3: r = (aalpha + k - 1) / (n (balpha - log eta)) is compared
// with u itself, not with r / (1 + r); r > u picks the shape aalpha + k.
TEST_P(alphaupdate, shapeandstore) {
  const alphacase& c = GetParam();
  SamplerState st = tenobservations(1.25);
  const double L = std::log(c.eta);
  const double r = ((c.aalpha + 3.0) - 1.0) / (10.0 * (c.balpha - L));
  fake::script({c.eta, c.usesratio ? r : c.u, c.gammavalue});
  quenfold::samplealpha(st, c.aalpha, c.balpha);
  EXPECT_TRUE(drawsare({qtest::rbetacall(1.25 + 1.0, 10.0), qtest::unifrandcall(),
                        qtest::rgammacall(c.wantshape, 1.0 / (c.balpha - L))}));
  EXPECT_TRUE(qtest::samebits(st.alpha, c.gammavalue));
}

INSTANTIATE_TEST_SUITE_P(
    cases, alphaupdate,
    testing::Values(
        // log eta = -1: balpha - L = 2, r = 3 / 20 = 0.15.
        alphacase{"oddsaboveu", std::exp(-1.0), 0.14, false, 1.0, 1.0, 4.0, 2.5},
        alphacase{"oddsbelowu", std::exp(-1.0), 0.5, false, 1.0, 1.0, 3.0, 2.5},
        alphacase{"uequalsodds", std::exp(-1.0), 0.0, true, 1.0, 1.0, 3.0, 2.5},
        alphacase{"nanodds", nan, 0.5, false, 1.0, 1.0, 3.0, 2.5},
        // Whatever the gamma draw returns is stored.
        alphacase{"nonfinitestored", 0.5, 0.5, false, 2.0, 1.0, 4.0, -inf}),
    qtest::byname());

using alphatest = qtest::faketest;

// The first update uses the starting alpha in the beta draw, the next one the
// previous update's result; the cluster count is taken anew each time.
TEST_F(alphatest, chainsacrossupdates) {
  SamplerState st = tenobservations(0.5);
  fake::script({0.25, 0.99, 3.5, 0.25, 0.99, 1.75});
  quenfold::samplealpha(st, 1.0, 1.0);
  st = qtest::statefrom(std::vector<double>(10, 0.0), {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, {}, {},
                        st.alpha);
  quenfold::samplealpha(st, 1.0, 1.0);
  const double scale = 1.0 / (1.0 - std::log(0.25));
  EXPECT_TRUE(drawsare({qtest::rbetacall(0.5 + 1.0, 10.0), qtest::unifrandcall(),
                        qtest::rgammacall((1.0 + 3.0) - 1.0, scale),
                        qtest::rbetacall(3.5 + 1.0, 10.0), qtest::unifrandcall(),
                        qtest::rgammacall((1.0 + 2.0) - 1.0, scale)}));
  EXPECT_EQ(st.alpha, 1.75);
}

}  // namespace
