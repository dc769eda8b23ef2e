#include "fpcontract.h"

#include <cmath>
#include <cstddef>

#include "samplerstate.h"
#include "variates.h"

namespace quenfold {

// Redraws every cluster's variance, then its mean, in ascending label order:
// two draws per cluster, rgamma then rnorm.  The precision shape is the same
// for every cluster (it was formed from the total n), the precision's rate is
// b0 plus half the squared distance of the members from the cluster's mean
// before this update, and the mean is drawn around sum / ((variance + 1) n_k).
//
// The per-cluster sums are formed by passes over the data, so that each
// cluster adds its members in a fixed order: the squared deviations from the
// last member down to the first, the values from the first member up.
void sampleclusterparams(SamplerState& st, double b0, double minvar, double precshape) {
  const std::size_t k = st.ClusterLabels.size();
  st.squares.assign(k, 0.0);
  st.sums.assign(k, 0.0);
  for (std::size_t i = st.DataCopy.size(); i-- > 0;) {
    const std::size_t l = static_cast<std::size_t>(st.LabelVector[i]);
    const double dev = st.DataCopy[i] - st.MeanTable[l];
    st.squares[static_cast<std::size_t>(st.PositionTable[l])] += dev * dev;
  }
  for (std::size_t i = 0; i < st.DataCopy.size(); ++i) {
    const std::size_t l = static_cast<std::size_t>(st.LabelVector[i]);
    st.sums[static_cast<std::size_t>(st.PositionTable[l])] += st.DataCopy[i];
  }
  for (std::size_t p = 0; p < k; ++p) {
    const std::size_t l = static_cast<std::size_t>(st.ClusterLabels[p]);
    const int nk = st.SizeTable[l];
    const double ak = (nk != 0) ? 0.5 * st.squares[p] : 0.0;

    const double tau = rgamma(precshape, 1.0 / (ak + b0));
    const double inv = 1.0 / tau;
    const double variance = (minvar > inv) ? minvar : inv;
    st.VarianceTable[l] = variance;

    const double D = (variance + 1.0) * static_cast<double>(nk);
    st.MeanTable[l] = rnorm(st.sums[p] / D, std::sqrt(variance / D));
  }
}

}  // namespace quenfold
