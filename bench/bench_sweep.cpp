// The allocation sweeps of both samplers beside their floors, in ns per
// observation x (K + 1), K being the number of clusters when the sweep starts.
//
//   exact      the conjugate sampler's allocation sweep, and its floor: per
//              observation one exp per cluster with the per-cluster constants
//              cached, the new-cluster weight, one uniform and the cumulative
//              pick, but no move and no bookkeeping
//   gibbsdpm   gibbsdpm's allocation sweep, and its floor: the same loop
//              with gibbsdpm's new-cluster weight, one more exp per
//              observation (its fixed order of evaluation, with a power and
//              two divisions per cluster, is the sweep's cost, not the floor's)
//
// Data: a standardised mixture of three normal groups (at -3, 0 and 3, sd
// 0.5).  Each chain starts from one cluster and runs a warm-up; then every
// benchmark iteration runs one whole iteration of the chain, with the floor
// loop on the clusters its sweep starts from, and times the sweep and the
// floor apart.  Counters: K, sweep and floor (ns per observation x (K + 1))
// and their ratio, all from the same chain in the same run; the table at the
// end repeats them (medians with --benchmark_repetitions).  The Time column
// is the sweep's alone.  Draws come from the plain generator of
// benchvariates.cpp.
#include "fpcontract.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "exactmodel.h"
#include "fastmath.h"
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
//
// The least work an allocation sweep over these clusters can do: per
// observation and cluster one exp of a + b (x - mean)^2 form with every
// per-cluster constant cached (log of size times the kernel's constant, and
// 1 / (2 variance)), summed into the total; then one uniform and the
// cumulative pick, the running sum of the weights against u times the total.
// Nothing moves and no count, label or cache is updated.  The two floors
// differ only in the new-cluster weight, each as its sweep forms it: the
// conjugate sampler's is alpha times a cached predictive density, gibbsdpm's
// one more exp per observation (alpha times the kernel at mean 0 and the
// largest variance plus one).

struct floorconstants {
  std::vector<double> mean, logw, halfprec;
};

// logw[p] = log(size[p]) + lognorm(variance[p]), halfprec[p] = 0.5 / variance[p].
template <typename Lognorm>
floorconstants floorconstantsof(const clusters& c, Lognorm lognorm) {
  floorconstants f;
  for (std::size_t p = 0; p < c.means.size(); ++p) {
    f.mean.push_back(c.means[p]);
    f.logw.push_back(std::log(c.sizes[p]) + lognorm(c.variances[p]));
    f.halfprec.push_back(0.5 / c.variances[p]);
  }
  return f;
}

// The smallest p whose running sum of w exceeds u * total, k + 1 when none does.
inline int pick(const double* w, std::size_t k, double total, double u) {
  const double target = u * total;
  double cum = 0.0;
  for (std::size_t p = 0; p <= k; ++p) {
    cum += w[p];
    if (cum > target) return static_cast<int>(p);
  }
  return static_cast<int>(k) + 1;
}

inline double libexp(double x) { return std::exp(x); }

// The weights of the k clusters into w[0 .. k - 1]; returns their total.
// The exact model's sweep takes its exp from fastmath.h, gibbsdpm's from the
// maths library, and each floor takes the same one as its sweep.
template <double (*Exp)(double)>
inline double clusterweights(double x, const floorconstants& f, double* w) {
  const std::size_t k = f.mean.size();
  const double* mean = f.mean.data();
  const double* logw = f.logw.data();
  const double* halfprec = f.halfprec.data();
  double total = 0.0;
  for (std::size_t p = 0; p < k; ++p) {
    const double d = x - mean[p];
    w[p] = Exp(logw[p] - d * d * halfprec[p]);
    total += w[p];
  }
  return total;
}

long exactfloor(const quenfold::SamplerState& st, const std::vector<double>& predictive,
                const clusters& c, std::vector<double>& wv) {
  const floorconstants f = floorconstantsof(
      c, [](double v) { return -0.5 * std::log(6.283185307179586 * v); });
  const std::size_t k = f.mean.size();
  wv.resize(k + 1);
  double* w = wv.data();
  const double* data = st.DataCopy.data();
  const double* pred = predictive.data();
  const double alpha = st.alpha;
  long sink = 0;
  for (std::size_t i = 0; i < st.DataCopy.size(); ++i) {
    double total = clusterweights<quenfold::fastexp>(data[i], f, w);
    w[k] = alpha * pred[i];
    total += w[k];
    sink += pick(w, k, total, quenfold::unifrand());
  }
  return sink;
}

long gibbsdpmfloor(const quenfold::SamplerState& st, const clusters& c,
                   std::vector<double>& wv) {
  const floorconstants f = floorconstantsof(c, [](double v) { return -0.5 * std::log(v); });
  const std::size_t k = f.mean.size();
  double maxvar = c.variances[0];
  for (double v : c.variances)
    if (v > maxvar) maxvar = v;
  const double vnew = maxvar + 1.0;
  const double logwnew = std::log(st.alpha) - 0.5 * std::log(vnew);
  const double halfprecnew = 0.5 / vnew;
  wv.resize(k + 1);
  double* w = wv.data();
  const double* data = st.DataCopy.data();
  const double* squares = st.SquaredData.data();
  long sink = 0;
  for (std::size_t i = 0; i < st.DataCopy.size(); ++i) {
    double total = clusterweights<libexp>(data[i], f, w);
    w[k] = std::exp(logwnew - squares[i] * halfprecnew);
    total += w[k];
    sink += pick(w, k, total, quenfold::unifrand());
  }
  return sink;
}

// ---- the benchmarks -----------------------------------------------------------

using clock = std::chrono::steady_clock;

