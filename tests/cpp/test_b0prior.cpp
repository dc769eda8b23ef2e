// The b0 hyperprior in the conjugate sampler's iteration: where its draw
// falls, that the sweep's new-cluster weight and new clusters use the drawn
// b0, that the state carries b0 from one call to the next, and the argument
// checks.  The full conditional itself is checked with the split-merge tests
// (SampleB0) and, over whole runs, by the enumeration tests in testthat.
#include "fpcontract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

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

// The first draws of the iteration.  The cluster {0, 4} (sum 4, ss 8) has
// kappan 3, mn 4/3, an 3, bn 1 + 4 + 8 / 6 = 19 / 3; its variance is
// scripted to 1 and its mean to 0.  Observation 0 then weighs 1 * N(0 | 0, 1)
// = 0.399 for its cluster against 1 * t4(0; scale^2 = b0), 0.375 / sqrt(b0),
// for a new one: with b0 = 1 it stays (u = 0.3 below 0.399 / 0.774 = 0.515);
// with the drawn b0 = 0.01 the new cluster's share is 3.75 / 4.149 and it
// opens one, whose posterior given x = 0 alone has an = 2.5, bn = b0.
struct ordercase {
  const char* name;
  int upb0;
  std::vector<double> script;
  std::vector<qtest::call> want;  // the first draws of the log
};
QTEST_PRINTS_NAME(ordercase)

class B0InTheIteration : public testing::TestWithParam<ordercase> {};

TEST_P(B0InTheIteration, DrawnAfterTheClusterParametersAndUsedByTheSweep) {
  const ordercase& c = GetParam();
  b0run r;
  r.a.upb0 = c.upb0;
  fake::reset();
  fake::script(c.script);
  fake::setfallback(fake::pseudorandom(3));
  ASSERT_TRUE(r.run());
  const std::vector<fake::draw>& log = fake::log();
  ASSERT_GE(log.size(), c.want.size());
  for (std::size_t j = 0; j < c.want.size(); ++j) {
    EXPECT_EQ(fake::name(log[j].what), fake::name(c.want[j].what)) << "draw " << j;
    EXPECT_TRUE(qtest::samebits(log[j].a, c.want[j].a)) << "draw " << j;
    EXPECT_TRUE(qtest::samebits(log[j].b, c.want[j].b)) << "draw " << j;
  }
  if (c.upb0 != 0) {
    EXPECT_EQ(r.draws.b0, std::vector<double>{r.st.b0});
  } else {
    EXPECT_TRUE(r.draws.b0.empty());
    EXPECT_EQ(r.st.b0, 1.0);
  }
  fake::reset();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, B0InTheIteration,
    testing::Values(
        ordercase{"redrawn",
                  1,
                  {1.0, 0.0, 0.01, 0.3, 50.0, 0.0},
                  {qtest::rgammacall(3.0, 1.0 / (5.0 + 8.0 / 6.0)), qtest::rnormcall(4.0 / 3.0, std::sqrt(1.0 / 3.0)),
                   // shape 1.5 + 1 * a0, rate 0.5 + 1 / 1
                   qtest::rgammacall(3.5, 1.0 / 1.5), qtest::runifcall(),
                   qtest::rgammacall(2.5, 1.0 / 0.01), qtest::rnormcall(0.0, std::sqrt(0.02 / 2.0))}},
        ordercase{"fixed",
                  0,
                  {1.0, 0.0, 0.3},
                  {qtest::rgammacall(3.0, 1.0 / (5.0 + 8.0 / 6.0)), qtest::rnormcall(4.0 / 3.0, std::sqrt(1.0 / 3.0)),
                   qtest::runifcall(), qtest::runifcall()}}),
    qtest::byname());

// The draw reads the variances of the clusters in ascending label order and
// nothing of the slots of unused labels.
TEST(SampleStateB0, SumsThePrecisionsOfTheClusters) {
  quenfold::SamplerState st =
      qtest::statefrom({0.0, 1.0, 2.0, 3.0}, {2, 0, 2, 0}, {}, {{0, 2.0}, {2, 4.0}});
  st.VarianceTable[1] = 1e-9;
  st.VarianceTable[3] = 1e-9;
  std::vector<double> scratch;
  fake::reset();
  fake::script({0.42});
  quenfold::samplestateb0(st, 3.0, 1.5, 0.5, scratch);
  EXPECT_EQ(st.b0, 0.42);
  EXPECT_TRUE(qtest::drawsare({qtest::rgammacall(7.5, 1.0 / 1.25)}));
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
