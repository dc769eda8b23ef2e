#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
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
// Under the Pitman-Yor process a cluster's label has a tail P(label > J) of
// order J^(1 - 1 / d), which a discount near or above 1/2 makes heavy.
const char* const pitmanyorsticks =
    "the slice needs more than a million sticks (under the Pitman-Yor process a discount "
    "near or above 1/2 puts small clusters on labels far up; sampler = \"sequential\" has "
    "no such limit)";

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
  trimlabelstats(st);
}

// One cluster's (sigma2, mu) from the chain's stream.
clusterparams drawnig(mainstream& s, const nigposterior& post, double minvar) {
  return drawclusterparamswith(
      post, minvar, [&s](double shape, double scale) { return streamgamma(s, shape, scale); },
      [&s](double mean, double sd) { return mean + sd * streamnormal(s); });
}

}  // namespace

void setlabelstats(labelstats& st, std::size_t j, double count, double shift, double dsum,
                   double dsq, double umin) {
  if (st.count.size() <= j) {
    st.count.resize(j + 1, 0.0);
    st.shift.resize(j + 1, 0.0);
    st.dsum.resize(j + 1, 0.0);
    st.dsq.resize(j + 1, 0.0);
    st.umin.resize(j + 1, 1.0);
  }
  st.count[j] = count;
  st.shift[j] = shift;
  st.dsum[j] = dsum;
  st.dsq[j] = dsq;
  st.umin[j] = umin;
}

void clearlabelstats(labelstats& st, std::size_t j) { setlabelstats(st, j, 0.0, 0.0, 0.0, 0.0, 1.0); }

void trimlabelstats(labelstats& st) {
  std::size_t top = st.count.size();
  while (top > 0 && st.count[top - 1] == 0.0) --top;
  st.count.resize(top);
  st.shift.resize(top);
  st.dsum.resize(top);
  st.dsq.resize(top);
  st.umin.resize(top);
}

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

// The Pitman-Yor ratio at discount 0 (slicepitmanyor.cpp): r * 0 adds
// nothing, so the factors are (alpha + m) / (alpha + m + shift) exactly.
double swapratio(const std::vector<double>& count, double alpha, int a, int b) {
  return swapratio(count, alpha, 0.0, a, b);
}

std::vector<int> startswaps(const labelstats& st, std::vector<int>& remap) {
  const std::size_t top = st.count.size();
  remap.resize(top);
  std::iota(remap.begin(), remap.end(), 0);
  std::vector<int> occupied;
  for (std::size_t j = 0; j < top; ++j)
    if (st.count[j] > 0.0) occupied.push_back(static_cast<int>(j));
  return occupied;
}

void swaplabels(labelstats& st, std::vector<int>& remap, std::vector<int>& inverse, int a,
                int b) {
  const std::size_t ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
  std::swap(st.count[ua], st.count[ub]);
  std::swap(st.shift[ua], st.shift[ub]);
  std::swap(st.dsum[ua], st.dsum[ub]);
  std::swap(st.dsq[ua], st.dsq[ub]);
  std::swap(st.umin[ua], st.umin[ub]);
  const int oa = inverse[ua], ob = inverse[ub];
  if (oa >= 0) remap[static_cast<std::size_t>(oa)] = b;
  if (ob >= 0) remap[static_cast<std::size_t>(ob)] = a;
  std::swap(inverse[ua], inverse[ub]);
}

void labelswaps(slicechain& ch, std::vector<int>& remap) {
  labelstats& st = ch.stats;
  const std::vector<int> occupied = startswaps(st, remap);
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
    swaplabels(st, remap, inverse, a, b);
  }
}

