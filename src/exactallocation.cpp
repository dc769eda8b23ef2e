#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "exactmodel.h"
#include "fastmath.h"
#include "partitionprior.h"
#include "variates.h"

namespace quenfold {

namespace {

const double twopi = 6.283185307179586;
const double pi = 3.141592653589793;

// The two per-cluster factors of the normal density, evaluated once per
// snapshot build and then per observation as norm * exp(-(d * d) * halfprec).
double normfactor(double variance) { return 1.0 / std::sqrt(twopi * variance); }
double halfprecision(double variance) { return 0.5 / variance; }

}  // namespace

// With df = 2 a0 and scale^2 = b0 (kappa0 + 1) / (a0 kappa0), so that
// df * scale^2 = 2 b0 (kappa0 + 1) / kappa0:
//   log c = lgamma((df + 1) / 2) - lgamma(df / 2) - 0.5 log(pi df scale^2),
//   density(x) = exp(log c + power * log1p((x - m0)^2 / (df scale^2))),
// power = -(df + 1) / 2.
predictiveconstants makepredictive(const nigprior& pr) {
  const double df = 2.0 * pr.a0;
  const double scale2 = (pr.b0 * (pr.kappa0 + 1.0)) / (pr.a0 * pr.kappa0);
  predictiveconstants pc;
  pc.m0 = pr.m0;
  pc.nuscale2 = df * scale2;
  pc.power = -(df + 1.0) / 2.0;
  pc.logc = (std::lgamma((df + 1.0) / 2.0) - std::lgamma(df / 2.0)) -
            0.5 * std::log(pi * pc.nuscale2);
  return pc;
}

namespace {

// For one observation or, with the same operations lane by lane, two.
template <class D>
D predictivedensities(D x, const predictiveconstants& pc) {
  const D d = x - pc.m0;
  return fastexp(pc.logc + pc.power * fastlog1p((d * d) / pc.nuscale2));
}

}  // namespace

double predictivedensity(double x, const predictiveconstants& pc) {
  return predictivedensities(x, pc);
}

void buildexactsnapshot(const SamplerState& st, exactsnapshot& es) {
  buildsnapshot(st, es.snap);
  const std::size_t c = es.snap.means.size();
  es.norm.resize(c);
  es.halfprec.resize(c);
  for (std::size_t p = 0; p < c; ++p) {
    es.norm[p] = normfactor(es.snap.variances[p]);
    es.halfprec[p] = halfprecision(es.snap.variances[p]);
  }
}

void beginexactworkspace(const SamplerState& st, const nigprior& pr, exactworkspace& ws) {
  const std::size_t n = st.DataCopy.size();
  const predictiveconstants pc = makepredictive(pr);
  ws.predictive.resize(n);
  const double* x = st.DataCopy.data();
  double* out = ws.predictive.data();
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) store2(out + i, predictivedensities(load2(x + i), pc));
  if (i < n) out[i] = predictivedensity(x[i], pc);
}

namespace {

// size * (norm * exp(-(d * d) * halfprec)), d = x - mean, for one cluster or,
// with the same operations lane by lane, two.
template <class D>
D clusterweight(double x, D mean, D norm, D halfprec, D size) {
  const D d = x - mean;
  const D density = norm * fastexp(-(d * d) * halfprec);
  return size * density;
}

// The weights of observation i, both priors: under the Dirichlet process
// (Prior false) the sizes less one for i's own cluster and alpha times the
// predictive for a new one; under another prior (Prior true) the sizes plus
// offset, a singleton's own weight exactly 0, and newweight[t] times the
// predictive.  The two paths are chosen at compile time, so that the
// Dirichlet process's sweep computes no offset.
template <bool Prior>
double sweepweights(int i, const SamplerState& st, exactsnapshot& es,
                    const std::vector<double>& predictive, double offset,
                    const std::vector<double>* newweight, std::vector<double>& weights) {
  const std::size_t ui = static_cast<std::size_t>(i);
  const std::size_t ncl = es.snap.means.size();
  const int q = st.PositionTable[static_cast<std::size_t>(st.LabelVector[ui])];
  if (q < 0 || static_cast<std::size_t>(q) >= ncl || ncl != st.ClusterLabels.size())
    throw std::logic_error("the snapshot has no entry for an observation's cluster");
  const double x = st.DataCopy[ui];
  weights.resize(ncl + 1);
  double* w = weights.data();
  const double* means = es.snap.means.data();
  const double* norm = es.norm.data();
  const double* halfprec = es.halfprec.data();
  double* sizes = es.snap.sizes.data();
  const double own = sizes[q];
  const bool alone = own == 1.0;
  if (Prior)
    sizes[q] = alone ? -offset : own - 1.0;
  else
    sizes[q] -= 1.0;
  double total = 0.0;
  std::size_t p = 0;
  for (; p + 2 <= ncl; p += 2) {
    const vec2 sp = Prior ? load2(sizes + p) + offset : load2(sizes + p);
    const vec2 wp = clusterweight(x, load2(means + p), load2(norm + p), load2(halfprec + p), sp);
    store2(w + p, wp);
    total += wp[0];
    total += wp[1];
  }
  if (p < ncl) {
    w[p] = clusterweight(x, means[p], norm[p], halfprec[p], Prior ? sizes[p] + offset : sizes[p]);
    total += w[p];
  }
  if (Prior) {
    sizes[q] = own;
    w[ncl] = (*newweight)[alone ? ncl - 1 : ncl] * predictive[ui];
  } else {
    sizes[q] += 1.0;
    w[ncl] = st.alpha * predictive[ui];
  }
  total += w[ncl];
  return total;
}

}  // namespace

