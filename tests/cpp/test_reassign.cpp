#include "fpcontract.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "samplerstate.h"

namespace {

using quenfold::destination;
using quenfold::SamplerState;
using qtest::drawsare;
using qtest::rnormcall;

const double sqrthalf = 0.7071067811865476;

destination tocluster(int label) {
  destination d;
  d.label = label;
  return d;
}
destination tonew() {
  destination d;
  d.isnew = true;
  return d;
}

void expectsamestate(const SamplerState& a, const SamplerState& b) {
  EXPECT_EQ(a.LabelVector, b.LabelVector);
  EXPECT_EQ(a.SizeTable, b.SizeTable);
  EXPECT_EQ(a.ClusterLabels, b.ClusterLabels);
  EXPECT_EQ(a.PositionTable, b.PositionTable);
  EXPECT_EQ(a.MeanTable, b.MeanTable);
  EXPECT_EQ(a.VarianceTable, b.VarianceTable);
  EXPECT_EQ(a.alpha, b.alpha);
}

using reassigntest = qtest::faketest;

// Five observations in clusters {0, 1}, {2, 3}, {4}: observation 2 opens a
// new cluster at the lowest free label 3, then singleton 4 joins cluster 0 and
// label 2 becomes free.  Staying changes nothing.
TEST_F(reassigntest, fiveobservationexample) {
  SamplerState st = qtest::statefrom({0.1, 0.2, 0.3, 0.4, 0.5}, {0, 0, 1, 1, 2},
                                     {{0, 1.0}, {1, 2.0}, {2, 3.0}});
  std::vector<double> sizes = {2.0, 2.0, 1.0};
  const SamplerState before = st;
  for (int i : {0, 1, 3}) quenfold::reassign(st, sizes, i, tocluster(st.LabelVector[i]));
  expectsamestate(st, before);
  EXPECT_EQ(sizes, (std::vector<double>{2.0, 2.0, 1.0}));
  EXPECT_TRUE(fake::log().empty());

  fake::script({0.8});
  quenfold::reassign(st, sizes, 2, tonew());
  EXPECT_TRUE(drawsare({rnormcall(0.5 * 0.3, sqrthalf)}));
  EXPECT_EQ(st.LabelVector, (std::vector<int>{0, 0, 3, 1, 2}));
  EXPECT_EQ(st.SizeTable, (std::vector<int>{2, 1, 1, 1, 0}));
  EXPECT_EQ(quenfold::clustertableof(st),
            (quenfold::clustertable{{0, {0, 1}}, {1, {3}}, {2, {4}}, {3, {2}}}));
  EXPECT_EQ(st.MeanTable.at(3), 0.8);
  EXPECT_EQ(st.VarianceTable.at(3), 1.0);
  EXPECT_EQ(sizes, (std::vector<double>{2.0, 2.0, 1.0})) << "opening leaves the snapshot alone";
  EXPECT_TRUE(qtest::invariantshold(st));

  quenfold::reassign(st, sizes, 4, tocluster(0));
  EXPECT_EQ(st.LabelVector, (std::vector<int>{0, 0, 3, 1, 0}));
  EXPECT_EQ(st.SizeTable, (std::vector<int>{3, 1, 0, 1, 0}));
  EXPECT_EQ(quenfold::clustertableof(st),
            (quenfold::clustertable{{0, {0, 1, 4}}, {1, {3}}, {3, {2}}}));
  EXPECT_EQ(st.ClusterLabels, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(st.PositionTable[2], -1);
  EXPECT_EQ(sizes[0], 3.0);
  EXPECT_EQ(quenfold::lowestfreelabel(st.SizeTable), 2);
  EXPECT_TRUE(qtest::invariantshold(st));
  EXPECT_EQ(fake::log().size(), 1u) << "a move draws nothing";
}

struct movecase {
  const char* name;
  std::vector<int> lab;
  int i;
  bool isnew;
  int target;  // for a move to an existing cluster
  std::vector<int> wantlab;
  int wantdropped;  // label that leaves the tables, -1 for none
};
QTEST_PRINTS_NAME(movecase)

class reassigncases : public testing::TestWithParam<movecase> {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

TEST_P(reassigncases, relabels) {
  const movecase& c = GetParam();
  std::vector<double> x;
  for (std::size_t j = 0; j < c.lab.size(); ++j) x.push_back(static_cast<double>(j) + 0.5);
  std::map<int, double> means;
  for (int l : c.lab) means[l] = 10.0 + l;
  SamplerState st = qtest::statefrom(x, c.lab, means, {{0, 2.0}, {1, 2.0}, {2, 2.0}, {3, 2.0}});
  quenfold::ParameterSnapshot snap;
  quenfold::buildsnapshot(st, snap);
  fake::script({-4.25});
  quenfold::reassign(st, snap.sizes, c.i, c.isnew ? tonew() : tocluster(c.target));

  EXPECT_EQ(st.LabelVector, c.wantlab);
  EXPECT_TRUE(qtest::invariantshold(st));
  const int now = st.LabelVector[static_cast<std::size_t>(c.i)];
  if (c.isnew) {
    EXPECT_TRUE(drawsare({rnormcall(0.5 * x[static_cast<std::size_t>(c.i)], sqrthalf)}));
    EXPECT_EQ(st.MeanTable.at(now), -4.25);
    EXPECT_EQ(st.VarianceTable.at(now), 1.0);
    EXPECT_EQ(quenfold::clustertableof(st).at(now), (std::set<int>{c.i}));
  } else {
    EXPECT_TRUE(fake::log().empty());
  }
  if (c.wantdropped >= 0) {
    EXPECT_EQ(st.PositionTable[static_cast<std::size_t>(c.wantdropped)], -1);
    EXPECT_EQ(st.SizeTable[static_cast<std::size_t>(c.wantdropped)], 0);
  }
  // Clusters that were not involved keep their parameters.
  for (const auto& entry : means) {
    if (entry.first != now && entry.first != c.wantdropped) {
      EXPECT_EQ(st.MeanTable.at(entry.first), entry.second) << "label " << entry.first;
    }
  }
  EXPECT_EQ(st.ClusterLabels.size(), std::set<int>(c.wantlab.begin(), c.wantlab.end()).size());
}

INSTANTIATE_TEST_SUITE_P(
    cases, reassigncases,
    testing::Values(
        movecase{"moveleavesmembers", {0, 0, 1}, 0, false, 1, {1, 0, 1}, -1},
        movecase{"singletonjoins", {0, 1, 1}, 0, false, 1, {1, 1, 1}, 0},
        // No smaller label is free: the singleton gets its own label back,
        // with a fresh mean and variance 1.
        movecase{"singletonreopens", {0, 0, 1}, 2, true, 0, {0, 0, 1}, -1},
        // Label 1 is free: the singleton of label 3 moves down to it.
        movecase{"singletonmovesdown", {0, 2, 2, 3}, 3, true, 0, {0, 2, 2, 1}, 3},
        // The smallest free label, although label 3 is in use.
        movecase{"splittakessmallestfree", {0, 0, 3, 3}, 0, true, 0, {1, 0, 3, 3}, -1},
        // Labels 0 .. n - 2 in use: the new cluster takes the last slot.
        movecase{"splittakeslastslot", {0, 0, 1, 2}, 1, true, 0, {0, 3, 1, 2}, -1}),
    qtest::byname());

// After a move between two clusters that both keep members, exactly their two
// snapshot sizes are rewritten, to their new member counts.
TEST_F(reassigntest, moverewritesbothsizes) {
  SamplerState st = qtest::statefrom({0.0, 1.0, 2.0, 3.0, 4.0, 5.0}, {0, 0, 0, 1, 1, 2});
  std::vector<double> sizes = {30.0, 20.0, 10.0};
  quenfold::reassign(st, sizes, 1, tocluster(2));
  EXPECT_EQ(sizes, (std::vector<double>{2.0, 20.0, 2.0}));
  EXPECT_TRUE(qtest::invariantshold(st));
}

// A label whose count is already 0 (observation 0 carries label 1 >= k0, so
// its slot starts at 0): leaving it stops the step with the negative-count
// error, before anything is drawn.  Staying goes unnoticed.
struct brokencase {
  const char* name;
  bool isnew;
};
QTEST_PRINTS_NAME(brokencase)

class negativecount : public testing::TestWithParam<brokencase> {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

SamplerState brokenstate() {
  const std::vector<double> x = {0.0, 0.0, 0.0};
  const std::vector<int> lab = {1, 0, 0};
  const std::vector<int> csize = {2};
  SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), 1, 3, 1.0, 1.0);
  return st;
}

TEST_P(negativecount, leavingthrows) {
  SamplerState st = brokenstate();
  std::vector<double> sizes = {2.0, 1.0};
  fake::script({0.0});
  try {
    quenfold::reassign(st, sizes, 0, GetParam().isnew ? tonew() : tocluster(0));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("error: negative cluster size"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(fake::log().empty());
}

INSTANTIATE_TEST_SUITE_P(cases, negativecount,
                         testing::Values(brokencase{"moving", false}, brokencase{"opening", true}),
                         qtest::byname());

TEST_F(reassigntest, negativecountunnoticedwhilestaying) {
  SamplerState st = brokenstate();
  std::vector<double> sizes = {2.0, 1.0};
  EXPECT_NO_THROW(quenfold::reassign(st, sizes, 0, tocluster(1)));
}

// In a sweep the broken partition shows before any count goes negative:
// observation 0 carries label 1, which is no cluster, so it has no own
// position; the sweep stops with that error before it draws anything.
TEST_F(reassigntest, brokenpartitionstopsthesweep) {
  SamplerState st = brokenstate();
  try {
    qtest::allocationsweep(st);
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "an observation carries a label that is no cluster");
  }
  EXPECT_TRUE(fake::log().empty());
}

TEST(lowestfreelabel, firstzeroslot) {
  EXPECT_EQ(quenfold::lowestfreelabel({0}), 0);
  EXPECT_EQ(quenfold::lowestfreelabel({3, 0, 1, 0}), 1);
  EXPECT_EQ(quenfold::lowestfreelabel({1, 2, 0}), 2);
  // Counts that leave no free slot exist only in a broken partition.
  EXPECT_THROW(quenfold::lowestfreelabel({1, 1}), std::logic_error);
}

// A dropped label leaves the labels in use and the later positions move down;
// its parameter slots keep their values.
TEST(dropcluster, leavesthelabelsinuse) {
  SamplerState st = qtest::statefrom({0.0, 1.0, 2.0, 3.0}, {0, 1, 1, 3}, {{0, 4.0}});
  st.SizeTable[0] = 0;
  quenfold::dropcluster(st, 0);
  EXPECT_EQ(st.ClusterLabels, (std::vector<int>{1, 3}));
  EXPECT_EQ(st.PositionTable, (std::vector<int>{-1, 0, -1, 1}));
  EXPECT_EQ(st.MeanTable[0], 4.0);
  quenfold::dropcluster(st, 0);  // a label not in use changes nothing
  EXPECT_EQ(st.ClusterLabels, (std::vector<int>{1, 3}));
  quenfold::addlabel(st, 2);
  EXPECT_EQ(st.ClusterLabels, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(st.PositionTable, (std::vector<int>{-1, 0, 1, 2}));
}

}  // namespace
