#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "slicesampler.h"
#include "splitmerge.h"

namespace quenfold {

namespace {

const double log2 = 0.69314718055994531;


// At most about this many members (every k-th of the sorted set) fit the
// two-component proposal.
constexpr std::size_t fitmembers = 1024;
constexpr int fitsteps = 20;


// A pass's partial sums of one chunk: per side (0, 1) the count, the sums of
// d = x - shift and d^2, the least next-iteration uniform; the log
// probabilities of the allocation and of its mirror image under the
// proposal mixture.
struct chunksums {
  double count[2];
  double dsum[2];
  double dsq[2];
  double umin[2];
  double logsame;
  double logswap;
};

void clearsums(chunksums& c) {
  for (int s = 0; s < 2; ++s) {
    c.count[s] = 0.0;
    c.dsum[s] = 0.0;
    c.dsq[s] = 0.0;
    c.umin[s] = 1.0;
  }
  c.logsame = 0.0;
  c.logswap = 0.0;
}

chunksums addsums(const std::vector<chunksums>& parts) {
  chunksums t;
  clearsums(t);
  for (const chunksums& c : parts) {
    for (int s = 0; s < 2; ++s) {
      t.count[s] += c.count[s];
      t.dsum[s] += c.dsum[s];
      t.dsq[s] += c.dsq[s];
      t.umin[s] = std::min(t.umin[s], c.umin[s]);
    }
    t.logsame += c.logsame;
    t.logswap += c.logswap;
  }
  return t;
}

nigstats sidestats(const chunksums& t, int s, double shift) {
  nigstats r;
  r.count = static_cast<int>(t.count[s]);
  if (r.count == 0) return r;
  const double nd = t.count[s];
  r.mean = shift + t.dsum[s] / nd;
  const double ss = t.dsq[s] - (t.dsum[s] * t.dsum[s]) / nd;
  r.ss = ss > 0.0 ? ss : 0.0;
  return r;
}

nigstats labelnig(const labelstats& st, std::size_t j) {
  nigstats r;
  const double nd = st.count[j];
  r.count = static_cast<int>(nd);
  if (r.count == 0) return r;
  r.mean = st.shift[j] + st.dsum[j] / nd;
  const double ss = st.dsq[j] - (st.dsum[j] * st.dsum[j]) / nd;
  r.ss = ss > 0.0 ? ss : 0.0;
  return r;
}

// The members of a set (ascending index) split in two by the two-component
// normal mixture fitted to every k-th of them by a few EM steps; a function
// of the set alone, so that a split and the merge that undoes it see the
// same mixture.  logp(x, s) is the log probability of side s for x.
struct proposalmix {
  double shift = 0.0;  // mean of the fitted members
  double logw[2] = {0.0, 0.0};
  double mean[2] = {0.0, 0.0};
  double halfprec[2] = {0.0, 0.0};
  double logc[2] = {0.0, 0.0};  // log w - 0.5 log variance
  bool flat = false;            // no spread: every side has probability 1/2

