// The parallel slice sampler: the slice of an observation against its
// definition, the label-swap ratio against the stick-breaking prior of the
// ordered partition, the worker pool's cover of the blocks and its return of
// a worker's exception, and whole runs whose draws must not depend on the
// number of threads (under the sanitizer build these also check the
// parallel passes for out-of-bounds access).
#include "fpcontract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <numeric>
#include <vector>

#include "fixtures.h"
#include "slicesampler.h"

namespace {

// The allocation of one observation with its own scratch space.
int choosestick(double x, std::size_t len, double v, const quenfold::sticktable& sticks) {
  std::vector<double> scratch(len);
  return quenfold::choosestick(x, len, v, sticks, scratch.data());
}

}  // namespace

namespace {

// ---- the slice ---------------------------------------------------------------

// Label j is in the slice of an observation of label z with uniform U when
// xi_j = 2^-(j+1) > u = U 2^-(z+1); both sides are exact doubles here.
std::size_t slicebydefinition(int z, double U) {
  const double u = U * std::ldexp(1.0, -(z + 1));
  std::size_t len = 0;
  while (std::ldexp(1.0, -static_cast<int>(len + 1)) > u) ++len;
  return len;
}

TEST(SliceLength, EqualsTheLabelsWhoseLevelExceedsTheSliceVariable) {
  const std::vector<int> labels = {0, 1, 2, 7, 40};
  const std::vector<double> uniforms = {0.9999999999999999, 0.75, 0.5, 0.5000000000000001,
                                        0.4999999999999999, 0.25, 0.3, 1e-3, 1e-300,
                                        std::ldexp(1.0, -54)};
  for (int z : labels) {
    for (double U : uniforms) {
      EXPECT_EQ(quenfold::slicelength(z, U), slicebydefinition(z, U))
          << "z = " << z << ", U = " << U;
      EXPECT_GT(quenfold::slicelength(z, U), static_cast<std::size_t>(z));  // z is in it
    }
  }
}

// ---- the choice of a label -----------------------------------------------------

// Sticks with the given means, variances and log weights; logc as drawsticks
// makes it.
quenfold::sticktable sticksfrom(const std::vector<double>& mean,
                                const std::vector<double>& variance,
                                const std::vector<double>& logw) {
  quenfold::sticktable st;
  st.mean = mean;
  st.variance = variance;
  st.logw = logw;
  for (std::size_t j = 0; j < mean.size(); ++j) {
    st.halfprec.push_back(0.5 / variance[j]);
    st.logc.push_back(logw[j] + std::log(2.0) * static_cast<double>(j + 1) -
                      0.5 * std::log(2.0 * M_PI * variance[j]));
  }
  return st;
}

struct choicecase {
  std::string name;
  double x;
  std::vector<double> mean, variance, logw;
};

// p(label j) of an observation at x: proportional to (w_j / xi_j) N(x; mean_j,
// variance_j) over the labels of its slice, 0 below e^-40 of the largest.
std::vector<double> choicelaw(const choicecase& c) {
  std::vector<long double> l(c.mean.size());
  long double lmax = -INFINITY;
  for (std::size_t j = 0; j < l.size(); ++j) {
    const long double d = c.x - c.mean[j];
    l[j] = c.logw[j] + logl(2.0L) * (j + 1) - 0.5L * logl(2.0L * M_PI * c.variance[j]) -
           d * d / (2.0L * c.variance[j]);
    lmax = std::max(lmax, l[j]);
  }
  long double total = 0.0L;
  for (long double& v : l) total += (v = v - lmax > -40.0L ? expl(v - lmax) : 0.0L);
  std::vector<double> p;
  for (long double v : l) p.push_back(static_cast<double>(v / total));
  return p;
}

class ChooseStick : public ::testing::TestWithParam<choicecase> {};

// Each label takes a share of the uniforms equal to its chance, and the
// largest takes the first share (the rule's order: that label, then the
// others ascending), which is checked at its edge.
TEST_P(ChooseStick, EachLabelTakesItsChanceOfTheUniforms) {
  const choicecase& c = GetParam();
  const quenfold::sticktable st = sticksfrom(c.mean, c.variance, c.logw);
  const std::size_t len = c.mean.size();
  const std::vector<double> p = choicelaw(c);
  const std::size_t grid = 400000;
  std::vector<double> share(len, 0.0);
  for (std::size_t g = 0; g < grid; ++g) {
    const double v = (static_cast<double>(g) + 0.5) / static_cast<double>(grid);
    const int j = choosestick(c.x, len, v, st);
    ASSERT_GE(j, 0);
    ASSERT_LT(static_cast<std::size_t>(j), len);
    share[static_cast<std::size_t>(j)] += 1.0 / static_cast<double>(grid);
  }
  for (std::size_t j = 0; j < len; ++j)
    EXPECT_NEAR(share[j], p[j], 2.0 / static_cast<double>(grid)) << "label " << j;
  const std::size_t a =
      static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
  EXPECT_EQ(choosestick(c.x, len, p[a] * (1.0 - 1e-9), st), static_cast<int>(a));
  if (p[a] < 1.0 - 1e-6) {
    EXPECT_NE(choosestick(c.x, len, p[a] * (1.0 + 1e-9), st), static_cast<int>(a));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Slices, ChooseStick,
    ::testing::Values(
        choicecase{"TwoEven", 0.0, {-1.0, 1.0}, {1.0, 1.0}, {std::log(0.5), std::log(0.25)}},
        choicecase{"LargestInTheMiddle", 0.9, {-1.0, 1.0, 3.0}, {0.5, 0.8, 1.5},
                   {-0.7, -1.2, -2.5}},
        choicecase{"LargestLast", 2.0, {-1.0, 0.0, 2.1}, {1.0, 2.0, 0.3}, {-0.1, -2.0, -3.5}},
        choicecase{"OneFarAway", 0.0, {0.0, 0.4, 40.0}, {1.0, 1.0, 0.01}, {-0.5, -1.0, -2.0}},
        choicecase{"TenLabels", -0.3,
                   {-2.0, -1.0, -0.5, 0.0, 0.2, 0.5, 1.0, 1.5, 2.0, 3.0},
                   {0.3, 0.5, 0.2, 1.0, 0.1, 0.4, 0.6, 2.0, 0.3, 0.5},
                   {-0.5, -1.0, -1.8, -2.1, -2.9, -3.5, -4.0, -4.2, -5.0, -6.0}},
        choicecase{"AlmostOneLabel", 0.0, {0.0, 3.0, -3.0}, {0.2, 0.2, 0.2},
                   {-0.1, -3.0, -3.0}}),
    qtest::byname());

// ---- the label swap ------------------------------------------------------------

// log p(z | alpha) of an ordered partition with the weights integrated out,
// up to terms a swap of two occupied labels leaves alone: -sum over labels r
// up to the last occupied one of log(alpha + m_r), m_r = sum_{l >= r} n_l.
double logorderprior(const std::vector<double>& count, double alpha) {
  double m = 0.0, s = 0.0;
  for (std::size_t r = count.size(); r-- > 0;) {
    m += count[r];
    s -= std::log(alpha + m);
  }
  return s;
}

struct swapcase {
  std::vector<double> count;
  double alpha;
  int a, b;
};

TEST(SwapRatio, IsTheRatioOfTheOrderedPartitionPriors) {
  const std::vector<swapcase> cases = {
      {{5, 3}, 1.0, 0, 1},        {{3, 5}, 1.0, 0, 1},       {{4, 0, 1, 6}, 0.3, 0, 3},
      {{4, 0, 1, 6}, 2.5, 2, 3},  {{1, 1, 1}, 1.0, 0, 2},    {{100, 2, 0, 0, 7}, 0.05, 1, 4},
      {{2, 9, 3, 1, 8}, 4.0, 0, 4}};
  for (const swapcase& c : cases) {
    std::vector<double> swapped = c.count;
    std::swap(swapped[static_cast<std::size_t>(c.a)], swapped[static_cast<std::size_t>(c.b)]);
    const double want =
        std::exp(logorderprior(swapped, c.alpha) - logorderprior(c.count, c.alpha));
    EXPECT_NEAR(quenfold::swapratio(c.count, c.alpha, c.a, c.b), want, 1e-12 * want)
        << "labels " << c.a << ", " << c.b << " of " << c.count.size();
  }
}

// ---- the worker pool -------------------------------------------------------------

TEST(WorkerPool, EveryBlockRunsOnceForAnyThreadsAndBlocks) {
  for (int threads = 1; threads <= 5; ++threads) {
    quenfold::workerpool pool;
    quenfold::poolguard guard(pool);
    quenfold::startpool(pool, threads);
    for (std::size_t nblocks = 0; nblocks <= 9; ++nblocks) {
      std::vector<std::atomic<int>> seen(nblocks);
      for (auto& s : seen) s = 0;
      const std::function<void(std::size_t, std::size_t)> job = [&](std::size_t first,
                                                                     std::size_t last) {
        for (std::size_t b = first; b < last; ++b) ++seen[b];
      };
      quenfold::runpass(pool, nblocks, job);
      for (std::size_t b = 0; b < nblocks; ++b)
        EXPECT_EQ(seen[b].load(), 1) << threads << " threads, block " << b << " of " << nblocks;
    }
  }
}

TEST(WorkerPool, AWorkersExceptionReachesTheCallerAndThePoolGoesOn) {
  quenfold::workerpool pool;
  quenfold::poolguard guard(pool);
  quenfold::startpool(pool, 3);
  const std::function<void(std::size_t, std::size_t)> failing = [](std::size_t first,
                                                                   std::size_t last) {
    for (std::size_t b = first; b < last; ++b)
      if (b == 7) throw std::runtime_error("block 7");
  };
  EXPECT_THROW(quenfold::runpass(pool, 8, failing), std::runtime_error);
  std::atomic<int> total{0};
  const std::function<void(std::size_t, std::size_t)> count = [&](std::size_t first,
                                                                  std::size_t last) {
    total += static_cast<int>(last - first);
  };
  quenfold::runpass(pool, 8, count);
  EXPECT_EQ(total.load(), 8);
}

// ---- whole runs ------------------------------------------------------------------

// A deterministic three-group sample of n points, standardised roughly.
std::vector<double> threegroups(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = std::sin(0.7 * static_cast<double>(i)) * 0.3;
    x[i] = (i % 5 < 2 ? -1.2 : (i % 5 < 4 ? 0.3 : 1.6)) + t;
  }
  return x;
}

// The allocation pass against its definition in slicesampler.h: the
// uniforms of each block's two streams, the slice of every observation and
// its label by choosestick, and the new labels' summaries; on 1 and 3
// threads, with slices of every length up to past a dozen labels.  Pass 6
// has fixed levels: the slice of label z is 0 .. slicelength(z, U) - 1.
// Pass 7 has weight levels: the slice holds the labels whose weight exceeds
// U w_z, taken in descending order of weight, and each weighs
// N(x; mean, variance) alone.
TEST(SliceAllocation, FollowsTheBlocksStreamsAndChoosestick) {
  const std::size_t n = 2 * quenfold::sliceblock + 300;
  const std::vector<double> x = threegroups(n);
  std::vector<double> mean, variance, logw;
  for (std::size_t j = 0; j < 64; ++j) {
    mean.push_back(-1.5 + 0.37 * static_cast<double>(j % 9));
    variance.push_back(0.05 + 0.1 * static_cast<double>(j % 4));
    // weights not in label order, with ties, for the weight levels
    logw.push_back(-0.6 * static_cast<double>((j * 5) % 64 + 1) - (j == 9 ? 0.6 : 0.0));
  }
  const quenfold::sticktable st = sticksfrom(mean, variance, logw);
  // the weight order by its definition: slot k holds order[k]
  std::vector<int> order(64);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return logw[static_cast<std::size_t>(a)] > logw[static_cast<std::size_t>(b)];
  });
  std::vector<double> smean, svariance, slogw;
  for (int j : order) {
    smean.push_back(mean[static_cast<std::size_t>(j)]);
    svariance.push_back(variance[static_cast<std::size_t>(j)]);
    slogw.push_back(0.0);
  }
  quenfold::sticktable bynormal = sticksfrom(smean, svariance, slogw);
  for (std::size_t k = 0; k < 64; ++k)
    bynormal.logc[k] = -0.5 * std::log(2.0 * M_PI * svariance[k]);
  quenfold::weightslots slots;
  quenfold::orderslots(st, slots);
  EXPECT_EQ(slots.label, order);
  std::vector<int> start(n);
  for (std::size_t i = 0; i < n; ++i) start[i] = static_cast<int>((i * 7) % 6);
  const std::vector<int> remap = {3, 0, 5, 1, 2, 4};  // old label -> its label now
  const std::uint32_t k0 = 99u, k1 = 12u;
  for (std::uint64_t t : {6u, 7u}) {
    const bool byweight = quenfold::weightlevels(t);
    std::vector<int> want(n);
    std::vector<double> count(64, 0.0), dsum(64, 0.0), dsq(64, 0.0), umin(64, 1.0);
    std::vector<std::size_t> lengths(65, 0);
    for (std::size_t b = 0; b * quenfold::sliceblock < n; ++b) {
      quenfold::blockstream cur =
          quenfold::makeblockstream(k0, k1, t, static_cast<std::uint32_t>(b));
      quenfold::blockstream nxt =
          quenfold::makeblockstream(k0, k1, t + 1, static_cast<std::uint32_t>(b));
      for (std::size_t i = b * quenfold::sliceblock;
           i < std::min(n, (b + 1) * quenfold::sliceblock); ++i) {
        quenfold::blocknext(cur);
        const double U = quenfold::blockuniform(cur);
        const double V = quenfold::blockuniform(nxt);
        const double next = quenfold::blockuniform(nxt);
        const std::size_t z = static_cast<std::size_t>(remap[static_cast<std::size_t>(start[i])]);
        std::size_t len = 0;
        if (byweight) {
          const double u = U * std::exp(logw[z]);
          for (std::size_t j = 0; j < 64; ++j) len += std::exp(logw[j]) > u ? 1u : 0u;
          ++lengths[len];
          want[i] = order[static_cast<std::size_t>(choosestick(x[i], len, V, bynormal))];
        } else {
          len = quenfold::slicelength(static_cast<int>(z), U);
          ++lengths[len];
          want[i] = choosestick(x[i], len, V, st);
        }
        const std::size_t j = static_cast<std::size_t>(want[i]);
        count[j] += 1.0;
        dsum[j] += x[i] - mean[j];
        dsq[j] += (x[i] - mean[j]) * (x[i] - mean[j]);
        umin[j] = std::min(umin[j], next);
      }
    }
    for (std::size_t len = 1; len <= 12; ++len)
      EXPECT_GT(lengths[len], 0u) << len << " labels, pass " << t;
    for (int threads : {1, 3}) {
      quenfold::workerpool pool;
      quenfold::poolguard guard(pool);
      quenfold::startpool(pool, threads);
      quenfold::slicechain ch;
      quenfold::startchain(ch, start, 1.0, k0, k1);
      ch.iteration = t;
      quenfold::blockpartials part;
      quenfold::allocate(x.data(), n, ch, remap, st, slots, pool, part);
      EXPECT_EQ(ch.labels, want) << threads << " threads, pass " << t;
      EXPECT_EQ(ch.iteration, t + 1);
      const quenfold::labelstats& got = ch.stats;
      ASSERT_LE(got.count.size(), 64u);
      for (std::size_t j = 0; j < 64; ++j) {
        const bool in = j < got.count.size();
        EXPECT_EQ(in ? got.count[j] : 0.0, count[j]) << "label " << j;
        if (!in || count[j] == 0.0) continue;
        EXPECT_EQ(got.shift[j], mean[j]);
        EXPECT_NEAR(got.dsum[j], dsum[j], 1e-9 * count[j]) << "label " << j;
        EXPECT_NEAR(got.dsq[j], dsq[j], 1e-9 * count[j]) << "label " << j;
        EXPECT_EQ(got.umin[j], umin[j]) << "label " << j;
      }
    }
  }
}