void orderslots(const sticktable& sticks, weightslots& slots) {
  const std::size_t s = sticks.logw.size();
  slots.label.resize(s);
  std::iota(slots.label.begin(), slots.label.end(), 0);
  std::stable_sort(slots.label.begin(), slots.label.end(), [&](int a, int b) {
    return sticks.logw[static_cast<std::size_t>(a)] > sticks.logw[static_cast<std::size_t>(b)];
  });
  slots.weight.resize(s);
  slots.logw.resize(s);
  slots.mean.resize(s);
  slots.halfprec.resize(s);
  slots.logc.resize(s);
  slots.labelweight.resize(s);
  slots.slotof.resize(s);
  for (std::size_t k = 0; k < s; ++k) {
    const std::size_t j = static_cast<std::size_t>(slots.label[k]);
    slots.logw[k] = sticks.logw[j];
    slots.weight[k] = std::exp(sticks.logw[j]);
    slots.mean[k] = sticks.mean[j];
    slots.halfprec[k] = sticks.halfprec[j];
    slots.logc[k] = -0.5 * (log2pi + std::log(sticks.variance[j]));
    slots.labelweight[j] = slots.weight[k];
    slots.slotof[j] = static_cast<int>(k);
  }
}

namespace {

// The posterior of the parameters of label j, with nk > 0 members.
nigposterior labelposterior(const nigprior& pr, const labelstats& st, std::size_t j,
                            double nk) {
  const double sum = nk * st.shift[j] + st.dsum[j];
  double ss = st.dsq[j] - (st.dsum[j] * st.dsum[j]) / nk;
  if (ss < 0.0) ss = 0.0;
  return nigupdate(pr, static_cast<int>(nk), sum, ss);
}

}  // namespace

double drawlabelsticks(slicechain& ch, const slicesettings& set, sticktable& sticks) {
  const bool pitmanyor = set.partition.kind == partitionkind::py;
  const labelstats& st = ch.stats;
  const std::size_t top = st.count.size();
  if (top == 0) throw std::logic_error("the chain has no occupied label");
  sticks.logw.assign(top, 0.0);
  sticks.mean.assign(top, 0.0);
  sticks.variance.assign(top, 0.0);
  // v_j ~ beta(1 + n_j, alpha + m_{j+1}), ascending j; under the Pitman-Yor
  // process beta(1 - d + n_j, alpha + (j + 1) d + m_{j+1}).
  double above = 0.0;  // m_{j+1}
  std::vector<double> suffix(top);
  for (std::size_t j = top; j-- > 0;) {
    suffix[j] = above;
    above += st.count[j];
  }
  const double d = ch.discount;
  double logrem = 0.0;
  if (pitmanyor) {
    for (std::size_t j = 0; j < top; ++j) {
      const stickparams p = pystick(static_cast<long>(j + 1), d, ch.alpha);
      const logbeta v = streamlogbeta(ch.stream, p.a + st.count[j], p.b + suffix[j]);
      sticks.logw[j] = logrem + v.logv;
      logrem += v.log1mv;
    }
  } else {
    for (std::size_t j = 0; j < top; ++j) {
      const logbeta v = streamlogbeta(ch.stream, 1.0 + st.count[j], ch.alpha + suffix[j]);
      sticks.logw[j] = logrem + v.logv;
      logrem += v.log1mv;
    }
  }
  // (the Pitman-Yor parameters were drawn given the labels before the sticks)
  if (set.upalpha && !pitmanyor) {
    const double shape = set.aalpha + static_cast<double>(top);
    const double rate = set.balpha - logrem;
    ch.alpha = streamgamma(ch.stream, shape, 1.0 / rate);
  }
  return logrem;
}

