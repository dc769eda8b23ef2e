/*
 * Loads the observations and a starting partition into a SamplerState and keeps its label tables
 * consistent as clusters open and close. beginstate must run first, because finishstate (a fresh
 * start) and resumestate (a continued chain) size their tables from DataCopy. ClusterLabels stays
 * in ascending order and PositionTable is its inverse, with -1 for a label not in use; addlabel
 * and removelabel update both in place, while syncpartition rebuilds them from LabelVector.
 */
#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "samplerstate.h"

namespace quenfold {

void beginstate(SamplerState& st, const double* x, int n, double alpha, double a0) {
  st.alpha = alpha;
  st.n = n;
  st.nd = static_cast<double>(n);
  st.precshape = st.nd * 0.5 + a0;
  // No storage can be obtained for a negative number of observations; the
  // entry point reports it like any other failed allocation.
  if (n < 0) throw std::length_error("n = " + std::to_string(n) + " observations");
  // The conversion must follow the sign check: a negative n would wrap to a huge unsigned length.
  const std::size_t len = static_cast<std::size_t>(n);
  st.DataCopy.assign(x, x + len);
  st.SquaredData.resize(len);
  for (std::size_t i = 0; i < len; ++i) st.SquaredData[i] = std::pow(st.DataCopy[i], 2.0);
}

namespace {

// The parameter slots start keyed by observation index: the mean under label
// l is x[l], and every variance is 0.5 (overwritten before use).
void startparameters(SamplerState& st) {
  st.MeanTable = st.DataCopy;
  st.VarianceTable.assign(st.DataCopy.size(), 0.5);
}

void positionsfromlabels(SamplerState& st) {
  st.PositionTable.assign(st.DataCopy.size(), -1);
  for (std::size_t p = 0; p < st.ClusterLabels.size(); ++p)
    st.PositionTable[static_cast<std::size_t>(st.ClusterLabels[p])] = static_cast<int>(p);
}

}  // namespace

// Labels must be the consecutive 0 .. k0 - 1 with k0 at most n. The sizes are copied from csize,
// not counted, so they must already agree with lab.
void finishstate(SamplerState& st, const int* lab, const int* csize, int k0) {
  const std::size_t len = st.DataCopy.size();
  st.LabelVector.assign(lab, lab + len);
  st.SizeTable.assign(len, 0);
  st.ClusterLabels.clear();
  for (int j = 0; j < k0; ++j) {
    st.SizeTable[static_cast<std::size_t>(j)] = csize[j];
    st.ClusterLabels.push_back(j);
  }
  positionsfromlabels(st);
  startparameters(st);
}

void initstate(SamplerState& st, const double* x, const int* lab, const int* csize,
               int k0, int n, double alpha, double a0) {
  beginstate(st, x, n, alpha, a0);
  finishstate(st, lab, csize, k0);
}

// Labels may have gaps here, and means is indexed by rank among the labels in use. With lab = {0,
// 3, 3, 0} the sizes become {2, 0, 0, 2}, so means[0] goes to slot 0 and means[1] to slot 3.
void resumestate(SamplerState& st, const int* lab, const double* means) {
  const std::size_t len = st.DataCopy.size();
  st.LabelVector.assign(lab, lab + len);
  st.SizeTable.assign(len, 0);
  for (std::size_t i = 0; i < len; ++i) ++st.SizeTable[static_cast<std::size_t>(lab[i])];
  st.ClusterLabels.clear();
  for (std::size_t l = 0; l < len; ++l)
    if (st.SizeTable[l] > 0) st.ClusterLabels.push_back(static_cast<int>(l));
  positionsfromlabels(st);
  // Must precede the loop below, since it fills every mean slot and would overwrite the resumed
  // means.
  startparameters(st);
  for (std::size_t p = 0; p < st.ClusterLabels.size(); ++p)
    st.MeanTable[static_cast<std::size_t>(st.ClusterLabels[p])] = means[p];
}

// The label must not be in use yet, or it would be listed twice. Adding 1 to {0, 2, 3} inserts at
// position 1, and labels 1, 2 and 3 then get positions 1, 2 and 3.
void addlabel(SamplerState& st, int label) {
  auto at = std::lower_bound(st.ClusterLabels.begin(), st.ClusterLabels.end(), label);
  const std::size_t pos = static_cast<std::size_t>(at - st.ClusterLabels.begin());
  st.ClusterLabels.insert(at, label);
  for (std::size_t p = pos; p < st.ClusterLabels.size(); ++p)
    st.PositionTable[static_cast<std::size_t>(st.ClusterLabels[p])] = static_cast<int>(p);
}

void removelabel(SamplerState& st, int label) {
  const int pos = st.PositionTable[static_cast<std::size_t>(label)];
  if (pos < 0) return;
  st.ClusterLabels.erase(st.ClusterLabels.begin() + pos);
  st.PositionTable[static_cast<std::size_t>(label)] = -1;
  for (std::size_t p = static_cast<std::size_t>(pos); p < st.ClusterLabels.size(); ++p)
    st.PositionTable[static_cast<std::size_t>(st.ClusterLabels[p])] = static_cast<int>(p);
}

void syncpartition(SamplerState& st) {
  const std::size_t n = st.LabelVector.size();
  st.SizeTable.assign(n, 0);
  for (int l : st.LabelVector) ++st.SizeTable[static_cast<std::size_t>(l)];
  st.ClusterLabels.clear();
  st.PositionTable.assign(n, -1);
  for (std::size_t l = 0; l < n; ++l)
    if (st.SizeTable[l] > 0) {
      st.PositionTable[l] = static_cast<int>(st.ClusterLabels.size());
      st.ClusterLabels.push_back(static_cast<int>(l));
    }
}

clustertable clustertableof(const SamplerState& st) {
  clustertable table;
  for (int l : st.ClusterLabels) table[l];
  for (std::size_t i = 0; i < st.LabelVector.size(); ++i)
    table[st.LabelVector[i]].insert(static_cast<int>(i));
  return table;
}

}  // namespace quenfold
