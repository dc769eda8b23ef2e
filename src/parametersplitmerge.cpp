#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "fastmath.h"
#include "parameterproposal.h"
#include "parametersplitmerge.h"
#include "variates.h"

namespace quenfold {

namespace {

using namespace proposal;

clusterview viewof(const SamplerState& st) {
  return clusterview{st.ClusterLabels, st.MeanTable, st.VarianceTable, st.PositionTable};
}

// sum over the members of log(1 - rho + rho r_i).
double mixturesum(const std::vector<double>& values, double rho, const mixture& m,
                  poller& poll) {
  const double* v = values.data();
  const std::size_t len = values.size();
  vec2 pair{0.0, 0.0};
  std::size_t o = 0;
  for (; o + 2 <= len; o += 2) {
    poll.visit();
    pair += softplus(logodds(load2(v + o), m));
  }
  double sum = pair[0] + pair[1];
  if (o < len) sum += softplus(logodds(v[o], m));
  return sum + static_cast<double>(len) * std::log1p(-rho);
}

// What the log ratio of a split of S = S_s + S_b (sizes ns, nb) into b and
// the new cluster s depends on.
struct splitterms {
  int ns, nb;
  double rho, mus, vs, mub, vb;
  double sum;        // sum over S of log(1 - rho + rho r_i)
  double logchoice;  // log P(the merge picks s, then b | split)
  long merged;       // the number of clusters of the merged partition
};

// The log ratio.  Under the Dirichlet process the prior's split odds, alpha
// Gamma(ns) Gamma(nb) / Gamma(ns + nb), and the beta density of rho cancel
// but for alpha / (rho (1 - rho)), so that the ratio does not depend on the
// allocation beyond its sizes' sum; it is taken in that form.
double logsplit(const splitterms& t, const nigprior& pr, partitionprior& prior) {
  const double ns = static_cast<double>(t.ns), nb = static_cast<double>(t.nb);
  const double lrho = std::log(t.rho), l1rho = std::log1p(-t.rho);
  const double common = logkeepcommon(pr, t.rho, t.mus, t.vs, t.mub, t.vb, t.ns + t.nb,
                                      t.logchoice, t.merged);
  if (prior.kind == partitionkind::dp)
    return common + (std::log(prior.alpha) + (t.sum - (lrho + l1rho)));
  return common + logsplitratio(prior, t.ns, t.nb, t.merged) +
         (t.sum - ns * lrho - nb * l1rho) + logbetadensity(t.rho, ns, nb);
}

void groupbylabel(const SamplerState& st, parametermovework& w) {
  const std::size_t n = static_cast<std::size_t>(st.n);
  w.start.assign(n + 1, 0);
  for (int l : st.LabelVector) ++w.start[static_cast<std::size_t>(l) + 1];
  for (std::size_t l = 0; l < n; ++l) w.start[l + 1] += w.start[l];
  w.bylabel.resize(n);
  std::vector<int>& next = w.members;  // scratch: the next free slot of every label
  next.assign(w.start.begin(), w.start.end() - 1);
  for (int i = 0; i < st.n; ++i)
    w.bylabel[static_cast<std::size_t>(
        next[static_cast<std::size_t>(st.LabelVector[static_cast<std::size_t>(i)])]++)] =
        i;
}

// The members of labels a and b (a alone when b == a) in index order, and
// their values.
void gathermembers(const SamplerState& st, int a, int b, parametermovework& w) {
  w.members.clear();
  const int* p = w.bylabel.data() + w.start[static_cast<std::size_t>(a)];
  const int* pend = w.bylabel.data() + w.start[static_cast<std::size_t>(a) + 1];
  if (b == a) {
    w.members.assign(p, pend);
  } else {
    const int* q = w.bylabel.data() + w.start[static_cast<std::size_t>(b)];
    const int* qend = w.bylabel.data() + w.start[static_cast<std::size_t>(b) + 1];
    w.members.resize(static_cast<std::size_t>((pend - p) + (qend - q)));
    std::merge(p, pend, q, qend, w.members.begin());
  }
  w.values.resize(w.members.size());
  for (std::size_t o = 0; o < w.members.size(); ++o)
    w.values[o] = st.DataCopy[static_cast<std::size_t>(w.members[o])];
}

// Draws the side of every member into w.toside, 1 with probability 1 / (1 +
// exp(-odds(x))), one unifrand() per member in index order; returns how
// many drew 1.
template <class Odds>
int drawallocation(parametermovework& w, Odds odds, poller& poll) {
  w.toside.assign(w.members.size(), 0);
  int ones = 0;
  for (std::size_t o = 0; o < w.values.size(); ++o) {
    poll.visit();
    if (unifrand() < sideprobability(odds(w.values[o]))) {
      w.toside[o] = 1;
      ++ones;
    }
  }
  return ones;
}

// A uniformly chosen cluster, from one unifrand().
int pickcluster(const SamplerState& st) {
  return st.ClusterLabels[pickposition(unifrand(), st.ClusterLabels.size())];
}

// The pair of a merge: a uniformly chosen cluster a, then its neighbour b,
// from two unifrand(); false, with nothing drawn, when there is one cluster.
bool pickpair(const SamplerState& st, parametermovework& w, int& a, int& b) {
  if (st.ClusterLabels.size() < 2) return false;
  a = pickcluster(st);
  b = drawneighbour(viewof(st), a, unifrand(), w.kern);
  return true;
}

// Applies a split of cluster c: its members whose side is moved go to a new
// cluster at the lowest free label with parameters (mu, v), of moved members
// in all; c keeps the others with parameters (muc, vc).
void applysplit(SamplerState& st, const parametermovework& w, int c, char moved,
                int count, double muc, double vc, double mu, double v) {
  const int fresh = lowestfreelabel(st.SizeTable);
  const std::size_t uc = static_cast<std::size_t>(c),
                    uf = static_cast<std::size_t>(fresh);
  st.MeanTable[uc] = muc;
  st.VarianceTable[uc] = vc;
  st.MeanTable[uf] = mu;
  st.VarianceTable[uf] = v;
  st.SizeTable[uf] = count;
  st.SizeTable[uc] -= count;
  for (std::size_t o = 0; o < w.members.size(); ++o)
    if (w.toside[o] == moved)
      st.LabelVector[static_cast<std::size_t>(w.members[o])] = fresh;
  addlabel(st, fresh);
}

// Applies a merge: the members of drop join keep, which takes (mu, v).
void applymerge(SamplerState& st, const parametermovework& w, int keep, int drop,
                double mu, double v) {
  const std::size_t uk = static_cast<std::size_t>(keep),
                    ud = static_cast<std::size_t>(drop);
  for (int o : w.members) st.LabelVector[static_cast<std::size_t>(o)] = keep;
  st.MeanTable[uk] = mu;
  st.VarianceTable[uk] = v;
  st.SizeTable[uk] += st.SizeTable[ud];
  st.SizeTable[ud] = 0;
  removelabel(st, drop);
}

bool proposesplit(SamplerState& st, const nigprior& pr, parametermovework& w,
                  partitionprior& prior, poller& poll) {
  const std::size_t k = st.ClusterLabels.size();
  const int b = pickcluster(st);
  const std::size_t ub = static_cast<std::size_t>(b);
  const int n = st.SizeTable[ub];
  if (n < 2) return false;
  const double mub = st.MeanTable[ub];
  const double vb = st.VarianceTable[ub];
  const double scale = unifrand() < 0.5 ? narrowscale : widescale;
  const double mus = mub + std::sqrt(vb) * rnorm(0.0, scale);
  const double vs = vb * std::exp(rnorm(0.0, logscalesd));
  const double half = halfwidthof(n);
  const double rho = weightfrom(unifrand(), half);
  const double logu = std::log(unifrand());
  if (!(rho > 0.0 && rho < 1.0) || !(vs > 0.0) || !std::isfinite(vs)) return false;
  gathermembers(st, b, b, w);
  const mixture m = mixtureof(rho, mus, vs, mub, vb);
  splitterms t{0,
               0,
               rho,
               mus,
               vs,
               mub,
               vb,
               mixturesum(w.values, rho, m, poll),
               logmergechoice(viewof(st), -1, false, mus, vs, b, w.kern),
               static_cast<long>(k)};
  const bool dp = prior.kind == partitionkind::dp;
  // Under the Dirichlet process the ratio is known before the allocation
  // (with any sizes that sum to n): a split it rejects draws none.
  t.ns = 1;
  t.nb = n - 1;
  if (dp && !(logu < logsplit(t, pr, prior))) return false;
  const int ns = drawallocation(
      w, [&m](double x) { return logodds(x, m); }, poll);
  if (ns == 0 || ns == n) return false;
  t.ns = ns;
  t.nb = n - ns;
  if (!dp && !(logu < logsplit(t, pr, prior))) return false;
  applysplit(st, w, b, 1, ns, mub, vb, mus, vs);
  return true;
}

bool proposemerge(SamplerState& st, const nigprior& pr, parametermovework& w,
                  partitionprior& prior, poller& poll) {
  const std::size_t k = st.ClusterLabels.size();
  int s, b;
  if (!pickpair(st, w, s, b)) return false;
  const std::size_t us = static_cast<std::size_t>(s), ub = static_cast<std::size_t>(b);
  const int ns = st.SizeTable[us];
  const int nb = st.SizeTable[ub];
  const double rho = rbeta(static_cast<double>(ns), static_cast<double>(nb));
  const double logu = std::log(unifrand());
  if (!(rho > 0.0 && rho < 1.0)) return false;
  const double mus = st.MeanTable[us], vs = st.VarianceTable[us];
  const double mub = st.MeanTable[ub], vb = st.VarianceTable[ub];
  gathermembers(st, s, b, w);
  const mixture m = mixtureof(rho, mus, vs, mub, vb);
  const splitterms t{ns,
                     nb,
                     rho,
                     mus,
                     vs,
                     mub,
                     vb,
                     mixturesum(w.values, rho, m, poll),
                     logmergechoice(viewof(st), s, true, mus, vs, b, w.kern),
                     static_cast<long>(k - 1)};
  if (!(logu < -logsplit(t, pr, prior))) return false;
  applymerge(st, w, b, s, mub, vb);
  return true;
}

// ---- the moment-matched kind ---------------------------------------------------

double matchedsum(const std::vector<double>& values, const matched& m, poller& poll) {
  const matchedterms c = matchedtermsof(m);
  const double* v = values.data();
  const std::size_t len = values.size();
  vec2 pair{0.0, 0.0};
  std::size_t o = 0;
  for (; o + 2 <= len; o += 2) {
    poll.visit();
    pair += matchedterm(load2(v + o), c);
  }
  double sum = pair[0] + pair[1];
  if (o < len) sum += matchedterm(v[o], c);
  return sum + static_cast<double>(len) * std::log1p(-m.rho);
}

// The log ratio of the split of the merged cluster (mu, v) of n1 + n2
// members into the children, given the sum over the members (matchedsum),
// with choice = log P(the merge picks the children) and merged = the number
// of clusters of the merged partition.
double logmatchedsplit(const matched& m, int n1, int n2, double sum, double choice,
                       long merged, const nigprior& pr, partitionprior& prior) {
  const double lrho = std::log(m.rho), l1rho = std::log1p(-m.rho);
  const double common = logmatchedcommon(pr, m, n1 + n2, sum, choice, merged);
  if (prior.kind == partitionkind::dp)
    return common + (std::log(prior.alpha) - (lrho + l1rho));
  const double a = static_cast<double>(n1), b = static_cast<double>(n2);
  return common + logsplitratio(prior, n1, n2, merged) - (a * lrho + b * l1rho) +
         logbetadensity(m.rho, a, b);
}

bool proposematchedsplit(SamplerState& st, const nigprior& pr, parametermovework& w,
                         partitionprior& prior, poller& poll) {
  const std::size_t k = st.ClusterLabels.size();
  const int c = pickcluster(st);
  const std::size_t uc = static_cast<std::size_t>(c);
  const int n = st.SizeTable[uc];
  if (n < 2) return false;
  matched m;
  m.mu = st.MeanTable[uc];
  m.v = st.VarianceTable[uc];
  m.t = std::fabs(rnorm(0.0, gapscale));
  m.r = rnorm(0.0, ratioscale);
  const double half = halfwidthof(n);
  m.rho = weightfrom(unifrand(), half);
  const double logu = std::log(unifrand());
  if (!(m.rho > 0.0 && m.rho < 1.0) || !childrenof(m)) return false;
  gathermembers(st, c, c, w);
  const double sum = matchedsum(w.values, m, poll);
  const double choice = logpairchoice(viewof(st), c, -1, m);
  const bool dp = prior.kind == partitionkind::dp;
  const long merged = static_cast<long>(k);
  if (dp && !(logu < logmatchedsplit(m, 1, n - 1, sum, choice, merged, pr, prior)))
    return false;
  const matchedterms terms = matchedtermsof(m);
  const int n1 = drawallocation(
      w, [&terms](double x) { return matchedlogodds(x, terms); }, poll);
  if (n1 == 0 || n1 == n) return false;
  if (!dp && !(logu < logmatchedsplit(m, n1, n - n1, sum, choice, merged, pr, prior)))
    return false;
  // Child 1 (side 1) keeps the label, child 2 takes the lowest free one.
  applysplit(st, w, c, 0, n - n1, m.mu1, m.v1, m.mu2, m.v2);
  return true;
}

bool proposematchedmerge(SamplerState& st, const nigprior& pr, parametermovework& w,
                         partitionprior& prior, poller& poll) {
  const std::size_t k = st.ClusterLabels.size();
  int a, b;
  if (!pickpair(st, w, a, b)) return false;
  const std::size_t ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
  // Child 1 is the one of smaller mean.
  const bool afirst = st.MeanTable[ua] < st.MeanTable[ub];
  const int c1 = afirst ? a : b, c2 = afirst ? b : a;
  const std::size_t u1 = static_cast<std::size_t>(c1), u2 = static_cast<std::size_t>(c2);
  const int n1 = st.SizeTable[u1], n2 = st.SizeTable[u2];
  matched m;
  m.rho = rbeta(static_cast<double>(n1), static_cast<double>(n2));
  const double logu = std::log(unifrand());
  if (!(m.rho > 0.0 && m.rho < 1.0)) return false;
  m.mu1 = st.MeanTable[u1];
  m.v1 = st.VarianceTable[u1];
  m.mu2 = st.MeanTable[u2];
  m.v2 = st.VarianceTable[u2];
  mergedof(m);
  if (!(m.u1 < 1.0) || !(m.v > 0.0)) return false;
  gathermembers(st, c1, c2, w);
  const double sum = matchedsum(w.values, m, poll);
  const double choice = logpairchoice(viewof(st), c1, c2, m);
  if (!(logu <
        -logmatchedsplit(m, n1, n2, sum, choice, static_cast<long>(k - 1), pr, prior)))
    return false;
  // The merged cluster keeps the lower label.
  applymerge(st, w, c1 < c2 ? c1 : c2, c1 < c2 ? c2 : c1, m.mu, m.v);
  return true;
}

// nprop proposals, each from one unifrand() handed to propose, which says
// whether it was accepted; the grouping by label is built before the first
// and again after every accepted one.
template <class Propose>
int runproposals(SamplerState& st, parametermovework& work, int nprop, Propose propose) {
  int accepted = 0;
  if (nprop > 0) groupbylabel(st, work);
  for (int p = 0; p < nprop; ++p) {
    if (propose(unifrand())) {
      ++accepted;
      groupbylabel(st, work);
    }
  }
  return accepted;
}

}  // namespace

int keepsplitmerge(SamplerState& st, const nigprior& pr, int nprop,
                   parametermovework& work, partitionprior& prior, poller& poll) {
  return runproposals(st, work, nprop, [&](double u) {
    return u < 0.5 ? proposesplit(st, pr, work, prior, poll)
                   : proposemerge(st, pr, work, prior, poll);
  });
}

int matchedsplitmerge(SamplerState& st, const nigprior& pr, int nprop,
                      parametermovework& work, partitionprior& prior, poller& poll) {
  return runproposals(st, work, nprop, [&](double u) {
    return u < 0.5 ? proposematchedsplit(st, pr, work, prior, poll)
                   : proposematchedmerge(st, pr, work, prior, poll);
  });
}

int parametersplitmerge(SamplerState& st, const nigprior& pr, int nprop,
                        parametermovework& work, partitionprior& prior, poller& poll) {
  return runproposals(st, work, nprop, [&](double u) {
    if (u < 0.25) return proposesplit(st, pr, work, prior, poll);
    if (u < 0.5) return proposemerge(st, pr, work, prior, poll);
    if (u < 0.75) return proposematchedsplit(st, pr, work, prior, poll);
    return proposematchedmerge(st, pr, work, prior, poll);
  });
}

}  // namespace quenfold
