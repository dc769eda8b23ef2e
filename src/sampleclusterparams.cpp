#include "fpcontract.h"

#include <cmath>

#include "samplerstate.h"
#include "variates.h"

namespace quenfold {

// Redraws every cluster's variance, then its mean, in ascending label order:
// two draws per cluster, rgamma then rnorm.  The precision shape is the same
// for every cluster (it was formed from the total n), the precision's rate is
// b0 plus half the squared distance of the members from the cluster's mean
// before this update, and the mean is drawn around sum / ((variance + 1) n_k).
void sampleclusterparams(SamplerState& st, double b0, double minvar, double precshape) {
  for (auto& entry : st.ClusterTable) {
    const int label = entry.first;
    const std::set<int>& members = entry.second;
    const int nk = static_cast<int>(members.size());

    const double m = st.MeanTable[label];
    double ak = 0.0;
    if (nk != 0) {
      // Summed from the last member down to the first.
      double sq = 0.0;
      for (auto it = members.rbegin(); it != members.rend(); ++it) {
        const double dev = st.DataCopy[static_cast<std::size_t>(*it)] - m;
        sq += dev * dev;
      }
      ak = 0.5 * sq;
    }

    const double tau = rgamma(precshape, 1.0 / (ak + b0));
    const double inv = 1.0 / tau;
    const double variance = (minvar > inv) ? minvar : inv;
    st.VarianceTable[label] = variance;

    double s = 0.0;
    for (int idx : members) s += st.DataCopy[static_cast<std::size_t>(idx)];
    const double D = (variance + 1.0) * static_cast<double>(nk);
    st.MeanTable[label] = rnorm(s / D, std::sqrt(variance / D));
  }
}

}  // namespace quenfold
