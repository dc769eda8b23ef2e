#include "fpcontract.h"

// The R entry point of the parallel sampler, dpmixslice (called through
// .Call by dpmix_slice_sampler in R/slice.R, which checks every
// argument first).
//
// The C++ tests compile every core file without R's headers; this file is R
// glue only and compiles to nothing there.
#if __has_include(<Rinternals.h>)

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "exports.h"
#include "rvectors.h"
#include "slicesampler.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

extern "C" void Rf_onintr(void);

namespace quenfold {
namespace sliceglue {

// The run's C++ results, owned by an external pointer made before the run:
// when building the R result fails (R long-jumps), the finalizer frees them.
struct job {
  slicechain chain;
  slicedraws draws;
};

void finalize(SEXP ptr) {
  delete static_cast<job*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

void checkinterrupt(void*) { R_CheckUserInterrupt(); }
bool interruptpending() { return R_ToplevelExec(checkinterrupt, nullptr) == FALSE; }

struct progresscall {
  SEXP fn;
  int done;
};
void callprogress(void* data) {
  progresscall* pc = static_cast<progresscall*>(data);
  SEXP call = PROTECT(Rf_lang2(pc->fn, Rf_ScalarInteger(pc->done)));
  Rf_eval(call, R_GlobalEnv);
  UNPROTECT(1);
}

std::uint32_t keyword(double v) {
  if (!(v >= 0.0 && v < 4294967296.0 && v == static_cast<double>(static_cast<std::uint64_t>(v))))
    throw std::invalid_argument("'state' holds an invalid generator key");
  return static_cast<std::uint32_t>(v);
}

// list(status, message, ncl, alpha, w, mu, s2, state = list(labels, alpha,
// key, position, stats)); stats is count, shift, dsum, dsq, umin of the J
// labels one after the other.
SEXP buildresult(const job& jb) {
  const char* names[] = {"status", "message", "ncl", "alpha", "w", "mu", "s2", "state"};
  SEXP out = PROTECT(namedlist(8, names));
  SET_VECTOR_ELT(out, 0, Rf_mkString("ok"));
  SET_VECTOR_ELT(out, 1, Rf_mkString(""));
  SET_VECTOR_ELT(out, 2, intvector(jb.draws.ncl));
  SET_VECTOR_ELT(out, 3, realvector(jb.draws.alpha));
  SET_VECTOR_ELT(out, 4, realvector(jb.draws.w));
  SET_VECTOR_ELT(out, 5, realvector(jb.draws.mean));
  SET_VECTOR_ELT(out, 6, realvector(jb.draws.variance));
  const char* snames[] = {"labels", "alpha", "key", "position", "stats"};
  SEXP st = PROTECT(namedlist(5, snames));
  const slicechain& ch = jb.chain;
  SET_VECTOR_ELT(st, 0, intvector(ch.labels));
  SET_VECTOR_ELT(st, 1, Rf_ScalarReal(ch.alpha));
  SET_VECTOR_ELT(st, 2, realvector({static_cast<double>(ch.stream.k0),
                                 static_cast<double>(ch.stream.k1)}));
  SET_VECTOR_ELT(st, 3, realvector({static_cast<double>(ch.iteration),
                                 static_cast<double>(ch.stream.count)}));
  std::vector<double> stats;
  const labelstats& ls = ch.stats;
  for (const std::vector<double>* part : {&ls.count, &ls.shift, &ls.dsum, &ls.dsq, &ls.umin})
    stats.insert(stats.end(), part->begin(), part->end());
  SET_VECTOR_ELT(st, 4, realvector(stats));
  SET_VECTOR_ELT(out, 7, st);
  UNPROTECT(2);
  return out;
}

SEXP failure(const char* msg) {
  const char* names[] = {"status", "message"};
  SEXP out = PROTECT(namedlist(2, names));
  SET_VECTOR_ELT(out, 0, Rf_mkString("error"));
  SET_VECTOR_ELT(out, 1, Rf_mkString(msg));
  UNPROTECT(1);
  return out;
}

}  // namespace sliceglue
}  // namespace quenfold

using namespace quenfold::sliceglue;

extern "C" {

// z (double n), labels (integer n, 0-based, used when stats is NULL), alpha
// (double), prior (double: a0, b0, m0, kappa0, aalpha, balpha, minvar),
// counts (integer: upalpha, niter, nsave, threads, and first and every of
// the recorded iterations kept, keptdraws.h), key (NULL for a new
// chain, whose key comes from R's generator; else double 2), position
// (double 2: iterations done, main-stream blocks used), stats (NULL or
// double 5 J), progress (NULL or a function of one argument).
QUENFOLD_EXPORT SEXP dpmixslice(SEXP z, SEXP labels, SEXP alpha, SEXP prior, SEXP counts,
                                     SEXP key, SEXP position, SEXP stats, SEXP progress) {
  SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(holder, finalize, TRUE);
  const std::size_t n = static_cast<std::size_t>(XLENGTH(z));
  const double* x = REAL(z);
  const int* lab = INTEGER(labels);
  const double* pr = REAL(prior);
  const int* ct = INTEGER(counts);
  double keys[2] = {0.0, 0.0};
  const bool fresh = Rf_isNull(key);
  if (fresh) {
    GetRNGstate();
    keys[0] = std::floor(unif_rand() * 4294967296.0);
    keys[1] = std::floor(unif_rand() * 4294967296.0);
    PutRNGstate();
  } else {
    keys[0] = REAL(key)[0];
    keys[1] = REAL(key)[1];
  }
  const double* pos = Rf_isNull(position) ? nullptr : REAL(position);
  const double* sv = Rf_isNull(stats) ? nullptr : REAL(stats);
  const std::size_t svlen = Rf_isNull(stats) ? 0 : static_cast<std::size_t>(XLENGTH(stats));
  const double a = REAL(alpha)[0];
  char buf[512] = {0};
  bool interrupted = false;
  bool failed = false;
  try {
    job* jb = new job;
    R_SetExternalPtrAddr(holder, jb);
    quenfold::slicesettings set;
    set.prior = quenfold::nigprior{pr[2], pr[3], pr[0], pr[1]};
    set.aalpha = pr[4];
    set.balpha = pr[5];
    set.minvar = pr[6];
    set.upalpha = ct[0] != 0;
    set.threads = ct[3];
    if (XLENGTH(counts) != 6 || ct[4] < 0 || ct[5] < 1)
      throw std::invalid_argument("'counts' must hold 6 counts, with first >= 0 and every >= 1");
    const int niter = ct[1], nsave = ct[2];
    quenfold::keptdraws keep;
    keep.first = ct[4];
    keep.every = ct[5];
    std::vector<int> start(lab, lab + n);
    quenfold::startchain(jb->chain, std::move(start), a, keyword(keys[0]), keyword(keys[1]));
    if (!fresh) {
      jb->chain.iteration = static_cast<std::uint64_t>(pos[0]);
      jb->chain.stream.count = static_cast<std::uint64_t>(pos[1]);
      if (svlen % 5 != 0 || svlen == 0)
        throw std::invalid_argument("'state' holds invalid label summaries");
      const std::size_t j = svlen / 5;
      quenfold::labelstats& ls = jb->chain.stats;
      ls.count.assign(sv, sv + j);
      ls.shift.assign(sv + j, sv + 2 * j);
      ls.dsum.assign(sv + 2 * j, sv + 3 * j);
      ls.dsq.assign(sv + 3 * j, sv + 4 * j);
      ls.umin.assign(sv + 4 * j, sv + 5 * j);
    }
    std::function<void(int)> report;
    if (!Rf_isNull(progress)) {
      report = [progress](int done) {
        progresscall pc{progress, done};
        if (R_ToplevelExec(callprogress, &pc) == FALSE)
          throw std::runtime_error("the 'progress' function failed");
      };
    }
    const bool done = quenfold::runslice(x, n, set, jb->chain, niter, nsave, keep, jb->draws,
                                              interruptpending, report);
    interrupted = !done;
  } catch (const std::invalid_argument& e) {
    std::snprintf(buf, sizeof buf, "%s", e.what());
    failed = true;
  } catch (const std::bad_alloc&) {
    std::snprintf(buf, sizeof buf, "cannot obtain working storage for the run");
    failed = true;
  } catch (const std::exception& e) {
    std::snprintf(buf, sizeof buf, "%s", e.what());
    failed = true;
  } catch (...) {
    std::snprintf(buf, sizeof buf, "unknown failure in the sampler");
    failed = true;
  }
  // Every C++ object of the run but the job is gone here.
  if (interrupted || failed) {
    finalize(holder);
    if (interrupted) {
      UNPROTECT(1);
      Rf_onintr();
    }
    SEXP out = failure(buf);
    UNPROTECT(1);
    return out;
  }
  SEXP out = PROTECT(buildresult(*static_cast<job*>(R_ExternalPtrAddr(holder))));
  finalize(holder);
  UNPROTECT(2);
  return out;
}

}  // extern "C"

#endif
