// The split-merge moves: their Metropolis-Hastings ratio and order of draws on
// scripted uniforms, and long runs on deterministic variates whose cluster
// counts must follow the posterior enumerated over every set partition, for
// the moves alone and for the whole conjugate kernel (moves, cluster
// parameters, one-at-a-time allocation, concentration), alpha fixed or
// redrawn.
#include "fpcontract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exactmodel.h"
#include "fakevariates.h"
#include "fixtures.h"
#include "samplerstate.h"
#include "splitmerge.h"
#include "variates.h"

namespace {

using quenfold::nigprior;
using qtest::expectedtv;
using qtest::iact;
using qtest::logmarginal;
using qtest::logsumexp;

const double pi = 3.141592653589793;

// ---- known answers, computed apart from the code under test ------------------



std::vector<double> normalised(const std::vector<double>& logp) {
  const double l = logsumexp(logp);
  std::vector<double> p;
  for (double t : logp) p.push_back(std::exp(t - l));
  return p;
}

// log S_K, K = 1 .. n: the log of the sum over the partitions with K blocks of
// prod (n_k - 1)! m(block).  Partitions as restricted growth strings.
std::vector<double> enumeratelogs(const std::vector<double>& x, const nigprior& pr) {
  const std::size_t n = x.size();
  std::vector<std::vector<double>> terms(n + 1);
  qtest::forallpartitions(n, [&](const std::vector<std::vector<int>>& blocks) {
    double t = 0.0;
    for (const std::vector<int>& members : blocks) {
      std::vector<double> y;
      for (int i : members) y.push_back(x[static_cast<std::size_t>(i)]);
      t += std::lgamma(static_cast<double>(y.size())) + logmarginal(y, pr);
    }
    terms[blocks.size()].push_back(t);
  });
  std::vector<double> logs;
  for (std::size_t k = 1; k <= n; ++k) logs.push_back(logsumexp(terms[k]));
  return logs;
}

// p(K | x) for a fixed alpha.
std::vector<double> posteriork(const std::vector<double>& x, const nigprior& pr, double alpha) {
  std::vector<double> l = enumeratelogs(x, pr);
  for (std::size_t k = 0; k < l.size(); ++k) l[k] += static_cast<double>(k + 1) * std::log(alpha);
  return normalised(l);
}

// p(K | x) with alpha ~ gamma(shape, rate): S_K times the integral of alpha^K
// Gamma(alpha) / Gamma(alpha + n) against the prior, midpoint rule in
// log(alpha).
std::vector<double> posteriorkalpha(const std::vector<double>& x, const nigprior& pr,
                                    double shape, double rate) {
  std::vector<double> l = enumeratelogs(x, pr);
  const double nd = static_cast<double>(x.size());
  const int grid = 40000;
  const double lo = std::log(1e-8), hi = std::log(200.0 * (shape + 10.0) / rate);
  const double step = (hi - lo) / grid;
  for (std::size_t k = 0; k < l.size(); ++k) {
    std::vector<double> v;
    for (int g = 0; g < grid; ++g) {
      const double t = lo + (g + 0.5) * step;
      const double a = std::exp(t);
      v.push_back(std::lgamma(a) - std::lgamma(a + nd) + (shape - 1.0) * t - rate * a + t +
                  static_cast<double>(k + 1) * t);
    }
    l[k] += logsumexp(v);
  }
  return normalised(l);
}

// ---- the harness: one-at-a-time steps of the conjugate model ----------------

struct chain {
  std::vector<double> x;
  std::vector<int> label;
  std::vector<int> size;
  std::vector<double> mean, variance;  // per label
  double alpha;
};

chain onecluster(const std::vector<double>& x, double alpha) {
  chain c{x, std::vector<int>(x.size(), 0), std::vector<int>(x.size(), 0),
          std::vector<double>(x.size(), 0.0), std::vector<double>(x.size(), 1.0), alpha};
  c.size[0] = static_cast<int>(x.size());
  return c;
}

int clustercount(const chain& c) {
  int k = 0;
  for (int s : c.size) k += s > 0;
  return k;
}

void drawparams(chain& c, int l, const nigprior& pr) {
  double sum = 0.0;
  int m = 0;
  for (std::size_t i = 0; i < c.x.size(); ++i)
    if (c.label[i] == l) sum += c.x[i], ++m;
  const double mean = sum / m;
  double ss = 0.0;
  for (std::size_t i = 0; i < c.x.size(); ++i)
    if (c.label[i] == l) ss += (c.x[i] - mean) * (c.x[i] - mean);
  const double kn = pr.kappa0 + m;
  const double mn = (pr.kappa0 * pr.m0 + sum) / kn;
  const double an = pr.a0 + m / 2.0;
  const double bn =
      pr.b0 + ss / 2.0 + pr.kappa0 * m * (mean - pr.m0) * (mean - pr.m0) / (2.0 * kn);
  const std::size_t ul = static_cast<std::size_t>(l);
  c.variance[ul] = 1.0 / quenfold::rgamma(an, 1.0 / bn);
  c.mean[ul] = quenfold::rnorm(mn, std::sqrt(c.variance[ul] / kn));
}

// Neal's Algorithm 2, as the conjugate sampler runs it: every cluster's
// parameters from their full conditional, then per observation a move to an
// existing cluster (weight n_{-i} times the normal density) or to a new one
// (weight alpha times the prior predictive), whose parameters are drawn from
// the posterior given that observation alone.
void gibbsiteration(chain& c, const nigprior& pr) {
  const std::size_t n = c.x.size();
  for (std::size_t l = 0; l < n; ++l)
    if (c.size[l] > 0) drawparams(c, static_cast<int>(l), pr);
  std::vector<double> w(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t own = static_cast<std::size_t>(c.label[i]);
    --c.size[own];
    double total = 0.0;
    for (std::size_t l = 0; l < n; ++l) {
      const double d = c.x[i] - c.mean[l];
      w[l] = c.size[l] > 0 ? c.size[l] * std::exp(-d * d / (2.0 * c.variance[l])) /
                                 std::sqrt(2.0 * pi * c.variance[l])
                           : 0.0;
      total += w[l];
    }
    std::vector<double> solo{c.x[i]};
    w[n] = c.alpha * std::exp(logmarginal(solo, pr));
    total += w[n];
    double u = quenfold::runif(0.0, 1.0) * total;
    std::size_t d = 0;
    while (d < n && u >= w[d]) u -= w[d++];
    if (d == n) {
      d = 0;
      while (c.size[d] > 0) ++d;
      c.label[i] = static_cast<int>(d);
      c.size[d] = 1;
      drawparams(c, static_cast<int>(d), pr);
    } else {
      c.label[i] = static_cast<int>(d);
      ++c.size[d];
    }
  }
}

// Escobar and West's update of alpha ~ gamma(shape, rate) given K.
void alphaupdate(chain& c, double shape, double rate) {
  const double nd = static_cast<double>(c.x.size());
  const double k = clustercount(c);
  const double eta = quenfold::rbeta(c.alpha + 1.0, nd);
  const double r = rate - std::log(eta);
  const double odds = (shape + k - 1.0) / (nd * r);
  const double u = quenfold::unifrand();
  c.alpha = odds / (1.0 + odds) > u ? quenfold::rgamma(shape + k, 1.0 / r)
                                    : quenfold::rgamma(shape + k - 1.0, 1.0 / r);
}

::testing::AssertionResult consistent(const chain& c) {
  std::vector<int> count(c.x.size(), 0);
  for (int l : c.label) {
    if (l < 0 || l >= static_cast<int>(c.x.size()))
      return ::testing::AssertionFailure() << "label " << l << " out of range";
    ++count[static_cast<std::size_t>(l)];
  }
  if (count != c.size) return ::testing::AssertionFailure() << "sizes do not count the labels";
  return ::testing::AssertionSuccess();
}



// ---- exactness of long runs ---------------------------------------------------

struct dataset {
  std::vector<double> x;
  nigprior pr;
};

std::vector<double> standardised(std::vector<double> x) {
  double m = 0.0;
  for (double v : x) m += v;
  m /= static_cast<double>(x.size());
  double s = 0.0;
  for (double v : x) s += (v - m) * (v - m);
  s = std::sqrt(s / static_cast<double>(x.size() - 1));
  for (double& v : x) v = (v - m) / s;
  return x;
}

// dpmix(c(-2.1, -1.9, -2.0, 2.0, 2.1, 1.9), a0 = 50, b0 = 0.1, kappa0 = 1):
// the prior wants tight clusters near m0 = 0, the posterior puts K = 2 with
// probability near 1, and from one cluster the one-at-a-time moves never open
// a second (a new cluster's weight is the prior predictive, about e^-100).
dataset stuck() {
  return {standardised({-2.1, -1.9, -2.0, 2.0, 2.1, 1.9}), {0.0, 1.0, 50.0, 0.1}};
}
dataset separated() {
  return {{-2.1, -1.9, -2.0, 0.05, 2.0, 2.1, 1.9}, {0.0, 0.2, 2.0, 0.1}};
}
dataset overlapping() {
  return {{-0.9, -0.4, -0.1, 0.2, 0.5, 0.9, 1.4}, {0.3, 0.5, 1.5, 0.4}};
}
dataset twopairs() { return {{0.0, 0.3, 3.0, 3.2}, {1.0, 2.0, 3.0, 0.5}}; }

enum class kernel { movesonly, whole };

struct exactcase {
  std::string name;
  dataset data;
  kernel what;
  int nprop;
  double alpha;               // fixed value, or the start when redrawn
  double ashape, arate;       // alpha ~ gamma(ashape, rate arate); ashape 0: fixed
  std::uint64_t seed;
};
QTEST_PRINTS_NAME(exactcase)

class SplitMergeExact : public qtest::faketest, public testing::WithParamInterface<exactcase> {};

// Runs from one cluster, drops 1,000 iterations, keeps 200,000 cluster
// counts.  As in the R enumeration tests the tolerance takes an integrated
// autocorrelation time of 10 (and checks that the run's estimate stays below
// it) and allows 3 times the expected distance of N / 10 independent draws,
// with a floor of 0.003 for posteriors that sit almost wholly on one K.
TEST_P(SplitMergeExact, ClusterCountsFollowTheEnumeratedPosterior) {
  const exactcase& c = GetParam();
  const bool redrawn = c.ashape > 0.0;
  const std::vector<double> p =
      redrawn ? posteriorkalpha(c.data.x, c.data.pr, c.ashape, c.arate)
              : posteriork(c.data.x, c.data.pr, c.alpha);
  fake::setfallback(fake::pseudorandom(c.seed));
  chain ch = onecluster(c.data.x, c.alpha);
  quenfold::splitmergework work;
  const int nburn = 1000, nkept = 200000;
  std::vector<int> ks;
  ks.reserve(nkept);
  long accepted = 0;
  for (int it = 0; it < nburn + nkept; ++it) {
    accepted += quenfold::splitmerge(ch.x, ch.label, ch.size, c.data.pr, ch.alpha, c.nprop, work);
    if (it < 50) {
      ASSERT_TRUE(consistent(ch)) << "iteration " << it;
    }
    if (c.what == kernel::whole) gibbsiteration(ch, c.data.pr);
    if (redrawn) alphaupdate(ch, c.ashape, c.arate);
    if (it >= nburn) ks.push_back(clustercount(ch));
  }
  ASSERT_TRUE(consistent(ch));
  std::vector<double> f(p.size(), 0.0);
  for (int k : ks) f[static_cast<std::size_t>(k - 1)] += 1.0 / nkept;
  double tv = 0.0;
  for (std::size_t k = 0; k < p.size(); ++k) tv += std::fabs(f[k] - p[k]) / 2.0;
  const double bound = 10.0;
  const double tol = std::max(3.0 * expectedtv(p, nkept / bound), 0.003);
  EXPECT_GT(accepted, 0);
  EXPECT_LT(iact(ks), bound);
  EXPECT_LT(tv, tol) << "p(K = 1..) " << testing::PrintToString(p) << "\nfrequencies "
                     << testing::PrintToString(f);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SplitMergeExact,
    testing::Values(
        // The moves alone: splits and merges reach every partition.
        exactcase{"movesseparated", separated(), kernel::movesonly, 3, 1.0, 0, 0, 11},
        exactcase{"movesoverlapping", overlapping(), kernel::movesonly, 3, 2.0, 0, 0, 12},
        exactcase{"movestwopairs", twopairs(), kernel::movesonly, 2, 0.5, 0, 0, 13},
        exactcase{"movesstuck", stuck(), kernel::movesonly, 1, 1.0, 0, 0, 14},
        exactcase{"movesalpharedrawn", overlapping(), kernel::movesonly, 3, 1.0, 2.0, 2.0, 15},
        // The whole kernel, alpha fixed and redrawn.
        exactcase{"wholeseparated", separated(), kernel::whole, 1, 1.0, 0, 0, 21},
        exactcase{"wholeoverlapping", overlapping(), kernel::whole, 5, 2.0, 0, 0, 22},
        exactcase{"wholestuck", stuck(), kernel::whole, 1, 1.0, 0, 0, 23},
        exactcase{"wholealpharedrawn", overlapping(), kernel::whole, 2, 1.0, 2.0, 2.0, 24},
        exactcase{"wholestuckalpharedrawn", stuck(), kernel::whole, 1, 1.0, 2.0, 4.0, 25},
        exactcase{"wholetwopairsalpharedrawn", twopairs(), kernel::whole, 1, 1.0, 3.0, 0.5,
                  26}),
    qtest::byname{});

// Without the moves the stuck data never leave the starting cluster, though
// the posterior puts next to nothing on it.
TEST(SplitMergeStuck, OneAtATimeMovesAloneStayInOneCluster) {
  const dataset d = stuck();
  EXPECT_LT(posteriork(d.x, d.pr, 1.0)[0], 1e-6);
  fake::reset();
  fake::setfallback(fake::pseudorandom(3));
  chain ch = onecluster(d.x, 1.0);
  for (int it = 0; it < 20000; ++it) {
    gibbsiteration(ch, d.pr);
    ASSERT_EQ(clustercount(ch), 1) << "iteration " << it;
  }
  fake::reset();
}

// ---- scripted draws ----------------------------------------------------------

// Allocation probability of y to part a against part b, and log m ratios,
// from the textbook marginals.
double probtoa(const std::vector<double>& a, const std::vector<double>& b, double y,
               const nigprior& pr) {
  std::vector<double> ay = a, by = b;
  ay.push_back(y);
  by.push_back(y);
  const double wa = std::log(static_cast<double>(a.size())) + logmarginal(ay, pr) - logmarginal(a, pr);
  const double wb = std::log(static_cast<double>(b.size())) + logmarginal(by, pr) - logmarginal(b, pr);
  return 1.0 / (1.0 + std::exp(wb - wa));
}

// log [alpha (n_a - 1)! (n_b - 1)! / (n - 1)! m(a) m(b) / m(a + b)].
double logsplitodds(const std::vector<double>& a, const std::vector<double>& b, double alpha,
                    const nigprior& pr) {
  std::vector<double> all = a;
  all.insert(all.end(), b.begin(), b.end());
  return std::log(alpha) + std::lgamma(static_cast<double>(a.size())) +
         std::lgamma(static_cast<double>(b.size())) - std::lgamma(static_cast<double>(all.size())) +
         logmarginal(a, pr) + logmarginal(b, pr) - logmarginal(all, pr);
}

const nigprior smallprior{0.0, 0.5, 2.0, 0.3};
const std::vector<double> five{0.0, 0.1, 2.0, 2.2, 0.05};

// The split of one cluster {0 .. 4} under label 1 by the pair i = 0, j = 3:
// the others listed 1, 2, 4; the shuffle (u 0.9: no swap at entry 2; u 0.1:
// entries 1 and 0 swap) allocates them in the order 2, 1, 4, to b, a, a.
// The returned log q is that of the allocation.
double scriptedsplitlogq() {
  double logq = 0.0;
  logq += std::log(1.0 - probtoa({0.0}, {2.2}, 2.0, smallprior));
  logq += std::log(probtoa({0.0}, {2.2, 2.0}, 0.1, smallprior));
  logq += std::log(probtoa({0.0, 0.1}, {2.2, 2.0}, 0.05, smallprior));
  return logq;
}

class SplitMergeScripted : public qtest::faketest, public testing::WithParamInterface<double> {};

// The acceptance u sits a relative 1e-9 below or above the ratio, which the
// test computes from the textbook marginals with alpha chosen to make it e^-1.
TEST_P(SplitMergeScripted, SplitAcceptsExactlyBelowItsRatio) {
  const double side = GetParam();
  const double logodds1 = logsplitodds({0.0, 0.1, 0.05}, {2.2, 2.0}, 1.0, smallprior);
  const double logq = scriptedsplitlogq();
  const double alpha = std::exp(-1.0 - (logodds1 - logq));
  std::vector<double> x = five;
  std::vector<int> label(5, 1), size{0, 5, 0, 0, 0};
  fake::script({0.1, 0.5, 0.9, 0.1, 0.999, 0.001, 0.001, std::exp(-1.0) * (1.0 + side)});
  quenfold::splitmergework work;
  const int acc = quenfold::splitmerge(x, label, size, smallprior, alpha, 1, work);
  EXPECT_EQ(fake::remaining(), 0u);
  EXPECT_EQ(fake::log().size(), 8u);
  for (const fake::draw& d : fake::log()) EXPECT_EQ(d.what, fake::op::unifrand);
  if (side < 0) {
    EXPECT_EQ(acc, 1);
    // i's part keeps label 1, j's part takes the lowest free label, 0.
    EXPECT_EQ(label, (std::vector<int>{1, 1, 0, 0, 1}));
    EXPECT_EQ(size, (std::vector<int>{2, 3, 0, 0, 0}));
  } else {
    EXPECT_EQ(acc, 0);
    EXPECT_EQ(label, std::vector<int>(5, 1));
    EXPECT_EQ(size, (std::vector<int>{0, 5, 0, 0, 0}));
  }
}

// The reverse: clusters {2, 3} (label 0) and {0, 1, 4} (label 1), pair i = 3,
// j = 1; the acceptance u; the others listed 2 (i's cluster), then 0, 4; two
// shuffle draws with no swap; the split that would have been drawn in the
// order 2, 0, 4.  The merged cluster keeps the lower label.
TEST_P(SplitMergeScripted, MergeAcceptsExactlyBelowItsRatio) {
  const double side = GetParam();
  double logq = 0.0;
  logq += std::log(probtoa({2.2}, {0.1}, 2.0, smallprior));
  logq += std::log(1.0 - probtoa({2.2, 2.0}, {0.1}, 0.0, smallprior));
  logq += std::log(1.0 - probtoa({2.2, 2.0}, {0.1, 0.0}, 0.05, smallprior));
  const double logodds1 = logsplitodds({2.2, 2.0}, {0.1, 0.0, 0.05}, 1.0, smallprior);
  // log ratio = logq - (log alpha + logodds1) = -1.
  const double alpha = std::exp(1.0 + logq - logodds1);
  std::vector<double> x = five;
  std::vector<int> label{1, 1, 0, 0, 1}, size{2, 3, 0, 0, 0};
  fake::script({0.7, 0.3, std::exp(-1.0) * (1.0 + side), 0.9, 0.9});
  quenfold::splitmergework work;
  const int acc = quenfold::splitmerge(x, label, size, smallprior, alpha, 1, work);
  EXPECT_EQ(fake::remaining(), 0u);
  EXPECT_EQ(fake::log().size(), 5u);
  if (side < 0) {
    EXPECT_EQ(acc, 1);
    EXPECT_EQ(label, std::vector<int>(5, 0));
    EXPECT_EQ(size, (std::vector<int>{5, 0, 0, 0, 0}));
  } else {
    EXPECT_EQ(acc, 0);
    EXPECT_EQ(label, (std::vector<int>{1, 1, 0, 0, 1}));
  }
}

// The step after an accepted merge: the merged cluster's variance and mean
// are drawn anew from its posterior given all five members (a gamma with
// shape a0 + 5 / 2 and scale 1 / bn, then a normal about mn), not kept from
// either cluster before the move, and the freed label leaves the state.
TEST(SplitMergeStep, AMergedClusterGetsParametersDrawnFromItsMembers) {
  fake::reset();
  const std::vector<double> x = five;
  const std::vector<int> lab{1, 1, 0, 0, 1};
  std::vector<int> csize{2, 3};
  quenfold::SamplerState st;
  quenfold::initstate(st, x.data(), lab.data(), csize.data(), 2, 5, 1e-6, 1.0);
  st.MeanTable[0] = 2.1;
  st.MeanTable[1] = 0.05;
  // the merge of the scripted test above, accepted at u = 1e-300; then the
  // redraw of label 0: precision 4, mean 0.7
  fake::script({0.7, 0.3, 1e-300, 0.9, 0.9, 4.0, 0.7});
  quenfold::splitmergework work;
  quenfold::poller none;
  ASSERT_EQ(quenfold::splitmergestep(st, smallprior, 0.0, 1, work, none), 1);
  EXPECT_EQ(fake::remaining(), 0u);
  const std::vector<fake::draw>& log = fake::log();
  ASSERT_EQ(log.size(), 7u);
  double sum = 0.0;
  for (double v : x) sum += v;
  double ss = 0.0;
  for (double v : x) ss += (v - sum / 5.0) * (v - sum / 5.0);
  const quenfold::nigposterior post = quenfold::nigupdate(smallprior, 5, sum, ss);
  EXPECT_EQ(log[5].what, fake::op::rgamma);
  EXPECT_DOUBLE_EQ(log[5].a, post.an);
  EXPECT_DOUBLE_EQ(log[5].b, 1.0 / post.bn);
  EXPECT_EQ(log[6].what, fake::op::rnorm);
  EXPECT_DOUBLE_EQ(log[6].a, post.mn);
  EXPECT_EQ(st.MeanTable[0], 0.7);
  EXPECT_EQ(st.VarianceTable[0], 0.25);
  EXPECT_EQ(st.SizeTable[0], 5);
  EXPECT_EQ(st.SizeTable[1], 0);
  EXPECT_EQ(st.ClusterLabels, std::vector<int>{0});
}

INSTANTIATE_TEST_SUITE_P(Sides, SplitMergeScripted, testing::Values(-1e-9, 1e-9),
                         [](const testing::TestParamInfo<double>& tp) {
                           return std::string(tp.param < 0 ? "ubelow" : "uabove");
                         });

// Three proposals in one call, alpha 1e6: the split of the scripted split
// (accepted at u 1e-300); a merge of its two clusters by i = 3, j = 1, which
// its bound rejects at u 0.999999 (with this alpha a merge's ratio is near
// e^-14) before any shuffle draw; then the split of label 1 ({0, 1, 4}) by
// i = 4, j = 1, which must see the members the first split moved: its one
// other member, 0, joins i's part.
TEST(SplitMergeLists, ProposalsSeeTheMovesBeforeThem) {
  fake::reset();
  std::vector<double> x = five;
  std::vector<int> label(5, 1), size{0, 5, 0, 0, 0};
  fake::script({0.1, 0.5, 0.9, 0.1, 0.999, 0.001, 0.001, 1e-300});
  fake::script({0.7, 0.3, 0.999999});
  fake::script({0.9, 0.3, 0.001, 1e-300});
  quenfold::splitmergework work;
  const int acc = quenfold::splitmerge(x, label, size, smallprior, 1e6, 3, work);
  EXPECT_EQ(fake::remaining(), 0u);
  EXPECT_EQ(acc, 2);
  // The second split's new part {1} takes label 2, the lowest free one.
  EXPECT_EQ(label, (std::vector<int>{1, 2, 0, 0, 1}));
  EXPECT_EQ(size, (std::vector<int>{2, 2, 1, 0, 0}));
  fake::reset();
}

TEST(SplitMergeEdges, NothingToProposeDrawsNothing) {
  fake::reset();
  quenfold::splitmergework work;
  std::vector<double> one{0.5};
  std::vector<int> l1{0}, s1{1};
  EXPECT_EQ(quenfold::splitmerge(one, l1, s1, smallprior, 1.0, 10, work), 0);
  std::vector<double> x = five;
  std::vector<int> label(5, 1), size{0, 5, 0, 0, 0};
  EXPECT_EQ(quenfold::splitmerge(x, label, size, smallprior, 1.0, 0, work), 0);
  EXPECT_TRUE(fake::log().empty());
}

// A split with alpha = 0 is never accepted, and a merge always is.
TEST(SplitMergeEdges, AlphaZeroOnlyMerges) {
  fake::reset();
  quenfold::splitmergework work;
  std::vector<double> x = five;
  std::vector<int> label(5, 1), size{0, 5, 0, 0, 0};
  fake::script({0.1, 0.5, 0.9, 0.1, 0.999, 0.001, 0.001, 1e-300});
  EXPECT_EQ(quenfold::splitmerge(x, label, size, smallprior, 0.0, 1, work), 0);
  label = {1, 1, 0, 0, 1};
  size = {2, 3, 0, 0, 0};
  fake::script({0.7, 0.3, 1.0 - 1e-16, 0.9, 0.9});
  EXPECT_EQ(quenfold::splitmerge(x, label, size, smallprior, 0.0, 1, work), 1);
  EXPECT_EQ(size, (std::vector<int>{5, 0, 0, 0, 0}));
  fake::reset();
}

// The marginal likelihood helpers against the textbook formula, with a
// cluster of one (the prior predictive) among the rows.
TEST(SplitMergeMarginal, MatchesTheTextbookFormula) {
  const std::vector<std::vector<double>> sets{{4.0}, {0.2, 1.5}, {-1.0, 0.0, 0.5, 3.0}};
  for (const auto& y : sets) {
    quenfold::nigstats s;
    for (double v : y) quenfold::addobservation(s, v);
    EXPECT_NEAR(quenfold::nigloglik(smallprior, s), logmarginal(y, smallprior), 1e-12);
    std::vector<double> more = y;
    more.push_back(0.7);
    quenfold::nigstats joined = s;
    quenfold::addobservation(joined, 0.7);
    EXPECT_NEAR(quenfold::nigloglik(smallprior, joined) - quenfold::nigloglik(smallprior, s),
                logmarginal(more, smallprior) - logmarginal(y, smallprior), 1e-12);
  }
}

// ---- the b0 hyperprior ---------------------------------------------------------

}  // namespace
