#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "locationmodel.h"
#include "variates.h"

namespace quenfold {

namespace {

const double halflogtwopi = 0.9189385332046728;  // 0.5 log(2 pi)

// log((s + c) N(x; mn_s, sigma2 (1 + 1 / (kappa0 + s)))) + 0.5 log(2 pi) of x
// joining a part with statistics s.
double joinweight(const nigprior& pr, double sigma2, double offset, const nigstats& s,
                  double x) {
  const double nd = static_cast<double>(s.count);
  const double kn = pr.kappa0 + nd;
  const double mn = (pr.kappa0 * pr.m0 + nd * s.mean) / kn;
  const double v = sigma2 * (1.0 + 1.0 / kn);
  const double d = x - mn;
  return std::log(nd + offset) - 0.5 * std::log(v) - (d * d) / (2.0 * v);
}

// lgamma(s + c), s >= 1: the size term of a block of s members in the prior.
double logsizeterm(int s, double offset) { return std::lgamma(static_cast<double>(s) + offset); }

}  // namespace

double locationloglik(const nigprior& pr, double sigma2, int count, double mean, double ss) {
  if (count == 0) return 0.0;
  const double nd = static_cast<double>(count);
  const double dm = mean - pr.m0;
  const double spread = ss + (pr.kappa0 * nd) * (dm * dm) / (pr.kappa0 + nd);
  return -nd * (halflogtwopi + 0.5 * std::log(sigma2)) +
         0.5 * (std::log(pr.kappa0) - std::log(pr.kappa0 + nd)) - spread / (2.0 * sigma2);
}

int locationsplitmerge(SamplerState& st, const nigprior& pr, double sigma2, int nprop,
                       splitmergework& work, poller& poll, partitionprior* prior) {
  const std::vector<double>& x = st.DataCopy;
  std::vector<int>& label = st.LabelVector;
  std::vector<int>& size = st.SizeTable;
  const int n = st.n;
  const std::size_t un = x.size();
  if (work.touchedmark.size() != un) work.touchedmark.assign(un, 0);
  for (int l : work.touched) work.touchedmark[static_cast<std::size_t>(l)] = 0;
  work.touched.clear();
  if (n < 2 || nprop <= 0) return 0;
  linkmembers(label, n, un, work);
  auto touch = [&work](int l) { touchlabel(work, l); };
  const double offset = prior == nullptr ? 0.0 : joinoffset(*prior);
  const double lessfirst = std::lgamma(1.0 + offset);
  long clusters = static_cast<long>(st.ClusterLabels.size());
  int accepted = 0;
  for (int p = 0; p < nprop; ++p) {
    const proposalpair q = drawpair(label, size, n, prior, std::log(st.alpha), clusters, lessfirst);
    const int i = q.i, j = q.j, ci = q.ci, cj = q.cj;
    const bool split = q.split;
    const std::size_t len = q.len;
    const double lognew = q.lognew;
    shufflemembers(work, i, j, ci, cj, split, len);

    nigstats a, b, all;
    addobservation(a, x[static_cast<std::size_t>(i)]);
    addobservation(b, x[static_cast<std::size_t>(j)]);
    addobservation(all, x[static_cast<std::size_t>(i)]);
    addobservation(all, x[static_cast<std::size_t>(j)]);
    double logq = 0.0;
    for (std::size_t t = 0; t < len; ++t) {
      poll.visit();
      const int o = work.order[t];
      const double xo = x[static_cast<std::size_t>(o)];
      addobservation(all, xo);
      const double diff = joinweight(pr, sigma2, offset, b, xo) -
                          joinweight(pr, sigma2, offset, a, xo);
      // log P(a) = -log1p(exp(diff)), log P(b) = -log1p(exp(-diff))
      const double logpa = diff > 0.0 ? -diff - std::log1p(std::exp(-diff))
                                      : -std::log1p(std::exp(diff));
      const double logpb = diff > 0.0 ? -std::log1p(std::exp(-diff))
                                      : diff - std::log1p(std::exp(diff));
      bool toa;
      if (split) {
        toa = unifrand() < std::exp(logpa);
        work.side[t] = toa ? 1 : 0;
      } else {
        toa = label[static_cast<std::size_t>(o)] == ci;
      }
      if (toa) {
        logq += logpa;
        addobservation(a, xo);
      } else {
        logq += logpb;
        addobservation(b, xo);
      }
    }
    const double logsplit =
        lognew +
        (logsizeterm(a.count, offset) + logsizeterm(b.count, offset) -
         logsizeterm(all.count, offset)) +
        (locationloglik(pr, sigma2, a.count, a.mean, a.ss) +
         locationloglik(pr, sigma2, b.count, b.mean, b.ss) -
         locationloglik(pr, sigma2, all.count, all.mean, all.ss));
    const double logratio = split ? logsplit - logq : logq - logsplit;
    const double logu = std::log(unifrand());
    if (!(logu < logratio)) continue;
    ++accepted;
    clusters += split ? 1 : -1;
    if (split) {
      const int fresh = applysplit(label, size, work, i, j, ci, len, a.count, b.count);
      addlabel(st, fresh);
      touch(ci);
      touch(fresh);
    } else {
      const int keep = applymerge(label, size, work, ci, cj);
      const int drop = std::max(ci, cj);
      removelabel(st, drop);
      touch(keep);
      touch(drop);
    }
  }
  std::sort(work.touched.begin(), work.touched.end());
  for (int l : work.touched) {
    const std::size_t ul = static_cast<std::size_t>(l);
    const int nk = size[ul];
    if (nk == 0) continue;
    double sum = 0.0;
    for (int o = work.head[ul]; o >= 0; o = work.next[static_cast<std::size_t>(o)])
      sum += x[static_cast<std::size_t>(o)];
    st.MeanTable[ul] = drawlocationmean(pr, sigma2, nk, sum);
    st.VarianceTable[ul] = sigma2;
  }
  return accepted;
}

}  // namespace quenfold
