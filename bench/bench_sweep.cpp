// One iteration of each sampler on the same data: gibbsdpm's steps and the
// conjugate sampler's steps, side by side, for a few n.  The data are a
// standardised mixture of three normal groups (at -3, 0 and 3, sd 0.5); both
// chains start from one cluster, run 200 iterations untimed and are then timed
// iteration by iteration.  The counter "clusters" is the mean number of
// clusters over the timed iterations: a sweep costs about n times that.
#include "fpcontract.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "exactmodel.h"
#include "fakevariates.h"
#include "samplerstate.h"

namespace {

std::vector<double> mixture(int n) {
  fake::fallbackfn draw = fake::pseudorandom(12345);
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double g = std::floor(3.0 * draw(fake::op::runif, 0.0, 1.0));
    x[static_cast<std::size_t>(i)] = draw(fake::op::rnorm, 3.0 * g - 3.0, 0.5);
  }
  double s = 0.0, ss = 0.0;
  for (double v : x) s += v;
  const double m = s / n;
  for (double v : x) ss += (v - m) * (v - m);
  const double sd = std::sqrt(ss / (n - 1));
  for (double& v : x) v = (v - m) / sd;
  return x;
}

quenfold::SamplerState startstate(const std::vector<double>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<int> lab(x.size(), 0);
  const int csize = n;
  quenfold::SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), &csize, 1, n, 1.0, 1.0);
  return st;
}

const int warmup = 200;

// gibbsdpm with a0 = b0 = 1, minvar = 0.01, alpha ~ gamma(1, 1).
void BM_gibbsdpm(benchmark::State& state) {
  const std::vector<double> x = mixture(static_cast<int>(state.range(0)));
  fake::reset();
  fake::setfallback(fake::pseudorandom(1));
  quenfold::SamplerState st = startstate(x);
  auto iterate = [&] {
    quenfold::sampleclusterparams(st, 1.0, 0.01, st.precshape);
    quenfold::allocationsweep(st);
    quenfold::samplealpha(st, 1.0, 1.0);
  };
  for (int it = 0; it < warmup; ++it) iterate();
  double clusters = 0.0;
  for (auto _ : state) {
    iterate();
    clusters += static_cast<double>(st.ClusterTable.size());
  }
  state.counters["clusters"] = clusters / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fake::reset();
}

// The conjugate sampler with m0 = 0, kappa0 = 0.1, a0 = 2, b0 = 0.2, no floor,
// alpha ~ gamma(1, 1).
void BM_gibbsdpmexact(benchmark::State& state) {
  const std::vector<double> x = mixture(static_cast<int>(state.range(0)));
  fake::reset();
  fake::setfallback(fake::pseudorandom(1));
  quenfold::SamplerState st = startstate(x);
  const quenfold::nigprior pr{0.0, 0.1, 2.0, 0.2};
  quenfold::exactworkspace ws;
  quenfold::beginexactworkspace(st, pr, ws);
  auto iterate = [&] {
    quenfold::sampleexactclusterparams(st, pr, 0.0);
    quenfold::exactsweep(st, pr, 0.0, ws);
    quenfold::sampleexactalpha(st, 1.0, 1.0);
  };
  for (int it = 0; it < warmup; ++it) iterate();
  double clusters = 0.0;
  for (auto _ : state) {
    iterate();
    clusters += static_cast<double>(st.ClusterTable.size());
  }
  state.counters["clusters"] = clusters / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fake::reset();
}

}  // namespace

BENCHMARK(BM_gibbsdpm)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gibbsdpmexact)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
