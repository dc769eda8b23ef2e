#include "fpcontract.h"

#include <cmath>
#include <cstddef>

#include "locationmodel.h"
#include "variates.h"

namespace quenfold {

namespace {

// Opens a new cluster for observation i with variance sigma2 and its mean
// drawn given x_i alone.
void openlocationcluster(SamplerState& st, const nigprior& pr, double sigma2, int i) {
  const int c = opencluster(st, i);
  const double x = st.DataCopy[static_cast<std::size_t>(i)];
  st.MeanTable[static_cast<std::size_t>(c)] = drawlocationmean(pr, sigma2, 1, x);
  st.VarianceTable[static_cast<std::size_t>(c)] = sigma2;
}

}  // namespace

// As exactsweep and exactsweepprior, with the predictive densities of the
// shared variance in ws.predictive and the new clusters' means given it.
void locationsweep(SamplerState& st, const nigprior& pr, double sigma2, exactworkspace& ws,
                   partitionprior* prior, poller& poll) {
  sweepallocations(st, ws, prior, poll, [&](int i) { openlocationcluster(st, pr, sigma2, i); });
}

}  // namespace quenfold