// weights[p] = n_{-i,p} * (norm[p] * exp(-(d * d) * halfprec[p])), d = x - mean[p],
// where n_{-i,p} is the cluster's size, less one for the observation's own
// cluster (so a singleton's own weight is 0; the size is lowered for the loop
// and restored after it, both exact for whole numbers); weights[ncl] = alpha *
// predictive[i].  The total starts at 0.0 and adds weights[0], ..., weights[ncl]
// in that order.  The clusters' weights are formed two at a time (the same
// operations on both lanes), the last one alone when ncl is odd.
double exactweights(int i, const SamplerState& st, exactsnapshot& es,
                    const std::vector<double>& predictive, std::vector<double>& weights) {
  return sweepweights<false>(i, st, es, predictive, 0.0, nullptr, weights);
}

int openexactcluster(SamplerState& st, const nigprior& pr, double minvar, int i) {
  const int c = opencluster(st, i);
  const double x = st.DataCopy[static_cast<std::size_t>(i)];
  const clusterparams cp = drawclusterparams(nigupdate(pr, 1, x, 0.0), minvar);
  st.MeanTable[static_cast<std::size_t>(c)] = cp.mean;
  st.VarianceTable[static_cast<std::size_t>(c)] = cp.variance;
  return c;
}

// Per observation in index order: the weights, one runif(0, 1), the
// destination by the cumulative rule (an index at or past ncl opens a new
// cluster, whose two draws follow at once).  The snapshot is rebuilt after
// every move that opens or closes a cluster, the close-and-reopen of a
// singleton included, so every observation's weights come from the current
// clusters; a move between clusters that both keep members updates the two
// sizes in place (movetocluster).
void exactsweep(SamplerState& st, const nigprior& pr, double minvar, exactworkspace& ws,
                poller& poll) {
  sweepallocations(st, ws, nullptr, poll, [&](int i) { openexactcluster(st, pr, minvar, i); });
}

void extendnewweights(exactworkspace& ws, partitionprior& prior, std::size_t top) {
  for (std::size_t t = ws.newweight.size(); t <= top; ++t)
    ws.newweight.push_back(std::exp(lognewweight(prior, static_cast<long>(t))));
}

// As exactweights, with the prior's join weight n_{-i,p} + c in place of
// n_{-i,p} and a new cluster's weight newweight[t] * predictive[i], t the
// number of clusters of the other observations.  An observation alone in its
// cluster gives that cluster the weight 0: its size is set to -c for the
// loop, so that size + c is exactly 0, and restored after it.
double exactweightsprior(int i, const SamplerState& st, exactsnapshot& es,
                         const std::vector<double>& predictive, double offset,
                         const std::vector<double>& newweight, std::vector<double>& weights) {
  return sweepweights<true>(i, st, es, predictive, offset, &newweight, weights);
}

// As exactsweep, with the weights of exactweightsprior; the new-cluster
// weights are tabulated by the number of clusters, extended as it grows.
void exactsweepprior(SamplerState& st, const nigprior& pr, double minvar, exactworkspace& ws,
                     partitionprior& prior, poller& poll) {
  sweepallocations(st, ws, &prior, poll, [&](int i) { openexactcluster(st, pr, minvar, i); });
}

}  // namespace quenfold
