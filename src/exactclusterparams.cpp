#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "exactmodel.h"
#include "variates.h"

namespace quenfold {

// Evaluated in this order: kappan = kappa0 + nk; mn = (kappa0 * m0 + sum) /
// kappan; an = a0 + 0.5 * nk; with mean = sum / nk and dm = mean - m0,
// bn = (b0 + 0.5 * ss) + ((kappa0 * nk) * (dm * dm)) / (2.0 * kappan).
nigposterior nigupdate(const nigprior& pr, int nk, double sum, double ss) {
  const double nkd = static_cast<double>(nk);
  nigposterior post;
  post.kappan = pr.kappa0 + nkd;
  post.mn = (pr.kappa0 * pr.m0 + sum) / post.kappan;
  post.an = pr.a0 + 0.5 * nkd;
  const double dm = sum / nkd - pr.m0;
  post.bn = (pr.b0 + 0.5 * ss) + ((pr.kappa0 * nkd) * (dm * dm)) / (2.0 * post.kappan);
  return post;
}

clusterparams drawclusterparams(const nigposterior& post, double minvar) {
  return drawclusterparamswith(
      post, minvar, [](double shape, double scale) { return rgamma(shape, scale); },
      [](double mean, double sd) { return rnorm(mean, sd); });
}

// Per cluster in ascending label order: the members' sum (ascending member
// index, from 0.0), their squared deviations from sum / nk summed in the same
// order.  The sums are formed by passes over the data in index order, which
// adds each cluster's members in that order.  The means held before the
// update are not read.
void exactclusterstats(SamplerState& st) {
  const std::size_t k = st.ClusterLabels.size();
  const std::size_t n = st.DataCopy.size();
  st.sums.assign(k, 0.0);
  st.squares.assign(k, 0.0);
  st.centres.resize(k);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t l = static_cast<std::size_t>(st.LabelVector[i]);
    st.sums[static_cast<std::size_t>(st.PositionTable[l])] += st.DataCopy[i];
  }
  for (std::size_t p = 0; p < k; ++p) {
    const int nk = st.SizeTable[static_cast<std::size_t>(st.ClusterLabels[p])];
    if (nk == 0) throw std::logic_error("a cluster has no members");
    st.centres[p] = st.sums[p] / static_cast<double>(nk);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = static_cast<std::size_t>(
        st.PositionTable[static_cast<std::size_t>(st.LabelVector[i])]);
    const double dev = st.DataCopy[i] - st.centres[p];
    st.squares[p] += dev * dev;
  }
}

void drawexactclusterparams(SamplerState& st, const nigprior& pr, double minvar) {
  const std::size_t k = st.ClusterLabels.size();
  for (std::size_t p = 0; p < k; ++p) {
    const std::size_t l = static_cast<std::size_t>(st.ClusterLabels[p]);
    const clusterparams cp = drawclusterparams(
        nigupdate(pr, st.SizeTable[l], st.sums[p], st.squares[p]), minvar);
    st.VarianceTable[l] = cp.variance;
    st.MeanTable[l] = cp.mean;
  }
}

void sampleexactclusterparams(SamplerState& st, const nigprior& pr, double minvar) {
  exactclusterstats(st);
  drawexactclusterparams(st, pr, minvar);
}

}  // namespace quenfold
