#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "fastmath.h"
#include "parametersplitmerge.h"
#include "variates.h"

namespace quenfold {

namespace {

const double halflogtwopi = 0.9189385332046728;  // 0.5 log(2 pi)
const double narrowscale = 0.5;  // the two scales of t, the location's step
const double widescale = 2.0;
const double logscalesd = 1.5;    // sd of v, the log variance's step
const double uniformshare = 0.2;  // of a merge's choice of neighbour

double lognormaldensity(double z, double sd) {
  return -halflogtwopi - std::log(sd) - 0.5 * (z / sd) * (z / sd);
}

// log g(mu_s, sigma2_s | mu_b, sigma2_b), the density of the split's draw of
// the new cluster's parameters, with respect to (mu, sigma2).
double logproposal(double mus, double vs, double mub, double vb) {
  const double sb = std::sqrt(vb);
  const double t = (mus - mub) / sb;
  const double ln = lognormaldensity(t, narrowscale);
  const double lw = lognormaldensity(t, widescale);
  const double hi = ln > lw ? ln : lw;
  const double lt = hi + std::log(0.5 * std::exp(ln - hi) + 0.5 * std::exp(lw - hi));
  const double v = std::log(vs / vb);
  return (lt - std::log(sb)) + (lognormaldensity(v, logscalesd) - std::log(vs));
}

// log h(rho) of logit(rho) uniform on (-L, L); -Inf outside.
double logweightdensity(double rho, double halfwidth) {
  const double lg = std::log(rho) - std::log1p(-rho);
  if (!(std::fabs(lg) < halfwidth)) return -std::numeric_limits<double>::infinity();
  return -std::log(2.0 * halfwidth) - std::log(rho) - std::log1p(-rho);
}

double halfwidthof(int n) { return std::log(static_cast<double>(n)) + 1.0; }

// log of the beta(a, b) density at rho.
double logbeta(double rho, double a, double b) {
  return ((a - 1.0) * std::log(rho) + (b - 1.0) * std::log1p(-rho)) -
         ((std::lgamma(a) + std::lgamma(b)) - std::lgamma(a + b));
}

// The terms of a member x: a = logit(rho) + log r(x), r the ratio of the
// normal densities of theta_s and theta_b at x; log(1 - rho + rho r(x)) is
// log(1 - rho) + log(1 + exp(a)), and the member goes to s with
// probability 1 / (1 + exp(-a)).  For one member or, lane by lane, two.
struct mixture {
  double shift;             // logit(rho) - 0.5 log(sigma2_s / sigma2_b)
  double mus, hs, mub, hb;  // the means and 0.5 / variances
};

mixture mixtureof(double rho, double mus, double vs, double mub, double vb) {
  return mixture{(std::log(rho) - std::log1p(-rho)) - 0.5 * std::log(vs / vb), mus,
                 0.5 / vs, mub, 0.5 / vb};
}

template <class D>
D logodds(D x, const mixture& m) {
  const D ds = x - m.mus, db = x - m.mub;
  return m.shift + ((db * db) * m.hb - (ds * ds) * m.hs);
}

// log(1 + exp(a)) = max(a, 0) + log1p(exp(-|a|)).
template <class D>
D softplus(D a) {
  const D zero = a - a;
  const D absa = choosegreater(a, zero, a, -a);
  return choosegreater(a, zero, a, zero) + fastlog1p(fastexp(-absa));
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

// log P(the merge picks s, then b) in the state with s among its clusters:
// k_c over the clusters c other than s, whose labels and parameters st
// holds (s itself among them when inside is true, and skipped), with s's
// parameters (mus, vs); count is the number of clusters of that state.
double logmergechoice(const SamplerState& st, int s, bool inside, double mus, double vs,
                      int b, std::vector<double>& kern) {
  const std::size_t k = st.ClusterLabels.size();
  const double count = static_cast<double>(inside ? k : k + 1);
  kern.assign(k, 0.0);
  double total = 0.0;
  for (std::size_t p = 0; p < k; ++p) {
    const int c = st.ClusterLabels[p];
    if (inside && c == s) continue;
    const double d = mus - st.MeanTable[static_cast<std::size_t>(c)];
    kern[p] =
        std::exp(-(d * d) / (2.0 * (vs + st.VarianceTable[static_cast<std::size_t>(c)])));
    total += kern[p];
  }
  const double others = count - 1.0;
  const double kb =
      kern[static_cast<std::size_t>(st.PositionTable[static_cast<std::size_t>(b)])];
  const double prob = total > 0.0
                          ? uniformshare / others + (1.0 - uniformshare) * kb / total
                          : 1.0 / others;
  return -std::log(count) + std::log(prob);
}

// The neighbour b of s (a cluster of st) by the merge's choice, from one
// uniform.
int drawneighbour(const SamplerState& st, int s, double u, std::vector<double>& kern) {
  const std::size_t k = st.ClusterLabels.size();
  const std::size_t us = static_cast<std::size_t>(s);
  logmergechoice(st, s, true, st.MeanTable[us], st.VarianceTable[us],
                 s == st.ClusterLabels[0] ? st.ClusterLabels[1] : st.ClusterLabels[0],
                 kern);
  double total = 0.0;
  for (double v : kern) total += v;
  const double others = static_cast<double>(k - 1);
  double run = 0.0;
  int last = -1;
  for (std::size_t p = 0; p < k; ++p) {
    const int c = st.ClusterLabels[p];
    if (c == s) continue;
    last = c;
    run += total > 0.0 ? uniformshare / others + (1.0 - uniformshare) * kern[p] / total
                       : 1.0 / others;
    if (u < run) return c;
  }
  return last;
}

int pickposition(double u, std::size_t k) {
  std::size_t p = static_cast<std::size_t>(u * static_cast<double>(k));
  if (p >= k) p = k - 1;
  return static_cast<int>(p);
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
  const double common = niglogdensity(pr, t.mus, t.vs) -
                        logproposal(t.mus, t.vs, t.mub, t.vb) -
                        logweightdensity(t.rho, halfwidthof(t.ns + t.nb)) + t.logchoice +
                        std::log(static_cast<double>(t.merged));
  if (prior.kind == partitionkind::dp)
    return common + (std::log(prior.alpha) + (t.sum - (lrho + l1rho)));
  return common + logsplitratio(prior, t.ns, t.nb, t.merged) +
         (t.sum - ns * lrho - nb * l1rho) + logbeta(t.rho, ns, nb);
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
    const double a = odds(w.values[o]);
    const double e = fastexp(-std::fabs(a));
    const double p = a > 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
    if (unifrand() < p) {
      w.toside[o] = 1;
      ++ones;
    }
  }
  return ones;
}

// A uniformly chosen cluster, from one unifrand().
int pickcluster(const SamplerState& st) {
  return st.ClusterLabels[static_cast<std::size_t>(
      pickposition(unifrand(), st.ClusterLabels.size()))];
}

// The pair of a merge: a uniformly chosen cluster a, then its neighbour b,
// from two unifrand(); false, with nothing drawn, when there is one cluster.
bool pickpair(const SamplerState& st, parametermovework& w, int& a, int& b) {
  if (st.ClusterLabels.size() < 2) return false;
  a = pickcluster(st);
  b = drawneighbour(st, a, unifrand(), w.kern);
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
  const double rho = 1.0 / (1.0 + std::exp(-(-half + 2.0 * half * unifrand())));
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
               logmergechoice(st, -1, false, mus, vs, b, w.kern),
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
                     logmergechoice(st, s, true, mus, vs, b, w.kern),
                     static_cast<long>(k - 1)};
  if (!(logu < -logsplit(t, pr, prior))) return false;
  applymerge(st, w, b, s, mub, vb);
  return true;
}

// ---- the moment-matched kind ---------------------------------------------------

const double gapscale = 1.5;    // sd of the half-normal law of t
const double ratioscale = 1.5;  // sd of r, the children's log variance ratio

// The children (mu1, v1) < (mu2, v2) in mean of a merged cluster (mu, v)
// with weight rho on child 1, and the merged cluster of two children: the
// map of Richardson and Green (1997) with the weights' part taken by rho,
//   mu1 = mu - u1 sigma sqrt((1 - rho) / rho),  mu2 = mu + u1 sigma sqrt(rho / (1 -
//   rho)), v1 = u2 (1 - u1^2) v / rho,  v2 = (1 - u2) (1 - u1^2) v / (1 - rho),
// with u1 = t sqrt(rho (1 - rho)), u2 = rho e^r / (rho e^r + 1 - rho): t is
// the children's gap in merged sds and r = log(v1 / v2).  It keeps the
// first two moments: mu = rho mu1 + (1 - rho) mu2, v + mu^2 = rho (mu1^2 +
// v1) + (1 - rho) (mu2^2 + v2).
struct matched {
  double rho, mu, v, t, r;
  double mu1, v1, mu2, v2;
  double u1, u2;
};

bool childrenof(matched& m) {
  const double rr = m.rho * (1.0 - m.rho);
  m.u1 = m.t * std::sqrt(rr);
  if (!(m.u1 < 1.0)) return false;
  m.u2 = 1.0 / (1.0 + ((1.0 - m.rho) / m.rho) * std::exp(-m.r));
  const double sigma = std::sqrt(m.v);
  const double left = m.u1 * sigma * std::sqrt((1.0 - m.rho) / m.rho);
  const double right = m.u1 * sigma * std::sqrt(m.rho / (1.0 - m.rho));
  const double spread = (1.0 - m.u1 * m.u1) * m.v;
  m.mu1 = m.mu - left;
  m.mu2 = m.mu + right;
  m.v1 = m.u2 * spread / m.rho;
  m.v2 = (1.0 - m.u2) * spread / (1.0 - m.rho);
  return m.v1 > 0.0 && m.v2 > 0.0 && std::isfinite(m.v1) && std::isfinite(m.v2);
}

void mergedof(matched& m) {
  m.mu = m.rho * m.mu1 + (1.0 - m.rho) * m.mu2;
  const double gap = m.mu2 - m.mu1;
  m.v = (m.rho * (1.0 - m.rho)) * (gap * gap) + (m.rho * m.v1 + (1.0 - m.rho) * m.v2);
  m.t = gap / std::sqrt(m.v);
  m.r = std::log(m.v1 / m.v2);
  m.u1 = m.t * std::sqrt(m.rho * (1.0 - m.rho));
  m.u2 = 1.0 / (1.0 + ((1.0 - m.rho) / m.rho) * std::exp(-m.r));
}

// log |d(mu1, mu2, v1, v2) / d(mu, v, t, r)| at fixed rho: (1 - u1^2)
// v^(3/2) / (rho (1 - rho))^(3/2) for the map from (mu, v, u1, u2), times
// sqrt(rho (1 - rho)) u2 (1 - u2) for (u1, u2) from (t, r).
double logjacobian(const matched& m) {
  return (std::log1p(-(m.u1 * m.u1)) + 1.5 * std::log(m.v)) -
         std::log(m.rho * (1.0 - m.rho)) + (std::log(m.u2) + std::log1p(-m.u2));
}

// log of the density of the split's draws of t (half-normal) and r.
double loggapdensity(const matched& m) {
  return (std::log(2.0) + lognormaldensity(m.t, gapscale)) +
         lognormaldensity(m.r, ratioscale);
}

// Per member: log(rho N1(x) + (1 - rho) N2(x)) - log Nm(x), less log(1 -
// rho), as softplus(a) + c, a = logit(rho) + log N1(x) - log N2(x), c = log
// N2(x) - log Nm(x); for one member or, lane by lane, two.
struct matchedterms {
  double shift;  // logit(rho) - 0.5 log(v1 / v2)
  double base;   // -0.5 log(v2 / vm)
  double mu1, h1, mu2, h2, mum, hm;
};

matchedterms matchedtermsof(const matched& m) {
  return matchedterms{
      (std::log(m.rho) - std::log1p(-m.rho)) - 0.5 * std::log(m.v1 / m.v2),
      -0.5 * std::log(m.v2 / m.v),
      m.mu1,
      0.5 / m.v1,
      m.mu2,
      0.5 / m.v2,
      m.mu,
      0.5 / m.v};
}

template <class D>
D matchedlogodds(D x, const matchedterms& c) {
  const D d1 = x - c.mu1, d2 = x - c.mu2;
  return c.shift + ((d2 * d2) * c.h2 - (d1 * d1) * c.h1);
}

template <class D>
D matchedterm(D x, const matchedterms& c) {
  const D d2 = x - c.mu2, dm = x - c.mum;
  return softplus(matchedlogodds(x, c)) +
         (c.base + ((dm * dm) * c.hm - (d2 * d2) * c.h2));
}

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

// k(a, b) of the merge's choice of neighbour.
double closeness(double mua, double va, double mub, double vb) {
  const double d = mua - mub;
  return std::exp(-(d * d) / (2.0 * (va + vb)));
}

// log P(the merge picks the pair of children 1 and 2, in either order) in
// the state of the clusters of st but those labelled x1 and x2 (-1: none),
// and the children.
double logpairchoice(const SamplerState& st, int x1, int x2, const matched& m) {
  double t1 = 0.0, t2 = 0.0;
  std::size_t others = 0;
  for (int c : st.ClusterLabels) {
    if (c == x1 || c == x2) continue;
    const std::size_t uc = static_cast<std::size_t>(c);
    t1 += closeness(m.mu1, m.v1, st.MeanTable[uc], st.VarianceTable[uc]);
    t2 += closeness(m.mu2, m.v2, st.MeanTable[uc], st.VarianceTable[uc]);
    ++others;
  }
  const double k12 = closeness(m.mu1, m.v1, m.mu2, m.v2);
  const double count = static_cast<double>(others + 2);
  t1 += k12;
  t2 += k12;
  const double share = uniformshare / (count - 1.0);
  const double p21 =
      t1 > 0.0 ? share + (1.0 - uniformshare) * k12 / t1 : 1.0 / (count - 1.0);
  const double p12 =
      t2 > 0.0 ? share + (1.0 - uniformshare) * k12 / t2 : 1.0 / (count - 1.0);
  return std::log(p21 + p12) - std::log(count);
}

// The log ratio of the split of the merged cluster (mu, v) of n1 + n2
// members into the children, given the sum over the members (matchedsum),
// with choice = log P(the merge picks the children) and merged = the number
// of clusters of the merged partition.
double logmatchedsplit(const matched& m, int n1, int n2, double sum, double choice,
                       long merged, const nigprior& pr, partitionprior& prior) {
  const double lrho = std::log(m.rho), l1rho = std::log1p(-m.rho);
  const double common =
      ((niglogdensity(pr, m.mu1, m.v1) + niglogdensity(pr, m.mu2, m.v2)) -
       niglogdensity(pr, m.mu, m.v)) +
      sum - logweightdensity(m.rho, halfwidthof(n1 + n2)) - loggapdensity(m) +
      logjacobian(m) + choice + std::log(static_cast<double>(merged));
  if (prior.kind == partitionkind::dp)
    return common + (std::log(prior.alpha) - (lrho + l1rho));
  const double a = static_cast<double>(n1), b = static_cast<double>(n2);
  return common + logsplitratio(prior, n1, n2, merged) - (a * lrho + b * l1rho) +
         logbeta(m.rho, a, b);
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
  m.rho = 1.0 / (1.0 + std::exp(-(-half + 2.0 * half * unifrand())));
  const double logu = std::log(unifrand());
  if (!(m.rho > 0.0 && m.rho < 1.0) || !childrenof(m)) return false;
  gathermembers(st, c, c, w);
  const double sum = matchedsum(w.values, m, poll);
  const double choice = logpairchoice(st, c, -1, m);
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
  const double choice = logpairchoice(st, c1, c2, m);
  if (!(logu <
        -logmatchedsplit(m, n1, n2, sum, choice, static_cast<long>(k - 1), pr, prior)))
    return false;
  // The merged cluster keeps the lower label.
  applymerge(st, w, c1 < c2 ? c1 : c2, c1 < c2 ? c2 : c1, m.mu, m.v);
  return true;
}

}  // namespace

double niglogdensity(const nigprior& pr, double mu, double sigma2) {
  const double d = mu - pr.m0;
  return (pr.a0 * std::log(pr.b0) - std::lgamma(pr.a0)) -
         (pr.a0 + 1.0) * std::log(sigma2) - pr.b0 / sigma2 +
         (0.5 * std::log(pr.kappa0 / sigma2) - halflogtwopi -
          (pr.kappa0 * (d * d)) / (2.0 * sigma2));
}

namespace {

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
