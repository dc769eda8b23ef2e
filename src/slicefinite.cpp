#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "slicesampler.h"

namespace quenfold {

namespace {

const double log2pi = 1.8378770664093453;

// K given t occupied clusters of n observations stops being weighed beyond
// this many components past t, far past any sensible prior on K.
const long maxextra = 100000;

}  // namespace

void compactlabels(slicechain& ch, sticktable* sticks) {
  labelstats& st = ch.stats;
  const std::size_t top = st.count.size();
  std::vector<int> to(top, -1);
  std::size_t t = 0;
  for (std::size_t j = 0; j < top; ++j) {
    if (!(st.count[j] > 0.0)) continue;
    to[j] = static_cast<int>(t);
    if (t != j && sticks != nullptr) {
      sticks->mean[t] = sticks->mean[j];
      sticks->variance[t] = sticks->variance[j];
    }
    if (t != j) {
      st.count[t] = st.count[j];
      st.shift[t] = st.shift[j];
      st.dsum[t] = st.dsum[j];
      st.dsq[t] = st.dsq[j];
      st.umin[t] = st.umin[j];
    }
    ++t;
  }
  if (t == top) return;
  st.count.resize(t);
  st.shift.resize(t);
  st.dsum.resize(t);
  st.dsq.resize(t);
  st.umin.resize(t);
  for (int& l : ch.labels) l = to[static_cast<std::size_t>(l)];
}

long drawcomponents(mainstream& s, partitionprior& prior, long n, long t) {
  const kprior& kp = prior.v.k;
  const double gamma = prior.gamma;
  const double nd = static_cast<double>(n);
  std::vector<double> logp;
  double best = -HUGE_VAL;
  for (long k = t; k <= t + maxextra; ++k) {
    const double kd = static_cast<double>(k);
    const double l = logkprior(kp, k) +
                     (std::lgamma(kd + 1.0) - std::lgamma(kd - static_cast<double>(t) + 1.0)) -
                     lgammadifference(gamma * kd, nd);
    logp.push_back(l);
    if (l > best) best = l;
    // the terms fall from their peak on: stop once they are negligible and
    // falling, or past the support of a table
    if (logp.size() > 1 && l < best - 40.0 && l < logp[logp.size() - 2]) break;
    if (kp.kind == kpriorkind::table && k >= static_cast<long>(kp.table.size())) break;
  }
  if (!(best > -HUGE_VAL))
    throw std::invalid_argument("the prior on K gives no mass to the clusters the data hold");
  double total = 0.0;
  for (double& l : logp) {
    l = std::exp(l - best);
    total += l;
  }
  const double target = streamuniform(s) * total;
  double run = 0.0;
  for (std::size_t j = 0; j < logp.size(); ++j) {
    run += logp[j];
    if (target < run) return t + static_cast<long>(j);
  }
  return t + static_cast<long>(logp.size()) - 1;
}

std::size_t drawfiniteweights(slicechain& ch, partitionprior& prior, std::size_t n,
                              sticktable& sticks) {
  const labelstats& st = ch.stats;
  const long t = static_cast<long>(st.count.size());
  if (t == 0) throw std::logic_error("the chain has no occupied label");
  const long k = drawcomponents(ch.stream, prior, static_cast<long>(n), t);
  const std::size_t uk = static_cast<std::size_t>(k);
  sticks.logw.assign(uk, 0.0);
  sticks.mean.assign(uk, 0.0);
  sticks.variance.assign(uk, 0.0);
  // weights ~ Dirichlet(gamma + n_1, ..., gamma + n_t, gamma, ..., gamma), as
  // normalised log gamma variates
  double top = -HUGE_VAL;
  for (std::size_t j = 0; j < uk; ++j) {
    const double shape = prior.gamma + (j < st.count.size() ? st.count[j] : 0.0);
    sticks.logw[j] = streamloggamma(ch.stream, shape);
    if (sticks.logw[j] > top) top = sticks.logw[j];
  }
  double sum = 0.0;
  for (std::size_t j = 0; j < uk; ++j) sum += std::exp(sticks.logw[j] - top);
  const double lognorm = top + std::log(sum);
  for (std::size_t j = 0; j < uk; ++j) sticks.logw[j] -= lognorm;
  return uk;
}

void finitetables(sticktable& sticks) {
  const std::size_t uk = sticks.logw.size();
  sticks.halfprec.resize(uk);
  sticks.logc.resize(uk);
  for (std::size_t j = 0; j < uk; ++j) {
    sticks.halfprec[j] = 0.5 / sticks.variance[j];
    sticks.logc[j] = sticks.logw[j] - 0.5 * (log2pi + std::log(sticks.variance[j]));
  }
}

void drawfinite(slicechain& ch, const slicesettings& set, partitionprior& prior,
                std::size_t n, sticktable& sticks) {
  const labelstats& st = ch.stats;
  const std::size_t uk = drawfiniteweights(ch, prior, n, sticks);
  // parameters: the occupied labels from their posterior, the others from
  // the prior
  std::vector<int> all(uk);
  for (std::size_t j = 0; j < uk; ++j) all[j] = static_cast<int>(j);
  redrawlabels(ch, set, all, sticks);
  for (std::size_t j = st.count.size(); j < uk; ++j) {
    const clusterparams p = drawpriorparams(ch.stream, set.prior, set.minvar);
    sticks.variance[j] = p.variance;
    sticks.mean[j] = p.mean;
  }
  finitetables(sticks);
}

}  // namespace quenfold
