#include "fpcontract.h"

#include <cmath>
#include <cstddef>

#include "intervals.h"
#include "variates.h"

namespace quenfold {

void augmentexact(SamplerState& st, const intervaldata& iv, const nigprior& pr,
                  std::vector<double>& predictive) {
  const predictiveconstants pc = makepredictive(pr);
  for (std::size_t k = 0; k < iv.index.size(); ++k) {
    const std::size_t i = static_cast<std::size_t>(iv.index[k]);
    const std::size_t l = static_cast<std::size_t>(st.LabelVector[i]);
    const double y = drawtruncnormal(st.MeanTable[l], std::sqrt(st.VarianceTable[l]),
                                     iv.lower[k], iv.upper[k], [] { return unifrand(); });
    st.DataCopy[i] = y;
    st.SquaredData[i] = std::pow(y, 2.0);
    predictive[i] = predictivedensity(y, pc);
  }
}

}  // namespace quenfold