void drawstickparams(slicechain& ch, const slicesettings& set, sticktable& sticks,
                     weightslots& slots, double logrem,
                     const std::function<clusterparams(std::size_t, double)>& labelparams,
                     const std::function<clusterparams()>& newparams) {
  const bool pitmanyor = set.partition.kind == partitionkind::py;
  const bool byweight = !pitmanyor && weightlevels(ch.iteration);
  slots.fixedonly = pitmanyor;
  const labelstats& st = ch.stats;
  const std::size_t top = st.count.size();
  const double d = ch.discount;
  std::size_t need = 0;       // max_i L_i, fixed levels
  double leastlogu = HUGE_VAL;  // log min_i u_i, weight levels
  for (std::size_t j = 0; j < top; ++j) {
    const double nk = st.count[j];
    if (nk > 0.0) {
      if (byweight)
        leastlogu = std::min(leastlogu, sticks.logw[j] + std::log(st.umin[j]));
      else
        need = std::max(need, slicelength(static_cast<int>(j), st.umin[j]));
    }
    const clusterparams p = labelparams(j, nk);
    sticks.variance[j] = p.variance;
    sticks.mean[j] = p.mean;
  }
  if (need > maxsticks)
    throw std::runtime_error(pitmanyor ? pitmanyorsticks
                                       : "the slice needs more than a million sticks");
  // New sticks for the labels that some slice may reach: with weight levels,
  // while the weight left may exceed the least slice variable (with a margin
  // for rounding; a stick too many is never taken).
  while (byweight ? logrem > leastlogu - 1e-9 : sticks.logw.size() < need) {
    if (sticks.logw.size() >= maxsticks)
      throw std::runtime_error(pitmanyor ? pitmanyorsticks
                                         : "the slice needs more than a million sticks");
    const logbeta v =
        pitmanyor ? streamlogbeta(ch.stream, 1.0 - d,
                                  pystick(static_cast<long>(sticks.logw.size() + 1), d,
                                          ch.alpha).b)
                  : streamlogbeta(ch.stream, 1.0, ch.alpha);
    sticks.logw.push_back(logrem + v.logv);
    logrem += v.log1mv;
    const clusterparams p = newparams();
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
  if (byweight) orderslots(sticks, slots);
}

void drawsticks(slicechain& ch, const slicesettings& set, sticktable& sticks,
                weightslots& slots) {
  const double logrem = drawlabelsticks(ch, set, sticks);
  const labelstats& st = ch.stats;
  const nigposterior prior{set.prior.kappa0, set.prior.m0, set.prior.a0, set.prior.b0};
  drawstickparams(
      ch, set, sticks, slots, logrem,
      [&](std::size_t j, double nk) {
        return drawnig(ch.stream, nk > 0.0 ? labelposterior(set.prior, st, j, nk) : prior,
                       set.minvar);
      },
      [&] { return drawnig(ch.stream, prior, set.minvar); });
}

clusterparams drawpriorparams(mainstream& s, const nigprior& pr, double minvar) {
  const nigposterior prior{pr.kappa0, pr.m0, pr.a0, pr.b0};
  const clusterparams p = drawnig(s, prior, minvar);
  return clusterparams{p.variance, p.mean};
}

void redrawlabelsby(slicechain& ch, const std::vector<int>& labels, sticktable& sticks,
                    const std::function<clusterparams(std::size_t, double)>& labelparams) {
  const labelstats& st = ch.stats;
  for (int l : labels) {
    const std::size_t j = static_cast<std::size_t>(l);
    if (j >= st.count.size() || !(st.count[j] > 0.0)) continue;
    if (sticks.mean.size() <= j) {
      sticks.mean.resize(j + 1, 0.0);
      sticks.variance.resize(j + 1, 1.0);
    }
    const clusterparams p = labelparams(j, st.count[j]);
    sticks.variance[j] = p.variance;
    sticks.mean[j] = p.mean;
  }
}

void redrawlabels(slicechain& ch, const slicesettings& set, const std::vector<int>& labels,
                  sticktable& sticks) {
  redrawlabelsby(ch, labels, sticks, [&](std::size_t j, double nk) {
    return drawnig(ch.stream, labelposterior(set.prior, ch.stats, j, nk), set.minvar);
  });
}

namespace {

// A power of two above exp(e) for -40 <= e <= 0, by at least a factor
// sqrt(2): 2^(k + 1) with k = e log2(e) rounded to the nearest integer,
// which the addition of 1.5 2^52 leaves in the low bits.
inline double pow2above(double e) {
  const double t = e * 1.4426950408889634 + 6755399441055744.0;
  std::uint64_t bits;
  std::memcpy(&bits, &t, sizeof bits);
  // The low 12 bits of bits + 1024 are k + 1024, the biased exponent of
  // 2^(k + 1); the shift drops the rest.
  bits = (bits + 1024u) << 52;
  double p;
  std::memcpy(&p, &bits, sizeof p);
  return p;
}

// The label of an observation among 0 .. len - 1 (len >= 2) given its
// uniform v.  The log weights l_j go into scratch; a is the first label of
// the largest, lmax, and the weights are w_j = exp(l_j - lmax), w_a = 1,
// where a weight below e^-40 counts as 0 (its chance, under 5e-18, is below
// what a double uniform resolves).  The labels are taken in the order a
// first, then the others ascending, and the label is the first whose
// running sum exceeds v * total (any fixed order gives the same law; this
// one decides most observations without an exp): a when v * total < 1,
// which holds when v (1 + sum of powers of two above the other weights) < 1.
inline int pickstick(double x, std::size_t len, double v, const double* mean,
                     const double* hp, const double* lc, double* scratch) {
  double lmax = -HUGE_VAL;
  std::size_t a = 0;
  for (std::size_t j = 0; j < len; ++j) {
    const double d = x - mean[j];
    const double l = lc[j] - hp[j] * (d * d);
    scratch[j] = l;
    const bool above = l > lmax;
    lmax = above ? l : lmax;
    a = above ? j : a;
  }
  double bound = 0.0;  // the term of a is 2
  for (std::size_t j = 0; j < len; ++j) {
    const double e = scratch[j] - lmax;
    bound += pow2above(e > -40.0 ? e : -40.0);
  }
  if (v * (bound - 1.0) < 1.0) return static_cast<int>(a);
  double total = 1.0;
  for (std::size_t j = 0; j < len; ++j) {
    const double e = scratch[j] - lmax;
    scratch[j] = j != a && e > -40.0 ? std::exp(e) : 0.0;
    total += scratch[j];
  }
  const double target = v * total;
  if (target < 1.0) return static_cast<int>(a);
  double run = 1.0;
  std::size_t last = a;  // the last label of positive weight
  for (std::size_t j = 0; j < len; ++j) {
    if (scratch[j] == 0.0) continue;
    run += scratch[j];
    if (target < run) return static_cast<int>(j);
    last = j;
  }
  return static_cast<int>(last);
}

}  // namespace

int choosestick(double x, std::size_t len, double v, const sticktable& sticks,
                double* scratch) {
  if (len <= 1) {
    if (len == 0) throw std::logic_error("an observation's slice holds no stick");
    return 0;
  }
  return pickstick(x, len, v, sticks.mean.data(), sticks.halfprec.data(),
                   sticks.logc.data(), scratch);
}

namespace {

// pickstick for a slice of L labels, L fixed: the loops unroll and the
// weights of the L labels are computed side by side.  Observations come as
// positions pos[0 .. count - 1] within the block starting at x, v and labels.
template <std::size_t L>
void pickfixed(const double* x, const double* v, int* labels, const std::uint16_t* pos,
               std::size_t count, const double* mean, const double* hp, const double* lc) {
  if (count == 0) return;  // there may be fewer than L sticks
  double m[L], h[L], c[L];
  for (std::size_t j = 0; j < L; ++j) {
    m[j] = mean[j];
    h[j] = hp[j];
    c[j] = lc[j];
  }
  double scratch[L];
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = pos[k];
    labels[i] = pickstick(x[i], L, v[i], m, h, c, scratch);
  }
}

// Slices of up to this many labels go to pickfixed, longer ones to pickstick.
constexpr std::size_t fixedlabels = 8;

// The working storage of one thread's blocks.
struct blockwork {
  double v[sliceblock];
  double next[sliceblock];
  // the positions of group g (slices of g labels, g = fixedlabels + 1 for
  // longer ones) from pos + g * sliceblock on
  std::uint16_t pos[(fixedlabels + 2) * sliceblock];
  std::vector<double> scratch;
  std::vector<std::size_t> longlen;
};

}  // namespace

