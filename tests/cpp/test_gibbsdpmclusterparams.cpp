#include "fpcontract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "fixtures.h"
#include "samplerstate.h"

namespace {

using quenfold::SamplerState;
using qtest::drawsare;
using qtest::rgammacall;
using qtest::rnormcall;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

using clusterparamstest = qtest::faketest;

// Members 1.0 and 3.0 around mean 2.0, n = 10 in all, a0 = 1, b0 = 1:
// rgamma(6, 0.5); a precision of 2 gives variance 0.5 and the mean draw
// rnorm(4/3, sqrt(1/6)).
TEST_F(clusterparamstest, twomemberexample) {
  std::vector<double> x(10, 0.0);
  x[0] = 1.0;
  x[1] = 3.0;
  const std::vector<int> lab = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  SamplerState st = qtest::statefrom(x, lab, {{0, 2.0}, {1, 0.0}});
  fake::script({2.0, 0.7, 1.0, -0.5});
  quenfold::sampleclusterparams(st, 1.0, 0.01, st.precshape);

  EXPECT_TRUE(drawsare({rgammacall(6.0, 0.5), rnormcall(4.0 / 3.0, std::sqrt(1.0 / 6.0)),
                        // cluster 1: eight zeros at mean 0, so the rate is b0.
                        rgammacall(6.0, 1.0), rnormcall(0.0, 0.25)}));
  EXPECT_EQ(qtest::clustervalues(st, st.VarianceTable), (std::map<int, double>{{0, 0.5}, {1, 1.0}}));
  EXPECT_EQ(qtest::clustervalues(st, st.MeanTable), (std::map<int, double>{{0, 0.7}, {1, -0.5}}));
  EXPECT_EQ(st.ClusterLabels.size(), 2u);
}

struct onecluster {
  const char* name;
  std::vector<double> x;  // all observations, all in cluster 0
  double mean;            // the cluster's mean before the update
  double b0;
  double minvar;
  double tau;  // what the gamma draw returns
  double wantscale;
  double wantvariance;
  double wantmean;  // arguments of the mean draw
  double wantsd;
};
QTEST_PRINTS_NAME(onecluster)

class clusterupdate : public testing::TestWithParam<onecluster> {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

TEST_P(clusterupdate, drawsandstores) {
  const onecluster& c = GetParam();
  SamplerState st = qtest::statefrom(c.x, std::vector<int>(c.x.size(), 0), {{0, c.mean}});
  fake::script({c.tau, 0.125});
  quenfold::sampleclusterparams(st, c.b0, c.minvar, st.precshape);
  const double shape = static_cast<double>(c.x.size()) * 0.5 + 1.0;
  EXPECT_TRUE(drawsare({rgammacall(shape, c.wantscale), rnormcall(c.wantmean, c.wantsd)}));
  EXPECT_TRUE(qtest::samebits(st.VarianceTable.at(0), c.wantvariance));
  EXPECT_EQ(st.MeanTable.at(0), 0.125);
}

INSTANTIATE_TEST_SUITE_P(
    cases, clusterupdate,
    testing::Values(
        // ak = 0.5 (x - m)^2, s = x, D = variance + 1.
        onecluster{"singlemember", {3.0}, 1.0, 1.0, 0.01, 4.0,
                   1.0 / (0.5 * ((3.0 - 1.0) * (3.0 - 1.0)) + 1.0), 0.25, 3.0 / 1.25,
                   std::sqrt(0.25 / 1.25)},
        // Members at their mean: the rate is b0 itself.
        onecluster{"membersatmean", {2.0, 2.0, 2.0}, 2.0, 4.0, 0.01, 0.5, 0.25, 2.0, 6.0 / 9.0,
                   std::sqrt(2.0 / 9.0)},
        // minvar above 1 / tau is stored exactly and feeds the mean draw.
        onecluster{"minvarabove", {1.0, 3.0}, 2.0, 1.0, 0.75, 2.0, 0.5, 0.75, 4.0 / 3.5,
                   std::sqrt(0.75 / 3.5)},
        onecluster{"minvarzero", {1.0, 3.0}, 2.0, 1.0, 0.0, 2.0, 0.5, 0.5, 4.0 / 3.0,
                   std::sqrt(0.5 / 3.0)},
        onecluster{"minvarnan", {1.0, 3.0}, 2.0, 1.0, nan, 2.0, 0.5, 0.5, 4.0 / 3.0,
                   std::sqrt(0.5 / 3.0)},
        // An infinite precision gives 1 / tau = 0, so minvar wins.
        onecluster{"infiniteprecision", {1.0, 3.0}, 2.0, 1.0, 0.01, inf, 0.5, 0.01,
                   4.0 / (1.01 * 2.0), std::sqrt(0.01 / (1.01 * 2.0))},
        // A NaN precision passes through: variance NaN, mean draw on NaN.
        onecluster{"nanprecision", {1.0, 3.0}, 2.0, 1.0, 0.01, nan, 0.5, nan, nan, nan},
        // The squared deviations are summed from the last member down:
        // 1e16 first, so the two 1s that follow are absorbed.
        onecluster{"deviationsdescending", {1.0, 1.0, 1.0e8}, 0.0, 1.0, 0.01, 1.0,
                   1.0 / (0.5 * (((0.0 + 1.0e16) + 1.0) + 1.0) + 1.0), 1.0,
                   (((0.0 + 1.0) + 1.0) + 1.0e8) / (2.0 * 3.0),
                   std::sqrt(1.0 / (2.0 * 3.0))},
        // Deviations whose squares round: each product is rounded before it
        // is added (no fused multiply-add).
        onecluster{"roundedsquares", {0.1, 0.2, 0.7}, 0.5, 0.001, 0.01, 3.0,
                   1.0 / (0.5 * (((0.0 + (0.7 - 0.5) * (0.7 - 0.5)) + (0.2 - 0.5) * (0.2 - 0.5)) +
                                 (0.1 - 0.5) * (0.1 - 0.5)) +
                          0.001),
                   1.0 / 3.0, (((0.0 + 0.1) + 0.2) + 0.7) / ((1.0 / 3.0 + 1.0) * 3.0),
                   std::sqrt((1.0 / 3.0) / ((1.0 / 3.0 + 1.0) * 3.0))},
        // The member values are summed from the first member up.
        onecluster{"valuesascending", {1.0e16, 1.0, 1.0}, 0.0, 1.0, 0.01, 1.0,
                   1.0 / (0.5 * (((0.0 + 1.0) + 1.0) + 1.0e32) + 1.0), 1.0,
                   (((0.0 + 1.0e16) + 1.0) + 1.0) / (2.0 * 3.0),
                   std::sqrt(1.0 / (2.0 * 3.0))}),
    qtest::byname());

// The first update measures each cluster against the starting mean under its
// label, x[label], whichever observation that is; keys that are no cluster's
// label keep their values.  Clusters are visited in label order.
TEST_F(clusterparamstest, firstupdateusesstartingmeans) {
  const std::vector<double> x = {1.5, -2.0, 4.0};
  const std::vector<int> lab = {1, 0, 1};
  const std::vector<int> csize = {1, 2};
  SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), 2, 3, 1.0, 1.0);
  fake::script({1.0, 0.5, 2.0, 0.25});
  quenfold::sampleclusterparams(st, 1.0, 0.01, st.precshape);
  EXPECT_TRUE(drawsare({
      // cluster 0 = {1} against x[0] = 1.5
      rgammacall(2.5, 1.0 / (0.5 * ((-2.0 - 1.5) * (-2.0 - 1.5)) + 1.0)),
      rnormcall(-2.0 / (2.0 * 1.0), std::sqrt(1.0 / (2.0 * 1.0))),
      // cluster 1 = {0, 2} against x[1] = -2.0, last member first
      rgammacall(2.5, 1.0 / (0.5 * ((0.0 + 6.0 * 6.0) + 3.5 * 3.5) + 1.0)),
      rnormcall((1.5 + 4.0) / (1.5 * 2.0), std::sqrt(0.5 / (1.5 * 2.0))),
  }));
  EXPECT_EQ(st.MeanTable, (std::vector<double>{0.5, 0.25, 4.0}));
  EXPECT_EQ(st.VarianceTable, (std::vector<double>{1.0, 0.5, 0.5}));
}

