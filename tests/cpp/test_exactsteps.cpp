// The steps of the conjugate sampler one at a time, on scripted draws: the
// arguments and order of the draws of the cluster parameter update and of the
// alpha update, and the values of the allocation weights.
#include "fpcontract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "exactmodel.h"
#include "fakevariates.h"
#include "samplerstate.h"

namespace {

using quenfold::SamplerState;

// The N(mean, variance) density with its 1/sqrt(2 pi) constant, as the
// sweep's snapshot evaluates it.
double normaldensity(double x, double mean, double variance) {
  const double d = x - mean;
  return 1.0 / std::sqrt(6.283185307179586 * variance) * std::exp(-(d * d) * (0.5 / variance));
}

// A state with the given observations and starting labels 0 .. k0 - 1.
SamplerState makestate(const std::vector<double>& x, const std::vector<int>& lab,
                       double alpha = 1.0) {
  const int k0 = *std::max_element(lab.begin(), lab.end()) + 1;
  std::vector<int> csize(static_cast<std::size_t>(k0), 0);
  for (int l : lab) ++csize[static_cast<std::size_t>(l)];
  SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), k0, static_cast<int>(x.size()),
                      alpha, 1.0);
  return st;
}

double sumof(const std::vector<double>& v) {
  double s = 0.0;
  for (double e : v) s += e;
  return s;
}

double ssof(const std::vector<double>& v) {
  const double m = sumof(v) / static_cast<double>(v.size());
  double ss = 0.0;
  for (double e : v) ss += (e - m) * (e - m);
  return ss;
}

void expectdraw(const fake::draw& d, fake::op what, double a, double b) {
  EXPECT_EQ(fake::name(d.what), fake::name(what));
  EXPECT_DOUBLE_EQ(d.a, a) << fake::name(what);
  EXPECT_DOUBLE_EQ(d.b, b) << fake::name(what);
}

// ---- cluster parameters ---------------------------------------------------

struct paramcase {
  const char* name;
  std::vector<double> members;
  quenfold::nigprior prior;  // m0, kappa0, a0, b0
  double minvar;
  // Expected posterior, worked out by hand.
  double kappan, mn, an, bn;
  double variance;  // the variance stored when rgamma returns 2.0
};
void PrintTo(const paramcase& c, std::ostream* os) { *os << c.name; }

class ExactClusterParams : public testing::TestWithParam<paramcase> {};

// One cluster holding all observations: the gamma draw gets (an, 1 / bn), the
// normal draw (mn, sqrt(variance / kappan)) with the variance after the floor.
TEST_P(ExactClusterParams, DrawsFromTheFullConditional) {
  const paramcase& c = GetParam();
  SamplerState st = makestate(c.members, std::vector<int>(c.members.size(), 0));
  const quenfold::nigposterior post = quenfold::nigupdate(
      c.prior, static_cast<int>(c.members.size()), sumof(c.members), ssof(c.members));
  EXPECT_DOUBLE_EQ(post.kappan, c.kappan);
  EXPECT_DOUBLE_EQ(post.mn, c.mn);
  EXPECT_DOUBLE_EQ(post.an, c.an);
  EXPECT_DOUBLE_EQ(post.bn, c.bn);

  fake::reset();
  fake::script({2.0, 0.7});
  quenfold::sampleexactclusterparams(st, c.prior, c.minvar);
  ASSERT_EQ(fake::log().size(), 2u);
  expectdraw(fake::log()[0], fake::op::rgamma, c.an, 1.0 / c.bn);
  expectdraw(fake::log()[1], fake::op::rnorm, c.mn, std::sqrt(c.variance / c.kappan));
  EXPECT_DOUBLE_EQ(st.VarianceTable[0], c.variance);
  EXPECT_DOUBLE_EQ(st.MeanTable[0], 0.7);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactClusterParams,
    testing::Values(
        // sum 4, mean 2, ss 2: bn = 1 + 1 + 1 * 2 * 4 / 6.
        paramcase{"members1and3", {1.0, 3.0}, {0.0, 1.0, 2.0, 1.0}, 0.0,
                  3.0, 4.0 / 3.0, 3.0, 10.0 / 3.0, 0.5},
        // One member: ss 0, bn = 0.5 + 0.5 * 1 * 1 / 3.
        paramcase{"singleton", {2.0}, {1.0, 0.5, 1.0, 0.5}, -1.0,
                  1.5, 5.0 / 3.0, 1.5, 2.0 / 3.0, 0.5},
        // sum 6, mean 2, ss 14: bn = 2 + 7 + 2 * 3 * 1 / 10.
        paramcase{"threemembers", {0.0, 1.0, 5.0}, {1.0, 2.0, 3.0, 2.0}, 0.0,
                  5.0, 1.6, 4.5, 9.6, 0.5},
        // A positive minvar above 1 / tau replaces it, also in the mean's sd.
        paramcase{"floored", {1.0, 3.0}, {0.0, 1.0, 2.0, 1.0}, 0.6,
                  3.0, 4.0 / 3.0, 3.0, 10.0 / 3.0, 0.6},
        paramcase{"floorbelow", {1.0, 3.0}, {0.0, 1.0, 2.0, 1.0}, 0.4,
                  3.0, 4.0 / 3.0, 3.0, 10.0 / 3.0, 0.5}),
    [](const testing::TestParamInfo<paramcase>& tp) { return tp.param.name; });

