#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "slicesampler.h"

namespace quenfold {

namespace {

const double log2pi = 1.8378770664093453;
const double log2 = 0.69314718055994531;

// Sticks a run may instantiate at most in one iteration; far beyond any
// sensible alpha, it keeps a broken setting from exhausting memory.
const std::size_t maxsticks = 1000000;

std::size_t blockcount(std::size_t n) { return (n + sliceblock - 1) / sliceblock; }

// Sizes the partial sums for nblocks rows of width w; the rows themselves
// are cleared by the blocks that fill them.  Storage is kept between passes.
void sizepartials(blockpartials& p, std::size_t nblocks, std::size_t w) {
  p.width = w;
  const std::size_t len = nblocks * w;
  p.count.resize(len);
  p.dsum.resize(len);
  p.dsq.resize(len);
  p.umin.resize(len);
}

void clearrow(blockpartials& p, std::size_t b) {
  const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(b * p.width);
  const std::ptrdiff_t e = o + static_cast<std::ptrdiff_t>(p.width);
  std::fill(p.count.begin() + o, p.count.begin() + e, 0.0);
  std::fill(p.dsum.begin() + o, p.dsum.begin() + e, 0.0);
  std::fill(p.dsq.begin() + o, p.dsq.begin() + e, 0.0);
  std::fill(p.umin.begin() + o, p.umin.begin() + e, 1.0);
}

// Combines the blocks in block order into st (width entries), then drops
// the trailing empty labels.
void combine(const blockpartials& p, std::size_t nblocks, const std::vector<double>& shift,
             labelstats& st) {
  const std::size_t w = p.width;
  st.count.assign(w, 0.0);
  st.dsum.assign(w, 0.0);
  st.dsq.assign(w, 0.0);
  st.umin.assign(w, 1.0);
  st.shift.assign(shift.begin(), shift.begin() + static_cast<std::ptrdiff_t>(w));
  for (std::size_t b = 0; b < nblocks; ++b) {
    const std::size_t o = b * w;
    for (std::size_t j = 0; j < w; ++j) {
      st.count[j] += p.count[o + j];
      st.dsum[j] += p.dsum[o + j];
      st.dsq[j] += p.dsq[o + j];
      st.umin[j] = std::min(st.umin[j], p.umin[o + j]);
    }
  }
  std::size_t top = w;
  while (top > 0 && st.count[top - 1] == 0.0) --top;
  st.count.resize(top);
  st.dsum.resize(top);
  st.dsq.resize(top);
  st.umin.resize(top);
  st.shift.resize(top);
}

struct drawnparams {
  double variance;
  double mean;
};

// sigma2 = 1 / gamma(an, 1 / bn), floored by a positive minvar; then mu.
drawnparams drawnig(mainstream& s, const nigposterior& post, double minvar) {
  const double tau = streamgamma(s, post.an, 1.0 / post.bn);
  double variance = 1.0 / tau;
  if (minvar > 0.0 && minvar > variance) variance = minvar;
  const double mean = post.mn + std::sqrt(variance / post.kappan) * streamnormal(s);
  return drawnparams{variance, mean};
}

}  // namespace

void initialstats(const double* x, std::size_t n, const std::vector<int>& labels,
                  std::uint32_t k0, std::uint32_t k1, std::uint64_t iteration,
                  workerpool& pool, blockpartials& part, labelstats& st) {
  int top = 0;
  for (std::size_t i = 0; i < n; ++i) top = std::max(top, labels[i]);
  const std::size_t w = static_cast<std::size_t>(top) + 1;
  const std::size_t nb = blockcount(n);
  sizepartials(part, nb, w);
  const std::vector<double> shift(w, 0.0);
  const std::function<void(std::size_t, std::size_t)> job = [&](std::size_t first,
                                                                 std::size_t last) {
    for (std::size_t b = first; b < last; ++b) {
      clearrow(part, b);
      const std::size_t o = b * w;
      blockstream cur = makeblockstream(k0, k1, iteration, static_cast<std::uint32_t>(b));
      const std::size_t end = std::min(n, (b + 1) * sliceblock);
      for (std::size_t i = b * sliceblock; i < end; ++i) {
        const std::size_t j = static_cast<std::size_t>(labels[i]);
        const double d = x[i];
        part.count[o + j] += 1.0;
        part.dsum[o + j] += d;
        part.dsq[o + j] += d * d;
        blocknext(cur);
        const double u = blockuniform(cur);
        if (u < part.umin[o + j]) part.umin[o + j] = u;
      }
    }
  };
  runpass(pool, nb, job);
  combine(part, nb, shift, st);
}

double swapratio(const std::vector<double>& count, double alpha, int a, int b) {
  const int top = static_cast<int>(count.size());
  double m = 0.0;  // m_{r}, from r = top down
  for (int r = top - 1; r > b; --r) m += count[static_cast<std::size_t>(r)];
  const double shiftby =
      count[static_cast<std::size_t>(a)] - count[static_cast<std::size_t>(b)];
  double ratio = 1.0;
  for (int r = b; r > a; --r) {
    m += count[static_cast<std::size_t>(r)];
    ratio *= (alpha + m) / (alpha + m + shiftby);
  }
  return ratio;
}

void labelswaps(slicechain& ch, std::vector<int>& remap) {
  labelstats& st = ch.stats;
  const std::size_t top = st.count.size();
  remap.resize(top);
  std::iota(remap.begin(), remap.end(), 0);
  std::vector<int> occupied;
  for (std::size_t j = 0; j < top; ++j)
    if (st.count[j] > 0.0) occupied.push_back(static_cast<int>(j));
  const std::size_t k = occupied.size();
  if (k < 2) return;
  std::vector<int> inverse(remap);  // current label -> label held in labels[]
  const double kd = static_cast<double>(k);
  for (std::size_t s = 0; s < k; ++s) {
    std::size_t ia = static_cast<std::size_t>(streamuniform(ch.stream) * kd);
    std::size_t ib = static_cast<std::size_t>(streamuniform(ch.stream) * (kd - 1.0));
    const double u = streamuniform(ch.stream);
    if (ia >= k) ia = k - 1;
    if (ib >= k - 1) ib = k - 2;
    if (ib >= ia) ++ib;
    const int a = occupied[std::min(ia, ib)];
    const int b = occupied[std::max(ia, ib)];
    if (!(u < swapratio(st.count, ch.alpha, a, b))) continue;
    const std::size_t ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
    std::swap(st.count[ua], st.count[ub]);
    std::swap(st.shift[ua], st.shift[ub]);
    std::swap(st.dsum[ua], st.dsum[ub]);
    std::swap(st.dsq[ua], st.dsq[ub]);
    std::swap(st.umin[ua], st.umin[ub]);
    const int oa = inverse[ua], ob = inverse[ub];
    remap[static_cast<std::size_t>(oa)] = b;
    remap[static_cast<std::size_t>(ob)] = a;
    std::swap(inverse[ua], inverse[ub]);
  }
}

void drawsticks(slicechain& ch, const slicesettings& set, sticktable& sticks) {
  const labelstats& st = ch.stats;
  const std::size_t top = st.count.size();
  if (top == 0) throw std::logic_error("the chain has no occupied label");
  sticks.logw.assign(top, 0.0);
  sticks.mean.assign(top, 0.0);
  sticks.variance.assign(top, 0.0);
  // v_j ~ beta(1 + n_j, alpha + m_{j+1}), ascending j.
  double above = 0.0;  // m_{j+1}
  std::vector<double> suffix(top);
  for (std::size_t j = top; j-- > 0;) {
    suffix[j] = above;
    above += st.count[j];
  }
  double logrem = 0.0;
  for (std::size_t j = 0; j < top; ++j) {
    const logbeta v = streamlogbeta(ch.stream, 1.0 + st.count[j], ch.alpha + suffix[j]);
    sticks.logw[j] = logrem + v.logv;
    logrem += v.log1mv;
  }
  if (set.upalpha) {
    const double shape = set.aalpha + static_cast<double>(top);
    const double rate = set.balpha - logrem;
    ch.alpha = streamgamma(ch.stream, shape, 1.0 / rate);
  }
  const nigposterior prior{set.prior.kappa0, set.prior.m0, set.prior.a0, set.prior.b0};
  std::size_t need = 0;  // max_i L_i
  for (std::size_t j = 0; j < top; ++j) {
    const double nk = st.count[j];
    nigposterior post = prior;
    if (nk > 0.0) {
      const double sum = nk * st.shift[j] + st.dsum[j];
      double ss = st.dsq[j] - (st.dsum[j] * st.dsum[j]) / nk;
      if (ss < 0.0) ss = 0.0;
      post = nigupdate(set.prior, static_cast<int>(nk), sum, ss);
      need = std::max(need, slicelength(static_cast<int>(j), st.umin[j]));
    }
    const drawnparams p = drawnig(ch.stream, post, set.minvar);
    sticks.variance[j] = p.variance;
    sticks.mean[j] = p.mean;
  }
  if (need > maxsticks)
    throw std::runtime_error("the slice needs more than a million sticks");
  // New sticks for the labels that some slice reaches.
  while (sticks.logw.size() < need) {
    const logbeta v = streamlogbeta(ch.stream, 1.0, ch.alpha);
    sticks.logw.push_back(logrem + v.logv);
    logrem += v.log1mv;
    const drawnparams p = drawnig(ch.stream, prior, set.minvar);
    sticks.variance.push_back(p.variance);
    sticks.mean.push_back(p.mean);
  }
  const std::size_t s = sticks.logw.size();
  sticks.halfprec.resize(s);
  sticks.logc.resize(s);
  for (std::size_t j = 0; j < s; ++j) {
    sticks.halfprec[j] = 0.5 / sticks.variance[j];
    sticks.logc[j] = sticks.logw[j] + log2 * static_cast<double>(j + 1) -
                     0.5 * (log2pi + std::log(sticks.variance[j]));
  }
}

// The log weights l_j of labels 0 .. len - 1 go into scratch; with lmax
// their largest, the weights exp(l_j - lmax) add up in label order to the
// total, and the label is the first whose running sum exceeds v * total (the
// last one when rounding leaves none).  A weight below e^-40 of the largest
// counts as 0: its chance, under 5e-18, is below what a double uniform
// resolves, and skipping its exp saves most of the work when the clusters
// are apart.
int choosestick(double x, std::size_t len, double v, const sticktable& sticks,
                double* scratch) {
  if (len <= 1) {
    if (len == 0) throw std::logic_error("an observation's slice holds no stick");
    return 0;
  }
  const double* mean = sticks.mean.data();
  const double* hp = sticks.halfprec.data();
  const double* lc = sticks.logc.data();
  double lmax = -HUGE_VAL;
  for (std::size_t j = 0; j < len; ++j) {
    const double d = x - mean[j];
    const double l = lc[j] - hp[j] * (d * d);
    scratch[j] = l;
    lmax = l > lmax ? l : lmax;
  }
  double total = 0.0;
  for (std::size_t j = 0; j < len; ++j) {
    const double e = scratch[j] - lmax;
    // the largest term is exp(0) = 1 exactly; its exp is skipped too
    scratch[j] = e > -40.0 ? (e < 0.0 ? std::exp(e) : 1.0) : 0.0;
    total += scratch[j];
  }
  const double target = v * total;
  double run = 0.0;
  for (std::size_t j = 0; j < len; ++j) {
    run += scratch[j];
    if (target < run) return static_cast<int>(j);
  }
  return static_cast<int>(len - 1);
}

int choosestick(double x, std::size_t len, double v, const sticktable& sticks) {
  std::vector<double> scratch(len);
  return choosestick(x, len, v, sticks, scratch.data());
}

void allocate(const double* x, std::size_t n, slicechain& ch, const std::vector<int>& remap,
              const sticktable& sticks, workerpool& pool, blockpartials& part) {
  const std::size_t s = sticks.logw.size();
  const std::size_t nb = blockcount(n);
  sizepartials(part, nb, s);
  const std::uint32_t k0 = ch.stream.k0, k1 = ch.stream.k1;
  const std::uint64_t t = ch.iteration;
  int* labels = ch.labels.data();
  const int* map = remap.data();
  const double* mean = sticks.mean.data();
  const std::function<void(std::size_t, std::size_t)> job = [&](std::size_t first,
                                                                 std::size_t last) {
    std::vector<double> scratch(s);
    for (std::size_t b = first; b < last; ++b) {
      clearrow(part, b);
      const std::size_t o = b * s;
      double* cnt = part.count.data() + o;
      double* ds = part.dsum.data() + o;
      double* dq = part.dsq.data() + o;
      double* um = part.umin.data() + o;
      const std::uint32_t bb = static_cast<std::uint32_t>(b);
      blockstream cur = makeblockstream(k0, k1, t, bb);
      blockstream nxt = makeblockstream(k0, k1, t + 1, bb);
      const std::size_t end = std::min(n, (b + 1) * sliceblock);
      for (std::size_t i = b * sliceblock; i < end; ++i) {
        blocknext(cur);
        const double uu = blockuniform(cur);
        const double v = blockuniform(nxt);
        const double next = blockuniform(nxt);
        const std::size_t len = slicelength(map[labels[i]], uu);
        if (len > s) throw std::logic_error("an observation's slice reaches past the sticks");
        const int j = choosestick(x[i], len, v, sticks, scratch.data());
        labels[i] = j;
        const double d = x[i] - mean[j];
        cnt[j] += 1.0;
        ds[j] += d;
        dq[j] += d * d;
        if (next < um[j]) um[j] = next;
      }
    }
  };
  runpass(pool, nb, job);
  combine(part, nb, sticks.mean, ch.stats);
  ++ch.iteration;
}

}  // namespace quenfold
