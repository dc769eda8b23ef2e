// The split-merge moves with the cluster parameters in the state: long runs of
// the moves alone, each kind alone and both, (with the parameters redrawn between them)
// whose cluster counts must follow the posterior enumerated over every set partition,
// under the Dirichlet process (alpha fixed and redrawn), the Pitman-Yor process and the
// mixture of finite mixtures; and, on scripted draws, the order and arguments of every
// draw and a ratio recomputed term by term from the joint density and the proposal's.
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
#include "parametersplitmerge.h"
#include "partitionprior.h"
#include "samplerstate.h"

namespace {

using qtest::expectedtv;
using qtest::iact;
using qtest::logmarginal;
using qtest::logsumexp;
using quenfold::nigprior;
using quenfold::partitionkind;
using quenfold::partitionprior;

const double pi = 3.141592653589793;

// log of the prior probability of a partition with these block sizes, up to
// a constant: t log alpha + sum lgamma(n_j) for the Dirichlet process, the
// Gibbs-type form of partitionprior.h for the others.
double logeppf(partitionprior& p, const std::vector<long>& sizes) {
  const long t = static_cast<long>(sizes.size());
  if (p.kind == partitionkind::dp) {
    double v = static_cast<double>(t) * std::log(p.alpha);
    for (long m : sizes) v += std::lgamma(static_cast<double>(m));
    return v;
  }
  const double c = quenfold::joinoffset(p);
  double blocks = 0.0;
  for (long m : sizes)
    blocks += std::lgamma(static_cast<double>(m) + c) - std::lgamma(1.0 + c);
  if (p.kind == partitionkind::mfm)
    return quenfold::mfmlogv(p.v, t) + blocks +
           static_cast<double>(t) * std::log(p.gamma);
  double v = 0.0;
  for (long i = 1; i < t; ++i)
    v += std::log(p.alpha + static_cast<double>(i) * p.discount);
  return v + blocks;
}

// p(K | x), K = 1 .. n, over every set partition.
std::vector<double> posteriork(const std::vector<double>& x, const nigprior& pr,
                               partitionprior& prior) {
  const std::size_t n = x.size();
  std::vector<std::vector<double>> terms(n + 1);
  qtest::forallpartitions(n, [&](const std::vector<std::vector<int>>& blocks) {
    double t = 0.0;
    std::vector<long> sizes;
    for (const std::vector<int>& members : blocks) {
      std::vector<double> y;
      for (int i : members) y.push_back(x[static_cast<std::size_t>(i)]);
      sizes.push_back(static_cast<long>(y.size()));
      t += logmarginal(y, pr);
    }
    terms[blocks.size()].push_back(t + logeppf(prior, sizes));
  });
  std::vector<double> l;
  for (std::size_t k = 1; k <= n; ++k) l.push_back(logsumexp(terms[k]));
  const double all = logsumexp(l);
  for (double& v : l) v = std::exp(v - all);
  return l;
}

// The same for alpha ~ gamma(shape, rate) under the Dirichlet process, by the
// midpoint rule in log(alpha) over alpha^K Gamma(alpha) / Gamma(alpha + n).
std::vector<double> posteriorkalpha(const std::vector<double>& x, const nigprior& pr,
                                    double shape, double rate) {
  partitionprior unit;
  unit.alpha = 1.0;
  std::vector<double> p = posteriork(x, pr, unit);
  const double nd = static_cast<double>(x.size());
  const int grid = 40000;
  const double lo = std::log(1e-8), hi = std::log(200.0 * (shape + 10.0) / rate);
  const double step = (hi - lo) / grid;
  std::vector<double> l;
  for (std::size_t k = 0; k < p.size(); ++k) {
    std::vector<double> v;
    for (int g = 0; g < grid; ++g) {
      const double t = lo + (g + 0.5) * step;
      const double a = std::exp(t);
      v.push_back(std::lgamma(a) - std::lgamma(a + nd) + (shape - 1.0) * t - rate * a +
                  t + static_cast<double>(k + 1) * t);
    }
    l.push_back(std::log(p[k]) + logsumexp(v));
  }
  const double all = logsumexp(l);
  for (double& v : l) v = std::exp(v - all);
  return l;
}

enum class kinds { both, keep, matched };

struct movecase {
  std::string name;
  kinds kind_;
  std::vector<double> x;
  nigprior pr;
  partitionkind kind;
  double alpha;   // fixed, or the start when redrawn (the Pitman-Yor strength)
  double ashape;  // alpha ~ gamma(ashape, rate 2) when positive (dp only)
  std::uint64_t seed;
};
QTEST_PRINTS_NAME(movecase)

class ParameterMovesExact : public qtest::faketest,
                            public testing::WithParamInterface<movecase> {};

// From one cluster, 1,000 iterations dropped and 400,000 cluster counts
// kept, each iteration the cluster parameters from their full conditional
// and then 5 proposals (and alpha when it is redrawn): the moves alone
// reach every partition.  Tolerance as in the other enumeration tests, for
// a chain that mixes more slowly than the whole kernel: an autocorrelation
// time of at most 25 (measured 8 to 25) and 3 times the expected distance
// of N / 25 independent draws.
TEST_P(ParameterMovesExact, ClusterCountsFollowTheEnumeratedPosterior) {
  const movecase& c = GetParam();
  const std::size_t n = c.x.size();
  partitionprior prior;
  prior.kind = c.kind;
  prior.alpha = c.alpha;
  prior.discount = 0.3;
  prior.gamma = 0.7;
  prior.v.k = quenfold::kprior{quenfold::kpriorkind::shiftedpoisson, 1.5, {}};
  quenfold::beginpartitionprior(prior, static_cast<long>(n));
  const std::vector<double> p = c.ashape > 0.0 ? posteriorkalpha(c.x, c.pr, c.ashape, 2.0)
                                               : posteriork(c.x, c.pr, prior);
  fake::setfallback(fake::pseudorandom(c.seed));
  quenfold::SamplerState st =
      qtest::statefrom(c.x, std::vector<int>(n, 0), {}, {}, c.alpha, c.pr.a0);
  quenfold::parametermovework work;
  quenfold::poller poll;
  const int nburn = 1000, nkept = 400000;
  std::vector<int> ks;
  ks.reserve(nkept);
  long accepted = 0;
  for (int it = 0; it < nburn + nkept; ++it) {
    quenfold::sampleexactclusterparams(st, c.pr, 0.0);
    prior.alpha = st.alpha;
    switch (c.kind_) {
      case kinds::both:
        accepted += quenfold::parametersplitmerge(st, c.pr, 5, work, prior, poll);
        break;
      case kinds::keep:
        accepted += quenfold::keepsplitmerge(st, c.pr, 5, work, prior, poll);
        break;
      case kinds::matched:
        accepted += quenfold::matchedsplitmerge(st, c.pr, 5, work, prior, poll);
        break;
    }
    if (it < 50) {
      ASSERT_TRUE(qtest::invariantshold(st)) << "iteration " << it;
    }
    if (c.ashape > 0.0) quenfold::sampleexactalpha(st, c.ashape, 2.0);
    if (it >= nburn) ks.push_back(static_cast<int>(quenfold::clustercount(st)));
  }
  ASSERT_TRUE(qtest::invariantshold(st));
  std::vector<double> f(p.size(), 0.0);
  for (int k : ks) f[static_cast<std::size_t>(k - 1)] += 1.0 / nkept;
  double tv = 0.0;
  for (std::size_t k = 0; k < p.size(); ++k) tv += std::fabs(f[k] - p[k]) / 2.0;
  const double bound = 25.0;
  EXPECT_GT(accepted, 1000);
  EXPECT_LT(iact(ks), bound);
  EXPECT_LT(tv, std::max(3.0 * expectedtv(p, nkept / bound), 0.003))
      << "p(K = 1..) " << testing::PrintToString(p) << "\nfrequencies "
      << testing::PrintToString(f);
}

const std::vector<double> separated = {-2.1, -1.9, -2.0, 0.05, -0.05, 2.0, 2.1, 1.9};
const std::vector<double> overlapping = {-0.9, -0.4, -0.1, 0.2, 0.5, 0.9, 1.4, 2.2};
const std::vector<double> twopairs = {0.0, 0.3, 3.0, 3.2};

INSTANTIATE_TEST_SUITE_P(Runs, ParameterMovesExact,
                         testing::Values(
                             // each kind alone, then both
                             movecase{"keepseparated",
                                      kinds::keep,
                                      separated,
                                      {0.0, 0.2, 2.0, 0.1},
                                      partitionkind::dp,
                                      1.0,
                                      0,
                                      31},
                             movecase{"keepoverlapping",
                                      kinds::keep,
                                      overlapping,
                                      {0.3, 0.5, 1.5, 0.4},
                                      partitionkind::dp,
                                      2.0,
                                      0,
                                      32},
                             movecase{"matchedseparated",
                                      kinds::matched,
                                      separated,
                                      {0.0, 0.2, 2.0, 0.1},
                                      partitionkind::dp,
                                      1.0,
                                      0,
                                      41},
                             movecase{"matchedoverlapping",
                                      kinds::matched,
                                      overlapping,
                                      {0.3, 0.5, 1.5, 0.4},
                                      partitionkind::dp,
                                      2.0,
                                      0,
                                      42},
                             movecase{"matchedpitmanyor",
                                      kinds::matched,
                                      overlapping,
                                      {0.3, 0.5, 1.5, 0.4},
                                      partitionkind::py,
                                      0.8,
                                      0,
                                      43},
                             movecase{"dptwopairs",
                                      kinds::both,
                                      twopairs,
                                      {1.0, 2.0, 3.0, 0.5},
                                      partitionkind::dp,
                                      0.5,
                                      0,
                                      33},
                             movecase{"dpalpharedrawn",
                                      kinds::both,
                                      overlapping,
                                      {0.3, 0.5, 1.5, 0.4},
                                      partitionkind::dp,
                                      1.0,
                                      2.0,
                                      34},
                             movecase{"pitmanyor",
                                      kinds::both,
                                      overlapping,
                                      {0.3, 0.5, 1.5, 0.4},
                                      partitionkind::py,
                                      0.8,
                                      0,
                                      35},
                             movecase{"mfm",
                                      kinds::both,
                                      separated,
                                      {0.0, 0.2, 2.0, 0.1},
                                      partitionkind::mfm,
                                      1.0,
                                      0,
                                      36}),
                         qtest::byname{});

// ---- one proposal on scripted draws ---------------------------------------------

double lognormal(double z, double sd) {
  return -0.5 * std::log(2.0 * pi * sd * sd) - z * z / (2.0 * sd * sd);
}

double lognormaldensity(double x, double mu, double v) {
  return -0.5 * std::log(2.0 * pi * v) - (x - mu) * (x - mu) / (2.0 * v);
}

double lognig(const nigprior& pr, double mu, double v) {
  return pr.a0 * std::log(pr.b0) - std::lgamma(pr.a0) - (pr.a0 + 1.0) * std::log(v) -
         pr.b0 / v + lognormaldensity(mu, pr.m0, v / pr.kappa0);
}

// The state of the scripted proposals: clusters {0, 1, 2, 3} (label 0) and
// {4} (label 4), alpha 0.8.
struct scripted {
  std::vector<double> x = {-0.4, 0.1, 0.3, 0.9, 2.5};
  nigprior pr{0.0, 0.3, 2.0, 0.5};
  quenfold::SamplerState st() const {
    return qtest::statefrom(x, {0, 0, 0, 0, 4}, {{0, 0.2}, {4, 2.4}},
                            {{0, 0.6}, {4, 0.3}}, 0.8, pr.a0);
  }
};

// The log ratio of splitting {0, 1, 2, 3} of label 0 (mean 0.2, variance 0.6)
// with 1 and 3 to a new cluster (mean mus, variance vs), rho the weight,
// from the joint density and the proposals' densities written out.
double textbooksplit(const scripted& s, double mus, double vs, double rho) {
  const double mub = 0.2, vb = 0.6, muo = 2.4, vo = 0.3, alpha = 0.8;
  const std::vector<int> tos = {1, 3}, stay = {0, 2};
  // joint density: split over merged
  double lj = std::log(alpha) + std::lgamma(2.0) + std::lgamma(2.0) - std::lgamma(4.0) +
              lognig(s.pr, mus, vs);
  for (int i : tos)
    lj += lognormaldensity(s.x[static_cast<std::size_t>(i)], mus, vs) -
          lognormaldensity(s.x[static_cast<std::size_t>(i)], mub, vb);
  // the split's proposal: b among 2 clusters, t from the mixture, v, logit
  // rho uniform on (-(log 4 + 1), log 4 + 1), the allocation
  const double sb = std::sqrt(vb);
  const double t = (mus - mub) / sb;
  const double lt =
      std::log(0.5 * std::exp(lognormal(t, 0.5)) + 0.5 * std::exp(lognormal(t, 2.0)));
  const double half = std::log(4.0) + 1.0;
  double lq = std::log(0.5) - std::log(2.0) + lt - std::log(sb) +
              lognormal(std::log(vs / vb), 1.5) - std::log(vs) -
              std::log(2.0 * half * rho * (1.0 - rho));
  for (int i = 0; i < 4; ++i) {
    const double y = s.x[static_cast<std::size_t>(i)];
    const double a = rho * std::exp(lognormaldensity(y, mus, vs));
    const double b = (1.0 - rho) * std::exp(lognormaldensity(y, mub, vb));
    const bool goes = std::find(tos.begin(), tos.end(), i) != tos.end();
    lq += std::log((goes ? a : b) / (a + b));
  }
  // the merge's: s among 3 clusters, b among the other 2 by the kernel, rho
  // from beta(2, 2)
  const double kb = std::exp(-(mus - mub) * (mus - mub) / (2.0 * (vs + vb)));
  const double ko = std::exp(-(mus - muo) * (mus - muo) / (2.0 * (vs + vo)));
  const double pb = 0.2 / 2.0 + 0.8 * kb / (kb + ko);
  const double lr = std::log(0.5) - std::log(3.0) + std::log(pb) +
                    std::log(rho * (1.0 - rho) /
                             (std::tgamma(2.0) * std::tgamma(2.0) / std::tgamma(4.0)));
  return lj + lr - lq;
}

class ParameterMovesScripted : public qtest::faketest {};

// One proposal of the kind that keeps the parameters, alpha 0.8.
int keepproposal(quenfold::SamplerState& st, const nigprior& pr) {
  quenfold::parametermovework work;
  quenfold::poller poll;
  partitionprior prior;
  prior.alpha = 0.8;
  return quenfold::keepsplitmerge(st, pr, 1, work, prior, poll);
}

TEST_F(ParameterMovesScripted, SplitDrawsInOrderAndAcceptsBelowItsRatio) {
  const scripted s;
  // u < 0.5: a split; b: position 0 (label 0); the narrow side; t = 0.5 and
  // v = -0.4 from rnorm; logit rho = -half + 2 half * 0.45.
  const double t = 0.5, v = -0.4, ur = 0.45;
  const double mus = 0.2 + std::sqrt(0.6) * t, vs = 0.6 * std::exp(v);
  const double half = std::log(4.0) + 1.0;
  const double rho = 1.0 / (1.0 + std::exp(-(-half + 2.0 * half * ur)));
  const double want = textbooksplit(s, mus, vs, rho);
  for (double side : {-1e-9, 1e-9}) {
    fake::reset();
    // members 0, 2 stay (u = 0.999), 1 and 3 go (u = 1e-6)
    fake::script(
        {0.3, 0.2, 0.1, t, v, ur, std::exp(want + side), 0.999, 1e-6, 0.999, 1e-6});
    quenfold::SamplerState st = s.st();
    const int accepted = keepproposal(st, s.pr);
    const std::vector<fake::draw>& log = fake::log();
    if (side < 0.0) {
      ASSERT_EQ(log.size(), 11u);
      EXPECT_EQ(accepted, 1);
      ASSERT_TRUE(qtest::invariantshold(st));
      EXPECT_EQ(st.LabelVector, (std::vector<int>{0, 1, 0, 1, 4}));
      EXPECT_DOUBLE_EQ(st.MeanTable[1], mus);
      EXPECT_DOUBLE_EQ(st.VarianceTable[1], vs);
      EXPECT_DOUBLE_EQ(st.MeanTable[0], 0.2);
    } else {
      // rejected before the allocation is drawn
      ASSERT_EQ(log.size(), 7u);
      EXPECT_EQ(accepted, 0);
      EXPECT_EQ(st.LabelVector, (std::vector<int>{0, 0, 0, 0, 4}));
      ASSERT_TRUE(qtest::invariantshold(st));
    }
    const std::vector<fake::op> ops = {
        fake::op::unifrand, fake::op::unifrand, fake::op::unifrand, fake::op::rnorm,
        fake::op::rnorm,    fake::op::unifrand, fake::op::unifrand};
    for (std::size_t d = 0; d < ops.size(); ++d)
      EXPECT_EQ(log[d].what, ops[d]) << "draw " << d;
    EXPECT_EQ(log[3].a, 0.0);
    EXPECT_EQ(log[3].b, 0.5);
    EXPECT_EQ(log[4].a, 0.0);
    EXPECT_EQ(log[4].b, 1.5);
  }
}

TEST_F(ParameterMovesScripted, MergeUndoesTheSplitWithTheInverseRatio) {
  const scripted s;
  const double mus = 0.55, vs = 0.4, rho = 0.35;
  const double want = -textbooksplit(s, mus, vs, rho);
  for (double side : {-1e-9, 1e-9}) {
    fake::reset();
    // u >= 0.5: a merge; s: position 1 of {0, 1, 4}; b: label 0, the
    // first of the others, by a uniform below its probability; rho from
    // rbeta; the acceptance.
    fake::script({0.7, 0.5, 1e-6, rho, std::exp(want + side)});
    quenfold::SamplerState st =
        qtest::statefrom(s.x, {0, 1, 0, 1, 4}, {{0, 0.2}, {1, mus}, {4, 2.4}},
                         {{0, 0.6}, {1, vs}, {4, 0.3}}, 0.8, s.pr.a0);
    const int accepted = keepproposal(st, s.pr);
    const std::vector<fake::draw>& log = fake::log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3].what, fake::op::rbeta);
    EXPECT_EQ(log[3].a, 2.0);
    EXPECT_EQ(log[3].b, 2.0);
    ASSERT_TRUE(qtest::invariantshold(st));
    EXPECT_EQ(accepted, side < 0.0 ? 1 : 0);
    EXPECT_EQ(st.LabelVector, side < 0.0 ? (std::vector<int>{0, 0, 0, 0, 4})
                                         : (std::vector<int>{0, 1, 0, 1, 4}));
    if (side < 0.0) {
      EXPECT_DOUBLE_EQ(st.MeanTable[0], 0.2);
    }
  }
}

TEST_F(ParameterMovesScripted, NothingToSplitOrMergeDrawsNoMore) {
  // One cluster of one: a split of a singleton and a merge with one cluster,
  // of both kinds, each stop after their first choices.
  fake::script({0.2, 0.5, 0.6, 0.5, 0.3, 0.9});
  quenfold::SamplerState st = qtest::statefrom({1.0}, {0});
  quenfold::parametermovework work;
  quenfold::poller poll;
  partitionprior prior;
  EXPECT_EQ(quenfold::parametersplitmerge(st, {0.0, 1.0, 2.0, 1.0}, 4, work, prior, poll),
            0);
  EXPECT_EQ(fake::log().size(), 6u);
  EXPECT_EQ(fake::remaining(), 0u);
}

}  // namespace