// moves: 0 none; 1 split-merge and b0 redrawn; 2 those under the mixture of
// finite mixtures; 3 those under the Pitman-Yor process, its alpha and
// discount redrawn; 4 the first with the parameter moves too.
quenfold::slicedraws run(const std::vector<double>& x, int threads, bool upalpha,
                         int niter, int moves = 0) {
  quenfold::slicesettings set{};
  if (moves > 0) {
    set.splitmerge = 3;
    if (moves == 4) set.parammoves = 6;
    set.upb0 = true;
    set.b0shape = 0.2;
    set.b0rate = 0.3;
  }
  if (moves == 2) {
    set.partition.kind = quenfold::partitionkind::mfm;
    set.partition.gamma = 1.0;
  }
  if (moves == 3) {
    set.partition.kind = quenfold::partitionkind::py;
    set.partition.discount = 0.4;
    set.pitmanyor = quenfold::pyhyperprior{true, 2.0, 4.0, true, 2.0, 3.0};
  }
  set.prior = quenfold::nigprior{0.0, 0.1, 2.0, 0.2};
  set.minvar = 0.0;
  set.aalpha = 2.0;
  set.balpha = 4.0;
  set.upalpha = upalpha;
  set.threads = threads;
  quenfold::slicechain ch;
  quenfold::startchain(ch, std::vector<int>(x.size(), 0), 1.0, 12345u, 678u);
  ch.discount = set.partition.kind == quenfold::partitionkind::py ? set.partition.discount : 0.0;
  quenfold::slicedraws out;
  quenfold::runslice(x.data(), x.size(), set, ch, niter, niter, quenfold::keptdraws(), out,
                     nullptr, nullptr);
  return out;
}

