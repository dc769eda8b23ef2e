#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "exactmodel.h"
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

double normaldensity(double x, double mean, double variance) {
  const double d = x - mean;
  return normfactor(variance) * std::exp(-(d * d) * halfprecision(variance));
}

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

double predictivedensity(double x, const predictiveconstants& pc) {
  const double d = x - pc.m0;
  return std::exp(pc.logc + pc.power * std::log1p((d * d) / pc.nuscale2));
}

void buildexactsnapshot(const SamplerState& st, exactsnapshot& es) {
  buildsnapshot(st.ClusterTable, st.MeanTable, st.VarianceTable, es.snap);
  const std::size_t c = es.snap.means.size();
  es.labels.resize(c);
  es.norm.resize(c);
  es.halfprec.resize(c);
  std::size_t p = 0;
  for (const auto& entry : st.ClusterTable) {
    es.labels[p] = entry.first;
    es.position[static_cast<std::size_t>(entry.first)] = p;
    es.norm[p] = normfactor(es.snap.variances[p]);
    es.halfprec[p] = halfprecision(es.snap.variances[p]);
    ++p;
  }
}

void beginexactworkspace(const SamplerState& st, const nigprior& pr, exactworkspace& ws) {
  const std::size_t n = st.DataCopy.size();
  const predictiveconstants pc = makepredictive(pr);
  ws.predictive.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    ws.predictive[i] = predictivedensity(st.DataCopy[i], pc);
  ws.es.position.assign(n, 0);
  ws.es.labels.reserve(n);
  ws.es.norm.reserve(n);
  ws.es.halfprec.reserve(n);
  ws.es.snap.means.reserve(n);
  ws.es.snap.variances.reserve(n);
  ws.es.snap.sizes.reserve(n);
  ws.weights.reserve(n + 1);
}

// weights[p] = n_{-i,p} * (norm[p] * exp(-(d * d) * halfprec[p])), d = x - mean[p],
// where n_{-i,p} is the cluster's size, less one for the observation's own
// cluster (so a singleton's own weight is 0); weights[ncl] = alpha *
// predictive[i].  The total starts at 0.0 and adds weights[0], ..., weights[ncl]
// in that order.
double exactweights(int i, const SamplerState& st, const exactsnapshot& es,
                    const std::vector<double>& predictive, std::vector<double>& weights) {
  const std::size_t ui = static_cast<std::size_t>(i);
  const std::size_t ncl = es.labels.size();
  const int own = st.LabelVector[ui];
  const std::size_t q = es.position[static_cast<std::size_t>(own)];
  if (q >= ncl || es.labels[q] != own)
    throw std::logic_error("the snapshot has no entry for an observation's cluster");
  const double x = st.DataCopy[ui];
  weights.resize(ncl + 1);
  double total = 0.0;
  for (std::size_t p = 0; p < ncl; ++p) {
    const double d = x - es.snap.means[p];
    const double density = es.norm[p] * std::exp(-(d * d) * es.halfprec[p]);
    const double size = (p == q) ? es.snap.sizes[p] - 1.0 : es.snap.sizes[p];
    weights[p] = size * density;
    total += weights[p];
  }
  weights[ncl] = st.alpha * predictive[ui];
  total += weights[ncl];
  return total;
}

int openexactcluster(SamplerState& st, const nigprior& pr, double minvar, int i) {
  const int c = opencluster(st, i);
  const double x = st.DataCopy[static_cast<std::size_t>(i)];
  const clusterparams cp = drawclusterparams(nigupdate(pr, 1, x, 0.0), minvar);
  st.MeanTable[c] = cp.mean;
  st.VarianceTable[c] = cp.variance;
  return c;
}

// Per observation in index order: the weights, one runif(0, 1), the
// destination by the cumulative rule (an index at or past ncl opens a new
// cluster, whose two draws follow at once).  The snapshot is rebuilt after
// every move that opens or closes a cluster, the close-and-reopen of a
// singleton included, so every observation's weights come from the current
// clusters; a move between clusters that both keep members updates the two
// sizes in place (movetocluster).
void exactsweep(SamplerState& st, const nigprior& pr, double minvar, exactworkspace& ws) {
  buildexactsnapshot(st, ws.es);
  for (int i = 0; i < st.n; ++i) {
    const double total = exactweights(i, st, ws.es, ws.predictive, ws.weights);
    const double u = runif(0.0, 1.0);
    const std::size_t d = static_cast<std::size_t>(cumulativeindex(ws.weights, total, u));
    if (d < ws.es.labels.size()) {
      const std::size_t before = st.ClusterTable.size();
      movetocluster(st, ws.es.snap.sizes, i, ws.es.labels[d]);
      if (st.ClusterTable.size() != before) buildexactsnapshot(st, ws.es);
    } else {
      openexactcluster(st, pr, minvar, i);
      buildexactsnapshot(st, ws.es);
    }
  }
}

}  // namespace quenfold
