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
#include <system_error>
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
  intervaldata intervals;
  std::vector<double> latent;  // the data with the interval observations' latent values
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
  if (!(v >= 0.0 && v < 4294967296.0 && v == std::floor(v)))
    throw std::invalid_argument("'key' must hold two whole numbers in 0 .. 2^32 - 1");
  return static_cast<std::uint32_t>(v);
}

// The checks of the arguments, each naming the argument it refuses.
void need(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}
bool isreal(SEXP v, R_xlen_t len) { return TYPEOF(v) == REALSXP && XLENGTH(v) == len; }
bool isint(SEXP v, R_xlen_t len) { return TYPEOF(v) == INTSXP && XLENGTH(v) == len; }
// A count of iterations or blocks: a whole number in 0 .. 2^53.
bool iscount(double v) { return v >= 0.0 && v <= 9007199254740992.0 && v == std::floor(v); }

// list(status, message, ncl, alpha, w, mu, s2, state = list(labels, alpha,
// key, position, stats)); stats is count, shift, dsum, dsq, umin of the J
// labels one after the other.
SEXP buildresult(const job& jb) {
  const char* names[] = {"status", "message", "ncl", "alpha", "w", "mu", "s2", "state",
                         "b0", "discount"};
  SEXP out = PROTECT(namedlist(10, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(0));
  SET_VECTOR_ELT(out, 1, Rf_mkString(""));
  SET_VECTOR_ELT(out, 2, intvector(jb.draws.ncl));
  SET_VECTOR_ELT(out, 3, realvector(jb.draws.alpha));
  if (!jb.draws.b0.empty()) SET_VECTOR_ELT(out, 8, realvector(jb.draws.b0));
  if (!jb.draws.discount.empty()) SET_VECTOR_ELT(out, 9, realvector(jb.draws.discount));
  SET_VECTOR_ELT(out, 4, realvector(jb.draws.w));
  SET_VECTOR_ELT(out, 5, realvector(jb.draws.mean));
  SET_VECTOR_ELT(out, 6, realvector(jb.draws.variance));
  const char* snames[] = {"labels", "alpha", "key", "position", "stats", "b0", "discount"};
  SEXP st = PROTECT(namedlist(7, snames));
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
  SET_VECTOR_ELT(st, 5, Rf_ScalarReal(ch.b0));
  SET_VECTOR_ELT(st, 6, Rf_ScalarReal(ch.discount));
  if (!jb.intervals.index.empty()) {
    // the latent values of the interval observations, which a continuation
    // starts from
    std::vector<double> latent(jb.intervals.index.size());
    for (std::size_t k = 0; k < latent.size(); ++k)
      latent[k] = jb.latent[static_cast<std::size_t>(jb.intervals.index[k])];
    const char* lnames[] = {"labels", "alpha", "key", "position", "stats", "b0", "discount",
                            "latent"};
    SEXP grown = PROTECT(namedlist(8, lnames));
    for (int j = 0; j < 7; ++j) SET_VECTOR_ELT(grown, j, VECTOR_ELT(st, j));
    SET_VECTOR_ELT(grown, 7, realvector(latent));
    SET_VECTOR_ELT(out, 7, grown);
    UNPROTECT(3);
    return out;
  }
  SET_VECTOR_ELT(out, 7, st);
  UNPROTECT(2);
  return out;
}

// The interval observations: list(index, lower, upper), the 0-based
// indices (integer, ascending) and the bounds (double; -Inf / Inf for a
// censored end, never both), with every latent value x[index] inside its
// interval.
void checkintervals(SEXP iv, const double* x, R_xlen_t n) {
  need(TYPEOF(iv) == VECSXP && XLENGTH(iv) == 3,
       "'intervals' must be NULL or list(index, lower, upper)");
  SEXP ix = VECTOR_ELT(iv, 0), lo = VECTOR_ELT(iv, 1), up = VECTOR_ELT(iv, 2);
  need(TYPEOF(ix) == INTSXP && XLENGTH(ix) <= n,
       "'intervals$index' must be an integer vector of at most length(z) indices");
  const R_xlen_t k = XLENGTH(ix);
  need(isreal(lo, k) && isreal(up, k),
       "'intervals$lower' and 'intervals$upper' must be double vectors of the length of 'intervals$index'");
  const int* i = INTEGER(ix);
  for (R_xlen_t j = 0; j < k; ++j) {
    need(i[j] != NA_INTEGER && i[j] >= 0 && i[j] < n && (j == 0 || i[j] > i[j - 1]),
         "'intervals$index' must be ascending in 0 .. length(z) - 1");
    const double l = REAL(lo)[j], u = REAL(up)[j];
    need(l < u && !(std::isinf(l) && std::isinf(u)),
         "'intervals' must have lower < upper with at most one end infinite");
    need(x[i[j]] >= l && x[i[j]] <= u, "'z' must lie inside the intervals");
  }
}

// The status as the sequential sampler's routine reports it: 0 done, 1 an
// error, 2 no storage; and 3 when the worker threads could not start.
SEXP failure(const char* msg, int status = 1) {
  const char* names[] = {"status", "message"};
  SEXP out = PROTECT(namedlist(2, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
  SET_VECTOR_ELT(out, 1, Rf_mkString(msg));
  UNPROTECT(1);
  return out;
}

}  // namespace sliceglue
}  // namespace quenfold

using namespace quenfold::sliceglue;

extern "C" {

// The prior on the partition: counts[8] 0 for the Dirichlet process, 1 for
// the Pitman-Yor process with the (current) discount prior[11], redrawn
// with a beta(prior[12], prior[13]) hyperprior when prior[12] > 0 (and
// alpha + discount ~ gamma(aalpha, rate balpha) when alpha is redrawn;
// alpha > -discount), 2 for
// the mixture of finite mixtures with gamma prior[9], its prior on K of kind
// counts[9] (0 K - 1 ~ Poisson(prior[10]), 1 geometric(prior[10]), 2 the
// table ktable of P(K = 1), P(K = 2), ...).
//
// z (double n, finite), labels (integer n, 0-based labels below n; read
// when stats is NULL), alpha (double, finite, > 0 or > -discount), prior (double: a0,
// b0, m0, kappa0, aalpha, balpha, minvar, b0shape, b0rate; b0 is the
// current b0), counts (integer: upalpha, niter, nsave, threads, and first
// and every of the recorded iterations kept (keptdraws.h), split-merge
// proposals per iteration, upb0), key (NULL for a new chain, whose key comes
// from R's generator; else double 2), position (double 2: iterations done,
// main-stream blocks used; with key), stats (NULL for a new chain, else
// double 5 J, the label summaries of a state), progress (NULL or a function
// of one argument).  Every argument is checked here, whatever the caller
// checked before.
QUENFOLD_EXPORT SEXP dpmixslice(SEXP z, SEXP labels, SEXP alpha, SEXP prior, SEXP counts,
                                     SEXP key, SEXP position, SEXP stats, SEXP progress,
                                     SEXP ktable, SEXP intervals) {
  SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(holder, finalize, TRUE);
  char buf[512] = {0};
  bool interrupted = false;
  bool failed = false;
  int status = 1;
  bool fresh = true;
  double keys[2] = {0.0, 0.0};
  // Checks that need no C++ object beyond the message.
  try {
    need(TYPEOF(z) == REALSXP && XLENGTH(z) >= 1 && XLENGTH(z) <= 2147483647,
         "'z' must be a non-empty double vector of at most 2^31 - 1 values");
    const R_xlen_t n = XLENGTH(z);
    const double* x = REAL(z);
    for (R_xlen_t i = 0; i < n; ++i) need(std::isfinite(x[i]), "'z' must be finite");
    need(isint(labels, n), "'labels' must be an integer vector with one label per value of 'z'");
    const int* lab = INTEGER(labels);
    // a new chain's labels are 0 .. k0 - 1, k0 <= n; a state's lie below its
    // J (checked with stats below), which gaps can take past n
    for (R_xlen_t i = 0; i < n; ++i)
      need(lab[i] >= 0 && (lab[i] < n || !Rf_isNull(key)),
           "'labels' must lie in 0 .. length(z) - 1");
    need(isreal(prior, 14) || isreal(prior, 15),
         "'prior' must be a double vector of 14 values, or 15 with a floor of b0");
    const double* pr = REAL(prior);
    for (R_xlen_t j = 0; j < XLENGTH(prior); ++j) need(std::isfinite(pr[j]), "'prior' must be finite");
    if (XLENGTH(prior) == 15)
      need(pr[14] >= 0.0 && (pr[14] == 0.0 || pr[1] >= pr[14]),
           "'prior' must hold a floor of b0 >= 0 that b0 lies above");
    need(pr[9] > 0.0 && pr[10] > 0.0, "'prior' must hold a positive gamma and K parameter");
    need(pr[0] > 0.0 && pr[1] > 0.0 && pr[3] > 0.0 && pr[4] > 0.0 && pr[5] > 0.0 &&
             pr[6] >= 0.0 && pr[7] > 0.0 && pr[8] > 0.0,
         "'prior' must hold positive a0, b0, kappa0, aalpha, balpha, b0shape, b0rate and "
         "minvar >= 0");
    need(isint(counts, 10), "'counts' must be an integer vector of 10 values");
    const int* ct = INTEGER(counts);
    for (int j = 0; j < 10; ++j) need(ct[j] != NA_INTEGER, "'counts' must not hold NA");
    need(ct[8] >= 0 && ct[8] <= 2, "'counts' must name the prior 0 (dp), 1 (py) or 2 (mfm)");
    need(ct[9] >= 0 && ct[9] <= 2, "'counts' must name the prior on K 0, 1 or 2");
    if (ct[8] == 1) {
      need(pr[11] >= 0.0 && pr[11] < 1.0 && pr[12] >= 0.0 &&
               (pr[12] == 0.0 || (pr[11] > 0.0 && pr[13] > 0.0)),
           "'prior' must hold a discount in [0, 1) (in (0, 1) when redrawn) and beta shapes "
           "both positive, or 0 for a fixed discount");
    } else {
      need(pr[11] == 0.0, "'prior' must hold a discount of 0 but for the Pitman-Yor process");
    }
    need(isreal(alpha, 1) && REAL(alpha)[0] > (ct[8] == 1 ? -pr[11] : 0.0) &&
             std::isfinite(REAL(alpha)[0]),
         "'alpha' must be a single finite double > 0 (> -discount for the Pitman-Yor "
         "process)");
    need(ct[9] != 1 || pr[10] <= 1.0, "the geometric prior on K needs p in (0, 1]");
    if (ct[8] == 2 && ct[9] == 2) {
      need(TYPEOF(ktable) == REALSXP && XLENGTH(ktable) >= 1, "'ktable' must be a double vector");
      double sum = 0.0;
      for (R_xlen_t j = 0; j < XLENGTH(ktable); ++j) {
        need(std::isfinite(REAL(ktable)[j]) && REAL(ktable)[j] >= 0.0,
             "'ktable' must hold finite probabilities >= 0");
        sum += REAL(ktable)[j];
      }
      need(sum > 0.0, "'ktable' must hold a positive probability");
    }
    need(ct[1] >= 0 && ct[2] >= 0 && ct[2] <= ct[1], "'counts' must have 0 <= nsave <= niter");
    need(ct[3] >= 1 && ct[3] <= 1024, "'counts' must ask for 1 .. 1024 threads");
    need(ct[4] >= 0 && ct[5] >= 1, "'counts' must have first >= 0 and every >= 1");
    need(ct[6] >= 0 && ct[6] <= 255, "'counts' must ask for 0 .. 255 split-merge proposals");
    need((ct[0] == 0 || ct[0] == 1) && (ct[7] == 0 || ct[7] == 1),
         "'counts' must hold 0 or 1 for upalpha and upb0");
    fresh = Rf_isNull(key);
    if (fresh) {
      need(Rf_isNull(position) && Rf_isNull(stats),
           "'position' and 'stats' must be NULL for a new chain (NULL 'key')");
    } else {
      need(isreal(key, 2), "'key' must be NULL or a double vector of 2 values");
      keyword(REAL(key)[0]);
      keyword(REAL(key)[1]);
      need(isreal(position, 2) && iscount(REAL(position)[0]) && iscount(REAL(position)[1]),
           "'position' must hold two whole numbers >= 0");
      need(TYPEOF(stats) == REALSXP && XLENGTH(stats) >= 5 && XLENGTH(stats) % 5 == 0,
           "'stats' must be a double vector of 5 J values, J >= 1");
      const R_xlen_t j = XLENGTH(stats) / 5;
      const double* sv = REAL(stats);
      need(j <= 2147483647, "'stats' holds more labels than an integer label reaches");
      std::vector<double> counted(static_cast<std::size_t>(j), 0.0);
      for (R_xlen_t i = 0; i < n; ++i) {
        need(lab[i] < j, "'labels' must lie below the labels of 'stats'");
        counted[static_cast<std::size_t>(lab[i])] += 1.0;
      }
      for (R_xlen_t l = 0; l < j; ++l) {
        need(sv[l] == counted[static_cast<std::size_t>(l)],
             "'stats' must hold the counts of 'labels'");
        for (int p = 1; p < 5; ++p) need(std::isfinite(sv[p * j + l]), "'stats' must be finite");
        need(sv[4 * j + l] > 0.0 && sv[4 * j + l] <= 1.0,
             "'stats' must hold least uniforms in (0, 1]");
      }
      need(sv[j - 1] > 0.0, "'stats' must end with an occupied label");
    }
    need(Rf_isNull(progress) || Rf_isFunction(progress),
         "'progress' must be NULL or a function");
    if (!Rf_isNull(intervals)) checkintervals(intervals, x, n);
  } catch (const std::exception& e) {
    std::snprintf(buf, sizeof buf, "%s", e.what());
    failed = true;
  }
  if (failed) {
    SEXP out = failure(buf);
    UNPROTECT(1);
    return out;
  }
  const std::size_t n = static_cast<std::size_t>(XLENGTH(z));
  const double* x = REAL(z);
  const int* lab = INTEGER(labels);
  const double* pr = REAL(prior);
  const int* ct = INTEGER(counts);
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
  try {
    job* jb = new job;
    R_SetExternalPtrAddr(holder, jb);
    quenfold::slicesettings set;
    set.prior = quenfold::nigprior{pr[2], pr[3], pr[0], pr[1]};
    set.aalpha = pr[4];
    set.balpha = pr[5];
    set.minvar = pr[6];
    set.b0shape = pr[7];
    set.b0rate = pr[8];
    if (XLENGTH(prior) == 15) set.b0floor = pr[14];
    set.upalpha = ct[0] != 0;
    set.threads = ct[3];
    set.splitmerge = ct[6];
    set.upb0 = ct[7] != 0;
    if (ct[8] == 1) {
      set.partition.kind = quenfold::partitionkind::py;
      set.partition.discount = pr[11];
      quenfold::pyhyperprior& h = set.pitmanyor;
      h.upalpha = set.upalpha;
      h.shape = set.aalpha;
      h.rate = set.balpha;
      h.updiscount = pr[12] > 0.0;
      h.da = pr[12] > 0.0 ? pr[12] : 1.0;
      h.db = pr[12] > 0.0 ? pr[13] : 1.0;
    }
    if (ct[8] == 2) {
      set.partition.kind = quenfold::partitionkind::mfm;
      set.partition.gamma = pr[9];
      quenfold::kprior& kp = set.partition.v.k;
      kp.kind = ct[9] == 0   ? quenfold::kpriorkind::shiftedpoisson
                : ct[9] == 1 ? quenfold::kpriorkind::geometric
                             : quenfold::kpriorkind::table;
      kp.param = pr[10];
      if (ct[9] == 2) kp.table.assign(REAL(ktable), REAL(ktable) + XLENGTH(ktable));
    }
    const int niter = ct[1], nsave = ct[2];
    quenfold::keptdraws keep;
    keep.first = ct[4];
    keep.every = ct[5];
    if (!Rf_isNull(intervals)) {
      SEXP ix = VECTOR_ELT(intervals, 0);
      jb->intervals.index.assign(INTEGER(ix), INTEGER(ix) + XLENGTH(ix));
      jb->intervals.lower.assign(REAL(VECTOR_ELT(intervals, 1)),
                                 REAL(VECTOR_ELT(intervals, 1)) + XLENGTH(ix));
      jb->intervals.upper.assign(REAL(VECTOR_ELT(intervals, 2)),
                                 REAL(VECTOR_ELT(intervals, 2)) + XLENGTH(ix));
    }
    jb->latent.assign(x, x + n);
    if (!jb->intervals.index.empty()) {
      set.intervals = &jb->intervals;
      set.latent = jb->latent.data();
    }
    std::vector<int> start(lab, lab + n);
    quenfold::startchain(jb->chain, std::move(start), a, keyword(keys[0]), keyword(keys[1]));
    jb->chain.b0 = pr[1];
    jb->chain.discount = ct[8] == 1 ? pr[11] : 0.0;
    if (!fresh) {
      jb->chain.iteration = static_cast<std::uint64_t>(pos[0]);
      jb->chain.stream.count = static_cast<std::uint64_t>(pos[1]);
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
    const bool done = quenfold::runslice(jb->latent.data(), n, set, jb->chain, niter, nsave, keep, jb->draws,
                                              interruptpending, report);
    interrupted = !done;
  } catch (const std::system_error& e) {
    std::snprintf(buf, sizeof buf, "cannot start the sampler's threads: %s", e.what());
    failed = true;
    status = 3;
  } catch (const std::invalid_argument& e) {
    std::snprintf(buf, sizeof buf, "%s", e.what());
    failed = true;
  } catch (const std::bad_alloc&) {
    std::snprintf(buf, sizeof buf, "cannot obtain working storage for the run");
    failed = true;
    status = 2;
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
    SEXP out = failure(buf, status);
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
