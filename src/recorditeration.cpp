#include "fpcontract.h"

#include <string>
#include <stdexcept>

#include "samplerstate.h"

namespace quenfold {

// Row t - nburn of the outputs: the cluster count, then per cluster in
// ascending label order its weight (members / n), mean and variance.  Slots
// from ncl on are left as the caller had them.  A row that would need more
// than kmax slots is not written at all and stops the run.
void recorditeration(SamplerState& st, int t, int nburn, int kmax, int* nclout,
                     double* wout, double* muout, double* s2out) {
  if (t < nburn) return;
  const int ncl = static_cast<int>(st.ClusterTable.size());
  if (!(ncl <= kmax))
    throw std::runtime_error(
        "iteration " + std::to_string(t) + " has " + std::to_string(ncl) +
        " clusters, more than kmax = " + std::to_string(kmax) + "; increase 'kmax'");
  const int row = t - nburn;
  nclout[row] = ncl;
  const int base = row * kmax;
  int j = 0;
  for (const auto& entry : st.ClusterTable) {
    const int label = entry.first;
    muout[base + j] = st.MeanTable[label];
    wout[base + j] = static_cast<double>(entry.second.size()) / st.nd;
    s2out[base + j] = st.VarianceTable[label];
    ++j;
  }
}

}  // namespace quenfold