template <typename F>
double seconds(F f) {
  const auto t0 = clock::now();
  f();
  return std::chrono::duration<double>(clock::now() - t0).count();
}

// The driver's poller: it polls, but nothing ever asks the run to stop.
bool neverstop(void*, int) { return false; }

const quenfold::nigprior exactprior{0.0, 0.1, 2.0, 0.2};

// One model's steps as the run driver takes them (runsampler.cpp): the
// parameter update, the allocation sweep with the driver's workspace and
// poller, the alpha update; and the floor of its sweep.
struct exactmodel {
  quenfold::exactworkspace ws;
  explicit exactmodel(const quenfold::SamplerState& st) {
    quenfold::beginexactworkspace(st, exactprior, ws);
  }
  void params(quenfold::SamplerState& st) {
    quenfold::sampleexactclusterparams(st, exactprior, 0.0);
  }
  void sweep(quenfold::SamplerState& st, quenfold::poller& poll) {
    quenfold::exactsweep(st, exactprior, 0.0, ws, poll);
  }
  void alpha(quenfold::SamplerState& st) { quenfold::sampleexactalpha(st, 1.0, 1.0); }
  long floor(const quenfold::SamplerState& st, const clusters& c, std::vector<double>& w) {
    return exactfloor(st, ws.predictive, c, w);
  }
};

struct gibbsdpmmodel {
  quenfold::sweepspace ws;
  explicit gibbsdpmmodel(const quenfold::SamplerState&) {}
  void params(quenfold::SamplerState& st) {
    quenfold::sampleclusterparams(st, 1.0, 0.01, st.precshape);
  }
  void sweep(quenfold::SamplerState& st, quenfold::poller& poll) {
    quenfold::allocationsweep(st, ws, poll);
  }
  void alpha(quenfold::SamplerState& st) { quenfold::samplealpha(st, 1.0, 1.0); }
  long floor(const quenfold::SamplerState& st, const clusters& c, std::vector<double>& w) {
    return gibbsdpmfloor(st, c, w);
  }
};

int warmupfor(long n) { return n >= 100000 ? 100 : 200; }

// One chain per run: after a warm-up, every benchmark iteration runs one
// iteration of the chain; between its parameter update and its sweep the
// floor loop runs on the same clusters (the same K, the same means and
// variances), timed apart.  The two alternate which goes first, so that
// neither always finds the data in cache.  The floor draws its own uniforms,
// which only moves the chain to other (equally valid) draws.
template <typename Model>
void BM_sweep(benchmark::State& bs) {
  const int n = static_cast<int>(bs.range(0));
  const std::vector<double> x = mixture(n);
  quenfold::SamplerState st = startstate(x);
  Model m(st);
  quenfold::poller poll;
  poll.check = neverstop;
  for (int it = 0; it < warmupfor(n); ++it) {
    m.params(st);
    m.sweep(st, poll);
    m.alpha(st);
  }
  std::vector<double> w;
  double sweepns = 0.0, floorns = 0.0, cells = 0.0, k = 0.0;
  long sink = 0, count = 0;
  for (auto _ : bs) {
    m.params(st);
    const double kk = static_cast<double>(quenfold::clustercount(st));
    const clusters cl = clustersof(st);
    double ts = 0.0, tf = 0.0;
    const auto floorrun = [&] { tf = seconds([&] { sink += m.floor(st, cl, w); }); };
    if (count % 2 == 0) floorrun();
    ts = seconds([&] { m.sweep(st, poll); });
    if (count % 2 != 0) floorrun();
    m.alpha(st);
    bs.SetIterationTime(ts);
    sweepns += ts * 1e9;
    floorns += tf * 1e9;
    cells += static_cast<double>(n) * (kk + 1.0);
    k += kk;
    ++count;
  }
  benchmark::DoNotOptimize(sink);
  bs.counters["K"] = k / static_cast<double>(count);
  bs.counters["sweep"] = sweepns / cells;
  bs.counters["floor"] = floorns / cells;
  bs.counters["ratio"] = sweepns / floorns;
}

void BM_exact(benchmark::State& bs) { BM_sweep<exactmodel>(bs); }
void BM_gibbsdpm(benchmark::State& bs) { BM_sweep<gibbsdpmmodel>(bs); }

// Keeps the counters of every run (the medians, when the runs are repeated)
// to print the table at the end.
class tablereporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  tablereporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  struct row {
    double k, sweep, floor, ratio;
  };
  std::map<std::string, row> rows;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      auto get = [&](const char* name) {
        auto it = r.counters.find(name);
        return it == r.counters.end() ? 0.0 : it->second.value;
      };
      rows[r.run_name.str()] = row{get("K"), get("sweep"), get("floor"), get("ratio")};
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_exact)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gibbsdpm)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const unsigned cores = std::thread::hardware_concurrency();
  benchmark::AddCustomContext("cores", std::to_string(cores));
  tablereporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nns per observation x (K + 1)%s; cores: %u\n",
              reporter.rows.empty() ? "" : " (medians when repeated)", cores);
  std::printf("  %-8s %7s %6s %8s %8s %12s\n", "model", "n", "K", "sweep", "floor",
              "sweep/floor");
  for (const char* model : {"exact", "gibbsdpm"}) {
    for (const char* n : {"10000", "100000"}) {
      const std::string name = std::string("BM_") + model + "/" + n + "/manual_time";
      auto it = reporter.rows.find(name);
      if (it == reporter.rows.end()) continue;
      const tablereporter::row& r = it->second;
      std::printf("  %-8s %7s %6.1f %8.2f %8.2f %12.2f\n", model, n, r.k, r.sweep, r.floor,
                  r.ratio);
    }
  }
  benchmark::Shutdown();
  return 0;
}
