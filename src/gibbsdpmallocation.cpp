#include "fpcontract.h"

#include <cmath>
#include <cstddef>

#include "samplerstate.h"

namespace quenfold {

// Copies the parameters of the clusters, position by position in ascending
// label order, with the per-position constants of the kernel.  The largest
// variance is a running maximum from entry 0 that only a strictly greater
// entry replaces (so a NaN in entry 0 sticks and later NaNs are passed over).
void buildsnapshot(const SamplerState& st, ParameterSnapshot& snap) {
  const std::size_t c = st.ClusterLabels.size();
  snap.means.resize(c);
  snap.variances.resize(c);
  snap.sizes.resize(c);
  snap.twovar.resize(c);
  snap.sqrtvar.resize(c);
  if (c == 0) return;
  double maxvar = st.VarianceTable[static_cast<std::size_t>(st.ClusterLabels[0])];
  for (std::size_t p = 0; p < c; ++p) {
    const std::size_t l = static_cast<std::size_t>(st.ClusterLabels[p]);
    const double v = st.VarianceTable[l];
    snap.means[p] = st.MeanTable[l];
    snap.variances[p] = v;
    snap.sizes[p] = static_cast<double>(st.SizeTable[l]);
    snap.twovar[p] = v * 2.0;
    snap.sqrtvar[p] = std::sqrt(v);
    if (v > maxvar) maxvar = v;
  }
  const double vnew = maxvar + 1.0;
  snap.twovnew = 2.0 * vnew;
  snap.sqrtvnew = std::sqrt(vnew);
}

// Visits every observation in index order: draw its destination, carry the
// move out.  The snapshot is rebuilt before an observation only when the move
// before it changed the number of clusters; a singleton that closes its
// cluster and opens a new one leaves the count, and so the snapshot, as it
// was: the positions after such a move (of the observation's own cluster, of
// the drawn one, of the sizes a move rewrites) are those of the live labels,
// while the means and variances stay the snapshot's.
void allocationsweep(SamplerState& st, sweepspace& ws, poller& poll) {
  ParameterSnapshot& snap = ws.snap;
  std::vector<double>& weights = ws.weights;
  buildsnapshot(st, snap);
  std::size_t current = clustercount(st);
  std::size_t previous = current;
  for (int i = 0; i < st.n; ++i) {
    if (i > 0 && current != previous) buildsnapshot(st, snap);
    poll.visit();
    const destination dest = drawdestination(i, st, snap, weights);
    reassign(st, snap.sizes, i, dest);
    previous = current;
    current = clustercount(st);
  }
}

}  // namespace quenfold
