#include "fpcontract.h"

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
  const std::size_t len = static_cast<std::size_t>(n);
  st.DataCopy.assign(x, x + len);
  st.SquaredData.resize(len);
  for (std::size_t i = 0; i < len; ++i) st.SquaredData[i] = std::pow(st.DataCopy[i], 2.0);
}

void finishstate(SamplerState& st, const int* lab, const int* csize, int k0) {
  const std::size_t len = st.DataCopy.size();
  st.LabelVector.assign(lab, lab + len);
  st.SizeTable.assign(len, 0);
  for (int j = 0; j < k0; ++j) st.SizeTable[static_cast<std::size_t>(j)] = csize[j];
  for (int j = 0; j < k0; ++j) st.ClusterTable.emplace(j, std::set<int>());
  // The parameter tables start keyed by observation index: the mean under
  // label j is x[j], and every variance is 0.5 (overwritten before use).
  for (int i = 0; i < st.n; ++i) {
    st.ClusterTable[st.LabelVector[static_cast<std::size_t>(i)]].insert(i);
    st.MeanTable.emplace_hint(st.MeanTable.end(), i,
                              st.DataCopy[static_cast<std::size_t>(i)]);
    st.VarianceTable.emplace_hint(st.VarianceTable.end(), i, 0.5);
  }
}

void initstate(SamplerState& st, const double* x, const int* lab, const int* csize,
               int k0, int n, double alpha, double a0) {
  beginstate(st, x, n, alpha, a0);
  finishstate(st, lab, csize, k0);
}

std::size_t positionof(const clustertable& table, int label) {
  std::size_t pos = 0;
  for (auto it = table.begin(); it != table.end() && it->first < label; ++it) ++pos;
  return pos;
}

int labelat(const clustertable& table, std::size_t pos) {
  auto it = table.begin();
  for (std::size_t j = 0; j < pos; ++j) ++it;
  return it->first;
}

}  // namespace quenfold
