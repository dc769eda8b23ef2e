#include "fpcontract.h"

#include <cstddef>
#include <stdexcept>

#include "samplerstate.h"
#include "variates.h"

namespace quenfold {

namespace {

// Takes observation i's count off its label o; a count that goes negative is
// an inconsistent partition and stops the run.  An emptied cluster leaves all
// three tables at once.  Returns whether o was dropped.
bool leavecluster(SamplerState& st, int o) {
  int& count = st.SizeTable[static_cast<std::size_t>(o)];
  --count;
  if (count < 0) throw std::runtime_error("error: negative cluster size");
  if (count == 0) {
    dropcluster(st, o);
    return true;
  }
  return false;
}

void setsize(std::vector<double>& sizes, const clustertable& ct, int label) {
  const std::size_t pos = positionof(ct, label);
  if (pos < sizes.size()) sizes[pos] = static_cast<double>(ct.find(label)->second.size());
}

}  // namespace

void dropcluster(SamplerState& st, int label) {
  st.ClusterTable.erase(label);
  st.MeanTable.erase(label);
  st.VarianceTable.erase(label);
}

int lowestfreelabel(const std::vector<int>& sizetable) {
  for (std::size_t l = 0; l < sizetable.size(); ++l)
    if (sizetable[l] == 0) return static_cast<int>(l);
  throw std::logic_error("no free cluster label is left");
}

void movetocluster(SamplerState& st, std::vector<double>& sizes, int i, int t) {
  const std::size_t ui = static_cast<std::size_t>(i);
  const int o = st.LabelVector[ui];
  if (o == t) return;
  leavecluster(st, o);
  ++st.SizeTable[static_cast<std::size_t>(t)];
  st.LabelVector[ui] = t;
  auto old = st.ClusterTable.find(o);
  if (old != st.ClusterTable.end()) {
    old->second.erase(i);
    setsize(sizes, st.ClusterTable, o);
  }
  st.ClusterTable[t].insert(i);
  setsize(sizes, st.ClusterTable, t);
}

int opencluster(SamplerState& st, int i) {
  const std::size_t ui = static_cast<std::size_t>(i);
  const int o = st.LabelVector[ui];
  leavecluster(st, o);  // first, so that a label freed here can be taken again
  const int c = lowestfreelabel(st.SizeTable);
  st.LabelVector[ui] = c;
  st.SizeTable[static_cast<std::size_t>(c)] = 1;
  st.ClusterTable.emplace(c, std::set<int>{i});
  auto old = st.ClusterTable.find(o);
  if (old != st.ClusterTable.end()) old->second.erase(i);
  st.ClusterTable[c].insert(i);
  return c;
}

// A new cluster gets its mean drawn around half the observation, with
// standard deviation sqrt(0.5), and variance 1.0.  The snapshot is left alone:
// the sweep decides from the cluster count whether to rebuild it.
void reassign(SamplerState& st, std::vector<double>& sizes, int i,
              const destination& dest) {
  if (!dest.isnew) {
    movetocluster(st, sizes, i, dest.label);
    return;
  }
  const int c = opencluster(st, i);
  st.MeanTable[c] =
      rnorm(0.5 * st.DataCopy[static_cast<std::size_t>(i)], 0.7071067811865476);
  st.VarianceTable[c] = 1.0;
}

}  // namespace quenfold
