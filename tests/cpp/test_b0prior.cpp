// The b0 hyperprior in the conjugate sampler's iteration: its conditional
// given the partition, the slice sampler's steps on scripted uniforms, where
// its draw falls (first, so that the cluster parameters, the sweep's
// new-cluster weight and new clusters use the drawn b0), that the state
// carries b0 from one call to the next, and the argument checks.  The
// conditional's draws over whole runs are checked by the enumeration tests
// in testthat.
#include "fpcontract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "exactmodel.h"
#include "fakevariates.h"
#include "fixtures.h"
#include "runsampler.h"
#include "sampleb0.h"

namespace {

// Two observations in one cluster, alpha fixed at 1, kappa0 = 1, a0 = 2.
struct b0run {
  std::vector<double> x{0.0, 4.0};
  std::vector<int> lab{0, 0};
  int csize = 2;
  quenfold::runargs a;
  quenfold::compactdraws draws;
  quenfold::SamplerState st;
  b0run() {
    a.which = quenfold::model::exact;
    a.x = x.data();
    a.n = 2;
    a.lab = lab.data();
    a.csize = &csize;
    a.k0 = 1;
    a.alpha = 1.0;
    a.a0 = 2.0;
    a.b0 = 1.0;
    a.m0 = 0.0;
    a.kappa0 = 1.0;
    a.upb0 = 1;
    a.b0shape = 1.5;
    a.b0rate = 0.5;
    a.niter = 1;
    a.nsave = 1;
  }
  bool run() {
    quenfold::recorder rec;
    rec.draws = &draws;
    std::ostringstream out;
    return quenfold::runchain(a, st, rec, out, {});
  }
};

// log p(b0 | partition) + log b0 (the density of t = log b0) up to a constant,
// from the members of each cluster: b0^(g - 1) e^(-h b0) prod_k b0^a0 /
// bn_k^an_k, bn_k = b0 + ss_k / 2 + kappa0 n_k (mean_k - m0)^2 / (2 (kappa0 +
// n_k)).
double textbooklogdensity(const std::vector<std::vector<double>>& clusters, double b0,
                          double m0, double kappa0, double a0, double g, double h) {
  double out = g * std::log(b0) - h * b0;
  for (const std::vector<double>& c : clusters) {
    const double n = static_cast<double>(c.size());
    double mean = 0.0;
    for (double v : c) mean += v / n;
    double ss = 0.0;
    for (double v : c) ss += (v - mean) * (v - mean);
    const double bn = b0 + ss / 2.0 + kappa0 * n * (mean - m0) * (mean - m0) / (2.0 * (kappa0 + n));
    out += a0 * std::log(b0) - (a0 + n / 2.0) * std::log(bn);
  }
  return out;
}

// The conditional built from a state (clusters {0, 1, 3} with a singleton at
// the prior mean, whose c_k is 0, and {2, 4}) against the textbook form:
// differences of the log density between points of t.
TEST(CollapsedB0, ConditionalFollowsThePartition) {
  const std::vector<double> x{0.5, -1.0, 2.0, 0.25, 3.5, 1.0};
  quenfold::SamplerState st = qtest::statefrom(x, {4, 4, 1, 4, 1, 5});
  st.b0 = 1.0;
  quenfold::exactclusterstats(st);
  quenfold::b0conditional c;
  fake::reset();
  fake::setfallback(fake::pseudorandom(5));
  quenfold::samplecollapsedb0(st, 1.0, 0.3, 2.5, 0.7, 1.2, c);
  fake::reset();
  ASSERT_EQ(c.an.size(), 3u);
  EXPECT_EQ(c.logc[2], -std::numeric_limits<double>::infinity());
  const std::vector<std::vector<double>> clusters{{2.0, 3.5}, {0.5, -1.0, 0.25}, {1.0}};
  for (double t : {-30.0, -3.0, 0.4, 5.0}) {
    const double want = textbooklogdensity(clusters, std::exp(t), 1.0, 0.3, 2.5, 0.7, 1.2) -
                        textbooklogdensity(clusters, 1.0, 1.0, 0.3, 2.5, 0.7, 1.2);
    EXPECT_NEAR(c.logdensity(t) - c.logdensity(0.0), want, 1e-9 * (1.0 + std::fabs(want)))
        << "t = " << t;
  }
}

// The slice sampler on scripted uniforms, for t = log b0 from t0 = 0 under
// one cluster (c = 2, an = 3; shape 3.5, rate 0.5): the level f(0) + log u1;
// the interval [-u2, 1 - u2] stepped out by 1 to where f falls below the
// level; points lo + u (hi - lo), shrinking the interval past each point
// below the level towards t0.
struct slicecase {
  const char* name;
  std::vector<double> script;
  int rejected;  // points below the level before the draw
};
QTEST_PRINTS_NAME(slicecase)

class SliceDraw : public qtest::faketest, public testing::WithParamInterface<slicecase> {};

TEST_P(SliceDraw, SteppedOutThenShrunkTowardsTheStart) {
  const slicecase& sc = GetParam();
  quenfold::b0conditional c;
  c.logc = {std::log(2.0)};
  c.an = {3.0};
  c.shape = 3.5;
  c.rate = 0.5;
  const double level = c.logdensity(0.0) + std::log(sc.script[0]);
  double lo = -sc.script[1], hi = lo + 1.0;
  while (c.logdensity(lo) > level) lo -= 1.0;
  while (c.logdensity(hi) > level) hi += 1.0;
  double want = std::numeric_limits<double>::quiet_NaN();
  int below = 0;
  for (std::size_t k = 2; k < sc.script.size(); ++k) {
    const double t = lo + sc.script[k] * (hi - lo);
    if (c.logdensity(t) > level) {
      want = std::exp(t);
      break;
    }
    ++below;
    (t < 0.0 ? lo : hi) = t;
  }
  ASSERT_EQ(below, sc.rejected) << "the case does not test what it says";
  fake::script(sc.script);
  EXPECT_EQ(quenfold::slicedrawb0(c, 1.0), want);
  EXPECT_EQ(fake::remaining(), 0u);
  EXPECT_EQ(fake::log().size(), sc.script.size());
}

// f(0) = -0.5 - 3 log 3 = -3.80.  With u1 = 0.5 the slice is about (-0.32,
// 2.33), and the interval steps out to [-1.3, 2.7] (u2 = 0.3) or [-0.7, 3.3]
// (u2 = 0.7); with u1 = 1e-6 the slice is about (-4.43, 3.65) and the
// interval [-4.5, 4.5].
INSTANTIATE_TEST_SUITE_P(
    Cases, SliceDraw,
    testing::Values(slicecase{"firstpoint", {0.5, 0.3, 0.5}, 0},
                    slicecase{"shrinkleft", {0.5, 0.3, 0.01, 0.5}, 1},
                    slicecase{"shrinkright", {0.5, 0.3, 0.99, 0.5}, 1},
                    slicecase{"twice", {0.5, 0.7, 0.999, 0.0001, 0.5}, 2},
                    slicecase{"wide", {1e-6, 0.5, 0.005, 0.9}, 1}),
    qtest::byname());

// Tied observations at m0 make a cluster with c_k = 0, whose b0^-(n_k / 2)
// outweighs the prior's lower tail: here the log density of t rises without
// bound as t falls (slope 2.2 - 7).  The draw still ends, on the bounded
// support, and the stepping out stops at its edge.
TEST(SliceDrawSupport, EndsWhenTheConditionalHasNoLowerTail) {
  quenfold::b0conditional c;
  c.logc = {-std::numeric_limits<double>::infinity(), std::log(3.0)};
  c.an = {7.0, 2.5};
  c.shape = 2.2 + 2.0;
  c.rate = 0.3;
  EXPECT_GT(c.logdensity(-600.0), c.logdensity(-50.0));
  EXPECT_EQ(c.logdensity(quenfold::logb0min - 1.0), -std::numeric_limits<double>::infinity());
  fake::reset();
  fake::setfallback(fake::pseudorandom(11));
  double b0 = 1.0;
  for (int k = 0; k < 20; ++k) {
    b0 = quenfold::slicedrawb0(c, b0);
    ASSERT_GE(std::log(b0), quenfold::logb0min);
    ASSERT_LE(std::log(b0), quenfold::logb0max);
  }
  fake::reset();
  EXPECT_LT(std::log(b0), -100.0);  // the chain heads for the edge, as the density says
}

// Every loop of the draw ends: a current point of no finite density (a
// cluster rate that overflowed) keeps b0 without a draw, and a slice that
// the shrinkage cannot hit (a uniform source stuck at one end) gives up
// after a bounded number of points and keeps b0.
TEST(SliceDrawSupport, EndsWithoutAFiniteDensityOrAPointInTheSlice) {
  quenfold::b0conditional c;
  c.logc = {std::numeric_limits<double>::infinity()};
  c.an = {2.5};
  c.shape = 4.0;
  c.rate = 0.3;
  int draws = 0;
  EXPECT_EQ(quenfold::slicedrawb0(c, 2.0, [&draws] { return ++draws, 0.5; }), 2.0);
  EXPECT_EQ(draws, 0);
  c.logc = {std::log(3.0)};
  // u1 near 1 puts the level just below f(t0); u = 1 - 1e-16 places every
  // point at the upper end, outside the slice.
  draws = 0;
  const double b0 = quenfold::slicedrawb0(c, 1.0, [&draws] {
    ++draws;
    return draws == 1 ? 1.0 - 1e-16 : (draws == 2 ? 0.5 : 1.0 - 1e-16);
  });
  EXPECT_EQ(b0, 1.0);
  EXPECT_LE(draws, 2 + quenfold::maxb0shrinks);
}

// The first draws of the iteration.  The cluster {0, 4} (sum 4, ss 8) has
// c = 4 + 4 / 3 = 16 / 3 and an = 3; the slice draw of log b0 (u1 = 1e-7 sets
// the level low enough for b0 near 0.01 to lie in the slice; the first point
// is placed at log 0.01) comes first.  Then the cluster's parameters with the
// drawn b0: kappan 3, mn 4/3, an 3, bn = b0 + 16 / 3; the variance is
// scripted to 1 and the mean to 0.  Observation 0 then weighs 1 * N(0 | 0, 1)
// = 0.399 for its cluster against 1 * t4(0; scale^2 = b0), 0.375 / sqrt(b0),
// for a new one: with b0 = 1 it stays (u = 0.3 below 0.399 / 0.774 = 0.515);
// with the drawn b0 near 0.01 the new cluster's share is about 3.75 / 4.149
// and it opens one, whose posterior given x = 0 alone has an = 2.5, bn = b0.
TEST(B0InTheIteration, DrawnFirstAndUsedByTheParametersAndTheSweep) {
  b0run r;
  quenfold::b0conditional c;
  c.logc = {std::log(16.0 / 3.0)};
  c.an = {3.0};
  c.shape = 1.5 + 2.0;
  c.rate = 0.5;
  const double level = c.logdensity(0.0) + std::log(1e-7);
  double lo = -0.5, hi = 0.5;
  while (c.logdensity(lo) > level) lo -= 1.0;
  while (c.logdensity(hi) > level) hi += 1.0;
  const double u3 = (std::log(0.01) - lo) / (hi - lo);
  const double b0 = std::exp(lo + u3 * (hi - lo));
  ASSERT_GT(c.logdensity(std::log(b0)), level);
  fake::reset();
  fake::script({1e-7, 0.5, u3, 1.0, 0.0, 0.3, 50.0, 0.0});
  fake::setfallback(fake::pseudorandom(3));
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.draws.b0, std::vector<double>{b0});
  EXPECT_EQ(r.st.b0, b0);
  const std::vector<qtest::call> want{
      qtest::unifrandcall(), qtest::unifrandcall(), qtest::unifrandcall(),
      qtest::rgammacall(3.0, 1.0 / (b0 + 4.0 + 8.0 / 6.0)),
      qtest::rnormcall(4.0 / 3.0, std::sqrt(1.0 / 3.0)), qtest::runifcall(),
      qtest::rgammacall(2.5, 1.0 / b0), qtest::rnormcall(0.0, std::sqrt(0.02 / 2.0))};
  const std::vector<fake::draw>& log = fake::log();
  ASSERT_GE(log.size(), want.size());
  for (std::size_t j = 0; j < want.size(); ++j) {
    EXPECT_EQ(fake::name(log[j].what), fake::name(want[j].what)) << "draw " << j;
    EXPECT_TRUE(qtest::samebits(log[j].a, want[j].a)) << "draw " << j;
    EXPECT_TRUE(qtest::samebits(log[j].b, want[j].b)) << "draw " << j;
  }
  fake::reset();
}

