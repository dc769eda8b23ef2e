#include "fpcontract.h"

#include <iostream>

#include "exactmodel.h"
#include "exports.h"
#include "rboundary.h"
#include "runsampler.h"

// The routines R calls through .C().

using quenfold::boundary::finish;
using quenfold::boundary::guarded;
using quenfold::boundary::interruptpending;
using quenfold::boundary::outcome;

extern "C" {

QUENFOLD_EXPORT void gibbsdpm(double* x, int* lab, int* csize, int* k0, int* n,
                              double* alpha, double* a0, double* b0, double* aalpha,
                              double* balpha, double* minvar, int* upalpha, int* niter,
                              int* nsave, int* kmax, int* nclout, double* wout,
                              double* muout, double* s2out) {
  char buf[512] = {0};
  GetRNGstate();
  const outcome result = guarded("gibbsdpm", buf, sizeof buf, [&] {
    const quenfold::gibbsargs a{x,    lab,    csize,  k0,     n,       alpha, a0,
                                b0,   aalpha, balpha, minvar, upalpha, niter, nsave,
                                kmax, nclout, wout,   muout,  s2out};
    return quenfold::rungibbsdpm(a, std::cout, interruptpending);
  });
  finish(result, buf);
}

QUENFOLD_EXPORT void gibbsdpmexact(double* x, int* lab, int* csize, int* k0, int* n,
                                   double* alpha, double* a0, double* b0, double* m0,
                                   double* kappa0, double* aalpha, double* balpha,
                                   double* minvar, int* upalpha, int* niter, int* nsave,
                                   int* kmax, int* nclout, double* wout, double* muout,
                                   double* s2out) {
  char buf[512] = {0};
  GetRNGstate();
  const outcome result = guarded("gibbsdpmexact", buf, sizeof buf, [&] {
    const quenfold::exactargs a{x,     lab,   csize,  k0,     n,      alpha,  a0,
                                b0,    m0,    kappa0, aalpha, balpha, minvar, upalpha,
                                niter, nsave, kmax,   nclout, wout,   muout,  s2out};
    return quenfold::rungibbsdpmexact(a, std::cout, interruptpending);
  });
  finish(result, buf);
}

}  // extern "C"
