// The run driver shared by both samplers: one argument block, the argument
// checks, the nsave clamp, the console texts, the recording and the iteration
// loop; each sampler supplies only its steps.  Free of R, so that the C++
// tests can drive whole runs; the entry points in chainentry.cpp and
// gibbsdpmentry.cpp wrap it for R.
#ifndef QUENFOLD_RUNSAMPLER_H
#define QUENFOLD_RUNSAMPLER_H

#include "fpcontract.h"

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "intervals.h"
#include "keptdraws.h"
#include "locationmodel.h"
#include "partitionprior.h"
#include "samplerstate.h"

namespace quenfold {

enum class model { gibbsdpm, exact };

// The argument block of a run, for both samplers.  A run starts from labels
// 0 .. k0 - 1 with their counts csize, or, when means is given, resumes from
// lab (any labels in 0 .. n - 1, gaps allowed) and the means of the labels in
// use in ascending label order; csize and k0 are then not read.  m0,
// kappa0, nsplitmerge and the b0 hyperprior are the conjugate sampler's
// only: nsplitmerge split-merge proposals follow every allocation sweep
// (splitmerge.h), and nparammoves proposals of the moves that keep the
// parameters (parametersplitmerge.h) precede it, for the location-scale
// kernel with minvar = 0 only; with upb0 non-zero, b0 is the starting value of a b0 that
// is redrawn every iteration from its gamma(b0shape, rate b0rate) hyperprior
// (sampleb0.h), and the compact draws record it.
struct runargs {
  model which = model::gibbsdpm;
  const double* x = nullptr;
  int n = 0;
  const int* lab = nullptr;
  const int* csize = nullptr;
  int k0 = 0;
  const double* means = nullptr;
  double alpha = 1.0;
  double a0 = 1.0;
  double b0 = 1.0;
  double m0 = 0.0;
  double kappa0 = 1.0;
  double aalpha = 1.0;
  double balpha = 1.0;
  double minvar = 0.0;
  int upalpha = 0;
  int upb0 = 0;
  double b0shape = 1.0;
  double b0rate = 1.0;
  int nsplitmerge = 0;
  int nparammoves = 0;
  int niter = 0;
  int nsave = 0;
  int* nsaveout = nullptr;  // receives the clamped nsave when the clamp changes it
  keptdraws keep;           // which of the recorded iterations the compact draws keep
  // The conjugate sampler's prior on the partition (partitionprior.h).  The
  // Dirichlet process (the default) takes alpha and its hyperprior as above.
  // Pitman-Yor: strength alpha > -discount, discount in [0, 1); with upalpha
  // alpha + discount ~ gamma(aalpha, rate balpha), with updiscount (discount
  // in (0, 1) then) discount ~ beta(da, db), both redrawn after the moves
  // (samplepyhyper), and the compact draws record the discount.  Mixture of
  // finite mixtures: kp and gamma; alpha is not read.
  partitionkind prior = partitionkind::dp;
  double discount = 0.0;
  int updiscount = 0;
  double da = 1.0;
  double db = 1.0;
  double gamma = 1.0;
  kprior kp;
  // The observations known only by an interval (intervals.h), the
  // conjugate sampler's only; x holds their latent values, each inside its
  // interval.  Null: every observation is exact.
  const intervaldata* intervals = nullptr;
  // With upb0, a positive b0floor truncates the hyperprior of b0 to b0 >=
  // b0floor (the starting b0 must lie above it); 0 leaves it whole.
  double b0floor = 0.0;
  // The kernel (locationmodel.h): every cluster its own variance (the
  // default), or one variance for all, the conjugate sampler's only.
  kernelkind kernel = kernelkind::locationscale;
};

// Where the kept draws go: rows of kmax slots (the .C layout) when nclout is
// set, else the compact draws when draws is set, else nowhere.
struct recorder {
  int kmax = 0;
  int* nclout = nullptr;
  double* wout = nullptr;
  double* muout = nullptr;
  double* s2out = nullptr;
  compactdraws* draws = nullptr;
};

// Called now and then (before the first iteration and every
// poller::pollevery observation visits) with the number of iterations done;
// returns true when the run must stop.
using interruptcheck = std::function<bool(int done)>;

// An argument that breaks the preconditions of a run.  Thrown before the run
// has written anything into the caller's memory.
struct argumenterror : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Checks a finite x, the starting partition (k0 in 1 .. n, every lab value
// in 0 .. k0 - 1, every such label used, csize equal to the label counts) or
// the resumed labels (in 0 .. n - 1), the conjugate sampler's priors (with
// upb0, b0shape and b0rate positive), a non-negative nsplitmerge and upb0
// zero for gibbsdpm, nparammoves 0 where the moves do not apply, and for
// rows a non-negative kmax and an nsave (as clamped) times kmax within the
// int range.  Throws argumenterror naming the argument, the first bad
// (1-based) index and its value.
void checkarguments(const runargs& a, const recorder& rec);

// A double as R prints it in messages: NA (R's missing value, a NaN with
// payload 1954), NaN, Inf, -Inf, or up to 15 significant digits.
std::string formatnumber(double v);

// nsave as the run uses it: niter when nsave is negative or above niter.
int clampednsave(int nsave, int niter);

void printbanner(std::ostream& out, int niter);
void printdot(std::ostream& out);

// Builds the state in st and runs the iterations; st holds the final state
// afterwards.  Returns false when check() asked to stop.  Throws
// argumenterror for rejected arguments, std::bad_alloc / std::length_error
// when storage cannot be obtained, std::runtime_error for a run that cannot
// go on (a cluster count above kmax); whatever check() throws passes through.
bool runchain(const runargs& a, SamplerState& st, const recorder& rec, std::ostream& out,
              const interruptcheck& check);

}  // namespace quenfold

#endif