// Clusters in ascending label order, gamma then normal for each, each from
// its own members only; the tables' entries above the labels stay untouched.
TEST(ExactClusterParamsOrder, AscendingLabelsTwoDrawsEach) {
  // Cluster 0 = {1.0, 3.0} (observations 1, 2), cluster 1 = {10.0} (observation 0).
  SamplerState st = makestate({10.0, 1.0, 3.0}, {1, 0, 0});
  const quenfold::nigprior pr{0.0, 1.0, 2.0, 1.0};
  fake::reset();
  fake::script({2.0, 0.1, 4.0, 9.0});
  quenfold::sampleexactclusterparams(st, pr, 0.0);
  ASSERT_EQ(fake::log().size(), 4u);
  expectdraw(fake::log()[0], fake::op::rgamma, 3.0, 0.3);
  expectdraw(fake::log()[1], fake::op::rnorm, 4.0 / 3.0, std::sqrt(0.5 / 3.0));
  // 10 alone: kappan 2, mn 5, an 2.5, bn 1 + 1 * 100 / 4 = 26.
  expectdraw(fake::log()[2], fake::op::rgamma, 2.5, 1.0 / 26.0);
  expectdraw(fake::log()[3], fake::op::rnorm, 5.0, std::sqrt(0.25 / 2.0));
  EXPECT_DOUBLE_EQ(st.MeanTable[0], 0.1);
  EXPECT_DOUBLE_EQ(st.VarianceTable[1], 0.25);
  EXPECT_DOUBLE_EQ(st.MeanTable[1], 9.0);
  EXPECT_DOUBLE_EQ(st.MeanTable[2], 3.0);  // the starting remnant under key 2
  EXPECT_DOUBLE_EQ(st.VarianceTable[2], 0.5);
}

// ---- alpha ------------------------------------------------------------------

struct alphacase {
  const char* name;
  double u;
  double shape;  // the shape rgamma must receive
};
void PrintTo(const alphacase& c, std::ostream* os) { *os << c.name; }

class ExactAlpha : public testing::TestWithParam<alphacase> {};

// n = 10, k = 3, aalpha = balpha = 1, eta = e^-1: rate 2, r = 3 / 20, and the
// mixing probability p = r / (1 + r) = 3 / 23 (about 0.1304).  Shape aalpha + k
// when p > u, aalpha + k - 1 otherwise.
TEST_P(ExactAlpha, EscobarWestMixture) {
  const alphacase& c = GetParam();
  SamplerState st = makestate({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 1, 1, 1, 2, 2, 2, 2},
                              0.75);
  fake::reset();
  fake::script({std::exp(-1.0), c.u, 1.25});
  quenfold::sampleexactalpha(st, 1.0, 1.0);
  ASSERT_EQ(fake::log().size(), 3u);
  expectdraw(fake::log()[0], fake::op::rbeta, 1.75, 10.0);
  expectdraw(fake::log()[1], fake::op::unifrand, 0.0, 0.0);
  expectdraw(fake::log()[2], fake::op::rgamma, c.shape, 0.5);
  EXPECT_DOUBLE_EQ(st.alpha, 1.25);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactAlpha,
    testing::Values(alphacase{"ubelowp", 0.12, 4.0},
                    // Above p but below the odds r = 0.15: the probability decides.
                    alphacase{"ubetweenpandodds", 0.14, 3.0},
                    alphacase{"uequalsp", 0.15 / 1.15, 3.0},
                    alphacase{"uhigh", 0.9, 3.0}),
    [](const testing::TestParamInfo<alphacase>& tp) { return tp.param.name; });

