#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "fastmath.h"
#include "splitmerge.h"
#include "variates.h"

namespace quenfold {

namespace {

const double halflogtwopi = 0.9189385332046728;  // 0.5 log(2 pi)

// bn of the normal-inverse-gamma posterior from a cluster's statistics.
double posteriorrate(const nigprior& pr, int count, double mean, double ss) {
  const double nd = static_cast<double>(count);
  const double dm = mean - pr.m0;
  return (pr.b0 + 0.5 * ss) + ((pr.kappa0 * nd) * (dm * dm)) / (2.0 * (pr.kappa0 + nd));
}

// One part of a proposal while it is being allocated: the posterior of its
// members so far, kept current in O(1) per added observation.
struct part {
  int count;
  double mn;       // posterior mean location
  double kn;       // kappa0 + count
  double bn;       // posterior rate
  double an;       // a0 + count / 2
  double anlogbn;  // an log(bn)
};

part singleton(const nigprior& pr, double x) {
  part p;
  p.count = 1;
  p.kn = pr.kappa0 + 1.0;
  p.mn = (pr.kappa0 * pr.m0 + x) / p.kn;
  const double d = x - pr.m0;
  p.bn = pr.b0 + (pr.kappa0 * (d * d)) / (2.0 * p.kn);
  p.an = pr.a0 + 0.5;
  p.anlogbn = p.an * fastlog(p.bn);
  return p;
}

// The rate after x joins p: bn + kn / (2 (kn + 1)) (x - mn)^2, the factor
// from the table of the part's size.
double joinedrate(const part& p, const splitmergework& w, double x) {
  const double d = x - p.mn;
  return p.bn + w.joinfactor[static_cast<std::size_t>(p.count)] * (d * d);
}

// mn becomes (kn mn + x) times the tabled 1 / (kn + 1).
void join(part& p, const splitmergework& w, double x, double bnew, double logbnew) {
  p.mn = (p.kn * p.mn + x) * w.joinreciprocal[static_cast<std::size_t>(p.count)];
  p.kn += 1.0;
  p.bn = bnew;
  p.an += 0.5;
  p.anlogbn = p.an * logbnew;
  ++p.count;
}

// offset is the prior's c of the join weight s + c (0 for the Dirichlet
// process, whose tables are then lgamma(s) and log(s) as such).
void buildtables(const nigprior& pr, std::size_t n, splitmergework& w, double offset) {
  if (w.lgshape.size() == n + 2 && w.tablea0 == pr.a0 && w.tablekappa0 == pr.kappa0 &&
      w.tableoffset == offset)
    return;
  w.lgshape.resize(n + 2);
  w.logkappa.resize(n + 2);
  w.logfact.resize(n + 2);
  w.joinconst.resize(n + 1);
  w.joinfactor.resize(n + 2);
  w.joinreciprocal.resize(n + 2);
  for (std::size_t s = 0; s < n + 2; ++s) {
    const double sd = static_cast<double>(s);
    w.lgshape[s] = std::lgamma(pr.a0 + 0.5 * sd);
    w.logkappa[s] = std::log(pr.kappa0 + sd);
    w.logfact[s] = s == 0 ? 0.0 : std::lgamma(sd + offset);
    w.joinfactor[s] = (pr.kappa0 + sd) / (2.0 * (pr.kappa0 + sd + 1.0));
    w.joinreciprocal[s] = 1.0 / (pr.kappa0 + sd + 1.0);
  }
  for (std::size_t s = 1; s < n + 1; ++s)
    w.joinconst[s] = (w.lgshape[s + 1] - w.lgshape[s]) +
                     0.5 * (w.logkappa[s] - w.logkappa[s + 1]) +
                     std::log(static_cast<double>(s) + offset);
  w.tablea0 = pr.a0;
  w.tableoffset = offset;
  w.tablekappa0 = pr.kappa0;
}

// log m(S) of a cluster of count members whose posterior has an log(bn) =
// anlogbn, by the tables.
double logmarginal(const nigprior& pr, const splitmergework& w, int count, double anlogbn) {
  const std::size_t c = static_cast<std::size_t>(count);
  return (w.lgshape[c] - w.lgshape[0]) + pr.a0 * fastlog(pr.b0) - anlogbn +
         0.5 * (w.logkappa[0] - w.logkappa[c]) - static_cast<double>(count) * halflogtwopi;
}

// log of (size times predictive density) of x joining p, less 0.5 log(2 pi),
// which both parts of a proposal share; also returns the joined rate and its
// log.
double joinweight(const part& p, const splitmergework& w, double x, double& bnew,
                  double& logbnew) {
  const std::size_t c = static_cast<std::size_t>(p.count);
  bnew = joinedrate(p, w, x);
  logbnew = fastlog(bnew);
  return w.joinconst[c] + p.anlogbn - (p.an + 0.5) * logbnew;
}

// log m(S) from a cluster's statistics, by the tables.
double logmarginalof(const nigprior& pr, const splitmergework& w, const nigstats& s) {
  const double an = pr.a0 + 0.5 * static_cast<double>(s.count);
  const double bn = posteriorrate(pr, s.count, s.mean, s.ss);
  return logmarginal(pr, w, s.count, an * fastlog(bn));
}

// The statistics of two sets together.
nigstats combined(const nigstats& a, const nigstats& b) {
  nigstats c;
  c.count = a.count + b.count;
  const double nd = static_cast<double>(c.count);
  const double delta = b.mean - a.mean;
  c.mean = a.mean + delta * (static_cast<double>(b.count) / nd);
  const double na = static_cast<double>(a.count);
  const double nb = static_cast<double>(b.count);
  c.ss = (a.ss + b.ss) + (delta * delta) * (na * nb / nd);
  return c;
}

// A bound above the log ratio of merging clusters a and b, whatever the
// shuffle: the ratio is log q - log(split odds), and log q <= 0.  The split
// odds come from the clusters' statistics instead of the proposal's
// sequential updates; the two differ by rounding only (relative errors of
// the order of n times the machine epsilon in each an log(bn)), which the
// margin, a millionth of the summed shapes an, covers many times over.
double mergebound(const nigprior& pr, const splitmergework& w, double lognew,
                  const nigstats& a, const nigstats& b) {
  const nigstats all = combined(a, b);
  const double la = logmarginalof(pr, w, a);
  const double lb = logmarginalof(pr, w, b);
  const double lall = logmarginalof(pr, w, all);
  const double logodds = lognew +
                         (w.logfact[static_cast<std::size_t>(a.count)] +
                          w.logfact[static_cast<std::size_t>(b.count)] -
                          w.logfact[static_cast<std::size_t>(all.count)]) +
                         (la + lb - lall);
  const double shapes = 3.0 * pr.a0 + static_cast<double>(all.count);
  const double margin = 1e-6 * (1.0 + shapes) +
                        1e-9 * (std::fabs(la) + std::fabs(lb) + std::fabs(lall));
  return -logodds + margin;
}

// The statistics of the members of label l, in member-list order.
nigstats liststats(const std::vector<double>& x, const splitmergework& w, std::size_t l) {
  nigstats s;
  for (int o = w.head[l]; o >= 0; o = w.next[static_cast<std::size_t>(o)])
    addobservation(s, x[static_cast<std::size_t>(o)]);
  return s;
}

}  // namespace

double nigloglik(const nigprior& pr, const nigstats& s) {
  if (s.count == 0) return 0.0;
  const double nd = static_cast<double>(s.count);
  const double an = pr.a0 + 0.5 * nd;
  const double bn = posteriorrate(pr, s.count, s.mean, s.ss);
  return (std::lgamma(an) - std::lgamma(pr.a0)) + (pr.a0 * std::log(pr.b0) - an * std::log(bn)) +
         0.5 * (std::log(pr.kappa0) - std::log(pr.kappa0 + nd)) - nd * halflogtwopi;
}

// Per proposal: the pair, the members of its one or two clusters (i's cluster
// first, then j's, by the member lists) gathered and shuffled, the parts
// replayed (a merge: every member's side is its current cluster) or drawn (a
// split), and the ratio.  The merged cluster's statistics come from one
// Welford pass over i, j and the shuffled members.
int splitmerge(const std::vector<double>& x, std::vector<int>& label, std::vector<int>& size,
               const nigprior& pr, double alpha, int nprop, splitmergework& work,
               poller& poll, partitionprior* prior) {
  const int n = static_cast<int>(x.size());
  if (label.size() != x.size() || size.size() != x.size())
    throw std::logic_error("splitmerge: label and size need one slot per observation");
  const std::size_t un = x.size();
  if (work.touchedmark.size() != un) {
    work.touchedmark.assign(un, 0);
    work.touched.clear();
    work.touched.reserve(un);
  }
  for (int l : work.touched) work.touchedmark[static_cast<std::size_t>(l)] = 0;
  work.touched.clear();
  if (n < 2 || nprop <= 0) return 0;
  buildtables(pr, un, work, prior == nullptr ? 0.0 : joinoffset(*prior));
  linkmembers(label, n, un, work);
  auto touch = [&work](int l) { touchlabel(work, l); };
  work.stats.assign(un, nigstats());
  for (std::size_t o = 0; o < un; ++o)
    addobservation(work.stats[static_cast<std::size_t>(label[o])], x[o]);
  const double logalpha = fastlog(alpha);
  // Under another prior the prior's term of the split odds depends on the
  // number of clusters of the merged partition: log of a new cluster's weight
  // beside t others, less lgamma(1 + c) (partitionprior.h).
  long clusters = 0;
  double lessfirst = 0.0;
  if (prior != nullptr) {
    for (int c : size) clusters += c > 0 ? 1 : 0;
    lessfirst = std::lgamma(1.0 + joinoffset(*prior));
  }
  int accepted = 0;
  for (int p = 0; p < nprop; ++p) {
    const proposalpair q = drawpair(label, size, n, prior, logalpha, clusters, lessfirst);
    const int i = q.i, j = q.j, ci = q.ci, cj = q.cj;
    const bool split = q.split;
    const std::size_t len = q.len;
    const double lognew = q.lognew;
    // A merge draws its acceptance u first; when u lies above the bound the
    // proposal is rejected before the order of its replay is drawn.
    double logu = 0.0;
    if (!split) {
      logu = fastlog(unifrand());
      if (logu >= mergebound(pr, work, lognew, work.stats[static_cast<std::size_t>(ci)],
                             work.stats[static_cast<std::size_t>(cj)]))
        continue;
    }
    shufflemembers(work, i, j, ci, cj, split, len);

    const double xi = x[static_cast<std::size_t>(i)];
    const double xj = x[static_cast<std::size_t>(j)];
    part a = singleton(pr, xi);
    part b = singleton(pr, xj);
    nigstats all;
    addobservation(all, xi);
    addobservation(all, xj);
    // The probability of the allocation drawn or replayed, as prob * 2^expo,
    // renormalised after every factor so that it cannot underflow.
    double prob = 1.0;
    int expo = 0;
    for (std::size_t t = 0; t < len; ++t) {
      poll.visit();
      const int o = work.order[t];
      const double xo = x[static_cast<std::size_t>(o)];
      addobservation(all, xo);
      double ba, la, bb, lb;
      const double wa = joinweight(a, work, xo, ba, la);
      const double wb = joinweight(b, work, xo, bb, lb);
      // P(a) = 1 / (1 + exp(wb - wa)), P(b) = 1 - P(a), both from one exp.
      const double diff = wb - wa;
      const double e = fastexp(-std::fabs(diff));
      const double pa = diff > 0.0 ? e / (1.0 + e) : 1.0 / (1.0 + e);
      const double pb = diff > 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
      bool toa;
      if (split) {
        toa = unifrand() < pa;
        work.side[t] = toa ? 1 : 0;
      } else {
        toa = label[static_cast<std::size_t>(o)] == ci;
      }
      int shift;
      if (toa) {
        prob = fastfrexp(prob * pa, &shift);
        join(a, work, xo, ba, la);
      } else {
        prob = fastfrexp(prob * pb, &shift);
        join(b, work, xo, bb, lb);
      }
      expo += shift;
    }
    const double logq = fastlog(prob) + static_cast<double>(expo) * 0.6931471805599453;
    const double allbn = posteriorrate(pr, all.count, all.mean, all.ss);
    const double logmall =
        logmarginal(pr, work, all.count, (pr.a0 + 0.5 * static_cast<double>(all.count)) *
                                             fastlog(allbn));
    const double logsplit = lognew +
                            (work.logfact[static_cast<std::size_t>(a.count)] +
                             work.logfact[static_cast<std::size_t>(b.count)] -
                             work.logfact[static_cast<std::size_t>(all.count)]) +
                            (logmarginal(pr, work, a.count, a.anlogbn) +
                             logmarginal(pr, work, b.count, b.anlogbn) - logmall);
    const double logratio = split ? logsplit - logq : logq - logsplit;
    if (split) logu = fastlog(unifrand());
    if (!(logu < logratio)) continue;
    ++accepted;
    clusters += split ? 1 : -1;
    if (split) {
      const int fresh = applysplit(label, size, work, i, j, ci, len, a.count, b.count);
      const std::size_t uci = static_cast<std::size_t>(ci);
      const std::size_t ufr = static_cast<std::size_t>(fresh);
      work.stats[uci] = liststats(x, work, uci);
      work.stats[ufr] = liststats(x, work, ufr);
      touch(ci);
      touch(fresh);
    } else {
      const int keep = applymerge(label, size, work, ci, cj);
      const int drop = std::max(ci, cj);
      const std::size_t uk = static_cast<std::size_t>(keep);
      const std::size_t ud = static_cast<std::size_t>(drop);
      work.stats[uk] = liststats(x, work, uk);
      work.stats[ud] = nigstats();
      touch(keep);
      touch(drop);
    }
  }
  return accepted;
}

int splitmerge(const std::vector<double>& x, std::vector<int>& label, std::vector<int>& size,
               const nigprior& pr, double alpha, int nprop, splitmergework& work,
               poller& poll) {
  return splitmerge(x, label, size, pr, alpha, nprop, work, poll, nullptr);
}

int splitmerge(const std::vector<double>& x, std::vector<int>& label, std::vector<int>& size,
               const nigprior& pr, double alpha, int nprop, splitmergework& work) {
  poller none;
  return splitmerge(x, label, size, pr, alpha, nprop, work, none, nullptr);
}

namespace {

// ClusterLabels and PositionTable follow the sizes of the touched labels.
void followlabels(SamplerState& st, const splitmergework& work) {
  for (int l : work.touched) {
    const std::size_t ul = static_cast<std::size_t>(l);
    const bool live = st.SizeTable[ul] > 0;
    if (live && st.PositionTable[ul] < 0) addlabel(st, l);
    if (!live && st.PositionTable[ul] >= 0) removelabel(st, l);
  }
}

}  // namespace

int splitmergestep(SamplerState& st, const nigprior& pr, double minvar, int nprop,
                   splitmergework& work, poller& poll, partitionprior* prior) {
  int accepted = 0;
  try {
    accepted = splitmerge(st.DataCopy, st.LabelVector, st.SizeTable, pr, st.alpha, nprop,
                          work, poll, prior);
  } catch (const runinterrupted&) {
    followlabels(st, work);
    throw;
  }
  followlabels(st, work);
  std::sort(work.touched.begin(), work.touched.end());
  for (int l : work.touched) {
    const std::size_t ul = static_cast<std::size_t>(l);
    const int nk = st.SizeTable[ul];
    if (nk == 0) continue;
    double sum = 0.0;
    for (int o = work.head[ul]; o >= 0; o = work.next[static_cast<std::size_t>(o)])
      sum += st.DataCopy[static_cast<std::size_t>(o)];
    const double centre = sum / static_cast<double>(nk);
    double ss = 0.0;
    for (int o = work.head[ul]; o >= 0; o = work.next[static_cast<std::size_t>(o)]) {
      const double dev = st.DataCopy[static_cast<std::size_t>(o)] - centre;
      ss += dev * dev;
    }
    const clusterparams cp = drawclusterparams(nigupdate(pr, nk, sum, ss), minvar);
    st.VarianceTable[ul] = cp.variance;
    st.MeanTable[ul] = cp.mean;
  }
  return accepted;
}

int splitmergestep(SamplerState& st, const nigprior& pr, double minvar, int nprop,
                   splitmergework& work, poller& poll) {
  return splitmergestep(st, pr, minvar, nprop, work, poll, nullptr);
}

}  // namespace quenfold
