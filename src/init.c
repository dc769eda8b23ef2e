#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

/* Registration of the routines R may call.  testprint takes a table object of
   the library's own layout, not an R vector, so it is left out, and dynamic
   lookup is off: .C() and .Call() reach only what is listed here.  The init
   function stays visible under -fvisibility=hidden, or R would not find the
   table. */

void gibbsdpm(double *x, int *lab, int *csize, int *k0, int *n, double *alpha, double *a0,
              double *b0, double *aalpha, double *balpha, double *minvar, int *upalpha,
              int *niter, int *nsave, int *kmax, int *nclout, double *wout, double *muout,
              double *s2out);

static R_NativePrimitiveArgType gibbsdpm_t[] = {
    REALSXP, INTSXP,  INTSXP,  INTSXP, INTSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, INTSXP,  INTSXP,  INTSXP, INTSXP, INTSXP,  REALSXP, REALSXP, REALSXP};

static const R_CMethodDef cmethods[] = {{"gibbsdpm", (DL_FUNC)&gibbsdpm, 19, gibbsdpm_t},
                                        {NULL, NULL, 0, NULL}};

SEXP dpmixchain(SEXP model, SEXP z, SEXP labels, SEXP alpha, SEXP a0, SEXP b0, SEXP m0,
                SEXP kappa0, SEXP aalpha, SEXP balpha, SEXP minvar, SEXP upalpha,
                SEXP splitmerge, SEXP b0prior, SEXP niter, SEXP nsave, SEXP keep,
                SEXP state, SEXP progress, SEXP rho, SEXP prior, SEXP discount,
                SEXP discountprior, SEXP kprior, SEXP kparam, SEXP gamma, SEXP intervals,
                SEXP kernel);

/* The parallel sampler (sliceentry.cpp). */
SEXP dpmixslice(SEXP z, SEXP labels, SEXP alpha, SEXP settings, SEXP key,
                SEXP position, SEXP stats, SEXP progress, SEXP intervals);

/* The summaries of the draws (summaryentry.cpp): densities of a chain's draws at a
   set of points, their Dirichlet weights, and the normal scores and effective
   sample size of a statistic's chains. */
SEXP dpmixdrawdensity(SEXP ncl, SEXP lw, SEXP mu, SEXP isd, SEXP p0, SEXP base, SEXP loc, SEXP sc,
                      SEXP df, SEXP u, SEXP weight, SEXP what);
SEXP dpmixdirichletweights(SEXP g, SEXP ncl);
SEXP dpmixscores(SEXP x, SEXP order, SEXP centre, SEXP whole, SEXP half);
SEXP dpmixmoments(SEXP x);
SEXP dpmixess(SEXP x, SEXP w, SEXP varplus, SEXP maxlag);

static const R_CallMethodDef callmethods[] = {{"dpmixchain", (DL_FUNC)&dpmixchain, 28},
                                              {"dpmixslice", (DL_FUNC)&dpmixslice, 9},
                                              {"dpmixdrawdensity", (DL_FUNC)&dpmixdrawdensity, 12},
                                              {"dpmixdirichletweights", (DL_FUNC)&dpmixdirichletweights, 2},
                                              {"dpmixscores", (DL_FUNC)&dpmixscores, 5},
                                              {"dpmixmoments", (DL_FUNC)&dpmixmoments, 1},
                                              {"dpmixess", (DL_FUNC)&dpmixess, 4},
                                              {NULL, NULL, 0}};

void attribute_visible R_init_quenfold(DllInfo *dll) {
  R_registerRoutines(dll, cmethods, callmethods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
