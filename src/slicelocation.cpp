#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "locationmodel.h"
#include "sampleb0.h"
#include "slicesampler.h"

// The common-variance kernel on the slice sampler (locationmodel.h): the
// sticks as drawsticks draws them, then one variance for all labels given
// the allocation, the labels' means given it, and the new sticks' means
// from the base measure given it.

namespace quenfold {

namespace {

// S / 2 of the allocation and the number of observations, from the label
// summaries.
double halfspread(const labelstats& st, const nigprior& pr, double& n) {
  double half = 0.0;
  n = 0.0;
  for (std::size_t j = 0; j < st.count.size(); ++j) {
    const double nk = st.count[j];
    if (!(nk > 0.0)) continue;
    n += nk;
    const double dm = st.shift[j] + st.dsum[j] / nk - pr.m0;
    double ss = st.dsq[j] - (st.dsum[j] * st.dsum[j]) / nk;
    if (ss < 0.0) ss = 0.0;
    half += 0.5 * ss + ((pr.kappa0 * nk) * (dm * dm)) / (2.0 * (pr.kappa0 + nk));
  }
  return half;
}

// mu of a label of nk members with summed values sum, given sigma2.
double drawmean(mainstream& s, const nigprior& pr, double sigma2, double nk, double sum) {
  const double kappan = pr.kappa0 + nk;
  return (pr.kappa0 * pr.m0 + sum) / kappan + std::sqrt(sigma2 / kappan) * streamnormal(s);
}

double labelsum(const labelstats& st, std::size_t j) {
  return st.count[j] * st.shift[j] + st.dsum[j];
}

// sigma2 given the labels with the means integrated out (a gamma), floored
// at set.minvar; stored in ch.sigma2.
double drawsigma2(slicechain& ch, const slicesettings& set) {
  double n = 0.0;
  const double half = halfspread(ch.stats, set.prior, n);
  double sigma2 =
      1.0 / streamgamma(ch.stream, set.prior.a0 + 0.5 * n, 1.0 / (set.prior.b0 + half));
  if (set.minvar > 0.0 && set.minvar > sigma2) sigma2 = set.minvar;
  ch.sigma2 = sigma2;
  return sigma2;
}

}  // namespace

void slicedrawlocationb0(slicechain& ch, const slicesettings& set) {
  double n = 0.0;
  const double half = halfspread(ch.stats, set.prior, n);
  b0conditional c;
  if (set.b0floor > 0.0) c.tmin = std::log(set.b0floor);
  c.logc.assign(1, std::log(half));
  c.an.assign(1, set.prior.a0 + 0.5 * n);
  c.shape = set.b0shape + set.prior.a0;
  c.rate = set.b0rate;
  ch.b0 = slicedrawb0(c, ch.b0, [&ch] { return streamuniform(ch.stream); });
}

// As drawsticks (slicekernel.cpp), every variate of the main stream: the
// sticks of the labels (and alpha under the Dirichlet process), then sigma2
// (a gamma), the mean of every label in ascending order (a normal each),
// then the new sticks, each a beta and a normal.
void drawlocationsticks(slicechain& ch, const slicesettings& set, sticktable& sticks,
                        weightslots& slots) {
  const double logrem = drawlabelsticks(ch, set, sticks);
  const labelstats& st = ch.stats;
  const double sigma2 = drawsigma2(ch, set);
  drawstickparams(
      ch, set, sticks, slots, logrem,
      [&](std::size_t j, double nk) {
        return clusterparams{sigma2, drawmean(ch.stream, set.prior, sigma2, nk,
                                              nk > 0.0 ? labelsum(st, j) : 0.0)};
      },
      [&] { return clusterparams{sigma2, drawmean(ch.stream, set.prior, sigma2, 0.0, 0.0)}; });
}

// As drawfinite (slicefinite.cpp): K given t, the weights, then sigma2
// given the labels (a gamma) and every component's mean given it, the
// occupied labels' from their posterior and the others' from the base
// measure (a normal each, ascending).
void drawfinitelocation(slicechain& ch, const slicesettings& set, partitionprior& prior,
                        std::size_t n, sticktable& sticks) {
  const labelstats& st = ch.stats;
  const std::size_t uk = drawfiniteweights(ch, prior, n, sticks);
  const double sigma2 = drawsigma2(ch, set);
  for (std::size_t j = 0; j < uk; ++j) {
    const bool occupied = j < st.count.size() && st.count[j] > 0.0;
    sticks.variance[j] = sigma2;
    sticks.mean[j] = drawmean(ch.stream, set.prior, sigma2, occupied ? st.count[j] : 0.0,
                              occupied ? labelsum(st, j) : 0.0);
  }
  finitetables(sticks);
}

void redrawlocationlabels(slicechain& ch, const slicesettings& set,
                          const std::vector<int>& labels, sticktable& sticks) {
  const labelstats& st = ch.stats;
  redrawlabelsby(ch, labels, sticks, [&](std::size_t j, double nk) {
    return clusterparams{ch.sigma2, drawmean(ch.stream, set.prior, ch.sigma2, nk, labelsum(st, j))};
  });
}

}  // namespace quenfold
