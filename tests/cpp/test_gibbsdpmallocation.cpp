#include "fpcontract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "fixtures.h"
#include "samplerstate.h"

namespace {

using quenfold::ParameterSnapshot;
using quenfold::SamplerState;
using qtest::drawsare;
using qtest::rnormcall;
using qtest::runifcall;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double sqrthalf = 0.7071067811865476;

ParameterSnapshot snapshotof(const SamplerState& st) {
  ParameterSnapshot snap;
  quenfold::buildsnapshot(st, snap);
  return snap;
}

// Observation 0 at 2.5 in cluster 0 = {0, 1} (mean 0, variance 1); cluster
// 1 = {2} at mean 5, variance 1; alpha 1.  Both kernels are k = e^(-25/8).
SamplerState twoclusters() {
  return qtest::statefrom({2.5, -1.0, 6.0}, {0, 0, 1}, {{0, 0.0}, {1, 5.0}}, {{0, 1.0}, {1, 1.0}},
                          1.0);
}

TEST(allocationweights, twoclusterexample) {
  const SamplerState st = twoclusters();
  ParameterSnapshot snap = snapshotof(st);
  std::vector<double> w;
  const double total = quenfold::allocationweights(0, st, snap, w);
  EXPECT_EQ(snap.sizes, (std::vector<double>{2.0, 1.0})) << "the own size is restored";
  const double k0 = std::exp(-std::pow(2.5 - 0.0, 2.0) / (1.0 * 2.0)) / std::sqrt(1.0);
  const double k1 = std::exp(-std::pow(2.5 - 5.0, 2.0) / (1.0 * 2.0)) / std::sqrt(1.0);
  const double wnew = (std::exp(-6.25 / (2.0 * 2.0)) * 1.0) / std::sqrt(2.0);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], (2.0 - 1.0) * k0);  // own cluster, one member short
  EXPECT_EQ(w[1], 1.0 * k1);
  EXPECT_EQ(w[2], wnew);
  EXPECT_EQ(total, ((0.0 + w[0]) + w[1]) + wnew);
  EXPECT_EQ(k0, k1);
}

struct ucase {
  const char* name;
  double u;
  int atsum;  // >= 0: u is the running sum at this position instead
  int wantd;
  bool wantnew;
  int wantlabel;
};
QTEST_PRINTS_NAME(ucase)

