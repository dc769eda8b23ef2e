// Split-merge moves for the conjugate sampler: Dahl's sequentially allocated
// merge-split (SAMS), with the cluster parameters integrated out.
//
// One proposal picks an ordered pair of distinct observations (i, j).  When
// they share a cluster, the proposal splits it: i and j open the two parts,
// the other members, in a random order, join one part each with probability
// proportional to the part's size times the prior predictive density of the
// observation given the part's current members.  When they do not, the
// proposal merges their two clusters.  The Metropolis-Hastings ratio of a
// split is
//   alpha (n_i - 1)! (n_j - 1)! / (n_c - 1)! * m(S_i) m(S_j) / m(S_c)
//   / prod (allocation probabilities of the split drawn),
// m(S) the normal-inverse-gamma marginal likelihood of a cluster's members;
// a merge has the inverse ratio, with the product taken over the allocation
// probabilities that would have drawn the current split in the drawn order.
// The move leaves the posterior of the partition invariant; the cluster
// parameters are not read and not written, so the caller redraws them from
// the new partition afterwards.
//
// Order of draws of one proposal (every one unifrand()):
//  1. i = floor(u n), then j = floor(u (n - 1)), plus one when j >= i;
//  2. a merge only: the acceptance u;
//  3. the shuffle of the other m - 2 members of the one or two clusters
//     (m = n_c for a split, n_a + n_b for a merge), listed first i's cluster
//     then j's, each in its member-list order: for t = m - 3 down to 1, swap
//     entry t with entry floor(u (t + 1)) (m - 3 draws, none when m <= 3);
//  4. a split only: per shuffled member, one u, which sends it to i's part
//     when u < its probability of i's part; then the acceptance u.
// Accepted when log(u) < the log ratio.  So a proposal draws 2 + max(m - 3,
// 0) + 1 uniforms, plus m - 2 for a split, except for a merge that its
// bound rejects: it compares its u first with a bound of its ratio from the
// two clusters' statistics (the ratio is at most alpha^-1 (n_a + n_b - 1)! /
// ((n_a - 1)! (n_b - 1)!) m(S_a + S_b) / (m(S_a) m(S_b)), as q <= 1), and
// above the bound it is rejected after 3 draws, without its shuffle and
// replay, which most merges of unlike clusters are.  With n < 2 there is
// nothing to propose and nothing is drawn.
//
// In the conjugate sampler (splitmergestep) the moves come after each
// allocation sweep, and the parameters of the clusters they changed are
// redrawn from the new partition: the moves leave the posterior of the
// partition invariant, and the redraw restores the joint posterior of
// partition and parameters (the parameters of the clusters no move touched
// are already a draw given their members).  With minvar > 0 the variances
// of the sampler are floored, which the integrated-out marginals do not
// know; the moves are exact for minvar = 0.
#ifndef QUENFOLD_SPLITMERGE_H
#define QUENFOLD_SPLITMERGE_H

#include "fpcontract.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "exactmodel.h"
#include "variates.h"