// Per block: the uniforms and the slice of every observation, then the
// observations grouped by the length of their slice (1 .. fixedlabels, then
// longer ones in index order), each group labelled by its own loop, and at
// last the partial sums of the new labels in index order.
void allocate(const double* x, std::size_t n, slicechain& ch, const std::vector<int>& remap,
              const sticktable& sticks, const weightslots& slots, workerpool& pool,
              blockpartials& part, double* unext, std::size_t alllabels) {
  const std::size_t s = sticks.logw.size();
  const std::size_t nb = blockcount(n);
  sizepartials(part, nb, s);
  const std::uint32_t k0 = ch.stream.k0, k1 = ch.stream.k1;
  const std::uint64_t t = ch.iteration;
  const bool byweight = alllabels == 0 && weightlevels(t) && !slots.fixedonly;
  int* labels = ch.labels.data();
  const int* map = remap.data();
  // The slices pick slots: labels themselves with fixed levels, positions
  // in the weight order with weight levels.
  std::vector<int> identity;
  if (!byweight) {
    identity.resize(s);
    std::iota(identity.begin(), identity.end(), 0);
  }
  const int* slotlabel = byweight ? slots.label.data() : identity.data();
  const double* mean = byweight ? slots.mean.data() : sticks.mean.data();
  const double* hp = byweight ? slots.halfprec.data() : sticks.halfprec.data();
  const double* lc = byweight ? slots.logc.data() : sticks.logc.data();
  const double* labelmean = sticks.mean.data();
  const std::function<void(std::size_t, std::size_t)> job = [&](std::size_t first,
                                                                 std::size_t last) {
    std::unique_ptr<blockwork> wk(new blockwork);
    wk->scratch.resize(s);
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
      const std::size_t start = b * sliceblock;
      const std::size_t m = std::min(n, start + sliceblock) - start;
      const double* xb = x + start;
      int* lb = labels + start;
      std::size_t groups[fixedlabels + 2] = {0};
      std::uint16_t* pos = wk->pos;
      wk->longlen.clear();
      for (std::size_t i = 0; i < m; ++i) {
        blocknext(cur);
        const double uu = blockuniform(cur);
        wk->v[i] = blockuniform(nxt);
        wk->next[i] = blockuniform(nxt);
        const std::size_t len = alllabels > 0 ? alllabels
                                : byweight ? weightslicelength(slots, map[lb[i]], uu)
                                           : slicelength(map[lb[i]], uu);
        if (len > s) throw std::logic_error("an observation's slice reaches past the sticks");
        const std::size_t g = len > fixedlabels ? fixedlabels + 1 : len;
        pos[g * sliceblock + groups[g]++] = static_cast<std::uint16_t>(i);
        if (g > fixedlabels) wk->longlen.push_back(len);
      }
      for (std::size_t k = 0; k < groups[1]; ++k) lb[pos[sliceblock + k]] = 0;
      pickfixed<2>(xb, wk->v, lb, pos + 2 * sliceblock, groups[2], mean, hp, lc);
      pickfixed<3>(xb, wk->v, lb, pos + 3 * sliceblock, groups[3], mean, hp, lc);
      pickfixed<4>(xb, wk->v, lb, pos + 4 * sliceblock, groups[4], mean, hp, lc);
      pickfixed<5>(xb, wk->v, lb, pos + 5 * sliceblock, groups[5], mean, hp, lc);
      pickfixed<6>(xb, wk->v, lb, pos + 6 * sliceblock, groups[6], mean, hp, lc);
      pickfixed<7>(xb, wk->v, lb, pos + 7 * sliceblock, groups[7], mean, hp, lc);
      pickfixed<8>(xb, wk->v, lb, pos + 8 * sliceblock, groups[8], mean, hp, lc);
      const std::uint16_t* lpos = pos + (fixedlabels + 1) * sliceblock;
      for (std::size_t k = 0; k < groups[fixedlabels + 1]; ++k) {
        const std::size_t i = lpos[k];
        lb[i] = pickstick(xb[i], wk->longlen[k], wk->v[i], mean, hp, lc, wk->scratch.data());
      }
      for (std::size_t i = 0; i < m; ++i) {
        const int j = slotlabel[lb[i]];
        lb[i] = j;
        const double d = xb[i] - labelmean[j];
        cnt[j] += 1.0;
        ds[j] += d;
        dq[j] += d * d;
        if (wk->next[i] < um[j]) um[j] = wk->next[i];
      }
      if (unext != nullptr)
        std::copy(wk->next, wk->next + m, unext + start);
    }
  };
  runpass(pool, nb, job);
  combine(part, nb, sticks.mean, ch.stats);
  ++ch.iteration;
}

}  // namespace quenfold