  void logprobs(double x, double& l0, double& l1) const {
    if (flat) {
      l0 = l1 = -log2;
      return;
    }
    const double d0 = x - mean[0], d1 = x - mean[1];
    const double a = logc[0] - halfprec[0] * (d0 * d0);
    const double b = logc[1] - halfprec[1] * (d1 * d1);
    const double t = logsumexp2(a, b);
    l0 = a - t;
    l1 = b - t;
  }
};

proposalmix fitmixture(const double* x, const std::vector<int>& set) {
  proposalmix p;
  const std::size_t m = set.size();
  const std::size_t step = std::max<std::size_t>(1, m / fitmembers);
  std::vector<double> y;
  y.reserve(m / step + 1);
  for (std::size_t k = 0; k < m; k += step) y.push_back(x[static_cast<std::size_t>(set[k])]);
  const double ny = static_cast<double>(y.size());
  double mean = 0.0;
  for (double v : y) mean += v;
  mean /= ny;
  double var = 0.0;
  for (double v : y) var += (v - mean) * (v - mean);
  var /= ny;
  p.shift = mean;
  if (!(var > 0.0) || y.size() < 2) {
    p.flat = true;
    return p;
  }
  const double floor = 1e-6 * var;
  double w[2] = {0.5, 0.5};
  double mu[2] = {mean - std::sqrt(var), mean + std::sqrt(var)};
  double s2[2] = {0.5 * var, 0.5 * var};
  std::vector<double> r(y.size());
  for (int it = 0; it < fitsteps; ++it) {
    const double c0 = std::log(w[0]) - 0.5 * std::log(s2[0]);
    const double c1 = std::log(w[1]) - 0.5 * std::log(s2[1]);
    for (std::size_t k = 0; k < y.size(); ++k) {
      const double d0 = y[k] - mu[0], d1 = y[k] - mu[1];
      const double a = c0 - (d0 * d0) / (2.0 * s2[0]);
      const double b = c1 - (d1 * d1) / (2.0 * s2[1]);
      r[k] = 1.0 / (1.0 + std::exp(b - a));
    }
    double n0 = 0.0, m0 = 0.0, m1 = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) {
      n0 += r[k];
      m0 += r[k] * y[k];
      m1 += (1.0 - r[k]) * y[k];
    }
    const double n1 = ny - n0;
    if (!(n0 > 0.5) || !(n1 > 0.5)) break;
    mu[0] = m0 / n0;
    mu[1] = m1 / n1;
    double v0 = 0.0, v1 = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) {
      const double d0 = y[k] - mu[0], d1 = y[k] - mu[1];
      v0 += r[k] * (d0 * d0);
      v1 += (1.0 - r[k]) * (d1 * d1);
    }
    s2[0] = std::max(v0 / n0, floor);
    s2[1] = std::max(v1 / n1, floor);
    w[0] = n0 / ny;
    w[1] = n1 / ny;
  }
  for (int s = 0; s < 2; ++s) {
    p.logw[s] = std::log(w[s]);
    p.mean[s] = mu[s];
    p.halfprec[s] = 0.5 / s2[s];
    p.logc[s] = p.logw[s] - 0.5 * std::log(s2[s]);
  }
  return p;
}

// How a split draws the sides of the members of a set S of m members:
// by the fitted mixture, by fair coins, or by a cut of S in the order of
// the values (the r smallest on side 0, r uniform in 1 .. m - 1); then a
// coin says which side keeps the label.
constexpr double bymixture = 0.4;
constexpr double bycoins = 0.2;
constexpr double bycut = 0.4;

// The log probability under the proposal of the allocation that sends the
// stayer set and the mover set apart (either way round): logsame and
// logswap are the log probabilities of the allocation and of its mirror
// image under the mixture, contiguous says whether one side holds the
// smallest values of S and the other the largest (which a cut can draw).
double logallocation(double logsame, double logswap, double m, bool contiguous) {
  const double mixture = std::log(bymixture) + logsumexp2(logsame, logswap) - log2;
  const double coins = std::log(bycoins) - m * log2;
  double l = logsumexp2(mixture, coins);
  if (contiguous) l = logsumexp2(l, std::log(bycut) - std::log(m - 1.0) - log2);
  return l;
}

// The members of S in the order of their values: the observations of xorder
// (all of them, sorted by value, ties by index) whose label is c or e.
void valueorder(const std::vector<int>& xorder, const std::vector<int>& labels, int c, int e,
                std::vector<int>& out) {
  out.clear();
  for (int i : xorder) {
    const int l = labels[static_cast<std::size_t>(i)];
    if (l == c || l == e) out.push_back(i);
  }
}

// Whether the sides (side[i] for every member i of S, in value order) change
// exactly once along the values.
bool onecut(const std::vector<int>& byvalue, const std::vector<char>& sideof) {
  int changes = 0;
  for (std::size_t t = 1; t < byvalue.size(); ++t)
    if (sideof[static_cast<std::size_t>(byvalue[t])] !=
        sideof[static_cast<std::size_t>(byvalue[t - 1])])
      ++changes;
  return changes == 1;
}

double splitprobability(std::size_t k) { return k <= 1 ? 1.0 : 0.5; }

