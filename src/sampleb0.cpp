#include "fpcontract.h"

#include <cstddef>
#include <stdexcept>

#include "sampleb0.h"
#include "variates.h"

namespace quenfold {

double sampleb0(const std::vector<double>& variances, int k, double a0, double g, double h) {
  if (k < 0 || static_cast<std::size_t>(k) > variances.size())
    throw std::logic_error("sampleb0: k exceeds the number of variances");
  double precision = 0.0;
  for (std::size_t c = 0; c < static_cast<std::size_t>(k); ++c) precision += 1.0 / variances[c];
  const double shape = g + static_cast<double>(k) * a0;
  return rgamma(shape, 1.0 / (h + precision));
}

void samplestateb0(SamplerState& st, double a0, double g, double h,
                   std::vector<double>& variances) {
  const std::size_t k = st.ClusterLabels.size();
  variances.resize(k);
  for (std::size_t p = 0; p < k; ++p)
    variances[p] = st.VarianceTable[static_cast<std::size_t>(st.ClusterLabels[p])];
  st.b0 = sampleb0(variances, static_cast<int>(k), a0, g, h);
}

}  // namespace quenfold
