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
//
// The own cluster's size is lowered by one for the loop and restored after
// it: sizes are whole numbers, so both steps are exact.
double allocationweights(int i, const SamplerState& st, ParameterSnapshot& snap,
                         std::vector<double>& weights) {
  const std::size_t ncl = snap.means.size();
  const std::size_t ui = static_cast<std::size_t>(i);
  const double x = st.DataCopy[ui];

  const int q = st.PositionTable[static_cast<std::size_t>(st.LabelVector[ui])];
  if (q < 0) throw std::logic_error("an observation carries a label that is no cluster");
  const std::size_t uq = static_cast<std::size_t>(q);
  if (uq >= ncl) throw std::logic_error("the snapshot has no entry for a cluster");

  weights.resize(ncl + 1);
  double* w = weights.data();
  const double* means = snap.means.data();
  const double* twovar = snap.twovar.data();
  const double* sqrtvar = snap.sqrtvar.data();
  double* sizes = snap.sizes.data();
  sizes[uq] -= 1.0;
  double total = 0.0;
  for (std::size_t p = 0; p < ncl; ++p) {
    const double r = std::pow(x - means[p], 2.0);
    const double density = std::exp(-r / twovar[p]) / sqrtvar[p];
    w[p] = sizes[p] * density;
    total += w[p];
  }
  sizes[uq] += 1.0;
  const double wnew = (std::exp(-st.SquaredData[ui] / snap.twovnew) * st.alpha) / snap.sqrtvnew;
  w[ncl] = wnew;
  total += wnew;
  return total;
}

// d is the smallest position whose cumulative probability exceeds u
// (probabilities weight / total, summed from the left), ncl + 1 when none
// does, e.g. when they are NaN.  d < ncl names an existing cluster: the one
// at that position among the live labels; anything else opens a new cluster.
int cumulativeindex(const std::vector<double>& weights, double total, double u) {
  const std::size_t ncl = weights.size() - 1;
  const double* w = weights.data();
  double cum = w[0] / total;
  if (cum > u) return 0;
  for (std::size_t p = 1; p <= ncl; ++p) {
    cum = cum + w[p] / total;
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
  if (static_cast<std::size_t>(dest.d) >= st.ClusterLabels.size())
    throw std::logic_error("a drawn position holds no cluster");
  dest.label = st.ClusterLabels[static_cast<std::size_t>(dest.d)];
  return dest;
}

destination drawdestination(int i, const SamplerState& st, ParameterSnapshot& snap,
                            std::vector<double>& weights) {
  const double total = allocationweights(i, st, snap, weights);
  const double u = runif(0.0, 1.0);
  return pickdestination(st, weights, total, u);
}

}  // namespace quenfold
