#include "fpcontract.h"

#include "runsampler.h"

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

namespace quenfold {

namespace {

[[noreturn]] void reject(const std::string& what) { throw argumenterror(what); }

std::string str(long long v) { return std::to_string(v); }

}  // namespace

void checkarguments(const double* /*x*/, const int* lab, const int* csize, int k0, int n,
                    int niter, int nsave, int kmax) {
  if (k0 < 1 || k0 > n)
    reject("'k0' must lie in 1 .. n (n = " + str(n) + "), got " + str(k0));
  std::vector<long long> counts(static_cast<std::size_t>(k0), 0);
  for (int i = 0; i < n; ++i) {
    if (lab[i] < 0 || lab[i] >= k0)
      reject("'lab' must lie in 0 .. k0 - 1 = " + str(k0 - 1) + ", but lab[" +
             str(i + 1) + "] is " + str(lab[i]));
    ++counts[static_cast<std::size_t>(lab[i])];
  }
  for (int j = 0; j < k0; ++j) {
    const std::size_t uj = static_cast<std::size_t>(j);
    if (counts[uj] == 0)
      reject(
          "every label 0 .. k0 - 1 must be used in 'lab', but no observation carries " +
          str(j) + " (csize[" + str(j + 1) + "] is " + str(csize[j]) + ")");
    if (csize[j] != counts[uj])
      reject("'csize' must hold the label counts of 'lab', but csize[" + str(j + 1) +
             "] is " + str(csize[j]) + " while " + str(counts[uj]) +
             " observations carry label " + str(j));
  }
  if (kmax < 0) reject("'kmax' must not be negative, got " + str(kmax));
  const long long cells = static_cast<long long>(clampednsave(nsave, niter)) * kmax;
  if (cells > INT_MAX || cells < INT_MIN)
    reject("'nsave' * 'kmax' = " + str(cells) + " exceeds the int range");
}

int clampednsave(int nsave, int niter) {
  return (nsave > niter || nsave < 0) ? niter : nsave;
}

void printbanner(std::ostream& out, int niter) {
  out << "Processing " << niter << " iterations:\t '.' = 100 iterations" << std::endl;
}

void printdot(std::ostream& out) {
  out.flush();
  out << ".";
}

bool runiterations(SamplerState& st, int niter, int nburn, int kmax,
                   const runoutputs& outs, std::ostream& out,
                   const interruptcheck& interrupted,
                   const std::function<void(int)>& iterate) {
  // Look for an interrupt about every 2^16 observation visits, and at least
  // every iteration; the check draws nothing.
  const int every = st.n > 0 ? (st.n >= 65536 ? 1 : 65536 / st.n) : 1;
  for (int it = 0; it < niter; ++it) {
    if (interrupted && it % every == 0 && interrupted()) return false;
    iterate(it);
    recorditeration(st, it, nburn, kmax, outs.nclout, outs.wout, outs.muout, outs.s2out);
    if (it % 100 == 0) printdot(out);
  }
  return true;
}

bool rungibbsdpm(const gibbsargs& a, std::ostream& out,
                 const interruptcheck& interrupted) {
  SamplerState st;
  const int n = *a.n;
  beginstate(st, a.x, n, *a.alpha, *a.a0);
  const int niter = *a.niter;
  checkarguments(a.x, a.lab, a.csize, *a.k0, n, niter, *a.nsave, *a.kmax);
  const int nsave = clampednsave(*a.nsave, niter);
  if (nsave != *a.nsave) *a.nsave = nsave;
  const int nburn = niter - nsave;
  finishstate(st, a.lab, a.csize, *a.k0);
  printbanner(out, niter);
  if (niter <= 0) return true;
  const runoutputs outs{a.nclout, a.wout, a.muout, a.s2out};
  return runiterations(st, niter, nburn, *a.kmax, outs, out, interrupted, [&](int) {
    sampleclusterparams(st, *a.b0, *a.minvar, st.precshape);
    allocationsweep(st);
    if (*a.upalpha != 0) samplealpha(st, *a.aalpha, *a.balpha);
  });
}

}  // namespace quenfold
