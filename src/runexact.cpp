/*
 * Runs the exact model's chain for a caller that passes its scalars by pointer. The arguments are
 * checked before finishstate indexes anything by label, and the corrected nsave is written back
 * through its pointer. Each iteration then draws the cluster parameters, sweeps the allocations
 * and, if asked, redraws alpha.
 */
#include "fpcontract.h"

#include <cmath>
#include <string>

#include "exactmodel.h"
#include "runsampler.h"

namespace quenfold {

namespace {

std::string num(double v) {
  std::string s = std::to_string(v);
  // std::to_string prints six decimals; keep the message short for the usual
  // values such as 0 or -1.
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// The negated comparison also rejects NaN, which v <= 0.0 would let through.
void requirepositive(const char* name, double v) {
  if (!(v > 0.0))
    throw argumenterror(std::string("'") + name + "' must be positive, got " + num(v));
}

}  // namespace

void checkexactarguments(const exactargs& a) {
  checkarguments(a.x, a.lab, a.csize, *a.k0, *a.n, *a.niter, *a.nsave, *a.kmax);
  requirepositive("a0", *a.a0);
  requirepositive("b0", *a.b0);
  requirepositive("kappa0", *a.kappa0);
  if (!std::isfinite(*a.m0))
    throw argumenterror("'m0' must be finite, got " + num(*a.m0));
  if (!(*a.alpha >= 0.0))
    throw argumenterror("'alpha' must not be negative, got " + num(*a.alpha));
  // The prior of alpha matters only when alpha is redrawn, so its parameters go unchecked
  // otherwise.
  if (*a.upalpha != 0) {
    requirepositive("aalpha", *a.aalpha);
    requirepositive("balpha", *a.balpha);
  }
}

bool rungibbsdpmexact(const exactargs& a, std::ostream& out,
                      const interruptcheck& interrupted) {
  SamplerState st;
  const int n = *a.n;
  beginstate(st, a.x, n, *a.alpha, *a.a0);
  const int niter = *a.niter;
  checkexactarguments(a);
  const int nsave = clampednsave(*a.nsave, niter);
  if (nsave != *a.nsave) *a.nsave = nsave;
  // Uses the corrected nsave, so nburn is not negative when niter is not: niter = 1000 with nsave
  // = 2000 gives nsave = 1000 and nburn = 0.
  const int nburn = niter - *a.nsave;
  finishstate(st, a.lab, a.csize, *a.k0);
  const nigprior pr{*a.m0, *a.kappa0, *a.a0, *a.b0};
  const double minvar = *a.minvar;
  exactworkspace ws;
  beginexactworkspace(st, pr, ws);
  printbanner(out, niter);
  if (niter <= 0) return true;
  const runoutputs outs{a.nclout, a.wout, a.muout, a.s2out};
  return runiterations(st, niter, nburn, *a.kmax, outs, out, interrupted, [&](int) {
    sampleexactclusterparams(st, pr, minvar);
    exactsweep(st, pr, minvar, ws);
    if (*a.upalpha != 0) sampleexactalpha(st, *a.aalpha, *a.balpha);
  });
}

}  // namespace quenfold
