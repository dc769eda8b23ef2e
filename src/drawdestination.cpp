#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "samplerstate.h"
#include "variates.h"

namespace quenfold {

// weights[p], p < ncl: size times the normal kernel of x under the cluster at
// position p, the observation's own cluster counted one member short.
// weights[ncl]: alpha times the kernel at mean 0 and variance one more than
// the largest cluster variance.  No 1/sqrt(2 pi) in any of them.  Returns the
// total, summed in ascending position with the new-cluster weight last.
double allocationweights(int i, const SamplerState& st, const ParameterSnapshot& snap,
                         std::vector<double>& weights) {
  const std::size_t ncl = snap.means.size();
  const std::size_t ui = static_cast<std::size_t>(i);
  const double x = st.DataCopy[ui];

  const int own = st.LabelVector[ui];
  if (st.ClusterTable.find(own) == st.ClusterTable.end())
    throw std::logic_error("an observation carries a label that is no cluster");
  const std::size_t q = positionof(st.ClusterTable, own);
  if (q >= ncl) throw std::logic_error("the snapshot has no entry for a cluster");

  weights.resize(ncl + 1);
  double total = 0.0;
  double maxvar = snap.variances[0];
  for (std::size_t p = 0; p < ncl; ++p) {
    const double v = snap.variances[p];
    const double r = std::pow(x - snap.means[p], 2.0);
    const double density = std::exp(-r / (v * 2.0)) / std::sqrt(v);
    const double size = (p == q) ? snap.sizes[p] - 1.0 : snap.sizes[p];
    weights[p] = size * density;
    total += weights[p];
    if (v > maxvar) maxvar = v;
  }
  const double vnew = maxvar + 1.0;
  const double wnew =
      (std::exp(-st.SquaredData[ui] / (2.0 * vnew)) * st.alpha) / std::sqrt(vnew);
  weights[ncl] = wnew;
  total += wnew;
  return total;
}

// d is the smallest position whose cumulative probability exceeds u
// (probabilities weight / total, summed from the left), ncl + 1 when none
// does, e.g. when they are NaN.  d < ncl names an existing cluster, whose
// label is read off its smallest member; anything else opens a new cluster.
int cumulativeindex(const std::vector<double>& weights, double total, double u) {
  const std::size_t ncl = weights.size() - 1;
  double cum = 0.0;
  for (std::size_t p = 0; p <= ncl; ++p) {
    const double prob = weights[p] / total;
    cum = (p == 0) ? prob : cum + prob;
    if (cum > u) return static_cast<int>(p);
  }
  return static_cast<int>(ncl) + 1;
}

destination pickdestination(const SamplerState& st, const std::vector<double>& weights,
                            double total, double u) {
  const std::size_t ncl = weights.size() - 1;
  destination dest;
  dest.d = cumulativeindex(weights, total, u);
  if (static_cast<std::size_t>(dest.d) >= ncl) {
    dest.isnew = true;
    return dest;
  }
  const int label = labelat(st.ClusterTable, static_cast<std::size_t>(dest.d));
  const std::set<int>& members = st.ClusterTable.find(label)->second;
  dest.label = members.empty()
                   ? label
                   : st.LabelVector[static_cast<std::size_t>(*members.begin())];
  return dest;
}

destination drawdestination(int i, const SamplerState& st, const ParameterSnapshot& snap,
                            std::vector<double>& weights) {
  const double total = allocationweights(i, st, snap, weights);
  const double u = runif(0.0, 1.0);
  return pickdestination(st, weights, total, u);
}

}  // namespace quenfold
