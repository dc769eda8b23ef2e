#include "fpcontract.h"

// The R entry points of the summaries of a fit's draws: dpmixdrawdensity
// and dpmixdirichletweights for drawdensity.cpp (called through .Call by
// dpmix_mixture_eval and dpmix_dirichlet in R/density.R), dpmixscores
// for normalscores.cpp and dpmixmoments and dpmixess for geyer.cpp (by
// dpmix_normal_scores, dpmix_chain_moments and dpmix_ess_many in
// R/diagnostics.R).
//
// The arguments are checked here, before any C++ object exists, so that
// Rf_error's long jump passes over none; the work runs inside a scope that
// catches everything, and its failure or an interrupt is raised once that
// scope has closed.
//
// The C++ tests compile every core file without R's headers; this file is R
// glue only and compiles to nothing there.
#if __has_include(<Rinternals.h>)

#include <climits>
#include <cstdio>
#include <exception>
#include <new>

#include "drawdensity.h"
#include "exports.h"
#include "geyer.h"
#include "normalscores.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

extern "C" void Rf_onintr(void);

namespace {

void checkinterrupt(void*) { R_CheckUserInterrupt(); }
bool interruptpending() { return R_ToplevelExec(checkinterrupt, nullptr) == FALSE; }

bool isreal(SEXP s, R_xlen_t len) { return TYPEOF(s) == REALSXP && XLENGTH(s) == len; }
bool isrealof(SEXP s, R_xlen_t draws) {
  return TYPEOF(s) == REALSXP && (XLENGTH(s) == 1 || XLENGTH(s) == draws);
}

// Runs work() and writes what it throws, after the routine's name, into buf,
// which stays empty when work() returns: the caller raises it as an R error
// once no C++ object of the work is alive.
template <class Work>
void guarded(const char* routine, char (&buf)[256], Work work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    std::snprintf(buf, sizeof buf, "%s: cannot obtain working storage", routine);
  } catch (const std::exception& e) {
    std::snprintf(buf, sizeof buf, "%s: %s", routine, e.what());
  } catch (...) {
    std::snprintf(buf, sizeof buf, "%s: unknown failure", routine);
  }
}

}  // namespace

