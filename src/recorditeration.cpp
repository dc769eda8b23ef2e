#include "fpcontract.h"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "samplerstate.h"

namespace quenfold {

// Row t - nburn of the outputs: the cluster count, then per cluster in
// ascending label order its weight (members / n), mean and variance.  Slots
// from ncl on are left as the caller had them.  A row that would need more
// than kmax slots is not written at all and stops the run.
void recorditeration(const SamplerState& st, int t, int nburn, int kmax, int* nclout,
                     double* wout, double* muout, double* s2out) {
  if (t < nburn) return;
  const int ncl = static_cast<int>(clustercount(st));
  if (!(ncl <= kmax))
    throw std::runtime_error(
        "iteration " + std::to_string(t) + " has " + std::to_string(ncl) +
        " clusters, more than kmax = " + std::to_string(kmax) + "; increase 'kmax'");
  const int row = t - nburn;
  nclout[row] = ncl;
  const int base = row * kmax;
  int j = 0;
  for (int label : st.ClusterLabels) {
    const std::size_t l = static_cast<std::size_t>(label);
    muout[base + j] = st.MeanTable[l];
    wout[base + j] = static_cast<double>(st.SizeTable[l]) / st.nd;
    s2out[base + j] = st.VarianceTable[l];
    ++j;
  }
}

// Appends one kept draw: its K, its alpha and its K clusters in ascending
// label order, with the same values as a row of recorditeration.
void recordcompact(const SamplerState& st, compactdraws& out) {
  out.ncl.push_back(static_cast<int>(clustercount(st)));
  out.alpha.push_back(st.alpha);
  for (int label : st.ClusterLabels) {
    const std::size_t l = static_cast<std::size_t>(label);
    out.w.push_back(static_cast<double>(st.SizeTable[l]) / st.nd);
    out.mu.push_back(st.MeanTable[l]);
    out.s2.push_back(st.VarianceTable[l]);
  }
}

}  // namespace quenfold
