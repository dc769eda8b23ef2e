#include "fpcontract.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "fixtures.h"
#include "samplerstate.h"

namespace {

using quenfold::SamplerState;
using qtest::faketest;

using initstatetest = faketest;

// The starting partition of three observations in two clusters, where the
// mean under label 0 is x[0] although observation 0 belongs to cluster 1.
TEST_F(initstatetest, smallpartition) {
  const std::vector<double> x = {1.5, -2.0, 4.0};
  const std::vector<int> lab = {1, 0, 1};
  const std::vector<int> csize = {1, 2};
  SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), 2, 3, 0.75, 1.25);

  EXPECT_EQ(st.n, 3);
  EXPECT_EQ(st.nd, 3.0);
  EXPECT_EQ(st.precshape, 3.0 * 0.5 + 1.25);
  EXPECT_EQ(st.alpha, 0.75);
  EXPECT_EQ(st.DataCopy, x);
  EXPECT_EQ(st.SquaredData, (std::vector<double>{2.25, 4.0, 16.0}));
  EXPECT_EQ(st.LabelVector, lab);
  EXPECT_EQ(st.SizeTable, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(quenfold::clustertableof(st), (quenfold::clustertable{{0, {1}}, {1, {0, 2}}}));
  EXPECT_EQ(st.ClusterLabels, (std::vector<int>{0, 1}));
  EXPECT_EQ(st.PositionTable, (std::vector<int>{0, 1, -1}));
  EXPECT_EQ(st.MeanTable, (std::vector<double>{1.5, -2.0, 4.0}));
  EXPECT_EQ(st.VarianceTable, (std::vector<double>{0.5, 0.5, 0.5}));
  EXPECT_TRUE(qtest::invariantshold(st));
  EXPECT_TRUE(fake::log().empty()) << "initialisation draws nothing";
}

struct partitioncase {
  const char* name;
  std::vector<int> lab;
  int k0;
};
QTEST_PRINTS_NAME(partitioncase)

class initpartition : public testing::TestWithParam<partitioncase> {};

// Whatever the valid starting partition: the clusters are the label classes,
// SizeTable is csize followed by zeros, the parameter tables are keyed by
// observation index, and the invariants hold.
TEST_P(initpartition, buildsthelabelclasses) {
  const partitioncase& c = GetParam();
  std::vector<double> x;
  for (std::size_t i = 0; i < c.lab.size(); ++i) x.push_back(0.25 * static_cast<double>(i) - 1.0);
  const std::vector<int> csize = qtest::countsof(c.lab, c.k0);
  const int n = static_cast<int>(x.size());
  SamplerState st;
  quenfold::initstate(st, x.data(), c.lab.data(), csize.data(), c.k0, n, 1.0, 1.0);

  quenfold::clustertable want;
  for (int i = 0; i < n; ++i) want[c.lab[static_cast<std::size_t>(i)]].insert(i);
  EXPECT_EQ(quenfold::clustertableof(st), want);
  std::vector<int> sizes = csize;
  sizes.resize(x.size(), 0);
  EXPECT_EQ(st.SizeTable, sizes);
  EXPECT_EQ(st.MeanTable, x);
  EXPECT_EQ(st.VarianceTable, std::vector<double>(x.size(), 0.5));
  EXPECT_TRUE(qtest::invariantshold(st));
}

INSTANTIATE_TEST_SUITE_P(
    partitions, initpartition,
    testing::Values(partitioncase{"onecluster", {0, 0, 0, 0, 0}, 1},
                    partitioncase{"allsingletons", {0, 1, 2, 3}, 4},
                    partitioncase{"singleobservation", {0}, 1},
                    partitioncase{"interleaved", {2, 0, 1, 0, 2, 2}, 3}),
    qtest::byname());

// A resumed state takes any labels in 0 .. n - 1 (gaps allowed) and the
// means of the labels in use, ascending; the other slots start as at the
// start of a run.
TEST(resumestate, labelswithgaps) {
  const std::vector<double> x = {1.0, 2.0, 3.0, 4.0, 5.0};
  const std::vector<int> lab = {3, 0, 3, 4, 0};
  const std::vector<double> means = {-1.0, -3.0, -4.0};
  SamplerState st;
  quenfold::beginstate(st, x.data(), 5, 0.5, 1.0);
  quenfold::resumestate(st, lab.data(), means.data());
  EXPECT_EQ(st.ClusterLabels, (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(st.SizeTable, (std::vector<int>{2, 0, 0, 2, 1}));
  EXPECT_EQ(st.MeanTable, (std::vector<double>{-1.0, 2.0, 3.0, -3.0, -4.0}));
  EXPECT_TRUE(qtest::invariantshold(st));
}

// After a step that relabels observations directly, syncpartition rebuilds
// the counts, the labels in use and their positions.
TEST(syncpartition, followsthelabels) {
  SamplerState st = qtest::statefrom({0.0, 1.0, 2.0, 3.0}, {0, 0, 1, 1});
  st.LabelVector = {2, 0, 2, 3};
  quenfold::syncpartition(st);
  EXPECT_TRUE(qtest::invariantshold(st));
  EXPECT_EQ(st.ClusterLabels, (std::vector<int>{0, 2, 3}));
}

}  // namespace
