// The conjugate sampler's allocation sweep and whole runs: a snapshot that is
// current for every observation, the draws of a new cluster right after its
// uniform, the order of draws of whole iterations, and the argument checks.
#include "fpcontract.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <ostream>
#include <vector>

#include "exactmodel.h"
#include "fakevariates.h"
#include "fixtures.h"
#include "runsampler.h"
#include "samplerstate.h"

namespace {

using quenfold::SamplerState;

// One sweep without interrupt polling.
void exactsweep(SamplerState& st, const quenfold::nigprior& pr, double minvar,
                quenfold::exactworkspace& ws) {
  quenfold::poller none;
  quenfold::exactsweep(st, pr, minvar, ws, none);
}

const quenfold::nigprior prior{0.0, 1.0, 2.0, 1.0};  // m0, kappa0, a0, b0

SamplerState makestate(const std::vector<double>& x, const std::vector<int>& lab) {
  const int k0 = *std::max_element(lab.begin(), lab.end()) + 1;
  std::vector<int> csize(static_cast<std::size_t>(k0), 0);
  for (int l : lab) ++csize[static_cast<std::size_t>(l)];
  SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), k0, static_cast<int>(x.size()),
                      1.0, prior.a0);
  return st;
}

// Plays the sweep's draws.  At every uniform it checks that the sweep's
// snapshot equals one built afresh from the tables, and returns a u in the
// middle of the target's cumulative interval (target: a position, or -1 for
// a new cluster).  A gamma draw returns 2.0 (variance 0.5), a normal draw its
// mean.
struct sweepdriver {
  SamplerState& st;
  const quenfold::exactworkspace& ws;
  std::vector<int> targets;
  std::size_t obs = 0;

  double operator()(fake::op what, double a, double /*b*/) {
    if (what == fake::op::rgamma) return 2.0;
    if (what == fake::op::rnorm) return a;
    EXPECT_EQ(fake::name(what), "runif");
    quenfold::exactsnapshot fresh;
    quenfold::buildexactsnapshot(st, fresh);
    const quenfold::exactsnapshot& es = ws.es;
    EXPECT_TRUE(qtest::invariantshold(st)) << "observation " << obs;
    EXPECT_EQ(es.snap.means, fresh.snap.means) << "observation " << obs;
    EXPECT_EQ(es.snap.variances, fresh.snap.variances) << "observation " << obs;
    EXPECT_EQ(es.snap.sizes, fresh.snap.sizes) << "observation " << obs;
    EXPECT_EQ(es.norm, fresh.norm) << "observation " << obs;
    EXPECT_EQ(es.halfprec, fresh.halfprec) << "observation " << obs;

    std::vector<double> w;
    const double total =
        quenfold::exactweights(static_cast<int>(obs), st, fresh, ws.predictive, w);
    const int ncl = static_cast<int>(st.ClusterLabels.size());
    const int t = targets.at(obs) < 0 ? ncl : targets.at(obs);
    double lo = 0.0, cum = 0.0;
    for (int p = 0; p <= t; ++p) {
      lo = cum;
      cum += w[static_cast<std::size_t>(p)] / total;
    }
    ++obs;
    return 0.5 * (lo + cum);
  }
};

struct reopencase {
  const char* name;
  std::vector<double> x;
  std::vector<int> lab;
  std::vector<int> targets;
  std::vector<int> finallabels;
};
void PrintTo(const reopencase& c, std::ostream* os) { *os << c.name; }

class ExactSweepSnapshot : public testing::TestWithParam<reopencase> {};

