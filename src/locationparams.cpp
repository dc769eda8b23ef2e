#include "fpcontract.h"

#include <cmath>
#include <cstddef>

#include "locationmodel.h"
#include "variates.h"

namespace quenfold {

namespace {

const double twopi = 6.283185307179586;

}  // namespace

double locationhalfspread(const SamplerState& st, const nigprior& pr) {
  double half = 0.0;
  const std::size_t k = st.ClusterLabels.size();
  for (std::size_t p = 0; p < k; ++p) {
    const double nk =
        static_cast<double>(st.SizeTable[static_cast<std::size_t>(st.ClusterLabels[p])]);
    const double dm = st.sums[p] / nk - pr.m0;
    half += 0.5 * st.squares[p] + ((pr.kappa0 * nk) * (dm * dm)) / (2.0 * (pr.kappa0 + nk));
  }
  return half;
}

// The conditional of t = log b0 has the shape g + a0 and the single rate
// term (a0 + n / 2) log(e^t + S / 2).
void samplelocationb0(SamplerState& st, const nigprior& pr, double halfspread, double g,
                      double h, b0conditional& c) {
  c.logc.assign(1, std::log(halfspread));
  c.an.assign(1, pr.a0 + 0.5 * st.nd);
  c.shape = g + pr.a0;
  c.rate = h;
  st.b0 = slicedrawb0(c, st.b0);
}

double drawlocationvariance(const SamplerState& st, const nigprior& pr, double halfspread,
                            double minvar) {
  const double tau = rgamma(pr.a0 + 0.5 * st.nd, 1.0 / (pr.b0 + halfspread));
  double sigma2 = 1.0 / tau;
  if (minvar > 0.0 && minvar > sigma2) sigma2 = minvar;
  return sigma2;
}

double drawlocationmean(const nigprior& pr, double sigma2, int nk, double sum) {
  const double kappan = pr.kappa0 + static_cast<double>(nk);
  return rnorm((pr.kappa0 * pr.m0 + sum) / kappan, std::sqrt(sigma2 / kappan));
}

void drawlocationmeans(SamplerState& st, const nigprior& pr, double sigma2) {
  const std::size_t k = st.ClusterLabels.size();
  for (std::size_t p = 0; p < k; ++p) {
    const std::size_t l = static_cast<std::size_t>(st.ClusterLabels[p]);
    st.MeanTable[l] = drawlocationmean(pr, sigma2, st.SizeTable[l], st.sums[p]);
    st.VarianceTable[l] = sigma2;
  }
}

void locationpredictive(const SamplerState& st, const nigprior& pr, double sigma2,
                        std::vector<double>& predictive) {
  const std::size_t n = st.DataCopy.size();
  const double v = sigma2 * (1.0 + 1.0 / pr.kappa0);
  const double norm = 1.0 / std::sqrt(twopi * v);
  const double half = 0.5 / v;
  predictive.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = st.DataCopy[i] - pr.m0;
    predictive[i] = norm * std::exp(-(d * d) * half);
  }
}

}  // namespace quenfold
