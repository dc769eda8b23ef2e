#include "fpcontract.h"

#include <ostream>

#include "exports.h"
#include "rboundary.h"
#include "runsampler.h"
#include "testprint.h"

// The gibbsdpm routine as R calls it, .C("gibbsdpm") with its fixed 19
// arguments, and testprint, exported for C and C++ callers.

using quenfold::boundary::checkinterrupt;
using quenfold::boundary::finishjumps;
using quenfold::boundary::guarded;
using quenfold::boundary::outcome;
using quenfold::boundary::rconsolebuf;

extern "C" {

QUENFOLD_EXPORT void gibbsdpm(double* x, int* lab, int* csize, int* k0, int* n,
                              double* alpha, double* a0, double* b0, double* aalpha,
                              double* balpha, double* minvar, int* upalpha, int* niter,
                              int* nsave, int* kmax, int* nclout, double* wout,
                              double* muout, double* s2out) {
  char buf[512] = {0};
  SEXP token = PROTECT(R_MakeUnwindCont());
  GetRNGstate();
  const outcome result = guarded("gibbsdpm", buf, sizeof buf, [&] {
    rconsolebuf console(token);
    std::ostream out(&console);
    out.exceptions(std::ios::badbit);
    quenfold::runargs a;
    a.which = quenfold::model::gibbsdpm;
    a.x = x;
    a.n = *n;
    a.lab = lab;
    a.csize = csize;
    a.k0 = *k0;
    a.alpha = *alpha;
    a.a0 = *a0;
    a.b0 = *b0;
    a.aalpha = *aalpha;
    a.balpha = *balpha;
    a.minvar = *minvar;
    a.upalpha = *upalpha;
    a.niter = *niter;
    a.nsave = *nsave;
    a.nsaveout = nsave;
    quenfold::recorder rec;
    rec.kmax = *kmax;
    rec.nclout = nclout;
    rec.wout = wout;
    rec.muout = muout;
    rec.s2out = s2out;
    quenfold::SamplerState st;
    return quenfold::runchain(a, st, rec, out, [token](int) {
      checkinterrupt(token);
      return false;
    });
  });
  finishjumps(result, token);
  UNPROTECT(1);
  if (result != outcome::done) Rf_error("%s", buf);
}

QUENFOLD_EXPORT void testprint(const quenfold::clustertable* table) {
  SEXP token = PROTECT(R_MakeUnwindCont());
  char buf[512] = {0};
  const outcome result = guarded("testprint", buf, sizeof buf, [&] {
    rconsolebuf console(token);
    std::ostream out(&console);
    out.exceptions(std::ios::badbit);
    quenfold::printtable(out, *table);
    return true;
  });
  if (result == outcome::jumped) R_ContinueUnwind(token);
  UNPROTECT(1);
}

}  // extern "C"
