#include "fpcontract.h"

#include <cstddef>
#include <stdexcept>

#include "samplerstate.h"
#include "variates.h"

namespace quenfold {

namespace {

// Takes observation i's count off its label o; a count that goes negative is
// an inconsistent partition and stops the run.  An emptied cluster closes.
void leavecluster(SamplerState& st, int o) {
  int& count = st.SizeTable[static_cast<std::size_t>(o)];
  --count;
  if (count < 0) throw std::runtime_error("error: negative cluster size");
  if (count == 0) dropcluster(st, o);
}

// The snapshot size at the label's current position, when it has one.
void setsize(std::vector<double>& sizes, const SamplerState& st, int label) {
  const int pos = st.PositionTable[static_cast<std::size_t>(label)];
  if (pos >= 0 && static_cast<std::size_t>(pos) < sizes.size())
    sizes[static_cast<std::size_t>(pos)] =
        static_cast<double>(st.SizeTable[static_cast<std::size_t>(label)]);
}

}  // namespace

// The label leaves the labels in use.  Its mean and variance slots keep
// their values, which nothing reads before a new cluster under that label
// overwrites them.
void dropcluster(SamplerState& st, int label) { removelabel(st, label); }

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
  setsize(sizes, st, o);  // nothing when o closed
  setsize(sizes, st, t);
}

int opencluster(SamplerState& st, int i) {
  const std::size_t ui = static_cast<std::size_t>(i);
  leavecluster(st, st.LabelVector[ui]);  // first, so that a label freed here can be taken
  const int c = lowestfreelabel(st.SizeTable);
  st.LabelVector[ui] = c;
  st.SizeTable[static_cast<std::size_t>(c)] = 1;
  if (st.PositionTable[static_cast<std::size_t>(c)] < 0) addlabel(st, c);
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
  const std::size_t uc = static_cast<std::size_t>(c);
  st.MeanTable[uc] =
      rnorm(0.5 * st.DataCopy[static_cast<std::size_t>(i)], 0.7071067811865476);
  st.VarianceTable[uc] = 1.0;
}

}  // namespace quenfold