TEST(SliceRun, MovesAndEveryPriorGiveDrawsThatDoNotDependOnTheThreads) {
  // clusters of several chunks of members, from one cluster
  const std::vector<double> x = threegroups(12 * quenfold::sliceblock + 3);
  for (int moves : {1, 2, 3, 4}) {
    const quenfold::slicedraws one = run(x, 1, moves != 2, 25, moves);
    ASSERT_EQ(one.b0.size(), 25u);
    ASSERT_EQ(one.discount.size(), moves == 3 ? 25u : 0u);
    // the moves find the groups from one cluster
    EXPECT_GE(one.ncl.back(), 3) << "moves " << moves;
    for (int threads : {2, 3, 8}) {
      const quenfold::slicedraws many = run(x, threads, moves != 2, 25, moves);
      const std::string what = std::to_string(threads) + " threads, moves " +
                               std::to_string(moves);
      EXPECT_EQ(many.ncl, one.ncl) << what;
      EXPECT_EQ(many.w, one.w) << what;
      EXPECT_EQ(many.mean, one.mean) << what;
      EXPECT_EQ(many.variance, one.variance) << what;
      EXPECT_EQ(many.b0, one.b0) << what;
      EXPECT_EQ(many.alpha, one.alpha) << what;
      EXPECT_EQ(many.discount, one.discount) << what;
    }
  }
}

