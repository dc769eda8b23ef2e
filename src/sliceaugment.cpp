#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "intervals.h"
#include "slicesampler.h"

namespace quenfold {

std::uint64_t augmentpass(std::uint64_t iteration) {
  return (std::uint64_t{1} << 63) | (std::uint64_t{1} << 62) | (std::uint64_t{1} << 61) |
         iteration;
}

void augmentslice(const slicechain& ch, const std::vector<int>& remap,
                  const sticktable& sticks, const intervaldata& iv, double* y,
                  workerpool& pool) {
  const std::size_t m = iv.index.size();
  if (m == 0) return;
  const std::size_t top = static_cast<std::size_t>(iv.index[m - 1]);
  const std::size_t nb = top / sliceblock + 1;
  const std::uint32_t k0 = ch.stream.k0, k1 = ch.stream.k1;
  const std::uint64_t pass = augmentpass(ch.iteration);
  const int* labels = ch.labels.data();
  const int* map = remap.empty() ? nullptr : remap.data();
  const std::function<void(std::size_t, std::size_t)> job = [&](std::size_t first,
                                                                 std::size_t last) {
    for (std::size_t b = first; b < last; ++b) {
      const int lo = static_cast<int>(b * sliceblock);
      const int hi = static_cast<int>(std::min(top + 1, (b + 1) * sliceblock));
      std::size_t k = static_cast<std::size_t>(
          std::lower_bound(iv.index.begin(), iv.index.end(), lo) - iv.index.begin());
      if (k >= m || iv.index[k] >= hi) continue;
      blockstream g = makeblockstream(k0, k1, pass, static_cast<std::uint32_t>(b));
      for (; k < m && iv.index[k] < hi; ++k) {
        const std::size_t i = static_cast<std::size_t>(iv.index[k]);
        const int z = map != nullptr ? map[labels[i]] : labels[i];
        const std::size_t j = static_cast<std::size_t>(z);
        y[i] = drawtruncnormal(sticks.mean[j], std::sqrt(sticks.variance[j]), iv.lower[k],
                               iv.upper[k], [&g] { return blockuniform(g); });
      }
    }
  };
  runpass(pool, nb, job);
}

const double* sliceorderkeys(const double* x, std::size_t n, const intervaldata* iv,
                             std::vector<double>& keys) {
  if (iv == nullptr) return x;
  keys.assign(x, x + n);
  for (std::size_t k = 0; k < iv->index.size(); ++k) {
    const double l = iv->lower[k], u = iv->upper[k];
    keys[static_cast<std::size_t>(iv->index[k])] =
        std::isinf(l) ? u : std::isinf(u) ? l : 0.5 * l + 0.5 * u;
  }
  return keys.data();
}

}  // namespace quenfold
