// Helpers shared by the C++ tests: states built straight from a partition,
// the invariant check, exact comparison of the fakes' draw log, and a stream
// buffer that records where the stream was flushed.
#ifndef QUENFOLD_TESTS_FIXTURES_H
#define QUENFOLD_TESTS_FIXTURES_H

#include "fpcontract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakevariates.h"
#include "exactmodel.h"
#include "samplerstate.h"

namespace qtest {

inline std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline std::string hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (%.17g)", v, v);
  return buf;
}

// Same bit pattern (so NaN matches NaN of the same payload, and -0.0 differs
// from 0.0).  Any two NaNs count as equal: their payload is not specified.
inline ::testing::AssertionResult samebits(double got, double want) {
  if (bits(got) == bits(want) || (std::isnan(got) && std::isnan(want)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << hex(got) << ", want " << hex(want);
}

// Names the generated tests of a table after the rows' name members.
struct byname {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

// Prints a table row as its name in test failures (use beside the row type).
#define QTEST_PRINTS_NAME(rowtype) \
  inline void PrintTo(const rowtype& row, std::ostream* os) { *os << row.name; }

// Every test starts and ends with a forgotten script, log and fallback.
class faketest : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

// A state built directly from a label per observation.  Labels may be any
// values in 0 .. n - 1 (gaps allowed); every cluster gets the mean and variance
// given for its label (default 0.0 and 1.0).  extra sets the parameter slots
// of labels that are no cluster's (default: x[l] and 0.5, as at the start).
inline quenfold::SamplerState statefrom(const std::vector<double>& x, const std::vector<int>& lab,
                                        const std::map<int, double>& means = {},
                                        const std::map<int, double>& variances = {},
                                        double alpha = 1.0, double a0 = 1.0,
                                        const std::map<int, double>& extra = {}) {
  quenfold::SamplerState st;
  st.n = static_cast<int>(x.size());
  st.nd = static_cast<double>(st.n);
  st.precshape = st.nd * 0.5 + a0;
  st.alpha = alpha;
  st.DataCopy = x;
  for (double v : x) st.SquaredData.push_back(std::pow(v, 2.0));
  st.LabelVector = lab;
  st.MeanTable = x;
  st.VarianceTable.assign(x.size(), 0.5);
  quenfold::syncpartition(st);
  for (int l : st.ClusterLabels) {
    const std::size_t ul = static_cast<std::size_t>(l);
    st.MeanTable[ul] = means.count(l) ? means.at(l) : 0.0;
    st.VarianceTable[ul] = variances.count(l) ? variances.at(l) : 1.0;
  }
  for (const auto& entry : extra) st.MeanTable[static_cast<std::size_t>(entry.first)] = entry.second;
  return st;
}

// csize for a label vector with labels 0 .. k0 - 1.
inline std::vector<int> countsof(const std::vector<int>& lab, int k0) {
  std::vector<int> c(static_cast<std::size_t>(k0), 0);
  for (int l : lab) ++c[static_cast<std::size_t>(l)];
  return c;
}

// Label -> value of a parameter table, for the clusters only.
inline std::map<int, double> clustervalues(const quenfold::SamplerState& st,
                                           const std::vector<double>& table) {
  std::map<int, double> out;
  for (int l : st.ClusterLabels) out[l] = table[static_cast<std::size_t>(l)];
  return out;
}

// The invariants of a state, plus the fixed sizes of the dense arrays.
inline ::testing::AssertionResult invariantshold(const quenfold::SamplerState& st) {
  const std::size_t n = static_cast<std::size_t>(st.n);
  if (st.DataCopy.size() != n || st.SquaredData.size() != n || st.LabelVector.size() != n ||
      st.SizeTable.size() != n || st.MeanTable.size() != n || st.VarianceTable.size() != n ||
      st.PositionTable.size() != n)
    return ::testing::AssertionFailure() << "a dense array lost its size n = " << n;
  std::vector<int> counts(n, 0);
  for (int l : st.LabelVector) {
    if (l < 0 || static_cast<std::size_t>(l) >= n)
      return ::testing::AssertionFailure() << "label " << l << " out of range";
    ++counts[static_cast<std::size_t>(l)];
  }
  if (counts != st.SizeTable) return ::testing::AssertionFailure() << "SizeTable is not the label counts";
  std::vector<int> live;
  for (std::size_t l = 0; l < n; ++l)
    if (counts[l] > 0) live.push_back(static_cast<int>(l));
  if (live != st.ClusterLabels)
    return ::testing::AssertionFailure() << "ClusterLabels are not the labels in use";
  for (std::size_t l = 0; l < n; ++l) {
    const int want = counts[l] > 0 ? static_cast<int>(std::lower_bound(live.begin(), live.end(),
                                                                       static_cast<int>(l)) -
                                                      live.begin())
                                   : -1;
    if (st.PositionTable[l] != want)
      return ::testing::AssertionFailure()
             << "PositionTable[" << l << "] = " << st.PositionTable[l] << ", want " << want;
  }
  return ::testing::AssertionSuccess();
}

struct call {
  fake::op what;
  double a;
  double b;
};

inline call rgammacall(double shape, double scale) { return {fake::op::rgamma, shape, scale}; }
inline call rnormcall(double mean, double sd) { return {fake::op::rnorm, mean, sd}; }
inline call runifcall() { return {fake::op::runif, 0.0, 1.0}; }
inline call rbetacall(double a, double b) { return {fake::op::rbeta, a, b}; }
inline call unifrandcall() { return {fake::op::unifrand, 0.0, 0.0}; }

inline std::string describe(fake::op what, double a, double b) {
  return fake::name(what) + "(" + hex(a) + ", " + hex(b) + ")";
}

// The fakes' log holds exactly these calls, in this order, with bit-equal
// arguments.
inline ::testing::AssertionResult drawsare(const std::vector<call>& want) {
  const std::vector<fake::draw>& got = fake::log();
  std::ostringstream diff;
  bool same = got.size() == want.size();
  const std::size_t len = std::max(got.size(), want.size());
  for (std::size_t j = 0; j < len; ++j) {
    std::string g = j < got.size() ? describe(got[j].what, got[j].a, got[j].b) : "-";
    std::string w = j < want.size() ? describe(want[j].what, want[j].a, want[j].b) : "-";
    const bool ok = j < got.size() && j < want.size() && got[j].what == want[j].what &&
                    samebits(got[j].a, want[j].a) && samebits(got[j].b, want[j].b);
    if (!ok) {
      same = false;
      diff << "  draw " << j << ": got " << g << ", want " << w << "\n";
    }
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "draw log differs (" << got.size() << " draws, want "
                                       << want.size() << "):\n"
                                       << diff.str();
}

// The operations of the draw log, in order.
inline std::vector<fake::op> opsdrawn() {
  std::vector<fake::op> ops;
  for (const fake::draw& d : fake::log()) ops.push_back(d.what);
  return ops;
}

// A string buffer that notes the length of the text at every flush.
class flushrecorder : public std::stringbuf {
 public:
  std::vector<std::size_t> flushes;

 protected:
  int sync() override {
    flushes.push_back(str().size());
    return 0;
  }
};

// One allocation sweep of gibbsdpm with fresh working storage and no
// interrupt polling.
inline void allocationsweep(quenfold::SamplerState& st) {
  quenfold::sweepspace ws;
  quenfold::poller none;
  quenfold::allocationsweep(st, ws, none);
}

// ---- long runs against an enumerated posterior ---------------------------------

inline double logsumexp(const std::vector<double>& v) {
  const double mx = *std::max_element(v.begin(), v.end());
  double s = 0.0;
  for (double t : v) s += std::exp(t - mx);
  return mx + std::log(s);
}

// log m(S) of the members of S, by the textbook formula (two-pass mean and
// sum of squares).
inline double logmarginal(const std::vector<double>& y, const quenfold::nigprior& pr) {
  if (y.empty()) return 0.0;
  const double m = static_cast<double>(y.size());
  double mean = 0.0;
  for (double v : y) mean += v;
  mean /= m;
  double ss = 0.0;
  for (double v : y) ss += (v - mean) * (v - mean);
  const double kn = pr.kappa0 + m;
  const double an = pr.a0 + m / 2.0;
  const double bn =
      pr.b0 + ss / 2.0 + pr.kappa0 * m * (mean - pr.m0) * (mean - pr.m0) / (2.0 * kn);
  return std::lgamma(an) - std::lgamma(pr.a0) + pr.a0 * std::log(pr.b0) - an * std::log(bn) +
         0.5 * (std::log(pr.kappa0) - std::log(kn)) - m / 2.0 * std::log(2.0 * 3.141592653589793);
}

// Calls visit(blocks) once for every set partition of 0 .. n - 1 (n >= 1),
// blocks[b] holding the members of block b; the partitions are taken as
// restricted growth strings.
template <class Visit>
void forallpartitions(std::size_t n, Visit visit) {
  std::vector<int> rgs(n, 0);
  for (;;) {
    const int k = *std::max_element(rgs.begin(), rgs.end()) + 1;
    std::vector<std::vector<int>> blocks(static_cast<std::size_t>(k));
    for (std::size_t i = 0; i < n; ++i)
      blocks[static_cast<std::size_t>(rgs[i])].push_back(static_cast<int>(i));
    visit(blocks);
    // Next restricted growth string: bump the last position that may grow.
    std::size_t pos = n;
    while (pos > 1) {
      --pos;
      const int top = *std::max_element(rgs.begin(), rgs.begin() + static_cast<long>(pos));
      if (rgs[pos] <= top) {
        ++rgs[pos];
        std::fill(rgs.begin() + static_cast<long>(pos) + 1, rgs.end(), 0);
        break;
      }
      if (pos == 1) pos = 0;
    }
    if (pos == 0) break;
  }
}

// Integrated autocorrelation time by batch means over 50 batches.
inline double iact(const std::vector<int>& k) {
  const std::size_t nb = 50, len = k.size() / nb;
  double m = 0.0;
  for (std::size_t t = 0; t < nb * len; ++t) m += k[t];
  m /= static_cast<double>(nb * len);
  double v = 0.0, vb = 0.0;
  for (std::size_t t = 0; t < nb * len; ++t) v += (k[t] - m) * (k[t] - m);
  v /= static_cast<double>(nb * len - 1);
  if (v == 0.0) return 1.0;
  for (std::size_t b = 0; b < nb; ++b) {
    double s = 0.0;
    for (std::size_t t = b * len; t < (b + 1) * len; ++t) s += k[t];
    s /= static_cast<double>(len);
    vb += (s - m) * (s - m);
  }
  vb /= static_cast<double>(nb - 1);
  return static_cast<double>(len) * vb / v;
}

// Expected total variation distance between p and the frequencies of neff
// independent draws from it (normal approximation per frequency).
inline double expectedtv(const std::vector<double>& p, double neff) {
  double s = 0.0;
  for (double q : p) s += std::sqrt(2.0 * q * (1.0 - q) / (3.141592653589793 * neff));
  return s / 2.0;
}

}  // namespace qtest

#endif