extern "C" {

// ncl (integer G, each >= 0), lw, mu, isd (double sum(ncl): see
// drawmixtures in drawdensity.h), p0 (double G),
// base (integer: 0 none, 1 Student t, 2 normal), loc, sc (double 1 or G), df
// (double 1), u (double: the points), weight (double, one per point, for
// what = 2), what (integer: 0 a G x points matrix of the densities, 1 their
// sum over the draws at every point, 2 the weighted sum of the log densities
// of every draw).  p0, loc, sc and df are not looked at when base is 0.
QUENFOLD_EXPORT SEXP dpmixdrawdensity(SEXP ncl, SEXP lw, SEXP mu, SEXP isd, SEXP p0, SEXP base,
                                      SEXP loc, SEXP sc, SEXP df, SEXP u, SEXP weight,
                                      SEXP what) {
  if (TYPEOF(base) != INTSXP || XLENGTH(base) != 1 || INTEGER(base)[0] < 0 ||
      INTEGER(base)[0] > 2)
    Rf_error("dpmixdrawdensity: 'base' must be 0, 1 or 2");
  if (TYPEOF(what) != INTSXP || XLENGTH(what) != 1 || INTEGER(what)[0] < 0 ||
      INTEGER(what)[0] > 2)
    Rf_error("dpmixdrawdensity: 'what' must be 0, 1 or 2");
  if (TYPEOF(ncl) != INTSXP) Rf_error("dpmixdrawdensity: 'ncl' must be an integer vector");
  const R_xlen_t draws = XLENGTH(ncl);
  R_xlen_t slots = 0;
  for (R_xlen_t r = 0; r < draws; ++r) {
    const int k = INTEGER(ncl)[r];
    if (k == NA_INTEGER || k < 0) Rf_error("dpmixdrawdensity: 'ncl' must hold counts >= 0");
    slots += k;
  }
  if (!isreal(lw, slots) || !isreal(mu, slots) || !isreal(isd, slots))
    Rf_error("dpmixdrawdensity: 'lw', 'mu' and 'isd' must be double vectors of length sum(ncl)");
  const int kind = INTEGER(base)[0];
  if (kind != 0 && (!isreal(p0, draws) || !isrealof(loc, draws) || !isrealof(sc, draws) ||
                    !isreal(df, 1)))
    Rf_error("dpmixdrawdensity: 'p0' must be a double vector of length(ncl), 'loc' and 'sc' "
             "of length 1 or length(ncl), 'df' a single double");
  if (TYPEOF(u) != REALSXP) Rf_error("dpmixdrawdensity: 'u' must be a double vector");
  const R_xlen_t points = XLENGTH(u);
  const int mode = INTEGER(what)[0];
  if (mode == 2 && !isreal(weight, points))
    Rf_error("dpmixdrawdensity: 'weight' must be a double vector of length(u)");
  if (mode == 0 && (draws > INT_MAX || points > INT_MAX))
    Rf_error("dpmixdrawdensity: too many draws or points for a matrix");

  SEXP out = PROTECT(mode == 0   ? Rf_allocMatrix(REALSXP, static_cast<int>(draws),
                                                  static_cast<int>(points))
                     : mode == 1 ? Rf_allocVector(REALSXP, points)
                                 : Rf_allocVector(REALSXP, draws));
  quenfold::drawmixtures m;
  m.draws = static_cast<std::size_t>(draws);
  m.ncl = INTEGER(ncl);
  m.lw = REAL(lw);
  m.mu = REAL(mu);
  m.isd = REAL(isd);
  m.base = kind == 0   ? quenfold::basedensity::none
           : kind == 1 ? quenfold::basedensity::studentt
                       : quenfold::basedensity::normal;
  if (kind != 0) {
    m.p0 = REAL(p0);
    m.loc = REAL(loc);
    m.nloc = static_cast<std::size_t>(XLENGTH(loc));
    m.sc = REAL(sc);
    m.nsc = static_cast<std::size_t>(XLENGTH(sc));
    m.df = REAL(df)[0];
  }
  const quenfold::drawresult result = mode == 0   ? quenfold::drawresult::bydraw
                                      : mode == 1 ? quenfold::drawresult::total
                                                  : quenfold::drawresult::loglik;
  const double* uv = REAL(u);
  const double* wv = mode == 2 ? REAL(weight) : nullptr;
  double* ov = REAL(out);
  char buf[256] = {0};
  bool done = false;
  guarded("dpmixdrawdensity", buf, [&] {
    done = quenfold::drawdensity(m, uv, static_cast<std::size_t>(points), wv, result, ov,
                                 interruptpending);
  });
  UNPROTECT(1);
  if (buf[0] != '\0') Rf_error("%s", buf);
  if (!done) Rf_onintr();
  return out;
}

// g (double: gamma variates, per draw its clusters' and then its base
// measure's), ncl (integer, one per draw, each >= 0): list(p, p0), the
// variates over their draw's total.
QUENFOLD_EXPORT SEXP dpmixdirichletweights(SEXP g, SEXP ncl) {
  if (TYPEOF(ncl) != INTSXP) Rf_error("dpmixdirichletweights: 'ncl' must be an integer vector");
  const R_xlen_t draws = XLENGTH(ncl);
  R_xlen_t slots = 0;
  for (R_xlen_t r = 0; r < draws; ++r) {
    const int k = INTEGER(ncl)[r];
    if (k == NA_INTEGER || k < 0)
      Rf_error("dpmixdirichletweights: 'ncl' must hold counts >= 0");
    slots += k;
  }
  if (!isreal(g, slots + draws))
    Rf_error("dpmixdirichletweights: 'g' must be a double vector of length sum(ncl + 1)");
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("p"));
  SET_STRING_ELT(names, 1, Rf_mkChar("p0"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, slots));
  SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, draws));
  quenfold::dirichletweights(REAL(g), INTEGER(ncl), static_cast<std::size_t>(draws),
                             REAL(VECTOR_ELT(out, 0)), REAL(VECTOR_ELT(out, 1)));
  UNPROTECT(2);
  return out;
}