// A merge pairs label c with the others by the distance of their members'
// means: the r-th nearest (r = 1, 2, ...; ties by label) with probability
// proportional to 2^-r.  Returns log P(e | c) for every other label, in the
// order of `occupied` (c itself gets -Inf).
void partnerlogprobs(const labelstats& st, const std::vector<int>& occupied, std::size_t ic,
                     std::vector<double>& logp) {
  const std::size_t k = occupied.size();
  std::vector<std::size_t> others;
  std::vector<double> dist(k, 0.0);
  const double mc = labelnig(st, static_cast<std::size_t>(occupied[ic])).mean;
  for (std::size_t t = 0; t < k; ++t) {
    if (t == ic) continue;
    dist[t] = std::fabs(labelnig(st, static_cast<std::size_t>(occupied[t])).mean - mc);
    others.push_back(t);
  }
  std::stable_sort(others.begin(), others.end(),
                   [&dist](std::size_t a, std::size_t b) { return dist[a] < dist[b]; });
  const double m = static_cast<double>(others.size());
  const double lognorm = std::log1p(-std::exp(-m * log2));  // sum of 2^-r, r = 1 .. m
  logp.assign(k, -HUGE_VAL);
  for (std::size_t r = 0; r < others.size(); ++r)
    logp[others[r]] = -static_cast<double>(r + 1) * log2 - lognorm;
}

}  // namespace

double logstickprior(const std::vector<double>& count, double alpha) {
  const double la = std::log(alpha);
  double above = 0.0;  // m_{j+1}
  double s = 0.0;
  for (std::size_t j = count.size(); j-- > 0;) {
    const double withj = above + count[j];
    s += (la + std::lgamma(1.0 + count[j])) + (std::lgamma(alpha + above) -
                                               std::lgamma(1.0 + alpha + withj));
    above = withj;
  }
  return s;
}

void buildmembers(const std::vector<int>& labels, std::size_t top, slicemembers& mem) {
  if (mem.of.size() < top) mem.of.resize(top);
  for (std::size_t j = 0; j < mem.of.size(); ++j) mem.of[j].clear();
  const std::size_t n = labels.size();
  for (std::size_t i = 0; i < n; ++i)
    mem.of[static_cast<std::size_t>(labels[i])].push_back(static_cast<int>(i));
}

namespace {


void setlabel(labelstats& st, std::size_t j, const chunksums& t, int s, double shift) {
  setlabelstats(st, j, t.count[s], shift, t.dsum[s], t.dsq[s], t.umin[s]);
}

void clearlabel(labelstats& st, std::size_t j) { clearlabelstats(st, j); }

std::size_t pickindex(mainstream& s, std::size_t count) {
  std::size_t k = static_cast<std::size_t>(streamuniform(s) * static_cast<double>(count));
  return k < count ? k : count - 1;
}

// The labels a split may give its moving part: the empty labels below the
// top (gaps) and the top itself.
std::vector<int> freelabels(const labelstats& st) {
  std::vector<int> e;
  for (std::size_t j = 0; j < st.count.size(); ++j)
    if (st.count[j] == 0.0) e.push_back(static_cast<int>(j));
  e.push_back(static_cast<int>(st.count.size()));
  return e;
}

}  // namespace