// The precision shape is the run's, not the cluster's: a singleton and a
// three-member cluster with the same spread get identical gamma arguments.
TEST_F(clusterparamstest, shapedoesnotdependonsize) {
  const std::vector<double> x = {2.0, 5.0, 3.0, 3.0};
  SamplerState st = qtest::statefrom(x, {0, 1, 1, 1}, {{0, 0.0}, {1, 3.0}});
  fake::script({1.0, 0.0, 1.0, 0.0});
  quenfold::sampleclusterparams(st, 1.0, 0.01, st.precshape);
  ASSERT_EQ(fake::log().size(), 4u);
  EXPECT_TRUE(qtest::samebits(fake::log()[0].a, 3.0));
  EXPECT_TRUE(qtest::samebits(fake::log()[0].b, 1.0 / 3.0));
  EXPECT_TRUE(qtest::samebits(fake::log()[2].a, fake::log()[0].a));
  EXPECT_TRUE(qtest::samebits(fake::log()[2].b, fake::log()[0].b));
}

// A label that no observation carries (only from a partition the driver
// rejects): rate b0, and the mean draw gets 0/0 and sqrt(variance/0).
TEST_F(clusterparamstest, emptycluster) {
  const std::vector<double> x = {0.0, 1.0, 2.0};
  const std::vector<int> lab = {0, 2, 2};
  const std::vector<int> csize = {1, 0, 2};
  SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), 3, 3, 1.0, 1.0);
  fake::script({1.0, 0.5, 4.0, 7.0, 1.0, 0.5});
  quenfold::sampleclusterparams(st, 2.0, 0.01, st.precshape);
  EXPECT_TRUE(drawsare({rgammacall(2.5, 0.5), rnormcall(0.0, std::sqrt(1.0 / 2.0)),
                        rgammacall(2.5, 0.5), rnormcall(nan, inf),
                        rgammacall(2.5, 1.0 / (0.5 * ((0.0 + 0.0) + 1.0) + 2.0)),
                        rnormcall(3.0 / 4.0, std::sqrt(1.0 / 4.0))}));
  EXPECT_EQ(st.VarianceTable.at(1), 0.25);
  EXPECT_EQ(st.MeanTable.at(1), 7.0);
}

}  // namespace
