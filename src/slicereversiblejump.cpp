#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "slicesampler.h"

namespace quenfold {

namespace {

const double log2pi = 1.8378770664093453;

// One component of the finite mixture.
struct component {
  double logw;
  double mean;
  double var;
};

component compof(const sticktable& s, std::size_t j) {
  return component{s.logw[j], s.mean[j], s.variance[j]};
}

void setcomp(sticktable& s, std::size_t j, const component& c) {
  s.logw[j] = c.logw;
  s.mean[j] = c.mean;
  s.variance[j] = c.var;
  s.halfprec[j] = 0.5 / c.var;
  s.logc[j] = c.logw - 0.5 * (log2pi + std::log(c.var));
}

// Summaries of a set of members relative to a shift: count, the sums of
// d = x - shift and d^2, the least next-iteration uniform.
struct setsums {
  double count = 0.0;
  double dsum = 0.0;
  double dsq = 0.0;
  double umin = 1.0;
};

void addsums(setsums& t, const setsums& s) {
  t.count += s.count;
  t.dsum += s.dsum;
  t.dsq += s.dsq;
  t.umin = std::min(t.umin, s.umin);
}

// sum of log N(x; mean, var) over the set.
double setloglik(const setsums& s, double shift, double mean, double var) {
  if (s.count == 0.0) return 0.0;
  const double e = mean - shift;
  const double sq = s.dsq - 2.0 * e * s.dsum + s.count * (e * e);
  return -0.5 * s.count * (log2pi + std::log(var)) - sq / (2.0 * var);
}

// log of the normal-inverse-gamma density of (mean, var).
double lognig(const nigprior& pr, double mean, double var) {
  const double d = mean - pr.m0;
  return (pr.a0 * std::log(pr.b0) - std::lgamma(pr.a0)) - (pr.a0 + 1.0) * std::log(var) -
         pr.b0 / var + 0.5 * (std::log(pr.kappa0) - log2pi - std::log(var)) -
         pr.kappa0 * (d * d) / (2.0 * var);
}

double logbeta22(double u) { return std::log(6.0) + std::log(u) + std::log1p(-u); }

// The moment-matching map of Richardson and Green (1997) from a component
// and (u1, u2, u3) to the two components it splits into (a below b), with
// the log of its Jacobian.
struct splitmap {
  component a, b;
  double logjacobian;
};

splitmap splitcomponent(const component& c, double u1, double u2, double u3) {
  splitmap s;
  const double w = std::exp(c.logw);
  const double wa = w * u1, wb = w * (1.0 - u1);
  const double sd = std::sqrt(c.var);
  s.a.logw = c.logw + std::log(u1);
  s.b.logw = c.logw + std::log1p(-u1);
  s.a.mean = c.mean - u2 * sd * std::sqrt(wb / wa);
  s.b.mean = c.mean + u2 * sd * std::sqrt(wa / wb);
  s.a.var = u3 * (1.0 - u2 * u2) * c.var * w / wa;
  s.b.var = (1.0 - u3) * (1.0 - u2 * u2) * c.var * w / wb;
  s.logjacobian = std::log(w) + std::log(s.b.mean - s.a.mean) + std::log(s.a.var) +
                  std::log(s.b.var) -
                  (std::log(u2) + std::log1p(-u2 * u2) + std::log(u3) + std::log1p(-u3) +
                   std::log(c.var));
  return s;
}

// Its inverse: the merged component and the (u1, u2, u3) of the split.
component mergecomponents(const component& a, const component& b, double& u1, double& u2,
                          double& u3) {
  const double wa = std::exp(a.logw), wb = std::exp(b.logw);
  const double w = wa + wb;
  component c;
  c.logw = std::log(w);
  c.mean = (wa * a.mean + wb * b.mean) / w;
  const double second = (wa * (a.mean * a.mean + a.var) + wb * (b.mean * b.mean + b.var)) / w;
  c.var = second - c.mean * c.mean;
  u1 = wa / w;
  u2 = (c.mean - a.mean) / (std::sqrt(c.var) * std::sqrt(wb / wa));
  u3 = u1 * a.var / ((1.0 - u2 * u2) * c.var);
  return c;
}

double splitprob(std::size_t k) { return k <= 1 ? 1.0 : 0.5; }

// log of the acceptance ratio of the split of c (k components before) into
// a and b, whose members' summaries are sa and sb (relative to shift),
// with the log probability logalloc of the members' sides and the map's
// Jacobian; the merge that undoes it has the negative.
double logsplitratio(const slicesettings& set, partitionprior& prior, std::size_t k,
                     const component& c, const splitmap& m, const setsums& sa,
                     const setsums& sb, double shift, double logalloc, double u1, double u2,
                     double u3) {
  const nigprior& pr = set.prior;
  const double kd = static_cast<double>(k);
  const double g = prior.gamma;
  setsums all = sa;
  addsums(all, sb);
  const double lik = setloglik(sa, shift, m.a.mean, m.a.var) +
                     setloglik(sb, shift, m.b.mean, m.b.var) -
                     setloglik(all, shift, c.mean, c.var);
  const double alloc = sa.count * m.a.logw + sb.count * m.b.logw - all.count * c.logw;
  const double kprior = logkprior(prior.v.k, static_cast<long>(k + 1)) -
                        logkprior(prior.v.k, static_cast<long>(k));
  const double weights = (std::lgamma((kd + 1.0) * g) - std::lgamma(kd * g)) -
                         std::lgamma(g) + (g - 1.0) * (m.a.logw + m.b.logw - c.logw);
  const double params = lognig(pr, m.a.mean, m.a.var) + lognig(pr, m.b.mean, m.b.var) -
                        lognig(pr, c.mean, c.var);
  const double moves = std::log(1.0 - splitprob(k + 1)) - std::log(splitprob(k)) +
                       std::log(kd);
  const double aux = logbeta22(u1) + logbeta22(u2);  // u3 ~ uniform
  (void)u3;
  return lik + alloc + kprior + weights + params + moves - logalloc - aux + m.logjacobian;
}

// The label of the component with the largest mean below that of label b,
// or -1.
int nextbelow(const sticktable& s, std::size_t k, std::size_t b) {
  int best = -1;
  for (std::size_t j = 0; j < k; ++j) {
    if (j == b || !(s.mean[j] < s.mean[b])) continue;
    if (best < 0 || s.mean[j] > s.mean[static_cast<std::size_t>(best)])
      best = static_cast<int>(j);
  }
  return best;
}

// Whether a mean other than those of labels a and skip lies in [lo, hi].
bool meanbetween(const sticktable& s, std::size_t k, std::size_t skip, double lo, double hi) {
  for (std::size_t j = 0; j < k; ++j)
    if (j != skip && s.mean[j] >= lo && s.mean[j] <= hi) return true;
  return false;
}

// The log responsibilities of x under the two components of a split.
inline void responsibilities(const splitmap& m, double x, double& la, double& lb) {
  const double da = x - m.a.mean, db = x - m.b.mean;
  const double pa = m.a.logw - 0.5 * std::log(m.a.var) - (da * da) / (2.0 * m.a.var);
  const double pb = m.b.logw - 0.5 * std::log(m.b.var) - (db * db) / (2.0 * m.b.var);
  const double tot = logsumexp2(pa, pb);
  la = pa - tot;
  lb = pb - tot;
}

// One member on side s into the chunk's sums: d = x - shift.
inline void addmember(setsums& ss, double d, double u) {
  ss.count += 1.0;
  ss.dsum += d;
  ss.dsq += d * d;
  if (u < ss.umin) ss.umin = u;
}

struct chunkresult {
  setsums side[2];
  double logalloc;
};

// The chunks' sums in chunk order.
void combinechunks(const std::vector<chunkresult>& parts, setsums& sa, setsums& sb,
                   double& logalloc) {
  for (const chunkresult& r : parts) {
    addsums(sa, r.side[0]);
    addsums(sb, r.side[1]);
    logalloc += r.logalloc;
  }
}

// Swaps labels p and q everywhere: the members' labels and lists, the
// components and the label summaries.
void swaplabels(slicechain& ch, sticktable& s, slicemembers& mem, std::size_t p,
                std::size_t q) {
  if (p == q) return;
  for (int o : mem.of[p]) ch.labels[static_cast<std::size_t>(o)] = static_cast<int>(q);
  for (int o : mem.of[q]) ch.labels[static_cast<std::size_t>(o)] = static_cast<int>(p);
  std::swap(mem.of[p], mem.of[q]);
  const component cp = compof(s, p), cq = compof(s, q);
  setcomp(s, p, cq);
  setcomp(s, q, cp);
}

}  // namespace

int finitesplitmerge(const double* x, slicechain& ch, const slicesettings& set,
                     partitionprior& prior, int nprop, const double* unext, sticktable& sticks,
                     slicemembers& mem, workerpool& pool) {
  std::size_t k = sticks.logw.size();
  buildmembers(ch.labels, k, mem);
  if (mem.of.size() < k) mem.of.resize(k);
  int accepted = 0;
  std::vector<chunkresult> parts;
  std::vector<char> side;
  std::vector<int> both;
  for (int p = 0; p < nprop; ++p) {
    if (mem.of.size() < k + 1) mem.of.resize(k + 1);
    const bool split = streamuniform(ch.stream) < splitprob(k);
    const std::uint64_t pass = (std::uint64_t{1} << 63) | (std::uint64_t{1} << 62) |
                               (ch.iteration << 8) | static_cast<std::uint64_t>(p & 0xff);
    if (split) {
      const std::size_t j = static_cast<std::size_t>(
          std::min(streamuniform(ch.stream) * static_cast<double>(k), static_cast<double>(k - 1)));
      const std::size_t l = static_cast<std::size_t>(
          std::min(streamuniform(ch.stream) * static_cast<double>(k + 1), static_cast<double>(k)));
      const logbeta b1 = streamlogbeta(ch.stream, 2.0, 2.0);
      const logbeta b2 = streamlogbeta(ch.stream, 2.0, 2.0);
      const double u1 = std::exp(b1.logv), u2 = std::exp(b2.logv);
      const double u3 = streamuniform(ch.stream);
      const component c = compof(sticks, j);
      const splitmap m = splitcomponent(c, u1, u2, u3);
      if (!(m.a.var > 0.0 && m.b.var > 0.0 && std::isfinite(m.a.mean) &&
            std::isfinite(m.b.mean)) ||
          meanbetween(sticks, k, j, m.a.mean, m.b.mean))
        continue;
      const std::vector<int>& set0 = mem.of[j];
      const std::size_t n0 = set0.size();
      const std::size_t nc = chunkcount(n0);
      parts.resize(nc);
      side.resize(n0);
      const std::uint32_t k0 = ch.stream.k0, k1 = ch.stream.k1;
      const double shift = c.mean;
      runpass(pool, nc, [&](std::size_t first, std::size_t last) {
        for (std::size_t bk = first; bk < last; ++bk) {
          chunkresult& r = parts[bk];
          r = chunkresult();
          r.logalloc = 0.0;
          blockstream g = makeblockstream(k0, k1, pass, static_cast<std::uint32_t>(bk));
          const std::size_t end = std::min(n0, (bk + 1) * chunkmembers);
          for (std::size_t t = bk * chunkmembers; t < end; ++t) {
            const std::size_t i = static_cast<std::size_t>(set0[t]);
            double la, lb;
            responsibilities(m, x[i], la, lb);
            const int s = std::log(blockuniform(g)) < la ? 0 : 1;
            side[t] = static_cast<char>(s);
            r.logalloc += s == 0 ? la : lb;
            addmember(r.side[s], x[i] - shift, unext[i]);
          }
        }
      });
      setsums sa, sb;
      double logalloc = 0.0;
      combinechunks(parts, sa, sb, logalloc);
      const double ratio =
          logsplitratio(set, prior, k, c, m, sa, sb, shift, logalloc, u1, u2, u3);
      if (!(std::log(streamuniform(ch.stream)) < ratio)) continue;
      ++accepted;
      // a keeps label j, b takes the new label k; then labels l and k swap
      sticks.logw.resize(k + 1);
      sticks.mean.resize(k + 1);
      sticks.variance.resize(k + 1);
      sticks.halfprec.resize(k + 1);
      sticks.logc.resize(k + 1);
      std::vector<int> keep, move;
      for (std::size_t t = 0; t < n0; ++t) {
        if (side[t] == 0) {
          keep.push_back(set0[t]);
        } else {
          move.push_back(set0[t]);
          ch.labels[static_cast<std::size_t>(set0[t])] = static_cast<int>(k);
        }
      }
      mem.of[j].swap(keep);
      mem.of[k].swap(move);
      setcomp(sticks, j, m.a);
      setcomp(sticks, k, m.b);
      ++k;
      swaplabels(ch, sticks, mem, l, k - 1);
    } else {
      const std::size_t l = static_cast<std::size_t>(
          std::min(streamuniform(ch.stream) * static_cast<double>(k), static_cast<double>(k - 1)));
      // labels l and k - 1 swap first: b is the component at l
      const int ia = nextbelow(sticks, k, l);
      if (ia < 0) continue;
      const std::size_t a = static_cast<std::size_t>(ia);
      const component ca = compof(sticks, a), cb = compof(sticks, l);
      double u1, u2, u3;
      const component c = mergecomponents(ca, cb, u1, u2, u3);
      if (!(c.var > 0.0 && u1 > 0.0 && u1 < 1.0 && u2 > 0.0 && u2 < 1.0 && u3 > 0.0 &&
            u3 < 1.0))
        continue;
      const splitmap m = splitcomponent(c, u1, u2, u3);
      const std::vector<int>& lista = mem.of[a];
      const std::vector<int>& listb = mem.of[l];
      both.resize(lista.size() + listb.size());
      std::merge(lista.begin(), lista.end(), listb.begin(), listb.end(), both.begin());
      const std::size_t n0 = both.size();
      const std::size_t nc = chunkcount(n0);
      parts.resize(nc);
      const double shift = c.mean;
      const int* lab = ch.labels.data();
      const int alabel = static_cast<int>(a);
      runpass(pool, nc, [&](std::size_t first, std::size_t last) {
        for (std::size_t bk = first; bk < last; ++bk) {
          chunkresult& r = parts[bk];
          r = chunkresult();
          r.logalloc = 0.0;
          const std::size_t end = std::min(n0, (bk + 1) * chunkmembers);
          for (std::size_t t = bk * chunkmembers; t < end; ++t) {
            const std::size_t i = static_cast<std::size_t>(both[t]);
            double la, lb;
            responsibilities(m, x[i], la, lb);
            const int s = lab[i] == alabel ? 0 : 1;
            r.logalloc += s == 0 ? la : lb;
            addmember(r.side[s], x[i] - shift, unext[i]);
          }
        }
      });
      setsums sa, sb;
      double logalloc = 0.0;
      combinechunks(parts, sa, sb, logalloc);
      const double ratio =
          -logsplitratio(set, prior, k - 1, c, m, sa, sb, shift, logalloc, u1, u2, u3);
      if (!(std::log(streamuniform(ch.stream)) < ratio)) continue;
      ++accepted;
      // swap l and k - 1 (b to the top), merge b into a, drop the top
      std::size_t aa = a;
      if (l != k - 1) {
        swaplabels(ch, sticks, mem, l, k - 1);
        if (aa == k - 1) aa = l;
      }
      for (int o : mem.of[k - 1]) ch.labels[static_cast<std::size_t>(o)] = static_cast<int>(aa);
      both.resize(mem.of[aa].size() + mem.of[k - 1].size());
      std::merge(mem.of[aa].begin(), mem.of[aa].end(), mem.of[k - 1].begin(),
                 mem.of[k - 1].end(), both.begin());
      mem.of[aa].swap(both);
      mem.of[k - 1].clear();
      setcomp(sticks, aa, c);
      --k;
      sticks.logw.resize(k);
      sticks.mean.resize(k);
      sticks.variance.resize(k);
      sticks.halfprec.resize(k);
      sticks.logc.resize(k);
    }
  }
  if (accepted > 0) {
    // the label summaries of the new allocation, from the member lists
    labelstats& st = ch.stats;
    st.count.assign(k, 0.0);
    st.shift.assign(k, 0.0);
    st.dsum.assign(k, 0.0);
    st.dsq.assign(k, 0.0);
    st.umin.assign(k, 1.0);
    for (std::size_t j = 0; j < k; ++j) {
      const double c = sticks.mean[j];
      st.shift[j] = c;
      for (int o : mem.of[j]) {
        const double d = x[static_cast<std::size_t>(o)] - c;
        st.count[j] += 1.0;
        st.dsum[j] += d;
        st.dsq[j] += d * d;
        st.umin[j] = std::min(st.umin[j], unext[static_cast<std::size_t>(o)]);
      }
    }
    trimlabelstats(st);
  }
  return accepted;
}

}  // namespace quenfold