// The labelled stick-breaking prior of the split-merge moves: its changes
// under a swap are those the label swaps take, and it has the known answers
// of all observations on the first stick, E v^n = n! Gamma(1 + alpha) /
// Gamma(1 + alpha + n), and on the second, alpha / (alpha + n) times that.
TEST(StickPrior, IsTheOrderedPartitionPrior) {
  const std::vector<swapcase> cases = {
      {{5, 3}, 1.0, 0, 1}, {{4, 0, 1, 6}, 0.3, 0, 3}, {{100, 2, 0, 0, 7}, 0.05, 1, 4},
      {{2, 9, 3, 1, 8}, 4.0, 0, 4}};
  for (const swapcase& s : cases) {
    std::vector<double> swapped = s.count;
    std::swap(swapped[static_cast<std::size_t>(s.a)], swapped[static_cast<std::size_t>(s.b)]);
    EXPECT_NEAR(quenfold::logstickprior(swapped, s.alpha) -
                    quenfold::logstickprior(s.count, s.alpha),
                logorderprior(swapped, s.alpha) - logorderprior(s.count, s.alpha), 1e-9);
  }
  for (double alpha : {0.05, 1.0, 4.0}) {
    const double n = 37.0;
    const double first = std::lgamma(n + 1.0) + std::lgamma(1.0 + alpha) -
                         std::lgamma(1.0 + alpha + n);
    EXPECT_NEAR(quenfold::logstickprior({n}, alpha), first, 1e-9);
    EXPECT_NEAR(quenfold::logstickprior({0.0, n}, alpha),
                first + std::log(alpha / (alpha + n)), 1e-9);
  }
}

