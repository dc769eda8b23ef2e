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
  EXPECT_EQ(st.ClusterTable, (quenfold::clustertable{{0, {1}}, {1, {0, 2}}}));
  EXPECT_EQ(st.MeanTable, (quenfold::paramtable{{0, 1.5}, {1, -2.0}, {2, 4.0}}));
  EXPECT_EQ(st.VarianceTable, (quenfold::paramtable{{0, 0.5}, {1, 0.5}, {2, 0.5}}));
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
  EXPECT_EQ(st.ClusterTable, want);
  std::vector<int> sizes = csize;
  sizes.resize(x.size(), 0);
  EXPECT_EQ(st.SizeTable, sizes);
  ASSERT_EQ(st.MeanTable.size(), x.size());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(st.MeanTable.at(i), x[static_cast<std::size_t>(i)]);
    EXPECT_EQ(st.VarianceTable.at(i), 0.5);
  }
  EXPECT_TRUE(qtest::invariantshold(st));
}

INSTANTIATE_TEST_SUITE_P(
    partitions, initpartition,
    testing::Values(partitioncase{"onecluster", {0, 0, 0, 0, 0}, 1},
                    partitioncase{"allsingletons", {0, 1, 2, 3}, 4},
                    partitioncase{"singleobservation", {0}, 1},
                    partitioncase{"interleaved", {2, 0, 1, 0, 2, 2}, 3}),
    qtest::byname());

// A label below k0 that no observation carries (a partition the driver
// rejects) still gets a cluster with no members and a zero count.
TEST(initstate, unusedlabelgivesemptycluster) {
  const std::vector<double> x = {0.0, 1.0, 2.0};
  const std::vector<int> lab = {0, 2, 2};
  const std::vector<int> csize = {1, 0, 2};
  SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), 3, 3, 1.0, 1.0);
  EXPECT_EQ(st.ClusterTable, (quenfold::clustertable{{0, {0}}, {1, {}}, {2, {1, 2}}}));
  EXPECT_EQ(st.SizeTable, (std::vector<int>{1, 0, 2}));
}

TEST(initstate, positionandlabelwalks) {
  const quenfold::clustertable table = {{0, {3}}, {2, {0}}, {5, {1, 2}}};
  EXPECT_EQ(quenfold::positionof(table, 0), 0u);
  EXPECT_EQ(quenfold::positionof(table, 2), 1u);
  EXPECT_EQ(quenfold::positionof(table, 5), 2u);
  EXPECT_EQ(quenfold::labelat(table, 0), 0);
  EXPECT_EQ(quenfold::labelat(table, 1), 2);
  EXPECT_EQ(quenfold::labelat(table, 2), 5);
}

}  // namespace
