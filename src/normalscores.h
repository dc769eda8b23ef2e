// Normal scores of the ranks of a statistic's draws and of their distances
// from the median (see normalscores.cpp).  No R here: summaryentry.cpp is
// the .Call glue.
#ifndef QUENFOLD_NORMALSCORES_H
#define QUENFOLD_NORMALSCORES_H

#include "fpcontract.h"

#include <cstddef>

namespace quenfold {

// x holds n values, order their positions (0-based) sorted by value.  z
// gets the normal score of the rank of every x[i] and zf that of the rank of
// |x[i] - centre|, ties given their average rank: whole[r - 1] is the score
// of rank r, half[k - 1] that of rank k + 1/2.  Returns false, leaving z
// and zf unfinished, when x holds a NaN.
bool normalscores(const double* x, const int* order, std::size_t n, double centre,
                  const double* whole, const double* half, double* z, double* zf);

}  // namespace quenfold

#endif