// x (double), order (integer: order(x), 1-based), centre (double 1), whole
// (double length(x)) and half (double length(x) - 1): the score tables of
// normalscores.h.  A length(x) x 2 matrix of the normal scores of x and of
// |x - centre|, or NULL when x holds a NaN.
QUENFOLD_EXPORT SEXP dpmixscores(SEXP x, SEXP order, SEXP centre, SEXP whole, SEXP half) {
  if (TYPEOF(x) != REALSXP) Rf_error("dpmixscores: 'x' must be a double vector");
  const R_xlen_t n = XLENGTH(x);
  if (n < 1 || n > INT_MAX) Rf_error("dpmixscores: 'x' must hold 1 .. INT_MAX values");
  if (TYPEOF(order) != INTSXP || XLENGTH(order) != n)
    Rf_error("dpmixscores: 'order' must be an integer vector of length(x)");
  const int* ov = INTEGER(order);
  for (R_xlen_t i = 0; i < n; ++i)
    if (ov[i] < 1 || ov[i] > n) Rf_error("dpmixscores: 'order' must hold positions of 'x'");
  if (!isreal(centre, 1) || !isreal(whole, n) || !isreal(half, n - 1))
    Rf_error("dpmixscores: 'centre' must be a single double, 'whole' and 'half' double "
             "vectors of length(x) and length(x) - 1");
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), 2));
  SEXP zero = PROTECT(Rf_allocVector(INTSXP, n));  // order, 0-based
  int* zv = INTEGER(zero);
  for (R_xlen_t i = 0; i < n; ++i) zv[i] = ov[i] - 1;
  const double* xv = REAL(x);
  const double cv = REAL(centre)[0];
  const double* wv = REAL(whole);
  const double* hv = REAL(half);
  double* outv = REAL(out);
  char buf[256] = {0};
  bool done = false;
  guarded("dpmixscores", buf, [&] {
    done = quenfold::normalscores(xv, zv, static_cast<std::size_t>(n), cv, wv, hv, outv,
                                  outv + n);
  });
  UNPROTECT(2);
  if (buf[0] != '\0') Rf_error("%s", buf);
  return done ? out : R_NilValue;
}

// x (a double matrix: a column per chain): c(w, varplus) of chainmoments.
QUENFOLD_EXPORT SEXP dpmixmoments(SEXP x) {
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || Rf_nrows(x) < 1 || Rf_ncols(x) < 1)
    Rf_error("dpmixmoments: 'x' must be a double matrix with a row and a column at least");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  const std::size_t n = static_cast<std::size_t>(Rf_nrows(x));
  const std::size_t m = static_cast<std::size_t>(Rf_ncols(x));
  const double* xv = REAL(x);
  double* ov = REAL(out);
  char buf[256] = {0};
  guarded("dpmixmoments", buf, [&] {
    quenfold::chainmoments(xv, n, m, ov[0], ov[1]);
  });
  UNPROTECT(1);
  if (buf[0] != '\0') Rf_error("%s", buf);
  return out;
}

// x (a double matrix: a column per chain), w and varplus (double 1: the
// mean within-chain variance and the pooled variance estimate), maxlag
// (integer 1): the chains' effective sample size, or NA when it needs more
// than maxlag lags.
QUENFOLD_EXPORT SEXP dpmixess(SEXP x, SEXP w, SEXP varplus, SEXP maxlag) {
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x))
    Rf_error("dpmixess: 'x' must be a double matrix");
  if (!isreal(w, 1) || !isreal(varplus, 1))
    Rf_error("dpmixess: 'w' and 'varplus' must be single doubles");
  if (TYPEOF(maxlag) != INTSXP || XLENGTH(maxlag) != 1 || INTEGER(maxlag)[0] < 0)
    Rf_error("dpmixess: 'maxlag' must be a single count");
  const std::size_t n = static_cast<std::size_t>(Rf_nrows(x));
  const std::size_t m = static_cast<std::size_t>(Rf_ncols(x));
  const double* xv = REAL(x);
  const double wv = REAL(w)[0], vp = REAL(varplus)[0];
  const std::size_t most = static_cast<std::size_t>(INTEGER(maxlag)[0]);
  double ess = NA_REAL;
  char buf[256] = {0};
  guarded("dpmixess", buf, [&] {
    if (!quenfold::geyeress(xv, n, m, wv, vp, most, ess)) ess = NA_REAL;
  });
  if (buf[0] != '\0') Rf_error("%s", buf);
  return Rf_ScalarReal(ess);
}

}  // extern "C"

#endif
