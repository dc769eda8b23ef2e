#include "fpcontract.h"

#include <cmath>
#include <cstddef>

#include "locationmodel.h"
#include "variates.h"

namespace quenfold {

namespace {

// Opens a new cluster for observation i with variance sigma2 and its mean
// drawn given x_i alone.
void openlocationcluster(SamplerState& st, const nigprior& pr, double sigma2, int i) {
  const int c = opencluster(st, i);
  const double x = st.DataCopy[static_cast<std::size_t>(i)];
  st.MeanTable[static_cast<std::size_t>(c)] = drawlocationmean(pr, sigma2, 1, x);
  st.VarianceTable[static_cast<std::size_t>(c)] = sigma2;
}

void extendnewweights(exactworkspace& ws, partitionprior& prior, std::size_t top) {
  for (std::size_t t = ws.newweight.size(); t <= top; ++t)
    ws.newweight.push_back(std::exp(lognewweight(prior, static_cast<long>(t))));
}

}  // namespace

// As exactsweep and exactsweepprior, with the predictive densities of the
// shared variance in ws.predictive and the new clusters' means given it.
void locationsweep(SamplerState& st, const nigprior& pr, double sigma2, exactworkspace& ws,
                   partitionprior* prior, poller& poll) {
  const double offset = prior == nullptr ? 0.0 : joinoffset(*prior);
  ws.newweight.clear();
  buildexactsnapshot(st, ws.es);
  if (prior != nullptr) extendnewweights(ws, *prior, st.ClusterLabels.size());
  for (int i = 0; i < st.n; ++i) {
    poll.visit();
    const double total =
        prior == nullptr
            ? exactweights(i, st, ws.es, ws.predictive, ws.weights)
            : exactweightsprior(i, st, ws.es, ws.predictive, offset, ws.newweight, ws.weights);
    const double u = runif(0.0, 1.0);
    std::size_t d = static_cast<std::size_t>(cumulativeindex(ws.weights, total, u));
    const std::size_t ncl = st.ClusterLabels.size();
    // A prior on K with bounded support gives a new cluster weight 0 at its
    // largest K: a u past the last positive weight goes to the last cluster
    // that has one.
    if (d >= ncl && ws.weights[ncl] == 0.0) {
      d = ncl;
      while (d > 0 && !(ws.weights[d - 1] > 0.0)) --d;
      if (d > 0) --d;
    }
    if (d < ncl) {
      movetocluster(st, ws.es.snap.sizes, i, st.ClusterLabels[d]);
      if (st.ClusterLabels.size() != ncl) buildexactsnapshot(st, ws.es);
    } else {
      openlocationcluster(st, pr, sigma2, i);
      buildexactsnapshot(st, ws.es);
      if (prior != nullptr) extendnewweights(ws, *prior, st.ClusterLabels.size());
    }
  }
}

}  // namespace quenfold