// The labelled stick-breaking prior of the Pitman-Yor process three ways:
// from its beta functions (logstickprior), in the closed form the updates of
// alpha and d take (slicepylogdensity without hyperpriors), and by its
// change under a label swap (swapratio); at d = 0 the Dirichlet process's;
// and the known answers of all observations on the first stick, E v^n =
// B(1 - d + n, alpha + d) / B(1 - d, alpha + d), and on the second,
// E (1 - v_1)^n E v_2^n.
TEST(PitmanYorStickPrior, BetaFunctionsClosedFormAndSwapRatioAgree) {
  struct pycase {
    std::vector<double> count;
    double alpha, d;
    int a, b;
  };
  const std::vector<pycase> cases = {
      {{5, 3}, 1.0, 0.3, 0, 1},          {{4, 0, 1, 6}, -0.2, 0.5, 0, 3},
      {{100, 2, 0, 0, 7}, 0.05, 0.1, 1, 4}, {{2, 9, 3, 1, 8}, 4.0, 0.8, 0, 4},
      {{1, 1, 1}, -0.6, 0.7, 0, 2},      {{0, 0, 3, 0, 1}, 0.5, 0.95, 2, 4}};
  quenfold::pyhyperprior none;
  none.upalpha = false;
  none.updiscount = false;
  for (const pycase& c : cases) {
    const std::string what = "alpha " + std::to_string(c.alpha) + ", d " + std::to_string(c.d);
    EXPECT_NEAR(quenfold::logstickprior(c.count, c.alpha, c.d),
                quenfold::slicepylogdensity(c.count, c.alpha, c.d, none), 1e-9)
        << what;
    std::vector<double> swapped = c.count;
    std::swap(swapped[static_cast<std::size_t>(c.a)], swapped[static_cast<std::size_t>(c.b)]);
    const double want = std::exp(quenfold::logstickprior(swapped, c.alpha, c.d) -
                                 quenfold::logstickprior(c.count, c.alpha, c.d));
    EXPECT_NEAR(quenfold::swapratio(c.count, c.alpha, c.d, c.a, c.b), want, 1e-10 * want) << what;
    if (c.alpha > 0.0) {
      EXPECT_NEAR(quenfold::logstickprior(c.count, c.alpha, 0.0),
                  quenfold::logstickprior(c.count, c.alpha), 1e-9)
          << what;
      EXPECT_EQ(quenfold::swapratio(c.count, c.alpha, 0.0, c.a, c.b),
                quenfold::swapratio(c.count, c.alpha, c.a, c.b))
          << what;
    }
  }
  const double n = 37.0;
  for (double alpha : {-0.25, 1.0, 4.0}) {
    const double d = 0.3;
    auto lbeta = [](double p, double q) {
      return std::lgamma(p) + std::lgamma(q) - std::lgamma(p + q);
    };
    const double first = lbeta(1.0 - d + n, alpha + d) - lbeta(1.0 - d, alpha + d);
    const double second = lbeta(1.0 - d, alpha + d + n) - lbeta(1.0 - d, alpha + d) +
                          lbeta(1.0 - d + n, alpha + 2.0 * d) - lbeta(1.0 - d, alpha + 2.0 * d);
    EXPECT_NEAR(quenfold::logstickprior({n}, alpha, d), first, 1e-9) << alpha;
    EXPECT_NEAR(quenfold::logstickprior({0.0, n}, alpha, d), second, 1e-9) << alpha;
  }
  // outside the parameters' space, and d = 0 when d is redrawn
  quenfold::pyhyperprior both;
  both.updiscount = true;
  for (const std::pair<double, double>& ad :
       std::vector<std::pair<double, double>>{{-0.5, 0.5}, {1.0, 1.0}, {1.0, -0.1}, {1.0, 0.0}})
    EXPECT_EQ(quenfold::slicepylogdensity({2.0, 1.0}, ad.first, ad.second, both), -HUGE_VAL)
        << ad.first << ", " << ad.second;
}

