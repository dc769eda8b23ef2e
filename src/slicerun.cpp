#include "fpcontract.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <numeric>
#include <utility>
#include <vector>

#include "slicesampler.h"

namespace quenfold {

void startchain(slicechain& ch, std::vector<int> labels, double alpha, std::uint32_t k0,
                std::uint32_t k1) {
  ch.labels = std::move(labels);
  ch.alpha = alpha;
  ch.stream = makemainstream(k0, k1);
  ch.iteration = 0;
  // Leftover counts would make runslice skip initialstats and go on with the sums of another
  // labelling.
  ch.stats = labelstats();
}

namespace {

// Appends the occupied labels of the current allocation, ascending.
void record(const slicechain& ch, const sticktable& sticks, double n,
            slicedraws& out) {
  const labelstats& st = ch.stats;
  int k = 0;
  for (std::size_t j = 0; j < st.count.size(); ++j) {
    if (st.count[j] <= 0.0) continue;
    ++k;
    out.w.push_back(st.count[j] / n);
    out.mean.push_back(sticks.mean[j]);
    out.variance.push_back(sticks.variance[j]);
  }
  out.ncl.push_back(k);
  out.alpha.push_back(ch.alpha);
}

void recordb0(const slicechain& ch, slicedraws& out) { out.b0.push_back(ch.b0); }

}  // namespace

bool runslice(const double* x, std::size_t n, const slicesettings& set,
                   slicechain& ch, int niter, int nsave, const keptdraws& keep,
                   slicedraws& out,
                   const std::function<bool()>& interrupted,
                   const std::function<void(int)>& progress) {
  workerpool pool;
  poolguard guard(pool);
  startpool(pool, set.threads);
  blockpartials part;
  if (ch.stats.count.empty())
    initialstats(x, n, ch.labels, ch.stream.k0, ch.stream.k1, ch.iteration, pool, part,
                 ch.stats);
  const double nd = static_cast<double>(n);
  const int firstkept = niter - nsave;
  out.ncl.reserve(static_cast<std::size_t>(keep.count(nsave)));
  out.alpha.reserve(static_cast<std::size_t>(keep.count(nsave)));
  const int step = std::max(1, niter / 50);
  sticktable sticks;
  weightslots slots;
  std::vector<int> remap;
  // the settings with the current b0
  slicesettings cur = set;
  if (!set.upb0) ch.b0 = set.prior.b0;
  std::vector<double> unext;
  slicemembers members;
  std::vector<int> touched;
  std::vector<int> xorder;
  std::vector<double> logf, logfscratch;
  const bool moves = set.splitmerge > 0 || set.parammoves > 0;
  if (moves) unext.resize(n);
  if (set.splitmerge > 0) {
    xorder.resize(n);
    std::iota(xorder.begin(), xorder.end(), 0);
    std::vector<double> keys;
    const double* key = sliceorderkeys(x, n, set.intervals, keys);
    std::stable_sort(xorder.begin(), xorder.end(), [key](int a, int b) {
      return key[static_cast<std::size_t>(a)] < key[static_cast<std::size_t>(b)];
    });
  }
  const bool finite = set.partition.kind == partitionkind::mfm;
  const bool pitmanyor = set.partition.kind == partitionkind::py;
  partitionprior prior = set.partition;
  if (finite) {
    beginpartitionprior(prior, static_cast<long>(n));
    compactlabels(ch);
  }
  const bool location = set.kernel == kernelkind::location;
  for (int it = 0; it < niter; ++it) {
    if (interrupted && interrupted()) return false;
    if (set.upb0) {
      if (location)
        slicedrawlocationb0(ch, set);
      else
        slicedrawb0(ch, set);
    }
    cur.prior.b0 = ch.b0;
    if (finite) {
      if (location)
        drawfinitelocation(ch, cur, prior, n, sticks);
      else
        drawfinite(ch, cur, prior, n, sticks);
      if (set.intervals != nullptr)
        augmentslice(ch, std::vector<int>(), sticks, *set.intervals, set.latent, pool);
      if (set.splitmerge > 0) {
        mixturelogdensity(x, n, sticks, logf, pool);
        if (location)
          finitelocationsplitmerge(x, n, ch, cur, prior, set.splitmerge, sticks, logf,
                                   logfscratch, pool);
        else
          finitesplitmerge(x, n, ch, cur, prior, set.splitmerge, sticks, logf, logfscratch,
                           pool);
      }
      allocate(x, n, ch, remap, sticks, slots, pool, part,
               set.splitmerge > 0 ? unext.data() : nullptr, sticks.logw.size());
      compactlabels(ch, &sticks);
    } else {
      if (pitmanyor) {
        pitmanyorswaps(ch, remap);
        slicedrawpitmanyor(ch, cur);
      } else {
        labelswaps(ch, remap);
      }
      if (location)
        drawlocationsticks(ch, cur, sticks, slots);
      else
        drawsticks(ch, cur, sticks, slots);
      if (set.intervals != nullptr)
        augmentslice(ch, remap, sticks, *set.intervals, set.latent, pool);
      allocate(x, n, ch, remap, sticks, slots, pool, part,
               moves ? unext.data() : nullptr);
    }
    if (set.splitmerge > 0 && location) {
      if (slicesplitmerge(x, ch, cur.prior, set.splitmerge, unext.data(), xorder, members,
                          pool, touched, finite ? &prior : nullptr, &ch.sigma2) > 0)
        redrawlocationlabels(ch, cur, touched, sticks);
    } else if (moves && !location) {
      int accepted = 0;
      touched.clear();
      if (set.splitmerge > 0)
        accepted += slicesplitmerge(x, ch, cur.prior, set.splitmerge, unext.data(), xorder,
                                    members, pool, touched, finite ? &prior : nullptr);
      if (set.parammoves > 0 && !finite)
        accepted += sliceparametermoves(x, ch, cur, set.parammoves, unext.data(), members,
                                        set.splitmerge > 0, pool, touched);
      if (accepted > 0) redrawlabels(ch, cur, touched, sticks);
    }
    if (it >= firstkept && keep.keeps(it - firstkept)) {
      record(ch, sticks, nd, out);
      if (set.upb0) recordb0(ch, out);
      if (pitmanyor && set.pitmanyor.updiscount) out.discount.push_back(ch.discount);
    }
    if (progress && ((it + 1) % step == 0 || it + 1 == niter)) progress(it + 1);
  }
  return true;
}

}  // namespace quenfold
