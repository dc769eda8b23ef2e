// The run driver shared by the samplers: argument checks, the nsave clamp,
// the console texts and the iteration loop.  Free of R, so that the C++ tests
// can drive whole runs; the entry points in entrypoints.cpp wrap it for R.
#ifndef QUENFOLD_RUNSAMPLER_H
#define QUENFOLD_RUNSAMPLER_H

#include "fpcontract.h"

#include <functional>
#include <ostream>
#include <stdexcept>

#include "samplerstate.h"

namespace quenfold {

// The argument block of gibbsdpm, pointer for pointer.
struct gibbsargs {
  const double* x;
  const int* lab;
  const int* csize;
  const int* k0;
  const int* n;
  const double* alpha;
  const double* a0;
  const double* b0;
  const double* aalpha;
  const double* balpha;
  const double* minvar;
  const int* upalpha;
  const int* niter;
  int* nsave;
  const int* kmax;
  int* nclout;
  double* wout;
  double* muout;
  double* s2out;
};

// The four output arrays of a run, nsave rows of kmax slots.
struct runoutputs {
  int* nclout;
  double* wout;
  double* muout;
  double* s2out;
};

// Returns true when the user asked to stop; called between iterations.
using interruptcheck = std::function<bool()>;

// An argument that breaks the preconditions of a run.  Thrown before the run
// has written anything into the caller's memory.
struct argumenterror : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Checks the starting partition (k0 in 1 .. n, every lab value in
// 0 .. k0 - 1, every such label used, csize equal to the label counts), a
// non-negative kmax and an nsave (as clamped) times kmax within the int range.
// Throws argumenterror naming the argument, the first bad (1-based) index and
// its value.
void checkarguments(const double* x, const int* lab, const int* csize, int k0, int n,
                    int niter, int nsave, int kmax);

// nsave as the run uses it: niter when nsave is negative or above niter.
int clampednsave(int nsave, int niter);

void printbanner(std::ostream& out, int niter);
void printdot(std::ostream& out);

// Runs iterations 0 .. niter - 1: iterate(it) performs the model's steps,
// then the iteration is recorded and the progress dot printed.  Returns false
// when interrupted() reported a request to stop (rows written so far stay).
bool runiterations(SamplerState& st, int niter, int nburn, int kmax,
                   const runoutputs& outs, std::ostream& out,
                   const interruptcheck& interrupted,
                   const std::function<void(int)>& iterate);

// One complete gibbsdpm run.  Returns false when interrupted.  Throws
// argumenterror for rejected arguments, std::bad_alloc / std::length_error
// when storage cannot be obtained, std::runtime_error for a run that cannot
// go on (a cluster count above kmax).
bool rungibbsdpm(const gibbsargs& a, std::ostream& out,
                 const interruptcheck& interrupted);

}  // namespace quenfold

#endif
