#include "fpcontract.h"

#define R_NO_REMAP
#include <R.h>
#include <Rmath.h>
// Rmath.h maps the unprefixed names onto its Rf_ functions with macros; undo
// that so the names below stay this library's own.
#undef rgamma
#undef rnorm
#undef runif
#undef rbeta

#include "variates.h"

// R's generators.  The entry points bracket a run with GetRNGstate() and
// PutRNGstate().

namespace quenfold {

double rgamma(double shape, double scale) { return ::Rf_rgamma(shape, scale); }
double rnorm(double mean, double sd) { return ::Rf_rnorm(mean, sd); }
double rbeta(double a, double b) { return ::Rf_rbeta(a, b); }
double unifrand() { return ::unif_rand(); }

// Rf_runif(a, b) draws u = unif_rand() until 0 < u < 1 and returns a + (b - a)
// * u; for (0, 1) that is u itself (0.0 + 1.0 * u == u), so the draw the
// sweeps make on every observation skips the checks and the arithmetic and
// keeps the value, for every generator R offers (also a user-supplied one
// that can return 0 or 1).
double runif(double lower, double upper) {
  if (lower == 0.0 && upper == 1.0) {
    double u;
    do {
      u = ::unif_rand();
    } while (u <= 0.0 || u >= 1.0);
    return u;
  }
  return ::Rf_runif(lower, upper);
}

}  // namespace quenfold