// With b0 fixed nothing is drawn for it and the state keeps it.
TEST(B0InTheIteration, FixedDrawsNothingForIt) {
  b0run r;
  r.a.upb0 = 0;
  fake::reset();
  fake::script({1.0, 0.0, 0.3});
  fake::setfallback(fake::pseudorandom(3));
  ASSERT_TRUE(r.run());
  EXPECT_TRUE(r.draws.b0.empty());
  EXPECT_EQ(r.st.b0, 1.0);
  const std::vector<fake::draw>& log = fake::log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(fake::name(log[0].what), fake::name(fake::op::rgamma));
  EXPECT_TRUE(qtest::samebits(log[0].b, 1.0 / (5.0 + 8.0 / 6.0)));
  EXPECT_EQ(fake::name(log[2].what), fake::name(fake::op::runif));
  fake::reset();
}

// a + b iterations in one call give the same draws, b0 included, as a, then b
// more from the final labels, means, alpha and b0.
TEST(B0Resume, ContinuesExactly) {
  const std::vector<double> x = {-2.0, -1.9, -2.2, 0.1, 0.0, 0.3, 2.0, 2.4, 1.8, 2.1};
  auto run = [&](int niter, const std::vector<int>* lab, const std::vector<double>* means,
                 double alpha, double b0, quenfold::compactdraws& d,
                 quenfold::SamplerState& st) {
    const std::vector<int> zeros(x.size(), 0);
    const int csize = static_cast<int>(x.size());
    quenfold::runargs a;
    a.which = quenfold::model::exact;
    a.x = x.data();
    a.n = static_cast<int>(x.size());
    a.lab = lab != nullptr ? lab->data() : zeros.data();
    a.csize = &csize;
    a.k0 = 1;
    a.means = means != nullptr ? means->data() : nullptr;
    a.alpha = alpha;
    a.a0 = 2.0;
    a.b0 = b0;
    a.m0 = 0.0;
    a.kappa0 = 0.1;
    a.aalpha = 2.0;
    a.balpha = 4.0;
    a.upalpha = 1;
    a.upb0 = 1;
    a.b0shape = 0.5;
    a.b0rate = 1.0;
    a.niter = niter;
    a.nsave = niter;
    quenfold::recorder rec;
    rec.draws = &d;
    std::ostringstream out;
    EXPECT_TRUE(quenfold::runchain(a, st, rec, out, {}));
  };
  fake::reset();
  fake::setfallback(fake::pseudorandom(23));
  quenfold::compactdraws whole;
  quenfold::SamplerState st;
  run(30, nullptr, nullptr, 1.0, 0.2, whole, st);

  fake::reset();
  fake::setfallback(fake::pseudorandom(23));
  quenfold::compactdraws first, second;
  quenfold::SamplerState st1, st2;
  run(12, nullptr, nullptr, 1.0, 0.2, first, st1);
  std::vector<double> means;
  for (int l : st1.ClusterLabels) means.push_back(st1.MeanTable[static_cast<std::size_t>(l)]);
  const std::vector<int> lab = st1.LabelVector;
  run(18, &lab, &means, st1.alpha, st1.b0, second, st2);
  fake::reset();

  auto joined = [](std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  ASSERT_EQ(whole.b0.size(), 30u);
  EXPECT_EQ(joined(first.b0, second.b0), whole.b0);
  EXPECT_EQ(joined(first.alpha, second.alpha), whole.alpha);
  EXPECT_EQ(joined(first.mu, second.mu), whole.mu);
  EXPECT_EQ(joined(first.s2, second.s2), whole.s2);
  EXPECT_EQ(st2.LabelVector, st.LabelVector);
  EXPECT_EQ(st2.b0, st.b0);
}

struct rejectcase {
  const char* name;
  quenfold::model which;
  double b0shape, b0rate;
  const char* message;
};
QTEST_PRINTS_NAME(rejectcase)

class B0Rejects : public testing::TestWithParam<rejectcase> {};

TEST_P(B0Rejects, BeforeAnyDraw) {
  const rejectcase& c = GetParam();
  b0run r;
  r.a.which = c.which;
  r.a.b0shape = c.b0shape;
  r.a.b0rate = c.b0rate;
  fake::reset();
  try {
    r.run();
    ADD_FAILURE() << "no argumenterror";
  } catch (const quenfold::argumenterror& e) {
    EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
  }
  EXPECT_TRUE(fake::log().empty());
  fake::reset();
}

const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, B0Rejects,
    testing::Values(
        rejectcase{"gibbsdpm", quenfold::model::gibbsdpm, 1.0, 1.0,
                   "'upb0' must be 0 for gibbsdpm"},
        rejectcase{"shape", quenfold::model::exact, 0.0, 1.0,
                   "'b0shape' must be positive, got 0"},
        rejectcase{"rate", quenfold::model::exact, 1.0, nan, "'b0rate' must be positive, got NaN"}),
    qtest::byname());

}  // namespace
