#include "fpcontract.h"

#include <cstddef>
#include <stdexcept>

#include "samplerstate.h"

namespace quenfold {

// Fills the snapshot by walking the three tables side by side for as many
// steps as there are clusters.  The key invariant of the parameter tables
// makes their first ncl entries the clusters' own.
void buildsnapshot(const clustertable& ct, const paramtable& mt, const paramtable& vt,
                   ParameterSnapshot& snap) {
  const std::size_t c = ct.size();
  if (mt.size() < c || vt.size() < c)
    throw std::logic_error("parameter tables hold fewer entries than there are clusters");
  snap.means.resize(c);
  snap.variances.resize(c);
  snap.sizes.resize(c);
  auto cit = ct.begin();
  auto mit = mt.begin();
  auto vit = vt.begin();
  for (std::size_t p = 0; p < c; ++p, ++cit, ++mit, ++vit) {
    snap.means[p] = mit->second;
    snap.variances[p] = vit->second;
    snap.sizes[p] = static_cast<double>(cit->second.size());
  }
}

// Visits every observation in index order: draw its destination, carry the
// move out.  The snapshot is rebuilt before an observation only when the move
// before it changed the number of clusters; a singleton that closes its
// cluster and opens a new one leaves the count, and so the snapshot, as it was.
void allocationsweep(SamplerState& st) {
  ParameterSnapshot snap;
  std::vector<double> weights;
  buildsnapshot(st.ClusterTable, st.MeanTable, st.VarianceTable, snap);
  std::size_t current = st.ClusterTable.size();
  std::size_t previous = current;
  for (int i = 0; i < st.n; ++i) {
    if (i > 0 && current != previous)
      buildsnapshot(st.ClusterTable, st.MeanTable, st.VarianceTable, snap);
    const destination dest = drawdestination(i, st, snap, weights);
    reassign(st, snap.sizes, i, dest);
    previous = current;
    current = st.ClusterTable.size();
  }
}

}  // namespace quenfold
