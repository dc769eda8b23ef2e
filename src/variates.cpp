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
double runif(double lower, double upper) { return ::Rf_runif(lower, upper); }
double rbeta(double a, double b) { return ::Rf_rbeta(a, b); }
double unifrand() { return ::unif_rand(); }

}  // namespace quenfold
