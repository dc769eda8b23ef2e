#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

/* Registration of the routines R may call.  testprint takes a table object of
   the library's own layout, not an R vector, so it is left out, and dynamic
   lookup is off: .C() reaches only what is listed here. */

void gibbsdpm(double *x, int *lab, int *csize, int *k0, int *n, double *alpha, double *a0,
              double *b0, double *aalpha, double *balpha, double *minvar, int *upalpha,
              int *niter, int *nsave, int *kmax, int *nclout, double *wout, double *muout,
              double *s2out);

static R_NativePrimitiveArgType gibbsdpm_t[] = {
    REALSXP, INTSXP,  INTSXP,  INTSXP, INTSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, INTSXP,  INTSXP,  INTSXP, INTSXP, INTSXP,  REALSXP, REALSXP, REALSXP};

void gibbsdpmexact(double *x, int *lab, int *csize, int *k0, int *n, double *alpha,
                   double *a0, double *b0, double *m0, double *kappa0, double *aalpha,
                   double *balpha, double *minvar, int *upalpha, int *niter, int *nsave,
                   int *kmax, int *nclout, double *wout, double *muout, double *s2out);

static R_NativePrimitiveArgType gibbsdpmexact_t[] = {
    REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  REALSXP, REALSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP,
    INTSXP,  INTSXP,  INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP};

static const R_CMethodDef cmethods[] = {
    {"gibbsdpm", (DL_FUNC)&gibbsdpm, 19, gibbsdpm_t},
    {"gibbsdpmexact", (DL_FUNC)&gibbsdpmexact, 21, gibbsdpmexact_t},
    {NULL, NULL, 0, NULL}};

/* The parallel sampler (subclusterentry.cpp). */
SEXP dpmixsubcluster(SEXP z, SEXP labels, SEXP alpha, SEXP prior, SEXP counts, SEXP key,
                     SEXP position, SEXP stats, SEXP progress);

static const R_CallMethodDef callmethods[] = {
    {"dpmixsubcluster", (DL_FUNC)&dpmixsubcluster, 9},
    {NULL, NULL, 0}};

void R_init_quenfold(DllInfo *dll) {
  R_registerRoutines(dll, cmethods, callmethods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