int slicesplitmerge(const double* x, slicechain& ch, const nigprior& pr, int nprop,
                    const double* unext, const std::vector<int>& xorder, slicemembers& mem,
                    workerpool& pool, std::vector<int>& touched, partitionprior* finite,
                    const double* sigma2) {
  touched.clear();
  if (nprop <= 0) return 0;
  auto touch = [&touched](int l) {
    if (std::find(touched.begin(), touched.end(), l) == touched.end()) touched.push_back(l);
  };
  // the labelled stick-breaking prior; a positive discount is the
  // Pitman-Yor process's, d = 0 the Dirichlet process's
  auto stickprior = [&ch](const std::vector<double>& count) {
    return ch.discount > 0.0 ? logstickprior(count, ch.alpha, ch.discount)
                             : logstickprior(count, ch.alpha);
  };
  // a cluster's marginal likelihood under the kernel
  auto marginal = [&pr, sigma2](const nigstats& s) {
    return sigma2 == nullptr ? nigloglik(pr, s)
                             : locationloglik(pr, *sigma2, s.count, s.mean, s.ss);
  };
  labelstats& st = ch.stats;
  buildmembers(ch.labels, st.count.size(), mem);
  int accepted = 0;
  std::vector<chunksums> parts;
  std::vector<char> side;
  std::vector<int> merged;
  std::vector<int> byvalue;
  std::vector<double> partner;
  // per observation: its side in the proposal under way (members of S only)
  std::vector<char>& sideof = mem.side;
  sideof.resize(ch.labels.size());
  for (int p = 0; p < nprop; ++p) {
    // room for a split's new label (at most the top) before any reference
    // into the member lists is taken
    if (mem.of.size() < st.count.size() + 1) mem.of.resize(st.count.size() + 1);
    std::vector<int> occupied;
    for (std::size_t j = 0; j < st.count.size(); ++j)
      if (st.count[j] > 0.0) occupied.push_back(static_cast<int>(j));
    const std::size_t k = occupied.size();
    const bool split = streamuniform(ch.stream) < splitprobability(k);
    // The passes of this proposal draw from their own block streams, apart
    // from the allocation passes (top bit of the pass index set).
    const std::uint64_t pass = (std::uint64_t{1} << 63) | (ch.iteration << 8) |
                               static_cast<std::uint64_t>(p & 0xff);
    if (split) {
      const int c = occupied[pickindex(ch.stream, k)];
      const std::vector<int>& set = mem.of[static_cast<std::size_t>(c)];
      const std::size_t m = set.size();
      if (m < 2) continue;
      const double how = streamuniform(ch.stream);
      const bool random = how < bycoins;
      const bool cut = !random && how < bycoins + bycut;
      valueorder(xorder, ch.labels, c, c, byvalue);
      if (cut) {
        const std::size_t r = 1 + pickindex(ch.stream, m - 1);
        for (std::size_t t = 0; t < m; ++t)
          sideof[static_cast<std::size_t>(byvalue[t])] = t < r ? 0 : 1;
      }
      const proposalmix mix = fitmixture(x, set);
      const std::size_t nc = chunkcount(m);
      parts.resize(nc);
      side.resize(m);
      const std::uint32_t k0 = ch.stream.k0, k1 = ch.stream.k1;
      runpass(pool, nc, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
          chunksums& cs = parts[b];
          clearsums(cs);
          blockstream g = makeblockstream(k0, k1, pass, static_cast<std::uint32_t>(b));
          const std::size_t end = std::min(m, (b + 1) * chunkmembers);
          for (std::size_t t = b * chunkmembers; t < end; ++t) {
            const std::size_t i = static_cast<std::size_t>(set[t]);
            double l0, l1;
            mix.logprobs(x[i], l0, l1);
            const double u = blockuniform(g);
            const int s = cut ? sideof[i] : random ? (u < 0.5 ? 0 : 1) : (std::log(u) < l0 ? 0 : 1);
            side[t] = static_cast<char>(s);
            sideof[i] = static_cast<char>(s);
            cs.logsame += s == 0 ? l0 : l1;
            cs.logswap += s == 0 ? l1 : l0;
            const double d = x[i] - mix.shift;
            cs.count[s] += 1.0;
            cs.dsum[s] += d;
            cs.dsq[s] += d * d;
            if (unext[i] < cs.umin[s]) cs.umin[s] = unext[i];
          }
        }
      });
      const chunksums tot = addsums(parts);
      if (tot.count[0] == 0.0 || tot.count[1] == 0.0) continue;
      const bool contiguous = onecut(byvalue, sideof);
      const int stay = streamuniform(ch.stream) < 0.5 ? 0 : 1;
      const std::vector<int> fl = finite ? std::vector<int>(1, static_cast<int>(k))
                                         : freelabels(st);
      const int e = finite ? fl[0] : fl[pickindex(ch.stream, fl.size())];
      std::vector<double> after(st.count);
      if (after.size() <= static_cast<std::size_t>(e)) after.resize(static_cast<std::size_t>(e) + 1, 0.0);
      after[static_cast<std::size_t>(c)] = tot.count[stay];
      after[static_cast<std::size_t>(e)] = tot.count[1 - stay];
      const double logprior =
          finite ? logsplitratio(*finite, static_cast<long>(tot.count[0]),
                                 static_cast<long>(tot.count[1]), static_cast<long>(k))
                 : stickprior(after) - stickprior(st.count);
      const double logtarget =
          logprior +
          (marginal(sidestats(tot, 0, mix.shift)) + marginal(sidestats(tot, 1, mix.shift)) -
           marginal(labelnig(st, static_cast<std::size_t>(c))));
      const double logforward = std::log(splitprobability(k)) -
                                std::log(static_cast<double>(k)) +
                                logallocation(tot.logsame, tot.logswap,
                                              static_cast<double>(m), contiguous) +
                                (finite ? log2 : -std::log(static_cast<double>(fl.size())));
      // the merge back picks c, then e among the partners of c after the split
      labelstats parted = st;
      setlabel(parted, static_cast<std::size_t>(c), tot, stay, mix.shift);
      setlabel(parted, static_cast<std::size_t>(e), tot, 1 - stay, mix.shift);
      std::vector<int> occupiedafter;
      std::size_t icafter = 0, ieafter = 0;
      for (std::size_t j = 0; j < parted.count.size(); ++j) {
        if (!(parted.count[j] > 0.0)) continue;
        if (static_cast<int>(j) == c) icafter = occupiedafter.size();
        if (static_cast<int>(j) == e) ieafter = occupiedafter.size();
        occupiedafter.push_back(static_cast<int>(j));
      }
      partnerlogprobs(parted, occupiedafter, icafter, partner);
      double logpair = partner[ieafter];
      if (finite) {  // the same partition from the pair (e, c)
        partnerlogprobs(parted, occupiedafter, ieafter, partner);
        logpair = logsumexp2(logpair, partner[icafter]);
      }
      const double logbackward = std::log(1.0 - splitprobability(k + 1)) -
                                 std::log(static_cast<double>(k + 1)) + logpair;
      const double logu = std::log(streamuniform(ch.stream));
      if (!(logu < logtarget + logbackward - logforward)) continue;
      ++accepted;
      const std::size_t uc = static_cast<std::size_t>(c), ue = static_cast<std::size_t>(e);
      std::vector<int> keep, move;
      keep.reserve(static_cast<std::size_t>(tot.count[stay]));
      move.reserve(static_cast<std::size_t>(tot.count[1 - stay]));
      for (std::size_t t = 0; t < m; ++t) {
        if (side[t] == stay) {
          keep.push_back(set[t]);
        } else {
          move.push_back(set[t]);
          ch.labels[static_cast<std::size_t>(set[t])] = e;
        }
      }
      mem.of[uc].swap(keep);
      mem.of[ue].swap(move);
      setlabel(st, uc, tot, stay, mix.shift);
      setlabel(st, ue, tot, 1 - stay, mix.shift);
      touch(c);
      touch(e);
    } else {
      const std::size_t ic = pickindex(ch.stream, k);
      partnerlogprobs(st, occupied, ic, partner);
      // e by the cumulative rule over the partners, nearest first
      const double up = streamuniform(ch.stream);
      std::size_t ie = ic == 0 ? 1 : 0;
      {
        std::vector<std::size_t> byrank(k);
        std::iota(byrank.begin(), byrank.end(), 0);
        std::stable_sort(byrank.begin(), byrank.end(), [&partner](std::size_t a, std::size_t b) {
          return partner[a] > partner[b];
        });
        double run = 0.0;
        for (std::size_t r = 0; r + 1 < k; ++r) {
          ie = byrank[r];
          run += std::exp(partner[ie]);
          if (up < run) break;
        }
      }
      const int c = occupied[ic], e = occupied[ie];
      const std::size_t uc = static_cast<std::size_t>(c), ue = static_cast<std::size_t>(e);
      // The split that undoes the merge must be able to give e: e is free
      // after the merge, and no higher than the new top.
      std::vector<double> after(st.count);
      after[uc] += after[ue];
      after[ue] = 0.0;
      std::size_t top = after.size();
      while (top > 0 && after[top - 1] == 0.0) --top;
      if (!finite && ue > top) continue;
      after.resize(top);
      double logpair = partner[ie];
      if (finite) {
        partnerlogprobs(st, occupied, ie, partner);
        logpair = logsumexp2(logpair, partner[ic]);
      }
      const std::vector<int>& a = mem.of[uc];
      const std::vector<int>& b = mem.of[ue];
      merged.resize(a.size() + b.size());
      std::merge(a.begin(), a.end(), b.begin(), b.end(), merged.begin());
      const std::size_t m = merged.size();
      const proposalmix mix = fitmixture(x, merged);
      const std::size_t nc = chunkcount(m);
      parts.resize(nc);
      const int* lab = ch.labels.data();
      runpass(pool, nc, [&](std::size_t first, std::size_t last) {
        for (std::size_t bk = first; bk < last; ++bk) {
          chunksums& cs = parts[bk];
          clearsums(cs);
          const std::size_t end = std::min(m, (bk + 1) * chunkmembers);
          for (std::size_t t = bk * chunkmembers; t < end; ++t) {
            const std::size_t i = static_cast<std::size_t>(merged[t]);
            double l0, l1;
            mix.logprobs(x[i], l0, l1);
            const bool ina = lab[i] == c;
            // side 0 for c's members, 1 for e's (the mirror image is summed too)
            cs.logsame += ina ? l0 : l1;
            cs.logswap += ina ? l1 : l0;
            const double d = x[i] - mix.shift;
            cs.count[0] += 1.0;
            cs.dsum[0] += d;
            cs.dsq[0] += d * d;
            if (unext[i] < cs.umin[0]) cs.umin[0] = unext[i];
          }
        }
      });
      const chunksums tot = addsums(parts);
      valueorder(xorder, ch.labels, c, e, byvalue);
      for (int o : byvalue)
        sideof[static_cast<std::size_t>(o)] = ch.labels[static_cast<std::size_t>(o)] == c ? 0 : 1;
      const bool contiguous = onecut(byvalue, sideof);
      // free labels of the merged state, for the split back
      std::size_t nfree = 1;
      for (std::size_t j = 0; j < top; ++j)
        if (after[j] == 0.0) ++nfree;
      const double logprior =
          finite ? -logsplitratio(*finite, static_cast<long>(st.count[uc]),
                                  static_cast<long>(st.count[ue]), static_cast<long>(k - 1))
                 : stickprior(after) - stickprior(st.count);
      const double logtarget = logprior +
                               (marginal(sidestats(tot, 0, mix.shift)) -
                                marginal(labelnig(st, uc)) - marginal(labelnig(st, ue)));
      const double logforward = std::log(1.0 - splitprobability(k)) -
                                std::log(static_cast<double>(k)) + logpair;
      const double logbackward = std::log(splitprobability(k - 1)) -
                                 std::log(static_cast<double>(k - 1)) +
                                 logallocation(tot.logsame, tot.logswap,
                                               static_cast<double>(m), contiguous) +
                                 (finite ? log2 : -std::log(static_cast<double>(nfree)));
      const double logu = std::log(streamuniform(ch.stream));
      if (!(logu < logtarget + logbackward - logforward)) continue;
      ++accepted;
      for (int o : b) ch.labels[static_cast<std::size_t>(o)] = c;
      mem.of[uc].swap(merged);
      mem.of[ue].clear();
      setlabel(st, uc, tot, 0, mix.shift);
      clearlabel(st, ue);
      touch(c);
      touch(e);
      if (finite) {
        // labels 0 .. t - 1: the top label moves into the one freed
        std::size_t last = st.count.size() - 1;
        if (last != ue) {
          for (int o : mem.of[last]) ch.labels[static_cast<std::size_t>(o)] = e;
          mem.of[ue].swap(mem.of[last]);
          mem.of[last].clear();
          st.count[ue] = st.count[last];
          st.shift[ue] = st.shift[last];
          st.dsum[ue] = st.dsum[last];
          st.dsq[ue] = st.dsq[last];
          st.umin[ue] = st.umin[last];
          clearlabel(st, last);
          touch(static_cast<int>(last));
        }
      }
      trimlabelstats(st);
    }
  }
  std::sort(touched.begin(), touched.end());
  return accepted;
}

}  // namespace quenfold