namespace quenfold {

// Sufficient statistics of a set of observations, updated one observation at
// a time (Welford): count, mean, and summed squared deviations from the mean.
struct nigstats {
  int count = 0;
  double mean = 0.0;
  double ss = 0.0;
};
inline void addobservation(nigstats& s, double x) {
  ++s.count;
  const double d = x - s.mean;
  s.mean += d / static_cast<double>(s.count);
  s.ss += d * (x - s.mean);
}

// Scratch storage of the moves, sized by the first call for its n and reused
// by every later call with the same n (no allocation after that).
struct splitmergework {
  std::vector<int> head;    // label -> first member, or -1
  std::vector<int> next;    // observation -> next member of its cluster, or -1
  std::vector<int> order;   // the members allocated by a proposal, shuffled
  std::vector<int> swapto;  // the shuffle's draws: entry t swaps with swapto[t]
  std::vector<char> side;   // per entry of order: 1 for i's part, 0 for j's
  // Per-size tables for the prior they were built for (a0, kappa0), sizes
  // 0 .. n + 1: lgamma(a0 + s / 2), log(kappa0 + s), lgamma(s) (log (s - 1)!),
  // (kappa0 + s) / (2 (kappa0 + s + 1)) and 1 / (kappa0 + s + 1), the factors
  // of an observation joining a part of s members; and the size-only terms
  // of log(s * predictive density) for s = 1 .. n.
  std::vector<double> lgshape;
  std::vector<double> logkappa;
  std::vector<double> logfact;
  std::vector<double> joinfactor;
  std::vector<double> joinreciprocal;
  std::vector<double> joinconst;
  double tablea0 = 0.0;
  double tablekappa0 = 0.0;
  double tableoffset = 0.0;
  // Per label: the statistics of its members (index order, then kept for
  // the labels accepted proposals change), for a merge's bound below.
  std::vector<nigstats> stats;
  // The labels whose member set an accepted proposal of the last call
  // changed (a split's two parts, a merge's kept and freed label), each once,
  // in the order first changed; touchedmark[l] is 1 for those labels.
  std::vector<int> touched;
  std::vector<char> touchedmark;
};

// The steps a proposal of both kernels' moves shares (the common-variance
// moves in locationsplitmerge.cpp, the conjugate ones in splitmerge.cpp).

// floor(u count), one unifrand(), kept in 0 .. count - 1.
inline int uniformindex(int count) {
  const int k = static_cast<int>(unifrand() * static_cast<double>(count));
  return std::min(std::max(k, 0), count - 1);
}

// A proposal's ordered pair of distinct observations (i, j), two draws, with
// their labels, the number len of the other members it allocates and the
// log prior weight lognew of a split's new cluster: log alpha under the
// Dirichlet process (prior null), else the prior's weight of a new cluster
// beside the merged partition's clusters (clusters now, less one for a
// merge) less lessfirst = lgamma(1 + c).
struct proposalpair {
  int i, j, ci, cj;
  bool split;
  std::size_t len;
  double lognew;
};
inline proposalpair drawpair(const std::vector<int>& label, const std::vector<int>& size,
                             int n, partitionprior* prior, double logalpha, long clusters,
                             double lessfirst) {
  proposalpair q;
  q.i = uniformindex(n);
  q.j = uniformindex(n - 1);
  if (q.j >= q.i) ++q.j;
  q.ci = label[static_cast<std::size_t>(q.i)];
  q.cj = label[static_cast<std::size_t>(q.j)];
  q.split = q.ci == q.cj;
  q.len = static_cast<std::size_t>(size[static_cast<std::size_t>(q.ci)]) +
          (q.split ? 0u : static_cast<std::size_t>(size[static_cast<std::size_t>(q.cj)])) - 2u;
  q.lognew = prior == nullptr
                 ? logalpha
                 : lognewweight(*prior, q.split ? clusters : clusters - 1) - lessfirst;
  return q;
}

// Links the members of observations 0 .. n - 1 into work.head / work.next,
// each label's list in index order, and sizes the proposals' scratch for un
// slots.
inline void linkmembers(const std::vector<int>& label, int n, std::size_t un,
                        splitmergework& work) {
  work.head.assign(un, -1);
  work.next.resize(un);
  work.order.resize(un);
  work.swapto.resize(un);
  work.side.resize(un);
  for (int o = n - 1; o >= 0; --o) {
    const std::size_t l = static_cast<std::size_t>(label[static_cast<std::size_t>(o)]);
    work.next[static_cast<std::size_t>(o)] = work.head[l];
    work.head[l] = o;
  }
}

// Adds label l to work.touched unless it is there already.
inline void touchlabel(splitmergework& work, int l) {
  char& mark = work.touchedmark[static_cast<std::size_t>(l)];
  if (mark == 0) {
    mark = 1;
    work.touched.push_back(l);
  }
}

// The len other members of the proposal's one or two clusters (ci's list
// without i and j, then cj's without j for a merge) into work.order, in the
// order of the shuffle: its len - 1 draws first, then the swaps.
inline void shufflemembers(splitmergework& work, int i, int j, int ci, int cj, bool split,
                           std::size_t len) {
  for (std::size_t t = len > 0 ? len - 1 : 0; t >= 1; --t)
    work.swapto[t] = uniformindex(static_cast<int>(t) + 1);
  std::size_t got = 0;
  for (int o = work.head[static_cast<std::size_t>(ci)]; o >= 0;
       o = work.next[static_cast<std::size_t>(o)])
    if (o != i && o != j) work.order[got++] = o;
  if (!split)
    for (int o = work.head[static_cast<std::size_t>(cj)]; o >= 0;
         o = work.next[static_cast<std::size_t>(o)])
      if (o != j) work.order[got++] = o;
  for (std::size_t t = len > 0 ? len - 1 : 0; t >= 1; --t)
    std::swap(work.order[t], work.order[static_cast<std::size_t>(work.swapto[t])]);
}

// An accepted split of label ci: i and the members of work.order with side 1
// keep ci (acount members), j and the others take the lowest free label
// (bcount members), which is returned.  Sizes and member lists follow.
inline int applysplit(std::vector<int>& label, std::vector<int>& size, splitmergework& work,
                      int i, int j, int ci, std::size_t len, int acount, int bcount) {
  int fresh = 0;
  while (size[static_cast<std::size_t>(fresh)] != 0) ++fresh;
  const std::size_t uci = static_cast<std::size_t>(ci);
  const std::size_t ufr = static_cast<std::size_t>(fresh);
  size[uci] = acount;
  size[ufr] = bcount;
  work.head[uci] = -1;
  work.head[ufr] = -1;
  auto push = [&](int o, std::size_t l) {
    label[static_cast<std::size_t>(o)] = static_cast<int>(l);
    work.next[static_cast<std::size_t>(o)] = work.head[l];
    work.head[l] = o;
  };
  push(i, uci);
  push(j, ufr);
  for (std::size_t t = 0; t < len; ++t) push(work.order[t], work.side[t] ? uci : ufr);
  return fresh;
}

// An accepted merge of labels ci and cj: the members of the higher label
// join the lower, whose label is returned; the higher is freed.
inline int applymerge(std::vector<int>& label, std::vector<int>& size, splitmergework& work,
                      int ci, int cj) {
  const int keep = std::min(ci, cj);
  const int drop = std::max(ci, cj);
  const std::size_t uk = static_cast<std::size_t>(keep);
  const std::size_t ud = static_cast<std::size_t>(drop);
  int last = -1;
  for (int o = work.head[ud]; o >= 0; o = work.next[static_cast<std::size_t>(o)]) {
    label[static_cast<std::size_t>(o)] = keep;
    last = o;
  }
  work.next[static_cast<std::size_t>(last)] = work.head[uk];
  work.head[uk] = work.head[ud];
  work.head[ud] = -1;
  size[uk] += size[ud];
  size[ud] = 0;
  return keep;
}

// log m(S) for a cluster with these statistics: the log marginal likelihood
// of its members under the normal-inverse-gamma base measure (0 for an empty
// cluster).  Computed from nigupdate's posterior and lgamma/log of its terms.
double nigloglik(const nigprior& pr, const nigstats& s);

// x: n observations; label: n labels in 0..n-1; size: n slots, the member
// count of every label (0 = free label).  Runs nprop proposals; a split's new
// cluster (j's part) takes the lowest free label, i's part keeps the label; a
// merge keeps the lower of the two labels and frees the other (its size
// becomes 0).  Returns the number of accepted proposals.  After the call,
// work.head[l] / work.next hold the members of every label l (in no
// particular order) and work.touched the labels that accepted proposals
// changed.  poll.visit() runs once per member a proposal allocates; when it
// throws, label and size hold the accepted proposals before it and the
// member lists and work.touched agree with them.
int splitmerge(const std::vector<double>& x, std::vector<int>& label, std::vector<int>& size,
               const nigprior& pr, double alpha, int nprop, splitmergework& work,
               poller& poll);
// The same under another prior on the partition (prior not null; alpha is
// then not read): a part of s members takes the next member with weight (s
// + c) times its predictive density, c = joinoffset(*prior), and the prior
// odds of a split are logsplitratio(*prior, n_a, n_b, t), t the number of
// clusters of the merged partition, in the ratio and in the merge's bound.
// The order of draws is the same.  prior == nullptr is the Dirichlet process
// with concentration alpha.
int splitmerge(const std::vector<double>& x, std::vector<int>& label, std::vector<int>& size,
               const nigprior& pr, double alpha, int nprop, splitmergework& work,
               poller& poll, partitionprior* prior);
int splitmerge(const std::vector<double>& x, std::vector<int>& label, std::vector<int>& size,
               const nigprior& pr, double alpha, int nprop, splitmergework& work);

// The moves as a step of the conjugate sampler: nprop proposals on the
// state's partition (DataCopy, LabelVector, SizeTable, with the current
// alpha), ClusterLabels and PositionTable following every accepted one; then
// the variance and mean of every cluster whose member set changed are drawn
// from their full conditional given the new partition (drawclusterparams:
// ascending label order, rgamma then rnorm each; the members' sum and
// squared deviations in member-list order).  The clusters no move touched
// keep their parameters, which stay a draw from their full conditional,
// since that depends only on the cluster's own members.  Returns the number
// of accepted proposals.  On an interrupt from poll the partition is
// consistent, and the parameters of the touched clusters are not redrawn.
int splitmergestep(SamplerState& st, const nigprior& pr, double minvar, int nprop,
                   splitmergework& work, poller& poll);
int splitmergestep(SamplerState& st, const nigprior& pr, double minvar, int nprop,
                   splitmergework& work, poller& poll, partitionprior* prior);

}  // namespace quenfold

#endif