// Empty labels leave, the others keep their order, their summaries and the
// parameters that follow them.
TEST(CompactLabels, DropsEmptyLabelsKeepingOrderSummariesAndParameters) {
  quenfold::slicechain ch;
  ch.labels = {3, 0, 3, 5, 0};
  quenfold::labelstats& st = ch.stats;
  st.count = {2, 0, 0, 2, 0, 1};
  st.shift = {0.5, 0, 0, 1.5, 0, 2.5};
  st.dsum = {1, 0, 0, 2, 0, 3};
  st.dsq = {4, 0, 0, 5, 0, 6};
  st.umin = {0.1, 1, 1, 0.2, 1, 0.3};
  quenfold::sticktable s;
  s.mean = {10, 11, 12, 13, 14, 15};
  s.variance = {1, 2, 3, 4, 5, 6};
  quenfold::compactlabels(ch, &s);
  EXPECT_EQ(ch.labels, (std::vector<int>{1, 0, 1, 2, 0}));
  EXPECT_EQ(st.count, (std::vector<double>{2, 2, 1}));
  EXPECT_EQ(st.shift, (std::vector<double>{0.5, 1.5, 2.5}));
  EXPECT_EQ(st.dsq, (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(st.umin, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(s.mean[1], 13.0);
  EXPECT_EQ(s.variance[2], 6.0);
}

// One iteration's sticks with fixed levels, against the same draws from a
// copy of the main stream: v_j ~ beta(1 + n_j, alpha + m_{j+1}) in label
// order (an empty label between occupied ones included), alpha ~
// gamma(aalpha + J, rate balpha - sum log(1 - v_j)), then per label a
// gamma and a normal from its normal-inverse-gamma posterior (the prior for
// the empty one); the allocation constant holds the slice level's factor
// 2^(j + 1).
TEST(SliceSticks, FollowTheirConditionalsAndCarryTheLevelFactor) {
  quenfold::slicesettings set{};
  set.prior = quenfold::nigprior{0.2, 0.5, 2.0, 0.3};
  set.aalpha = 2.0;
  set.balpha = 4.0;
  set.upalpha = true;
  quenfold::slicechain ch;
  quenfold::startchain(ch, {0, 0, 0, 2, 2}, 1.3, 99u, 7u);
  quenfold::labelstats& st = ch.stats;
  st.count = {3, 0, 2};
  st.shift = {0.5, 0.0, -1.0};
  st.dsum = {0.3, 0.0, -0.2};
  st.dsq = {0.5, 0.0, 0.1};
  st.umin = {1.0, 1.0, 1.0};
  ch.iteration = 0;  // fixed levels
  quenfold::mainstream copy = ch.stream;
  quenfold::sticktable sticks;
  quenfold::weightslots slots;
  quenfold::drawsticks(ch, set, sticks, slots);
  ASSERT_EQ(sticks.logw.size(), 3u);
  const double suffix[3] = {2.0, 2.0, 0.0};
  double logrem = 0.0;
  for (std::size_t j = 0; j < 3; ++j) {
    const quenfold::logbeta v = quenfold::streamlogbeta(copy, 1.0 + st.count[j], 1.3 + suffix[j]);
    EXPECT_EQ(sticks.logw[j], logrem + v.logv) << "stick " << j;
    logrem += v.log1mv;
  }
  const double alpha = quenfold::streamgamma(copy, 2.0 + 3.0, 1.0 / (4.0 - logrem));
  EXPECT_EQ(ch.alpha, alpha);
  for (std::size_t j = 0; j < 3; ++j) {
    quenfold::nigposterior post{0.5, 0.2, 2.0, 0.3};
    if (st.count[j] > 0.0) {
      const double nk = st.count[j];
      const double sum = nk * st.shift[j] + st.dsum[j];
      const double ss = std::max(0.0, st.dsq[j] - st.dsum[j] * st.dsum[j] / nk);
      post = quenfold::nigupdate(set.prior, static_cast<int>(nk), sum, ss);
    }
    const double var = 1.0 / quenfold::streamgamma(copy, post.an, 1.0 / post.bn);
    const double mean = post.mn + std::sqrt(var / post.kappan) * quenfold::streamnormal(copy);
    EXPECT_EQ(sticks.variance[j], var) << "label " << j;
    EXPECT_EQ(sticks.mean[j], mean) << "label " << j;
    EXPECT_NEAR(sticks.logc[j],
                sticks.logw[j] + std::log(2.0) * static_cast<double>(j + 1) -
                    0.5 * std::log(6.283185307179586 * var),
                1e-12);
  }
  EXPECT_EQ(ch.stream.count, copy.count);  // nothing else was drawn
}

// Under the Pitman-Yor process the sticks are v_j ~ beta(1 - d + n_j, alpha +
// (j + 1) d + m_{j+1}), alpha is not drawn with them, and an iteration whose
// count gives weight levels elsewhere takes the fixed levels; the new sticks
// the fixed slices reach are beta(1 - d, alpha + (j + 1) d).
TEST(SliceSticks, FollowThePitmanYorConditionalsWithFixedLevels) {
  quenfold::slicesettings set{};
  set.prior = quenfold::nigprior{0.2, 0.5, 2.0, 0.3};
  set.aalpha = 2.0;
  set.balpha = 4.0;
  set.upalpha = true;
  set.partition.kind = quenfold::partitionkind::py;
  set.partition.discount = 0.35;
  quenfold::slicechain ch;
  quenfold::startchain(ch, {0, 0, 0, 2, 2}, -0.1, 99u, 7u);
  ch.discount = 0.35;
  quenfold::labelstats& st = ch.stats;
  st.count = {3, 0, 2};
  st.shift = {0.5, 0.0, -1.0};
  st.dsum = {0.3, 0.0, -0.2};
  st.dsq = {0.5, 0.0, 0.1};
  st.umin = {1.0, 1.0, 0.2};  // label 2 reaches labels 0 .. 4: two new sticks
  ch.iteration = 1;
  quenfold::mainstream copy = ch.stream;
  quenfold::sticktable sticks;
  quenfold::weightslots slots;
  quenfold::drawsticks(ch, set, sticks, slots);
  EXPECT_TRUE(slots.fixedonly);
  EXPECT_EQ(ch.alpha, -0.1);
  ASSERT_EQ(sticks.logw.size(), 5u);
  const double suffix[3] = {2.0, 2.0, 0.0};
  double logrem = 0.0;
  for (std::size_t j = 0; j < 3; ++j) {
    const quenfold::logbeta v = quenfold::streamlogbeta(
        copy, (1.0 - 0.35) + st.count[j], -0.1 + 0.35 * static_cast<double>(j + 1) + suffix[j]);
    EXPECT_EQ(sticks.logw[j], logrem + v.logv) << "stick " << j;
    logrem += v.log1mv;
  }
  // the parameters: a gamma and a normal per label, from its posterior or
  // the prior
  auto params = [&](std::size_t j) {
    quenfold::nigposterior post{0.5, 0.2, 2.0, 0.3};
    if (j < 3 && st.count[j] > 0.0) {
      const double nk = st.count[j];
      const double ss = std::max(0.0, st.dsq[j] - st.dsum[j] * st.dsum[j] / nk);
      post = quenfold::nigupdate(set.prior, static_cast<int>(nk), nk * st.shift[j] + st.dsum[j], ss);
    }
    const double var = 1.0 / quenfold::streamgamma(copy, post.an, 1.0 / post.bn);
    const double mean = post.mn + std::sqrt(var / post.kappan) * quenfold::streamnormal(copy);
    EXPECT_EQ(sticks.variance[j], var) << "label " << j;
    EXPECT_EQ(sticks.mean[j], mean) << "label " << j;
  };
  for (std::size_t j = 0; j < 3; ++j) params(j);
  for (std::size_t j = 3; j < 5; ++j) {
    const quenfold::logbeta v =
        quenfold::streamlogbeta(copy, 1.0 - 0.35, -0.1 + 0.35 * static_cast<double>(j + 1));
    EXPECT_EQ(sticks.logw[j], logrem + v.logv) << "stick " << j;
    logrem += v.log1mv;
    params(j);
  }
  EXPECT_EQ(ch.stream.count, copy.count);  // nothing else was drawn
}

TEST(SliceRun, DrawsDoNotDependOnTheThreads) {
  // 5 blocks and a short one, alpha fixed and redrawn; and 300 blocks, many
  // chunks per thread.
  const std::vector<double> small = threegroups(4 * quenfold::sliceblock + 100);
  const std::vector<double> large = threegroups(300 * quenfold::sliceblock - 7);
  for (int c = 0; c < 3; ++c) {
    const std::vector<double>& x = c < 2 ? small : large;
    const bool upalpha = c == 1;
    const int niter = c < 2 ? 30 : 4;
    const quenfold::slicedraws one = run(x, 1, upalpha, niter);
    ASSERT_EQ(one.ncl.size(), static_cast<std::size_t>(niter));
    for (int threads : {2, 3, 8}) {
      const quenfold::slicedraws many = run(x, threads, upalpha, niter);
      const std::string what = std::to_string(threads) + " threads, " +
                               std::to_string(x.size()) + " points, alpha " +
                               (upalpha ? "redrawn" : "fixed");
      EXPECT_EQ(many.ncl, one.ncl) << what;
      EXPECT_EQ(many.alpha, one.alpha) << what;
      EXPECT_EQ(many.w, one.w) << what;
      EXPECT_EQ(many.mean, one.mean) << what;
      EXPECT_EQ(many.variance, one.variance) << what;
    }
  }
}

}  // namespace