// A singleton that closes its cluster and opens a new one leaves the number
// of clusters unchanged; the snapshot must follow all the same.
TEST_P(ExactSweepSnapshot, CurrentForEveryObservation) {
  const reopencase& c = GetParam();
  SamplerState st = makestate(c.x, c.lab);
  st.MeanTable = st.DataCopy;
  st.VarianceTable.assign(st.DataCopy.size(), 1.0);
  quenfold::exactworkspace ws;
  quenfold::beginexactworkspace(st, prior, ws);
  fake::reset();
  fake::setfallback(sweepdriver{st, ws, c.targets});
  exactsweep(st, prior, 0.0, ws);
  EXPECT_EQ(st.LabelVector, c.finallabels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactSweepSnapshot,
    testing::Values(
        // Observation 0 leaves label 0 for label 2 (position 2); observation 1,
        // alone under label 1, opens a new cluster, which takes the lower label 0.
        reopencase{"reopenslower", {0.0, 3.0, 0.1, -0.1}, {0, 1, 2, 2}, {2, -1, 1, 1},
                   {2, 0, 2, 2}},
        // Observation 0, alone under label 0, opens a new cluster under label 0.
        reopencase{"reopenssame", {3.0, 0.0, 0.1}, {0, 1, 1}, {-1, 1, 1}, {0, 1, 1}},
        // A cluster opens while the old one keeps members, then one closes.
        reopencase{"opensandcloses", {0.0, 0.2, 4.0, 0.1}, {0, 0, 1, 0}, {-1, 0, 0, 1},
                   {2, 0, 0, 2}}),
    [](const testing::TestParamInfo<reopencase>& tp) { return tp.param.name; });

// The new cluster's gamma and normal draws follow its uniform at once, from
// the posterior given that observation alone: x = 3 with m0 0, kappa0 1,
// a0 2, b0 1 gives kappan 2, mn 1.5, an 2.5, bn 1 + 9 / 4 = 3.25.
TEST(ExactSweepDraws, NewClusterDrawsRightAfterItsUniform) {
  SamplerState st = makestate({0.0, 3.0, 0.1, -0.1}, {0, 1, 2, 2});
  st.VarianceTable.assign(st.DataCopy.size(), 1.0);
  quenfold::exactworkspace ws;
  quenfold::beginexactworkspace(st, prior, ws);
  fake::reset();
  fake::setfallback(sweepdriver{st, ws, {2, -1, 1, 1}});
  exactsweep(st, prior, 0.0, ws);
  const auto& log = fake::log();
  ASSERT_EQ(log.size(), 6u);
  const std::vector<std::string> ops{"runif", "runif", "rgamma", "rnorm", "runif", "runif"};
  for (std::size_t j = 0; j < ops.size(); ++j) EXPECT_EQ(fake::name(log[j].what), ops[j]);
  EXPECT_DOUBLE_EQ(log[0].a, 0.0);
  EXPECT_DOUBLE_EQ(log[0].b, 1.0);
  EXPECT_DOUBLE_EQ(log[2].a, 2.5);
  EXPECT_DOUBLE_EQ(log[2].b, 1.0 / 3.25);
  EXPECT_DOUBLE_EQ(log[3].a, 1.5);
  EXPECT_DOUBLE_EQ(log[3].b, std::sqrt(0.5 / 2.0));
  EXPECT_EQ(st.MeanTable[0], 1.5);
  EXPECT_EQ(st.VarianceTable[0], 0.5);
}

// ---- whole runs -------------------------------------------------------------

struct runbuffers {
  std::vector<double> x{-1.0, -0.9, 0.0, 1.0, 1.1};
  std::vector<int> lab = std::vector<int>(5, 0);
  std::vector<int> csize{5};
  int k0 = 1, n = 5, upalpha = 1, niter = 3, nsave = 7, kmax = 5;
  double alpha = 1.0, a0 = 2.0, b0 = 1.0, m0 = 0.0, kappa0 = 1.0, aalpha = 1.0,
         balpha = 1.0, minvar = 0.0;
  std::vector<int> nclout = std::vector<int>(3, -1);
  std::vector<double> wout = std::vector<double>(15, -1.0), muout = wout, s2out = wout;

  // The conjugate sampler's run with rows of kmax slots, nsave written back.
  bool run(std::ostream& out) {
    quenfold::runargs a;
    a.which = quenfold::model::exact;
    a.x = x.data();
    a.n = n;
    a.lab = lab.data();
    a.csize = csize.data();
    a.k0 = k0;
    a.alpha = alpha;
    a.a0 = a0;
    a.b0 = b0;
    a.m0 = m0;
    a.kappa0 = kappa0;
    a.aalpha = aalpha;
    a.balpha = balpha;
    a.minvar = minvar;
    a.upalpha = upalpha;
    a.niter = niter;
    a.nsave = nsave;
    a.nsaveout = &nsave;
    quenfold::recorder rec;
    rec.kmax = kmax;
    rec.nclout = nclout.data();
    rec.wout = wout.data();
    rec.muout = muout.data();
    rec.s2out = s2out.data();
    quenfold::SamplerState st;
    return quenfold::runchain(a, st, rec, out, {});
  }
};

// Deterministic draws that move observations about: uniforms cycle through a
// few values, gammas return their mean, normals their mean.
struct cyclingdraws {
  std::size_t next = 0;
  double operator()(fake::op what, double a, double b) {
    static const double us[] = {0.05, 0.97, 0.5, 0.99, 0.3, 0.8, 0.999, 0.1};
    switch (what) {
      case fake::op::rgamma: return a * b;
      case fake::op::rnorm: return a;
      case fake::op::runif: return us[next++ % 8];
      default: return 0.5;
    }
  }
};

// Per iteration: a (gamma, normal) pair for each cluster present at its start,
// n uniforms each followed by a pair when it opened a cluster, then beta,
// uniform, gamma.  Every row is recorded (nsave clamped to niter).
TEST(ExactRun, OrderOfDrawsAndRows) {
  runbuffers b;
  std::ostringstream out;
  fake::reset();
  fake::setfallback(cyclingdraws{});
  ASSERT_TRUE(b.run(out));
  EXPECT_EQ(out.str(), "Processing 3 iterations:\t '.' = 100 iterations\n.");
  EXPECT_EQ(b.nsave, 3);

  const auto& log = fake::log();
  std::size_t j = 0;
  int clusters = 1;
  bool opened = false;
  for (int it = 0; it < 3; ++it) {
    for (int c = 0; c < clusters; ++c) {
      ASSERT_LT(j + 1, log.size());
      EXPECT_EQ(fake::name(log[j].what), "rgamma") << "iteration " << it;
      EXPECT_EQ(fake::name(log[j + 1].what), "rnorm") << "iteration " << it;
      j += 2;
    }
    for (int i = 0; i < b.n; ++i) {
      ASSERT_LT(j, log.size());
      ASSERT_EQ(fake::name(log[j].what), "runif") << "iteration " << it << ", obs " << i;
      ++j;
      if (j + 1 < log.size() && log[j].what == fake::op::rgamma &&
          log[j + 1].what == fake::op::rnorm) {
        opened = true;
        j += 2;
      }
    }
    ASSERT_LT(j + 2, log.size());
    EXPECT_EQ(fake::name(log[j].what), "rbeta");
    EXPECT_EQ(fake::name(log[j + 1].what), "unifrand");
    EXPECT_EQ(fake::name(log[j + 2].what), "rgamma");
    j += 3;
    clusters = b.nclout[static_cast<std::size_t>(it)];
    ASSERT_GE(clusters, 1);
    double wsum = 0.0;
    for (int s = 0; s < clusters; ++s) {
      wsum += b.wout[static_cast<std::size_t>(it * b.kmax + s)];
      EXPECT_GT(b.s2out[static_cast<std::size_t>(it * b.kmax + s)], 0.0);
    }
    EXPECT_DOUBLE_EQ(wsum, 1.0);
    if (clusters < b.kmax) {
      EXPECT_EQ(b.wout[static_cast<std::size_t>(it * b.kmax + clusters)], -1.0);
    }
  }
  EXPECT_EQ(j, log.size());
  EXPECT_TRUE(opened) << "the draws should open at least one cluster";
}

struct rejectcase {
  const char* name;
  void (*breakit)(runbuffers&);
  const char* message;
};
void PrintTo(const rejectcase& c, std::ostream* os) { *os << c.name; }

class ExactRunRejects : public testing::TestWithParam<rejectcase> {};

// Rejected before anything is written: nsave keeps its unclamped value.
TEST_P(ExactRunRejects, NamesTheArgument) {
  const rejectcase& c = GetParam();
  runbuffers b;
  c.breakit(b);
  std::ostringstream out;
  fake::reset();
  try {
    b.run(out);
    ADD_FAILURE() << "not rejected";
  } catch (const quenfold::argumenterror& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
  }
  EXPECT_EQ(b.nsave, 7);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(fake::log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactRunRejects,
    testing::Values(
        rejectcase{"a0", [](runbuffers& b) { b.a0 = 0.0; }, "'a0' must be positive, got 0"},
        rejectcase{"b0", [](runbuffers& b) { b.b0 = -1.0; }, "'b0' must be positive, got -1"},
        rejectcase{"kappa0", [](runbuffers& b) { b.kappa0 = 0.0; },
                   "'kappa0' must be positive, got 0"},
        rejectcase{"kappa0nan",
                   [](runbuffers& b) { b.kappa0 = std::numeric_limits<double>::quiet_NaN(); },
                   "'kappa0' must be positive"},
        rejectcase{"m0", [](runbuffers& b) { b.m0 = std::numeric_limits<double>::infinity(); },
                   "'m0' must be finite"},
        rejectcase{"alpha", [](runbuffers& b) { b.alpha = -0.5; },
                   "'alpha' must not be negative, got -0.5"},
        rejectcase{"aalpha", [](runbuffers& b) { b.aalpha = 0.0; },
                   "'aalpha' must be positive, got 0"},
        rejectcase{"balpha", [](runbuffers& b) { b.balpha = -2.0; },
                   "'balpha' must be positive, got -2"},
        rejectcase{"lab", [](runbuffers& b) { b.lab[2] = 1; },
                   "'lab' must lie in 0 .. k0 - 1 = 0, but lab[3] is 1"}),
    [](const testing::TestParamInfo<rejectcase>& tp) { return tp.param.name; });

// The alpha prior is not read when alpha stays fixed.
TEST(ExactRun, FixedAlphaIgnoresItsPrior) {
  runbuffers b;
  b.upalpha = 0;
  b.aalpha = 0.0;
  b.balpha = -1.0;
  std::ostringstream out;
  fake::reset();
  fake::setfallback(cyclingdraws{});
  EXPECT_TRUE(b.run(out));
  for (const auto& d : fake::log()) EXPECT_NE(d.what, fake::op::rbeta);
}

}  // namespace
