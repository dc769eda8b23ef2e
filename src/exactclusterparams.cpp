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
  const double tau = rgamma(post.an, 1.0 / post.bn);
  double variance = 1.0 / tau;
  if (minvar > 0.0 && minvar > variance) variance = minvar;
  const double mean = rnorm(post.mn, std::sqrt(variance / post.kappan));
  return clusterparams{variance, mean};
}

// Per cluster in ascending label order: the members' sum (ascending member
// index, from 0.0), their squared deviations from sum / nk summed in the same
// order, then the two draws.  The parameter tables are walked side by side
// with ClusterTable: by their key invariant their first ncl entries are the
// clusters' own.  The means held before the update are not read.
void sampleexactclusterparams(SamplerState& st, const nigprior& pr, double minvar) {
  auto mit = st.MeanTable.begin();
  auto vit = st.VarianceTable.begin();
  for (const auto& entry : st.ClusterTable) {
    if (mit == st.MeanTable.end() || vit == st.VarianceTable.end() ||
        mit->first != entry.first || vit->first != entry.first)
      throw std::logic_error("the parameter tables do not follow the cluster labels");
    const std::set<int>& members = entry.second;
    const int nk = static_cast<int>(members.size());
    if (nk == 0) throw std::logic_error("a cluster has no members");
    double sum = 0.0;
    for (int idx : members) sum += st.DataCopy[static_cast<std::size_t>(idx)];
    const double mean = sum / static_cast<double>(nk);
    double ss = 0.0;
    for (int idx : members) {
      const double dev = st.DataCopy[static_cast<std::size_t>(idx)] - mean;
      ss += dev * dev;
    }
    const clusterparams cp = drawclusterparams(nigupdate(pr, nk, sum, ss), minvar);
    vit->second = cp.variance;
    mit->second = cp.mean;
    ++mit;
    ++vit;
  }
}

}  // namespace quenfold
