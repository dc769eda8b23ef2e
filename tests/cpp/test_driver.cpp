#include "fpcontract.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cmath>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exactmodel.h"
#include "fixtures.h"
#include "runsampler.h"

namespace {

using qtest::drawsare;
using qtest::rgammacall;
using qtest::rnormcall;
using qtest::runifcall;

const int intsentinel = -7;
const double sentinel = -7.0;
const double sqrthalf = 0.7071067811865476;

// R's NA: a NaN whose low word is 1954.
double nadouble() {
  const std::uint64_t bits = 0x7FF00000000007A2ULL;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::string banner(int niter) {
  return "Processing " + std::to_string(niter) + " iterations:\t '.' = 100 iterations\n";
}

// The argument block of one run, with output arrays of `rows` rows that start
// out holding sentinels.  Starts as one cluster holding every observation.
struct runsetup {
  std::vector<double> x;
  std::vector<int> lab, csize;
  int k0 = 1, n = 0;
  double alpha = 1.0, a0 = 1.0, b0 = 1.0, aalpha = 1.0, balpha = 1.0, minvar = 0.01;
  int upalpha = 0, niter = 1, nsave = 1, kmax = 3;
  std::vector<int> nclout;
  std::vector<double> wout, muout, s2out;

  explicit runsetup(std::vector<double> data) : x(std::move(data)) {
    n = static_cast<int>(x.size());
    lab.assign(x.size(), 0);
    csize = {n};
  }
  void outputs(int rows) {
    const std::size_t cells = static_cast<std::size_t>(rows * kmax);
    nclout.assign(static_cast<std::size_t>(rows), intsentinel);
    wout.assign(cells, sentinel);
    muout = wout;
    s2out = wout;
  }
  // gibbsdpm's .C route: rows of kmax slots, nsave written back.
  bool run(std::ostream& out, const quenfold::interruptcheck& check = {}) {
    quenfold::runargs a;
    a.x = x.data();
    a.n = n;
    a.lab = lab.data();
    a.csize = csize.data();
    a.k0 = k0;
    a.alpha = alpha;
    a.a0 = a0;
    a.b0 = b0;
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
    return quenfold::runchain(a, st, rec, out, check);
  }
  bool outputsuntouched() const {
    for (int v : nclout)
      if (v != intsentinel) return false;
    for (const std::vector<double>* a : {&wout, &muout, &s2out})
      for (double v : *a)
        if (v != sentinel) return false;
    return true;
  }
};

// A chain that never moves: one cluster of three, a variance of 1e300 (so
// no kernel underflows and u = 0 always keeps an observation in place), and
// a cluster mean equal to the index of the iteration that drew it.  The
// recorded variance is then 1.0 / 1e-300.
void steadychain() {
  int iteration = 0;
  fake::setfallback([iteration](fake::op what, double, double) mutable {
    switch (what) {
      case fake::op::rgamma: return 1e-300;
      case fake::op::rnorm: return static_cast<double>(iteration++);
      default: return 0.0;
    }
  });
}

using drivertest = qtest::faketest;

// One iteration, every draw scripted: the cluster's gamma and normal, a
// uniform per observation with the new cluster's normal right after the
// uniform that opened it, then beta, uniform and gamma for alpha.  The
// second iteration's beta draw starts from the alpha the first one drew.
TEST_F(drivertest, drawsofoneiteration) {
  runsetup r({0.5, -1.0, 2.0});
  r.b0 = 2.0;
  r.aalpha = 2.0;
  r.upalpha = 1;
  r.niter = 2;
  r.nsave = 2;
  r.outputs(2);
  fake::script({0.5, 0.25,        // variance 2, mean 0.25
                0.9, 1.5,         // observation 0 opens cluster 1 at mean 1.5
                0.1, 0.5,         // 1 stays, 2 moves to cluster 1
                0.5, 0.01, 0.7});  // alpha becomes 0.7
  fake::setfallback(fake::pseudorandom(7));
  std::ostringstream out;
  EXPECT_TRUE(r.run(out));

  const std::vector<fake::draw> all = fake::log();
  ASSERT_GE(all.size(), 9u);
  const double sq = ((0.0 + (2.0 - 0.5) * (2.0 - 0.5)) + (-1.0 - 0.5) * (-1.0 - 0.5)) +
                    (0.5 - 0.5) * (0.5 - 0.5);
  const double L = std::log(0.5);
  const std::vector<qtest::call> first = {
      rgammacall(3.0 * 0.5 + 1.0, 1.0 / (0.5 * sq + 2.0)),
      rnormcall(((0.5 + -1.0) + 2.0) / ((2.0 + 1.0) * 3.0), std::sqrt(2.0 / ((2.0 + 1.0) * 3.0))),
      runifcall(),
      rnormcall(0.5 * 0.5, sqrthalf),
      runifcall(),
      runifcall(),
      qtest::rbetacall(1.0 + 1.0, 3.0),
      qtest::unifrandcall(),
      // two clusters after the sweep, and r > u
      rgammacall(2.0 + 2.0, 1.0 / (1.0 - L))};
  for (std::size_t j = 0; j < first.size(); ++j) {
    EXPECT_EQ(all[j].what, first[j].what) << "draw " << j;
    EXPECT_TRUE(qtest::samebits(all[j].a, first[j].a)) << "draw " << j;
    EXPECT_TRUE(qtest::samebits(all[j].b, first[j].b)) << "draw " << j;
  }
  // Iteration 1: two clusters' parameters (0 = {1} at 0.25, 1 = {0, 2} at
  // 1.5), three uniforms with any new cluster's normal, then the beta draw.
  ASSERT_GE(all.size(), 9u + 4u + 3u + 3u);
  EXPECT_EQ(all[9].what, fake::op::rgamma);
  EXPECT_EQ(all[9].b, 1.0 / (0.5 * ((-1.0 - 0.25) * (-1.0 - 0.25)) + 2.0));
  EXPECT_EQ(all[11].what, fake::op::rgamma);
  EXPECT_EQ(all[11].b,
            1.0 / (0.5 * ((0.0 + (2.0 - 1.5) * (2.0 - 1.5)) + (0.5 - 1.5) * (0.5 - 1.5)) + 2.0));
  std::size_t j = 13, uniforms = 0;
  for (; j < all.size() && all[j].what != fake::op::rbeta; ++j)
    if (all[j].what == fake::op::runif) ++uniforms;
  EXPECT_EQ(uniforms, 3u);
  ASSERT_LT(j, all.size());
  EXPECT_EQ(all[j].a, 0.7 + 1.0);

  EXPECT_EQ(r.nclout[0], 2);
  EXPECT_EQ((std::vector<double>(r.wout.begin(), r.wout.begin() + 3)),
            (std::vector<double>{1.0 / 3.0, 2.0 / 3.0, sentinel}));
  EXPECT_EQ((std::vector<double>(r.muout.begin(), r.muout.begin() + 3)),
            (std::vector<double>{0.25, 1.5, sentinel}));
  EXPECT_EQ((std::vector<double>(r.s2out.begin(), r.s2out.begin() + 3)),
            (std::vector<double>{2.0, 1.0, sentinel}));
  EXPECT_EQ(r.alpha, 1.0) << "the caller's alpha is never written";
  EXPECT_EQ(out.str(), banner(2) + ".");
}

// Without upalpha no alpha draw happens at all.
TEST_F(drivertest, fixedalphadrawsnone) {
  runsetup r({0.5, -1.0, 2.0, 0.0});
  r.niter = 20;
  r.nsave = 0;
  r.kmax = 4;
  fake::setfallback(fake::pseudorandom(3));
  std::ostringstream out;
  r.run(out);
  for (const fake::draw& d : fake::log()) {
    EXPECT_NE(d.what, fake::op::rbeta);
    EXPECT_NE(d.what, fake::op::unifrand);
  }
}

struct clampcase {
  const char* name;
  int niter;
  int nsave;
  int wantnsave;
};
QTEST_PRINTS_NAME(clampcase)

class nsaveclamp : public testing::TestWithParam<clampcase> {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

// nsave above niter or negative becomes niter, in the caller's memory; row r
// holds iteration r + niter - nsave, and nothing else is written.
TEST_P(nsaveclamp, rows) {
  const clampcase& c = GetParam();
  runsetup r({0.5, -1.0, 2.0});
  r.niter = c.niter;
  r.nsave = c.nsave;
  const int rows = c.wantnsave > 0 ? c.wantnsave : 0;
  r.outputs(rows + 1);  // one spare row that must stay untouched
  steadychain();
  std::ostringstream out;
  EXPECT_TRUE(r.run(out));
  EXPECT_EQ(r.nsave, c.wantnsave);
  const int nburn = c.niter - c.wantnsave;
  for (int row = 0; row <= rows; ++row) {
    const std::size_t base = static_cast<std::size_t>(row * r.kmax);
    const bool written = row < rows;
    EXPECT_EQ(r.nclout[static_cast<std::size_t>(row)], written ? 1 : intsentinel) << row;
    EXPECT_EQ(r.muout[base], written ? static_cast<double>(row + nburn) : sentinel) << row;
    EXPECT_EQ(r.wout[base], written ? 1.0 : sentinel) << row;
    EXPECT_EQ(r.s2out[base], written ? 1.0 / 1e-300 : sentinel) << row;
    for (std::size_t slot = 1; slot < 3; ++slot)
      EXPECT_EQ(r.muout[base + slot], sentinel) << row;
  }
  const int dots = c.niter >= 1 ? (c.niter - 1) / 100 + 1 : 0;
  EXPECT_EQ(out.str(), banner(c.niter) + std::string(static_cast<std::size_t>(dots), '.'));
}

INSTANTIATE_TEST_SUITE_P(cases, nsaveclamp,
                         testing::Values(clampcase{"abovenitertakesall", 5, 7, 5},
                                         clampcase{"negativetakesall", 5, -1, 5},
                                         clampcase{"equaltoniter", 5, 5, 5},
                                         clampcase{"niterminusone", 5, 4, 4},
                                         clampcase{"zerorecordsnothing", 5, 0, 0},
                                         clampcase{"noiterations", 0, 3, 0},
                                         clampcase{"negativeniter", -5, 0, -5}),
                         qtest::byname());

struct dotcase {
  const char* name;
  int niter;
  std::size_t dots;
};
QTEST_PRINTS_NAME(dotcase)

class progress : public testing::TestWithParam<dotcase> {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

// The banner ends with a newline and a flush; every dot is flushed as soon as
// it is written (so the last one shows), and no newline follows the dots.
TEST_P(progress, dotsandflushes) {
  const dotcase& c = GetParam();
  runsetup r({0.5, -1.0, 2.0});
  r.niter = c.niter;
  r.nsave = 0;
  steadychain();
  qtest::flushrecorder buf;
  std::ostream out(&buf);
  r.run(out);
  const std::string head = banner(c.niter);
  EXPECT_EQ(buf.str(), head + std::string(c.dots, '.'));
  std::vector<std::size_t> flushes = {head.size()};
  for (std::size_t d = 0; d < c.dots; ++d) flushes.push_back(head.size() + d + 1);
  EXPECT_EQ(buf.flushes, flushes);
}

INSTANTIATE_TEST_SUITE_P(cases, progress,
                         testing::Values(dotcase{"one", 1, 1}, dotcase{"hundred", 100, 1},
                                         dotcase{"hundredandone", 101, 2},
                                         dotcase{"thousand", 1000, 10},
                                         dotcase{"none", 0, 0}),
                         qtest::byname());

struct rejectcase {
  const char* name;
  std::vector<int> lab;
  std::vector<int> csize;
  int k0;
  int niter;
  int nsave;
  int kmax;
  std::vector<std::string> wanttext;  // all of these appear in the message
};
QTEST_PRINTS_NAME(rejectcase)

class rejected : public testing::TestWithParam<rejectcase> {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

// A rejected call names the argument and the first bad (1-based) index and
// value, and writes nothing: no nsave, no output, no text, no draw.
TEST_P(rejected, beforeanything) {
  const rejectcase& c = GetParam();
  runsetup r(std::vector<double>(c.lab.size(), 0.0));
  const std::string name = c.name;
  if (name == "xnan") r.x[2] = std::numeric_limits<double>::quiet_NaN();
  if (name == "xinf") r.x[2] = -std::numeric_limits<double>::infinity();
  if (name == "xna") r.x[2] = nadouble();
  r.lab = c.lab;
  r.csize = c.csize;
  r.k0 = c.k0;
  r.niter = c.niter;
  r.nsave = c.nsave;
  r.kmax = c.kmax;
  r.nclout.assign(1, intsentinel);
  r.wout.assign(3, sentinel);
  r.muout = r.wout;
  r.s2out = r.wout;
  std::ostringstream out;
  try {
    r.run(out);
    ADD_FAILURE() << "accepted";
  } catch (const quenfold::argumenterror& e) {
    const std::string what = e.what();
    for (const std::string& text : c.wanttext)
      EXPECT_NE(what.find(text), std::string::npos) << "'" << text << "' not in: " << what;
  }
  EXPECT_EQ(r.nsave, c.nsave);
  EXPECT_TRUE(r.outputsuntouched());
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(fake::log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    cases, rejected,
    testing::Values(
        rejectcase{"k0zero", {0, 0}, {2}, 0, 10, -1, 3, {"'k0'", "got 0"}},
        // x holds 0.0, 0.0 and, at index 3, the bad value of the row name.
        rejectcase{"xnan", {0, 0, 0}, {3}, 1, 10, -1, 3, {"'x' must be finite", "x[3] is NaN"}},
        rejectcase{"xinf", {0, 0, 0}, {3}, 1, 10, -1, 3, {"'x'", "x[3] is -Inf"}},
        rejectcase{"xna", {0, 0, 0}, {3}, 1, 10, -1, 3, {"'x'", "x[3] is NA"}},
        rejectcase{"k0aboven", {0, 1}, {1, 1, 0}, 3, 10, -1, 3, {"'k0'", "n = 2", "got 3"}},
        rejectcase{"lababoverange", {0, 0, 5}, {3}, 1, 10, -1, 3, {"'lab'", "lab[3] is 5"}},
        rejectcase{"labnegative", {0, -1}, {2}, 1, 10, -1, 3, {"'lab'", "lab[2] is -1"}},
        rejectcase{"labelunused", {0, 2, 2}, {1, 0, 2}, 3, 10, -1, 3,
                   {"'lab'", "carries 1", "csize[2] is 0"}},
        rejectcase{"csizemismatch", {0, 1, 1}, {1, 3}, 2, 10, -1, 3,
                   {"'csize'", "csize[2] is 3", "2 observations carry label 1"}},
        rejectcase{"kmaxnegative", {0, 0}, {2}, 1, 10, -1, -1, {"'kmax'", "-1"}},
        // The check uses nsave as clamped: -1 becomes niter = 65536.
        rejectcase{"cellsoverflow", {0, 0}, {2}, 1, 65536, -1, 65536,
                   {"'nsave' * 'kmax'", "4294967296"}}),
    qtest::byname());

// A negative n is storage that cannot be obtained: nothing is written.
TEST_F(drivertest, negativenisstoragefailure) {
  runsetup r({0.0});
  r.n = -1;
  r.outputs(1);
  std::ostringstream out;
  bool thrown = false;
  try {
    r.run(out);
  } catch (const std::length_error&) {
    thrown = true;
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(r.nsave, 1);
  EXPECT_TRUE(r.outputsuntouched());
  EXPECT_EQ(out.str(), "");
}

// Iteration 1 opens a second cluster with kmax = 1: the run stops with an
// error naming the iteration, the count and kmax; row 0 stays, row 1 is not
// written at all.
TEST_F(drivertest, kmaxexceededstopsrun) {
  runsetup r({0.0, 0.0});
  r.alpha = 100.0;
  r.niter = 2;
  r.nsave = 2;
  r.kmax = 1;
  r.outputs(2);
  fake::script({1.0, 0.0, 0.001, 0.001,        // iteration 0: both stay
                1.0, 0.0, 0.5, 3.0, 0.5, 4.0});  // iteration 1: both open clusters
  std::ostringstream out;
  try {
    r.run(out);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("iteration 1 has 2 clusters, more than kmax = 1"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(r.nclout, (std::vector<int>{1, intsentinel}));
  EXPECT_EQ(r.wout, (std::vector<double>{1.0, sentinel}));
  EXPECT_EQ(r.muout, (std::vector<double>{0.0, sentinel}));
  EXPECT_EQ(r.s2out, (std::vector<double>{1.0, sentinel}));
  EXPECT_EQ(fake::remaining(), 0u);
  EXPECT_EQ(out.str(), banner(2) + ".");
}

// An interrupt reported at the first check ends the run before any draw; a
// check that never fires changes neither the draws nor the outputs.
TEST_F(drivertest, interruptcheck) {
  runsetup stopped({0.5, -1.0, 2.0});
  stopped.niter = 50;
  stopped.nsave = 50;
  stopped.outputs(50);
  fake::setfallback(fake::pseudorandom(5));
  std::ostringstream out;
  EXPECT_FALSE(stopped.run(out, [](int) { return true; }));
  EXPECT_TRUE(fake::log().empty());
  EXPECT_TRUE(stopped.outputsuntouched());

  runsetup plain = stopped, checked = stopped;
  fake::reset();
  fake::setfallback(fake::pseudorandom(5));
  std::ostringstream out1, out2;
  EXPECT_TRUE(plain.run(out1));
  const std::vector<fake::draw> plaindraws = fake::log();
  fake::reset();
  fake::setfallback(fake::pseudorandom(5));
  int checks = 0;
  EXPECT_TRUE(checked.run(out2, [&checks](int) { return ++checks < 0; }));
  EXPECT_GE(checks, 1);
  EXPECT_EQ(fake::log().size(), plaindraws.size());
  EXPECT_EQ(checked.nclout, plain.nclout);
  EXPECT_EQ(checked.muout, plain.muout);
  EXPECT_EQ(checked.s2out, plain.s2out);
  EXPECT_EQ(checked.wout, plain.wout);
  EXPECT_EQ(out2.str(), out1.str());
}

// The sweeps look for an interrupt every 65536 observation visits, drawing
// nothing: a check that asks to stop at the first of them ends the sweep
// after 65535 uniforms.  Every observation stays (u = 0 picks the own
// cluster, which holds all of them).
TEST_F(drivertest, sweepspollevery65536visits) {
  const std::size_t n = 65536 + 100;
  for (const bool exact : {false, true}) {
    fake::reset();
    fake::setfallback([](fake::op, double, double) { return 0.0; });
    quenfold::SamplerState st = qtest::statefrom(std::vector<double>(n, 0.0),
                                                 std::vector<int>(n, 0));
    int checks = 0;
    quenfold::poller poll;
    poll.data = &checks;
    poll.check = [](void* data, int) { return ++*static_cast<int*>(data) >= 1; };
    if (exact) {
      const quenfold::nigprior pr{0.0, 1.0, 2.0, 1.0};
      quenfold::exactworkspace ws;
      quenfold::beginexactworkspace(st, pr, ws);
      EXPECT_THROW(quenfold::exactsweep(st, pr, 0.0, ws, poll), quenfold::runinterrupted);
    } else {
      quenfold::sweepspace ws;
      EXPECT_THROW(quenfold::allocationsweep(st, ws, poll), quenfold::runinterrupted);
    }
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(fake::log().size(), 65535u) << (exact ? "exact" : "gibbsdpm");
  }
}

// Running a + b iterations in one call gives the same draws as running a,
// then resuming from the final labels, alpha and means for b more, with the
// generator going on; for both samplers.
TEST_F(drivertest, resumedrunscontinueexactly) {
  const std::vector<double> x = {-2.0, -1.9, -2.2, 0.1, 0.0, 0.3, 2.0, 2.4, 1.8, 2.1};
  for (const quenfold::model which : {quenfold::model::gibbsdpm, quenfold::model::exact}) {
    auto run = [&](int niter, const std::vector<int>* lab, const std::vector<double>* means,
                   double alpha, quenfold::compactdraws& d, quenfold::SamplerState& st) {
      const std::vector<int> zeros(x.size(), 0);
      const int csize = static_cast<int>(x.size());
      quenfold::runargs a;
      a.which = which;
      a.x = x.data();
      a.n = static_cast<int>(x.size());
      a.lab = lab != nullptr ? lab->data() : zeros.data();
      a.csize = &csize;
      a.k0 = 1;
      a.means = means != nullptr ? means->data() : nullptr;
      a.alpha = alpha;
      a.a0 = 2.0;
      a.b0 = 0.5;
      a.m0 = 0.0;
      a.kappa0 = 0.1;
      a.aalpha = 2.0;
      a.balpha = 4.0;
      a.minvar = 0.01;
      a.upalpha = 1;
      a.niter = niter;
      a.nsave = niter;
      quenfold::recorder rec;
      rec.draws = &d;
      std::ostringstream out;
      EXPECT_TRUE(quenfold::runchain(a, st, rec, out, {}));
    };
    fake::reset();
    fake::setfallback(fake::pseudorandom(17));
    quenfold::compactdraws whole;
    quenfold::SamplerState st;
    run(30, nullptr, nullptr, 1.0, whole, st);

    fake::reset();
    fake::setfallback(fake::pseudorandom(17));
    quenfold::compactdraws first, second;
    quenfold::SamplerState st1, st2;
    run(12, nullptr, nullptr, 1.0, first, st1);
    std::vector<double> means;
    for (int l : st1.ClusterLabels) means.push_back(st1.MeanTable[static_cast<std::size_t>(l)]);
    const std::vector<int> lab = st1.LabelVector;
    run(18, &lab, &means, st1.alpha, second, st2);

    auto joined = [](std::vector<double> a, const std::vector<double>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    std::vector<int> ncl = first.ncl;
    ncl.insert(ncl.end(), second.ncl.begin(), second.ncl.end());
    EXPECT_EQ(ncl, whole.ncl);
    EXPECT_EQ(joined(first.alpha, second.alpha), whole.alpha);
    EXPECT_EQ(joined(first.w, second.w), whole.w);
    EXPECT_EQ(joined(first.mu, second.mu), whole.mu);
    EXPECT_EQ(joined(first.s2, second.s2), whole.s2);
    EXPECT_EQ(st2.LabelVector, st.LabelVector);
  }
}

}  // namespace
