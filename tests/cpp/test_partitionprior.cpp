// The prior layer on the partition: log V_n(t) of the mixture of finite
// mixtures against a direct sum and its recursion, at small and at large n;
// the join and new-cluster weights and the split odds against ratios of the
// EPPF; the sweep's weights under another prior; the slice update.
#include "fpcontract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exactmodel.h"
#include "fakevariates.h"
#include "fixtures.h"
#include "partitionprior.h"

namespace {

using quenfold::kprior;
using quenfold::kpriorkind;
using quenfold::partitionkind;
using quenfold::partitionprior;

const double inf = std::numeric_limits<double>::infinity();

// The references the weights are checked against.  The log of the join
// weight of a cluster of nk >= 1 other members, and the log prior probability
// of a partition (up to a constant that does not depend on the partition)
// from its block sizes: log V_n(t) + sum log W(n_j).
double logjoinweight(const partitionprior& p, long nk) {
  return std::log(static_cast<double>(nk) + quenfold::joinoffset(p));
}

double logpartitionprior(partitionprior& p, const std::vector<long>& sizes) {
  const double c = quenfold::joinoffset(p);
  const long t = static_cast<long>(sizes.size());
  long n = 0;
  double blocks = 0.0;
  for (long m : sizes) {
    n += m;
    blocks += quenfold::lgammadifference(1.0 + c, static_cast<double>(m - 1));
  }
  if (p.kind == partitionkind::mfm)
    return quenfold::mfmlogv(p.v, t) + blocks + static_cast<double>(t) * std::log(p.gamma);
  // prod_{i=1}^{t-1} (alpha + i d) / (alpha + 1)^(n - 1), d = 0 for the
  // Dirichlet process
  const double d = p.kind == partitionkind::py ? p.discount : 0.0;
  double v = -quenfold::lgammadifference(p.alpha + 1.0, static_cast<double>(n - 1));
  for (long i = 1; i < t; ++i) v += std::log(p.alpha + static_cast<double>(i) * d);
  return v + blocks;
}

long double loglp(kprior kp, long k) {
  const long double kd = static_cast<long double>(k);
  switch (kp.kind) {
    case kpriorkind::shiftedpoisson:
      return (kd - 1) * std::log(static_cast<long double>(kp.param)) - kp.param - std::lgamma(kd);
    case kpriorkind::geometric:
      if (k == 1) return std::log(static_cast<long double>(kp.param));
      return std::log(static_cast<long double>(kp.param)) + (kd - 1) * std::log1p(-static_cast<long double>(kp.param));
    case kpriorkind::table:
      if (static_cast<std::size_t>(k) > kp.table.size()) return -inf;
      return std::log(static_cast<long double>(kp.table[static_cast<std::size_t>(k - 1)]));
  }
  return -inf;
}

// log V_n(t) in long double, summed directly over k = max(t, 1) .. kmax.
double directlogv(long n, long t, double gamma, const kprior& kp, long kmax) {
  long double top = -inf, sum = 0;
  std::vector<long double> terms;
  for (long k = t > 1 ? t : 1; k <= kmax; ++k) {
    const long double kd = static_cast<long double>(k), g = gamma;
    const long double term = std::lgamma(kd + 1) - std::lgamma(kd - static_cast<long double>(t) + 1) -
                             (std::lgamma(g * kd + static_cast<long double>(n)) - std::lgamma(g * kd)) +
                             loglp(kp, k);
    terms.push_back(term);
    if (term > top) top = term;
  }
  if (top == -inf) return -inf;
  for (long double v : terms) sum += std::exp(v - top);
  return static_cast<double>(top + std::log(sum));
}

kprior poisson(double lambda) { return kprior{kpriorkind::shiftedpoisson, lambda, {}}; }
kprior geometric(double p) { return kprior{kpriorkind::geometric, p, {}}; }
kprior table(std::vector<double> p) { return kprior{kpriorkind::table, 0.0, std::move(p)}; }

TEST(lgammadifference, matcheslongdouble) {
  const double xs[] = {0.3, 1.0, 7.5, 29.9, 30.0, 250.0, 1e7 + 1.0};
  const double hs[] = {0.0, 0.5, 1.0, 3.0, 40.0, 1234.5, 1e7};
  for (double x : xs)
    for (double h : hs) {
      const long double want = std::lgamma(static_cast<long double>(x) + h) - std::lgamma(static_cast<long double>(x));
      const double got = quenfold::lgammadifference(x, h);
      // the long double reference itself carries the rounding of its lgamma
      // values, about 1e-19 of lgamma(x + h)
      const double refulp = 1e-18 * std::fabs(static_cast<double>(std::lgamma(static_cast<long double>(x) + h)));
      EXPECT_NEAR(got, static_cast<double>(want),
                  1e-12 * (1.0 + std::fabs(static_cast<double>(want))) + refulp)
          << "x = " << x << ", h = " << h;
    }
}

struct vcase {
  const char* name;
  double gamma;
  kprior kp;
};
QTEST_PRINTS_NAME(vcase)

class mfmsmall : public testing::TestWithParam<vcase> {};

// At small n the series against a direct sum far into the tail, for t = 0
// .. n + 1.
TEST_P(mfmsmall, directsum) {
  const vcase& c = GetParam();
  for (long n : {1L, 2L, 5L, 12L}) {
    quenfold::mfmcoefficients v;
    quenfold::beginmfm(v, n, c.gamma, c.kp);
    for (long t = 0; t <= n + 1; ++t) {
      const double want = directlogv(n, t, c.gamma, c.kp, 3000);
      const double got = quenfold::mfmlogv(v, t);
      if (want == -inf) {
        EXPECT_EQ(got, -inf) << "n = " << n << ", t = " << t;
      } else {
        EXPECT_NEAR(got, want, 1e-11 * (1.0 + std::fabs(want))) << "n = " << n << ", t = " << t;
      }
    }
  }
}

// V_n(t) = (n + gamma t) V_{n+1}(t) + gamma V_{n+1}(t + 1) (Miller and
// Harrison 2018), at small and at large n: the ratio of the two sides is 1.
TEST_P(mfmsmall, recursion) {
  const vcase& c = GetParam();
  for (long n : {3L, 40L, 100000L, 10000000L}) {
    quenfold::mfmcoefficients a, b;
    quenfold::beginmfm(a, n, c.gamma, c.kp);
    quenfold::beginmfm(b, n + 1, c.gamma, c.kp);
    for (long t = 1; t <= 6; ++t) {
      const double left = quenfold::mfmlogv(a, t);
      if (left == -inf) continue;
      // log of the right side less log V_{n+1}(t), from the ratios alone
      const double r = quenfold::mfmlogratio(b, t);
      const double right = std::log(static_cast<double>(n) + c.gamma * static_cast<double>(t)) +
                           std::log1p(c.gamma * std::exp(r) /
                                      (static_cast<double>(n) + c.gamma * static_cast<double>(t)));
      // left - log V_{n+1}(t) from the shifted values, whose scales differ
      // by log (gamma)^(n + 1) - log (gamma)^(n) = log(gamma + n)
      const double diff = (a.shifted[static_cast<std::size_t>(t)] - b.shifted[static_cast<std::size_t>(t)]) +
                          std::log(c.gamma + static_cast<double>(n));
      EXPECT_NEAR(diff, right, 1e-9 * (1.0 + std::fabs(right))) << "n = " << n << ", t = " << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, mfmsmall,
    testing::Values(vcase{"poisson1", 1.0, poisson(1.0)}, vcase{"poisson3gamma0p5", 0.5, poisson(3.0)},
                    vcase{"geometric0p3gamma2p5", 2.5, geometric(0.3)},
                    vcase{"geometric1", 1.0, geometric(1.0)},
                    vcase{"table", 1.5, table({0.1, 0.0, 0.6, 0.3})}),
    qtest::byname());

// At n = 1e7 the ratios V_n(t + 1) / V_n(t) against long double sums (the
// series is dominated by its first terms there), and finite for large t.
TEST(mfmlarge, ratios) {
  const long n = 10000000L;
  for (double gamma : {1.0, 0.3}) {
    quenfold::mfmcoefficients v;
    quenfold::beginmfm(v, n, gamma, poisson(1.0));
    for (long t = 1; t <= 8; ++t) {
      const double want = directlogv(n, t + 1, gamma, poisson(1.0), t + 80) -
                          directlogv(n, t, gamma, poisson(1.0), t + 80);
      EXPECT_NEAR(quenfold::mfmlogratio(v, t), want, 1e-7) << "gamma = " << gamma << ", t = " << t;
    }
    EXPECT_TRUE(std::isfinite(quenfold::mfmlogratio(v, 200)));
  }
}

partitionprior makeprior(partitionkind kind, long n) {
  partitionprior p;
  p.kind = kind;
  p.alpha = kind == partitionkind::py ? -0.2 : 1.7;
  p.discount = 0.45;
  p.gamma = 0.8;
  p.v.k = poisson(2.0);
  quenfold::beginpartitionprior(p, n);
  return p;
}

class priorkinds : public testing::TestWithParam<partitionkind> {};

// Join and new weights are the ratios of the EPPF of observation i joining a
// cluster or opening one, with the others' partition fixed; the split odds
// are the ratio of the EPPF of the split and the merged partition.
TEST_P(priorkinds, weightsareeppfratios) {
  const std::vector<long> others = {4, 1, 3, 2};  // 10 others, i makes n = 11
  partitionprior p = makeprior(GetParam(), 11);
  for (std::size_t k = 0; k < others.size(); ++k) {
    std::vector<long> joined = others;
    ++joined[k];
    std::vector<long> opened = others;
    opened.push_back(1);
    const double want = logpartitionprior(p, opened) - logpartitionprior(p, joined);
    const double got = quenfold::lognewweight(p, static_cast<long>(others.size())) -
                       logjoinweight(p, others[k]);
    EXPECT_NEAR(got, want, 1e-12) << "cluster " << k;
  }
  const std::vector<long> merged = {6, 2, 3};
  const std::vector<long> split = {4, 2, 3, 2};
  EXPECT_NEAR(quenfold::logsplitratio(p, 4, 2, 3),
              logpartitionprior(p, split) - logpartitionprior(p, merged), 1e-12);
}

// The EPPF is a probability law: over all partitions of 4 items it sums to 1
// (1 partition of type 4, 4 of 3+1, 3 of 2+2, 6 of 2+1+1, 1 of 1+1+1+1).
TEST_P(priorkinds, eppfsumstoone) {
  partitionprior p = makeprior(GetParam(), 4);
  const std::vector<std::pair<double, std::vector<long>>> types = {
      {1, {4}}, {4, {3, 1}}, {3, {2, 2}}, {6, {2, 1, 1}}, {1, {1, 1, 1, 1}}};
  double total = 0.0;
  for (const auto& ty : types) total += ty.first * std::exp(logpartitionprior(p, ty.second));
  EXPECT_NEAR(total, 1.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(kinds, priorkinds,
                         testing::Values(partitionkind::dp, partitionkind::py, partitionkind::mfm),
                         [](const testing::TestParamInfo<partitionkind>& i) {
                           return std::string(i.param == partitionkind::dp   ? "dp"
                                              : i.param == partitionkind::py ? "py"
                                                                             : "mfm");
                         });

TEST(pystick, betaparameters) {
  const quenfold::stickparams s = quenfold::pystick(3, 0.25, 1.5);
  EXPECT_DOUBLE_EQ(s.a, 0.75);
  EXPECT_DOUBLE_EQ(s.b, 2.25);
}

// The sweep's weights under the Pitman-Yor prior with discount 0 and under
// the mixture with gamma ... : with offset 0 and a new weight alpha they are
// the Dirichlet process's to the bit; with an offset, a singleton's own
// cluster still has weight 0.
TEST(sweepweights, priorweights) {
  const std::vector<double> x = {-1.0, -0.8, 0.1, 1.2, 1.4, 3.0};
  quenfold::SamplerState st = qtest::statefrom(x, {0, 0, 1, 2, 2, 3}, {{0, -0.9}, {1, 0.1}, {2, 1.3}, {3, 3.0}},
                                               {{0, 0.3}, {1, 1.0}, {2, 0.2}, {3, 0.7}}, 0.8);
  const quenfold::nigprior pr{0.0, 1.0, 2.0, 1.0};
  quenfold::exactworkspace ws;
  quenfold::beginexactworkspace(st, pr, ws);
  quenfold::buildexactsnapshot(st, ws.es);
  const std::vector<double> alphas(6, 0.8);
  for (int i = 0; i < 6; ++i) {
    std::vector<double> a, b;
    const double ta = quenfold::exactweights(i, st, ws.es, ws.predictive, a);
    const double tb = quenfold::exactweightsprior(i, st, ws.es, ws.predictive, 0.0, alphas, b);
    EXPECT_TRUE(qtest::samebits(ta, tb)) << "observation " << i;
    EXPECT_EQ(a, b) << "observation " << i;
    std::vector<double> c;
    const std::vector<double> news = {0.5, 0.6, 0.7, 0.8, 0.9};
    quenfold::exactweightsprior(i, st, ws.es, ws.predictive, 0.7, news, c);
    const bool alone = i == 2 || i == 5;
    const int own = i < 2 ? 0 : i == 2 ? 1 : i < 5 ? 2 : 3;
    if (alone) {
      EXPECT_EQ(c[static_cast<std::size_t>(own)], 0.0) << "observation " << i;
    }
    // the new cluster's weight is that of t = 3 others when i is alone, else 4
    EXPECT_DOUBLE_EQ(c[4], news[alone ? 3 : 4] * ws.predictive[static_cast<std::size_t>(i)]);
    for (int p = 0; p < 4; ++p) {
      if (alone && p == own) continue;
      EXPECT_NEAR(c[static_cast<std::size_t>(p)],
                    a[static_cast<std::size_t>(p)] /
                        (ws.es.snap.sizes[static_cast<std::size_t>(p)] - (p == own ? 1.0 : 0.0)) *
                        (ws.es.snap.sizes[static_cast<std::size_t>(p)] - (p == own ? 1.0 : 0.0) + 0.7),
                    1e-14);
    }
  }
}

class slice : public qtest::faketest {};

// The slice update leaves a standard normal invariant (its draws' mean and
// variance), and every update ends: a log density that is -Inf everywhere
// but at the start keeps the start after at most 16 + 64 + 3 draws.
TEST_F(slice, normalandbounded) {
  fake::setfallback(fake::pseudorandom(42));
  quenfold::poller none;
  auto logf = [](double x) { return -0.5 * x * x; };
  double x = 0.0, sum = 0.0, sum2 = 0.0;
  const int m = 200000;
  for (int i = 0; i < m; ++i) {
    x = quenfold::slicestep(x, logf, none);
    sum += x;
    sum2 += x * x;
  }
  EXPECT_NEAR(sum / m, 0.0, 0.03);
  EXPECT_NEAR(sum2 / m, 1.0, 0.03);
  fake::reset();
  fake::setfallback(fake::pseudorandom(7));
  const double start = 0.25;
  auto spike = [start](double y) { return y == start ? 0.0 : -inf; };
  EXPECT_EQ(quenfold::slicestep(start, spike, none), start);
  EXPECT_LE(fake::log().size(), 3u + 64u);
}

}  // namespace
