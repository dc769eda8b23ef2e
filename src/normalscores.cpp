#include "fpcontract.h"

// The rank normalisation of the convergence diagnostics (R/diagnostics.R):
// every draw's rank among all draws pooled, ties given their average rank,
// turned into a normal score, for the draws themselves and for their
// distances from the median (the folded draws of the tail R-hat).  Both
// come from one sort: the distances of the draws below the centre, taken
// from the centre outwards, and of those at or above it are two sorted runs
// that one merge puts in order.

#include <cmath>
#include <vector>

#include "normalscores.h"

namespace quenfold {

namespace {

// Scores of the values v[0 .. n - 1], sorted, into out at positions pos.
void scoreruns(const double* v, const int* pos, std::size_t n, const double* whole,
               const double* half, double* out) {
  std::size_t first = 0;
  while (first < n) {
    std::size_t last = first;
    while (last + 1 < n && v[last + 1] == v[first]) ++last;
    // ranks first + 1 .. last + 1, their average (first + last + 2) / 2
    const std::size_t twice = first + last + 2;
    const double score = twice % 2 == 0 ? whole[twice / 2 - 1] : half[twice / 2 - 1];
    for (std::size_t i = first; i <= last; ++i) out[pos[i]] = score;
    first = last + 1;
  }
}

}  // namespace

bool normalscores(const double* x, const int* order, std::size_t n, double centre,
                  const double* whole, const double* half, double* z, double* zf) {
  std::vector<double> v(n);
  std::vector<int> pos(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = x[order[i]];
    if (std::isnan(v[i])) return false;
  }
  scoreruns(v.data(), order, n, whole, half, z);
  // the draws below the centre are order[0 .. below - 1]
  std::size_t below = 0;
  while (below < n && v[below] < centre) ++below;
  std::vector<double> d(n);
  std::size_t left = below, right = below, k = 0;
  while (left > 0 || right < n) {
    const double dl = left > 0 ? std::fabs(v[left - 1] - centre) : 0.0;
    const double dr = right < n ? std::fabs(v[right] - centre) : 0.0;
    if (right == n || (left > 0 && dl <= dr)) {
      d[k] = dl;
      pos[k++] = order[--left];
    } else {
      d[k] = dr;
      pos[k++] = order[right++];
    }
  }
  scoreruns(d.data(), pos.data(), n, whole, half, zf);
  return true;
}

}  // namespace quenfold