// ---- weights ----------------------------------------------------------------

TEST(ExactDensities, NormalWithItsConstant) {
  EXPECT_DOUBLE_EQ(normaldensity(0.0, 0.0, 1.0), 0.3989422804014327);
  EXPECT_DOUBLE_EQ(normaldensity(2.5, 0.0, 1.0), 0.01752830049356854);
  EXPECT_DOUBLE_EQ(normaldensity(1.0, 0.0, 4.0), 0.17603266338214976);
  EXPECT_DOUBLE_EQ(normaldensity(-1.0, 0.0, 4.0), 0.17603266338214976);
}

struct tcase {
  quenfold::nigprior prior;
  double x;
  double density;  // from R: dt((x - m0) / s, 2 a0) / s
};

class ExactPredictive : public testing::TestWithParam<tcase> {};

TEST_P(ExactPredictive, StudentTWithItsConstant) {
  const tcase& c = GetParam();
  EXPECT_NEAR(quenfold::predictivedensity(c.x, quenfold::makepredictive(c.prior)), c.density,
              1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactPredictive,
    testing::Values(
        // df 4, scale 1: Gamma(2.5) / (Gamma(2) sqrt(4 pi)) = 0.375 at the mode.
        tcase{{0.0, 1.0, 2.0, 1.0}, 0.0, 0.375},
        tcase{{0.0, 1.0, 2.0, 1.0}, 2.5, 0.035675624369556652},
        // df 3, scale^2 = 0.5 * 4 / (1.5 * 3).
        tcase{{1.0, 3.0, 1.5, 0.5}, 1.0, 0.5513288954217920868},
        tcase{{1.0, 3.0, 1.5, 0.5}, -0.5, 0.0763332597230820947},
        tcase{{1.0, 3.0, 1.5, 0.5}, 4.0, 0.0091792532016115262}));

// Observation 0 at 2.5; cluster 0 = {0, 1} at N(0, 1), cluster 1 = {2} at
// N(5, 1), alpha 2: both normal densities are dnorm(2.5) = 0.0175..., the own
// cluster counts one member short, and the new cluster's weight is alpha times
// the t density.
TEST(ExactWeights, ExistingAndNewOnOneScale) {
  SamplerState st = makestate({2.5, -0.3, 5.2}, {0, 0, 1}, 2.0);
  st.MeanTable[0] = 0.0;
  st.VarianceTable[0] = 1.0;
  st.MeanTable[1] = 5.0;
  st.VarianceTable[1] = 1.0;
  const quenfold::nigprior pr{0.0, 1.0, 2.0, 1.0};
  quenfold::exactworkspace ws;
  quenfold::beginexactworkspace(st, pr, ws);
  quenfold::buildexactsnapshot(st, ws.es);
  EXPECT_NEAR(ws.predictive[0], 0.035675624369556652, 1e-15);

  std::vector<double> w;
  const double total = quenfold::exactweights(0, st, ws.es, ws.predictive, w);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_NEAR(w[0], 0.01752830049356854, 1e-16);
  EXPECT_NEAR(w[1], 0.01752830049356854, 1e-16);
  EXPECT_NEAR(w[2], 2.0 * 0.035675624369556652, 1e-15);
  EXPECT_DOUBLE_EQ(total, (w[0] + w[1]) + w[2]);

  // Observation 2, the only member of cluster 1: its own weight is 0.
  quenfold::exactweights(2, st, ws.es, ws.predictive, w);
  EXPECT_NEAR(w[0], 2.0 * normaldensity(5.2, 0.0, 1.0), 1e-16);
  EXPECT_EQ(w[1], 0.0);
}

}  // namespace