class drawexample : public testing::TestWithParam<ucase> {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

// One runif(0, 1) per observation; d is the first running sum strictly above
// u, ncl + 1 when none is.
TEST_P(drawexample, destination) {
  const ucase& c = GetParam();
  const SamplerState st = twoclusters();
  ParameterSnapshot snap = snapshotof(st);
  std::vector<double> w;
  const double total = quenfold::allocationweights(0, st, snap, w);
  double sums[3];
  sums[0] = w[0] / total;
  sums[1] = sums[0] + w[1] / total;
  sums[2] = sums[1] + w[2] / total;
  fake::script({c.atsum >= 0 ? sums[c.atsum] : c.u});
  const quenfold::destination dest = quenfold::drawdestination(0, st, snap, w);
  EXPECT_TRUE(drawsare({runifcall()}));
  EXPECT_EQ(dest.d, c.wantd);
  EXPECT_EQ(dest.isnew, c.wantnew);
  if (!c.wantnew) {
    EXPECT_EQ(dest.label, c.wantlabel);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, drawexample,
    testing::Values(ucase{"ownclusterstays", 0.1, -1, 0, false, 0},
                    ucase{"othercluster", 0.3, -1, 1, false, 1},
                    ucase{"newcluster", 0.5, -1, 2, true, -1},
                    ucase{"uatfirstsumgoesfurther", 0.0, 0, 1, false, 1},
                    ucase{"uatlastsumfindsnone", 0.0, 2, 3, true, -1},
                    ucase{"uoneormorefindsnone", 1.0, -1, 3, true, -1},
                    ucase{"uzero", 0.0, -1, 0, false, 0}),
    qtest::byname());

struct pickcase {
  const char* name;
  std::vector<double> weights;  // ncl + 1 entries, the new cluster last
  double total;
  double u;
  int wantd;
  int wantlabel;  // -1: a new cluster
};
QTEST_PRINTS_NAME(pickcase)

class pickrule : public testing::TestWithParam<pickcase> {};

// Clusters labelled 2 and 4 (label 2 has the members 0 and 3, so position 0
// is the lowest label).
TEST_P(pickrule, destination) {
  const pickcase& c = GetParam();
  const SamplerState st = qtest::statefrom({0.0, 1.0, 2.0, 3.0, 4.0}, {2, 4, 4, 2, 4});
  const quenfold::destination dest = quenfold::pickdestination(st, c.weights, c.total, c.u);
  EXPECT_EQ(dest.d, c.wantd);
  EXPECT_EQ(dest.isnew, c.wantlabel < 0);
  if (c.wantlabel >= 0) {
    EXPECT_EQ(dest.label, c.wantlabel);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, pickrule,
    testing::Values(
        pickcase{"firstpositionlowestlabel", {1.0, 1.0, 0.0}, 2.0, 0.1, 0, 2},
        pickcase{"secondposition", {1.0, 1.0, 0.0}, 2.0, 0.6, 1, 4},
        // An entry of probability 0 is never the first sum above u.
        pickcase{"zeroweightskipped", {0.0, 1.0, 1.0}, 2.0, 0.0, 1, 4},
        // Every kernel underflowed: 0/0 everywhere, so a new cluster.
        pickcase{"allzero", {0.0, 0.0, 0.0}, 0.0, 0.5, 3, -1},
        // A NaN sum never exceeds u: only positions before it can be drawn.
        pickcase{"nanbeforeu", {1.0, nan, 1.0}, 2.0, 0.2, 0, 2},
        pickcase{"nanafteru", {1.0, nan, 1.0}, 2.0, 0.7, 3, -1},
        pickcase{"nantotal", {1.0, 1.0, 1.0}, nan, 0.5, 3, -1}),
    qtest::byname());

// A singleton's own weight is (1 - 1) k = 0: the running sums are 0 and 1,
// and the observation always opens a new cluster.
TEST(allocationweights, lonesingletonalwaysopens) {
  const SamplerState st = qtest::statefrom({0.3}, {0}, {{0, 0.3}});
  ParameterSnapshot snap = snapshotof(st);
  std::vector<double> w;
  const double total = quenfold::allocationweights(0, st, snap, w);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_GT(w[1], 0.0);
  for (double u : {1e-300, 0.5, 0.9999999999999999}) {
    const quenfold::destination dest = quenfold::pickdestination(st, w, total, u);
    EXPECT_TRUE(dest.isnew) << "u = " << u;
  }
}

struct newweightcase {
  const char* name;
  std::vector<double> variances;  // of the clusters at positions 0, 1, 2
  double alpha;
  double wantv;  // one more than the largest variance
};
QTEST_PRINTS_NAME(newweightcase)

class newclusterweight : public testing::TestWithParam<newweightcase> {};

// The new-cluster weight takes the largest variance wherever it is (a running
// maximum from entry 0, replaced only by a greater entry) and the current alpha,
// multiplied in before the division by sqrt(v).
TEST_P(newclusterweight, usesmaxvarianceandalpha) {
  const newweightcase& c = GetParam();
  const std::vector<double> x = {1.5, 0.0, 2.0};
  const SamplerState st = qtest::statefrom(
      x, {0, 1, 2}, {},
      {{0, c.variances[0]}, {1, c.variances[1]}, {2, c.variances[2]}}, c.alpha);
  std::vector<double> w;
  ParameterSnapshot snap = snapshotof(st);
  quenfold::allocationweights(0, st, snap, w);
  const double want = (std::exp(-std::pow(1.5, 2.0) / (2.0 * c.wantv)) * c.alpha) /
                      std::sqrt(c.wantv);
  EXPECT_TRUE(qtest::samebits(w[3], want));
}

INSTANTIATE_TEST_SUITE_P(
    cases, newclusterweight,
    testing::Values(newweightcase{"maxinmiddle", {0.5, 3.0, 2.0}, 2.5, 4.0},
                    newweightcase{"maxlast", {0.5, 1.0, 2.0}, 1.0, 3.0},
                    newweightcase{"tinyalpha", {1.0, 1.0, 1.0}, 1e-3, 2.0},
                    newweightcase{"nanfirststicks", {nan, 3.0, 2.0}, 1.0, nan},
                    newweightcase{"nanlaterignored", {0.5, nan, 2.0}, 1.0, 3.0}),
    qtest::byname());

// A cluster without members (only from a partition the driver rejects) has
// size entry 0 and weight 0; drawn anyway, it yields its own label.
TEST(allocationweights, emptyclusterhasnoweight) {
  const std::vector<double> x = {0.0, 1.0, 2.0};
  const std::vector<int> lab = {0, 2, 2};
  const std::vector<int> csize = {1, 0, 2};
  SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), 3, 3, 1.0, 1.0);
  ParameterSnapshot snap = snapshotof(st);
  EXPECT_EQ(snap.sizes, (std::vector<double>{1.0, 0.0, 2.0}));
  std::vector<double> w;
  quenfold::allocationweights(1, st, snap, w);
  EXPECT_EQ(w[1], 0.0);
  const quenfold::destination dest = quenfold::pickdestination(st, {0.0, 1.0, 0.0, 0.0}, 1.0, 0.5);
  EXPECT_FALSE(dest.isnew);
  EXPECT_EQ(dest.label, 1);
}

// The snapshot holds the clusters by position in ascending label order; the
// slots of labels that are no cluster's are left out.  At the start the mean
// under label l is x[l].
TEST(buildsnapshot, pairsbypositionandresizes) {
  const std::vector<double> x = {1.0, 2.0, 3.0, 4.0, 5.0};
  const std::vector<int> lab = {1, 0, 0, 1, 1};
  const std::vector<int> csize = {2, 3};
  SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), 2, 5, 1.0, 1.0);
  st.VarianceTable[1] = 0.25;
  ParameterSnapshot snap;
  snap.means.assign(4, 9.0);
  snap.variances.assign(4, 9.0);
  snap.sizes.assign(4, 9.0);
  quenfold::buildsnapshot(st, snap);
  EXPECT_EQ(snap.means, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(snap.variances, (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(snap.sizes, (std::vector<double>{2.0, 3.0}));
  EXPECT_EQ(snap.twovar, (std::vector<double>{1.0, 0.5}));
  EXPECT_EQ(snap.sqrtvar, (std::vector<double>{std::sqrt(0.5), 0.5}));
  EXPECT_EQ(snap.twovnew, 2.0 * 1.5);
  EXPECT_EQ(snap.sqrtvnew, std::sqrt(1.5));
}

// Whole sweeps over hand-made states, with every draw scripted.  The data put
// each observation far from all clusters but the one that a current or a stale
// snapshot would favour, so the outcome shows which snapshot was used.
struct sweepcase {
  const char* name;
  std::vector<double> x;
  std::vector<int> lab;
  std::map<int, double> means;  // every variance is 1
  std::vector<double> script;
  std::vector<qtest::call> wantdraws;
  std::vector<int> wantlab;
  std::map<int, double> wantmeans;
};
QTEST_PRINTS_NAME(sweepcase)

class sweep : public testing::TestWithParam<sweepcase> {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

TEST_P(sweep, rebuildrule) {
  const sweepcase& c = GetParam();
  SamplerState st = qtest::statefrom(c.x, c.lab, c.means);
  fake::script(c.script);
  qtest::allocationsweep(st);
  EXPECT_TRUE(drawsare(c.wantdraws));
  EXPECT_EQ(st.LabelVector, c.wantlab);
  EXPECT_EQ(qtest::clustervalues(st, st.MeanTable), c.wantmeans);
  EXPECT_TRUE(qtest::invariantshold(st));
}

INSTANTIATE_TEST_SUITE_P(
    cases, sweep,
    testing::Values(
        // Observation 0, alone in cluster 2, opens a new cluster, which takes
        // the free label 1: the count stays 3, so no rebuild.  Observation 1
        // sits on cluster 2's old mean 50, which the stale snapshot still
        // shows at position 1, so it draws position 1, now the new cluster
        // (mean -1000).  A rebuilt snapshot would have sent it to a new one.
        sweepcase{"stalelowerlabel",
                  {0.0, 50.0, -100.0, 200.0},
                  {2, 0, 0, 3},
                  {{0, -100.0}, {2, 50.0}, {3, 200.0}},
                  {0.5, -1000.0, 0.5, 0.5, 7.0, 0.5, 9.0},
                  {runifcall(), rnormcall(0.0, sqrthalf), runifcall(), runifcall(),
                   rnormcall(-50.0, sqrthalf), runifcall(), rnormcall(100.0, sqrthalf)},
                  {1, 1, 0, 2},
                  {{0, 7.0}, {1, -1000.0}, {2, 9.0}}},
        // The singleton of label 0 reopens at label 0 with mean -500; the
        // snapshot keeps the closed cluster's mean 30 at position 0, which
        // draws observation 1 (at 30) into label 0.
        sweepcase{"stalesamelabel",
                  {0.0, 30.0, -30.0},
                  {0, 1, 1},
                  {{0, 30.0}, {1, -30.0}},
                  {0.5, -500.0, 0.5, 0.5, 3.0},
                  {runifcall(), rnormcall(0.0, sqrthalf), runifcall(), runifcall(),
                   rnormcall(-15.0, sqrthalf)},
                  {0, 0, 1},
                  {{0, -500.0}, {1, 3.0}}},
        // Observation 0 leaves a three-member cluster for a new one (count
        // 1 -> 2): the rebuilt snapshot shows the new cluster at 40, where
        // observations 1 and 2 then go; the emptied label 0 leaves the tables.
        sweepcase{"rebuildafteropening",
                  {0.0, 40.0, 40.0},
                  {0, 0, 0},
                  {{0, 40.0}},
                  {0.5, 40.0, 0.75, 0.75},
                  {runifcall(), rnormcall(0.0, sqrthalf), runifcall(), runifcall()},
                  {1, 1, 1},
                  {{1, 40.0}}},
        // Singleton 0 joins cluster 1 and label 0 closes (count 3 -> 2): the
        // rebuilt snapshot puts cluster 2 (mean -20) at position 1, where
        // observation 1 (at -20) goes.
        sweepcase{"rebuildafterclosing",
                  {10.0, -20.0, 10.0},
                  {0, 1, 2},
                  {{0, 10.0}, {1, 10.0}, {2, -20.0}},
                  {0.5, 0.5, 0.5},
                  {runifcall(), runifcall(), runifcall()},
                  {1, 2, 1},
                  {{1, 10.0}, {2, -20.0}}}),
    qtest::byname());

}  // namespace
