// The parallel slice sampler: the slice of an observation against its
// definition, the label-swap ratio against the stick-breaking prior of the
// ordered partition, the worker pool's cover of the blocks and its return of
// a worker's exception, and whole runs whose draws must not depend on the
// number of threads (under the sanitizer build these also check the
// parallel passes for out-of-bounds access).
#include "fpcontract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "slicesampler.h"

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

quenfold::slicedraws run(const std::vector<double>& x, int threads, bool upalpha,
                         int niter) {
  quenfold::slicesettings set{};
  set.prior = quenfold::nigprior{0.0, 0.1, 2.0, 0.2};
  set.minvar = 0.0;
  set.aalpha = 2.0;
  set.balpha = 4.0;
  set.upalpha = upalpha;
  set.threads = threads;
  quenfold::slicechain ch;
  quenfold::startchain(ch, std::vector<int>(x.size(), 0), 1.0, 12345u, 678u);
  quenfold::slicedraws out;
  quenfold::runslice(x.data(), x.size(), set, ch, niter, niter, out, nullptr, nullptr);
  return out;
}

TEST(SliceRun, DrawsDoNotDependOnTheThreads) {
  // 5 blocks and a short one; alpha fixed and redrawn.
  const std::vector<double> x = threegroups(4 * quenfold::sliceblock + 100);
  for (bool upalpha : {false, true}) {
    const quenfold::slicedraws one = run(x, 1, upalpha, 30);
    ASSERT_EQ(one.ncl.size(), 30u);
    for (int threads : {2, 3, 8}) {
      const quenfold::slicedraws many = run(x, threads, upalpha, 30);
      const std::string what =
          std::to_string(threads) + " threads, alpha " + (upalpha ? "redrawn" : "fixed");
      EXPECT_EQ(many.ncl, one.ncl) << what;
      EXPECT_EQ(many.alpha, one.alpha) << what;
      EXPECT_EQ(many.w, one.w) << what;
      EXPECT_EQ(many.mean, one.mean) << what;
      EXPECT_EQ(many.variance, one.variance) << what;
    }
  }
}

}  // namespace
