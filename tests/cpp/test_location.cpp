// The common-variance kernel's pieces: the marginal of a cluster given the
// shared variance against the multivariate normal it stands for, and the
// split-merge moves' bookkeeping on a long run of deterministic variates.
#include "fpcontract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "fakevariates.h"
#include "locationmodel.h"
#include "samplerstate.h"

namespace {

using quenfold::nigprior;

const double pi = 3.141592653589793;

// log N(y; m0 1, sigma2 (I + 1 1' / kappa0)) for m points: the covariance has
// the eigenvalue sigma2 (1 + m / kappa0) along 1 and sigma2 on its
// complement.
double multinormal(const std::vector<double>& y, const nigprior& pr, double sigma2) {
  const double m = static_cast<double>(y.size());
  double along = 0.0, all = 0.0;
  for (double v : y) {
    along += v - pr.m0;
    all += (v - pr.m0) * (v - pr.m0);
  }
  const double lbig = sigma2 * (1.0 + m / pr.kappa0);
  const double proj = along * along / m;  // squared length along 1 / sqrt(m)
  const double quad = proj / lbig + (all - proj) / sigma2;
  const double logdet = std::log(lbig) + (m - 1.0) * std::log(sigma2);
  return -0.5 * (m * std::log(2.0 * pi) + logdet + quad);
}

TEST(LocationMarginal, IsTheMultivariateNormalOfTheMembers) {
  const nigprior pr{0.4, 0.3, 2.0, 0.5};
  const std::vector<std::vector<double>> sets = {{1.2}, {-0.5, 0.7}, {0.1, 0.3, -2.0, 1.4}};
  for (const auto& y : sets) {
    double mean = 0.0;
    for (double v : y) mean += v;
    mean /= static_cast<double>(y.size());
    double ss = 0.0;
    for (double v : y) ss += (v - mean) * (v - mean);
    for (double s2 : {0.2, 1.0, 3.5})
      EXPECT_NEAR(quenfold::locationloglik(pr, s2, static_cast<int>(y.size()), mean, ss),
                  multinormal(y, pr, s2), 1e-12);
  }
  EXPECT_EQ(quenfold::locationloglik(pr, 1.0, 0, 0.0, 0.0), 0.0);
}

TEST(LocationSplitMerge, KeepsThePartitionTablesAndTheSharedVariance) {
  std::vector<double> x;
  for (int i = 0; i < 40; ++i) x.push_back((i % 2 == 0 ? -2.0 : 2.0) + 0.01 * i);
  quenfold::SamplerState st;
  std::vector<int> lab(x.size(), 0);
  std::vector<int> csize = {static_cast<int>(x.size())};
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), 1, static_cast<int>(x.size()),
                      1.0, 2.0);
  const nigprior pr{0.0, 0.2, 2.0, 0.3};
  const double sigma2 = 0.05;
  quenfold::splitmergework work;
  quenfold::poller none;
  fake::reset();
  fake::setfallback(fake::pseudorandom(17u));
  int accepted = 0;
  for (int r = 0; r < 50; ++r)
    accepted += quenfold::locationsplitmerge(st, pr, sigma2, 5, work, none, nullptr);
  fake::reset();
  EXPECT_GT(accepted, 0);
  // two well separated groups of one spread: the moves find them
  EXPECT_EQ(st.ClusterLabels.size(), 2u);
  std::vector<int> counted(x.size(), 0);
  for (int l : st.LabelVector) ++counted[static_cast<std::size_t>(l)];
  for (std::size_t l = 0; l < x.size(); ++l) {
    EXPECT_EQ(counted[l], st.SizeTable[l]);
    EXPECT_EQ(st.PositionTable[l] >= 0, st.SizeTable[l] > 0);
  }
  for (int l : st.ClusterLabels) {
    EXPECT_EQ(st.VarianceTable[static_cast<std::size_t>(l)], sigma2);
    EXPECT_NEAR(std::fabs(st.MeanTable[static_cast<std::size_t>(l)]), 2.0, 0.3);
  }
}

}  // namespace
