// The allocation sweeps of both samplers beside their floors, in ns per
// observation x (K + 1), K being the number of clusters when the sweep starts.
//
//   exactsweep      the conjugate sampler's allocation sweep
//   exactfloor      the least an exact allocation sweep can cost: per
//                   observation one exp per cluster with cached per-cluster
//                   constants, the new-cluster weight, one uniform and the
//                   cumulative pick, but no move and no bookkeeping
//   gibbsdpmsweep   gibbsdpm's allocation sweep
//   gibbsdpmfloor   the same loop shape with gibbsdpm's per-cluster
//                   arithmetic (power, exp, two divisions; the square roots
//                   and the new-cluster variance cached per snapshot)
//
// Data: a standardised mixture of three normal groups (at -3, 0 and 3, sd
// 0.5).  Each chain starts from one cluster and runs a warm-up untimed; then
// every benchmark iteration runs one whole iteration of the chain and only the
// sweep (or the floor loop, on the chain's current clusters) is timed.  The
// last lines give the ratio of each sweep to its floor.  Draws come from the
// plain generator of benchvariates.cpp.
#include "fpcontract.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "exactmodel.h"
#include "samplerstate.h"
#include "variates.h"

namespace {

std::vector<double> mixture(int n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double g = std::floor(3.0 * quenfold::unifrand());
    x[static_cast<std::size_t>(i)] = quenfold::rnorm(3.0 * g - 3.0, 0.5);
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

// ---- what the floors read from the state -----------------------------------

struct clusters {
  std::vector<double> means, variances, sizes;
};

clusters clustersof(const quenfold::SamplerState& st) {
  clusters c;
  for (int l : st.ClusterLabels) {
    const std::size_t ul = static_cast<std::size_t>(l);
    c.means.push_back(st.MeanTable[ul]);
    c.variances.push_back(st.VarianceTable[ul]);
    c.sizes.push_back(static_cast<double>(st.SizeTable[ul]));
  }
  return c;
}

// ---- the floors ---------------------------------------------------------------

int pick(const std::vector<double>& w, std::size_t k, double total, double u) {
  double cum = 0.0;
  for (std::size_t p = 0; p <= k; ++p) {
    cum += w[p] / total;
    if (cum > u) return static_cast<int>(p);
  }
  return static_cast<int>(k) + 1;
}

long exactfloor(const quenfold::SamplerState& st, const std::vector<double>& predictive,
                const clusters& c, std::vector<double>& w) {
  const std::size_t k = c.means.size();
  std::vector<double> norm(k), halfprec(k);
  for (std::size_t p = 0; p < k; ++p) {
    norm[p] = 1.0 / std::sqrt(6.283185307179586 * c.variances[p]);
    halfprec[p] = 0.5 / c.variances[p];
  }
  w.resize(k + 1);
  long sink = 0;
  for (std::size_t i = 0; i < st.DataCopy.size(); ++i) {
    const double x = st.DataCopy[i];
    double total = 0.0;
    for (std::size_t p = 0; p < k; ++p) {
      const double d = x - c.means[p];
      w[p] = c.sizes[p] * (norm[p] * std::exp(-(d * d) * halfprec[p]));
      total += w[p];
    }
    w[k] = st.alpha * predictive[i];
    total += w[k];
    sink += pick(w, k, total, quenfold::unifrand());
  }
  return sink;
}

long gibbsdpmfloor(const quenfold::SamplerState& st, const clusters& c,
                   std::vector<double>& w) {
  const std::size_t k = c.means.size();
  std::vector<double> twov(k), sqrtv(k);
  double maxvar = c.variances[0];
  for (std::size_t p = 0; p < k; ++p) {
    twov[p] = c.variances[p] * 2.0;
    sqrtv[p] = std::sqrt(c.variances[p]);
    if (c.variances[p] > maxvar) maxvar = c.variances[p];
  }
  const double vnew = maxvar + 1.0;
  const double twovnew = 2.0 * vnew, sqrtvnew = std::sqrt(vnew);
  w.resize(k + 1);
  long sink = 0;
  for (std::size_t i = 0; i < st.DataCopy.size(); ++i) {
    const double x = st.DataCopy[i];
    double total = 0.0;
    for (std::size_t p = 0; p < k; ++p) {
      const double r = std::pow(x - c.means[p], 2.0);
      w[p] = c.sizes[p] * (std::exp(-r / twov[p]) / sqrtv[p]);
      total += w[p];
    }
    w[k] = (std::exp(-st.SquaredData[i] / twovnew) * st.alpha) / sqrtvnew;
    total += w[k];
    sink += pick(w, k, total, quenfold::unifrand());
  }
  return sink;
}

// ---- the benchmarks -----------------------------------------------------------

using clock = std::chrono::steady_clock;

int warmupfor(long n) { return n >= 100000 ? 100 : 200; }

// Times what(st) once per benchmark iteration; sets the counters.
template <typename Setup, typename Iterate, typename Timed>
void timeloop(benchmark::State& bs, Setup setup, Iterate iterate, Timed timed) {
  const int n = static_cast<int>(bs.range(0));
  const std::vector<double> x = mixture(n);
  quenfold::SamplerState st = startstate(x);
  auto ctx = setup(st);
  for (int it = 0; it < warmupfor(n); ++it) iterate(st, ctx, true);
  double ns = 0.0, cells = 0.0, k = 0.0;
  for (auto _ : bs) {
    const double kk = static_cast<double>(quenfold::clustercount(st));
    const double secs = timed(st, ctx);
    bs.SetIterationTime(secs);
    ns += secs * 1e9;
    cells += static_cast<double>(n) * (kk + 1.0);
    k += kk;
  }
  bs.counters["ns_per_obs_k1"] = ns / cells;
  bs.counters["K"] = k / static_cast<double>(bs.iterations());
}

template <typename F>
double seconds(F f) {
  const auto t0 = clock::now();
  f();
  return std::chrono::duration<double>(clock::now() - t0).count();
}

const quenfold::nigprior exactprior{0.0, 0.1, 2.0, 0.2};

struct exactctx {
  quenfold::exactworkspace ws;
  std::vector<double> w;
};

exactctx exactsetup(const quenfold::SamplerState& st) {
  exactctx c;
  quenfold::beginexactworkspace(st, exactprior, c.ws);
  return c;
}

void exactiteration(quenfold::SamplerState& st, exactctx& c, bool sweep) {
  quenfold::sampleexactclusterparams(st, exactprior, 0.0);
  if (sweep) quenfold::exactsweep(st, exactprior, 0.0, c.ws);
  quenfold::sampleexactalpha(st, 1.0, 1.0);
}

void BM_exactsweep(benchmark::State& bs) {
  timeloop(bs, exactsetup, exactiteration, [](quenfold::SamplerState& st, exactctx& c) {
    quenfold::sampleexactclusterparams(st, exactprior, 0.0);
    const double t = seconds([&] { quenfold::exactsweep(st, exactprior, 0.0, c.ws); });
    quenfold::sampleexactalpha(st, 1.0, 1.0);
    return t;
  });
}

void BM_exactfloor(benchmark::State& bs) {
  timeloop(bs, exactsetup, exactiteration, [](quenfold::SamplerState& st, exactctx& c) {
    exactiteration(st, c, true);
    const clusters cl = clustersof(st);
    long sink = 0;
    const double t = seconds([&] { sink = exactfloor(st, c.ws.predictive, cl, c.w); });
    benchmark::DoNotOptimize(sink);
    return t;
  });
}

struct gibbsctx {
  std::vector<double> w;
};

gibbsctx gibbssetup(const quenfold::SamplerState&) { return gibbsctx{}; }

void gibbsiteration(quenfold::SamplerState& st, gibbsctx&, bool sweep) {
  quenfold::sampleclusterparams(st, 1.0, 0.01, st.precshape);
  if (sweep) quenfold::allocationsweep(st);
  quenfold::samplealpha(st, 1.0, 1.0);
}

void BM_gibbsdpmsweep(benchmark::State& bs) {
  timeloop(bs, gibbssetup, gibbsiteration, [](quenfold::SamplerState& st, gibbsctx&) {
    quenfold::sampleclusterparams(st, 1.0, 0.01, st.precshape);
    const double t = seconds([&] { quenfold::allocationsweep(st); });
    quenfold::samplealpha(st, 1.0, 1.0);
    return t;
  });
}

void BM_gibbsdpmfloor(benchmark::State& bs) {
  timeloop(bs, gibbssetup, gibbsiteration, [](quenfold::SamplerState& st, gibbsctx& c) {
    gibbsiteration(st, c, true);
    quenfold::sampleclusterparams(st, 1.0, 0.01, st.precshape);
    const clusters cl = clustersof(st);
    long sink = 0;
    const double t = seconds([&] { sink = gibbsdpmfloor(st, cl, c.w); });
    benchmark::DoNotOptimize(sink);
    return t;
  });
}

// Keeps the counter of every run to print the ratios at the end.
class ratioreporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> perobs;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("ns_per_obs_k1");
      if (it != r.counters.end()) perobs[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_exactfloor)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exactsweep)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gibbsdpmfloor)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gibbsdpmsweep)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  ratioreporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nns per observation x (K + 1), sweep / floor:\n");
  for (const char* n : {"10000", "100000"}) {
    for (const char* model : {"exact", "gibbsdpm"}) {
      const std::string sweep = std::string("BM_") + model + "sweep/" + n + "/manual_time";
      const std::string floor = std::string("BM_") + model + "floor/" + n + "/manual_time";
      if (!reporter.perobs.count(sweep) || !reporter.perobs.count(floor)) continue;
      const double s = reporter.perobs[sweep], f = reporter.perobs[floor];
      std::printf("  n = %-6s %-8s sweep %6.2f  floor %6.2f  ratio %.2f\n", n, model, s, f,
                  s / f);
    }
  }
  benchmark::Shutdown();
  return 0;
}
