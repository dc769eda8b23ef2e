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
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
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

// The settings of a run, read by name from the list R passes (see
// dpmixslice below).
struct runsettings {
  double a0 = 0, b0 = 0, m0 = 0, kappa0 = 0, aalpha = 0, balpha = 0, minvar = 0;
  double b0shape = 0, b0rate = 0, b0floor = 0, gamma = 0, kparam = 0, discount = 0, da = 0,
         db = 0;
  int upalpha = 0, niter = 0, nsave = 0, threads = 0, keepfirst = 0, keepevery = 0,
      splitmerge = 0, parammoves = 0, upb0 = 0;
  int prior = 0;   // 0 dp, 1 py, 2 mfm
  int ktype = 0;   // 0 poisson, 1 geometric, 2 table
  int kernel = 0;  // 0 location-scale, 1 location
  SEXP ktable = R_NilValue;
};

const char* const settingnames[] = {
    "a0",     "b0",        "m0",        "kappa0",     "aalpha", "balpha", "minvar",
    "b0shape", "b0rate",   "b0floor",   "gamma",      "kparam", "discount", "da",
    "db",     "upalpha",   "niter",     "nsave",      "threads", "keepfirst", "keepevery",
    "splitmerge", "parammoves", "upb0",  "prior",     "kprior",     "kernel", "ktable"};
const int nsettings = sizeof settingnames / sizeof settingnames[0];

// Throws naming settings$name.
[[noreturn]] void badsetting(const char* name, const char* what) {
  char msg[200];
  std::snprintf(msg, sizeof msg, "'settings$%s' %s", name, what);
  throw std::invalid_argument(msg);
}

SEXP settingof(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t j = 0; j < XLENGTH(list); ++j)
    if (std::strcmp(CHAR(STRING_ELT(names, j)), name) == 0) return VECTOR_ELT(list, j);
  badsetting(name, "is missing");
}

double realsetting(SEXP list, const char* name) {
  SEXP v = settingof(list, name);
  if (!isreal(v, 1) || !std::isfinite(REAL(v)[0]))
    badsetting(name, "must be a single finite double");
  return REAL(v)[0];
}

int intsetting(SEXP list, const char* name) {
  SEXP v = settingof(list, name);
  if (!isint(v, 1) || INTEGER(v)[0] == NA_INTEGER)
    badsetting(name, "must be a single integer, not NA");
  return INTEGER(v)[0];
}

// The position of settings$name among the choices.
int choicesetting(SEXP list, const char* name, std::initializer_list<const char*> choices) {
  SEXP v = settingof(list, name);
  if (TYPEOF(v) == STRSXP && XLENGTH(v) == 1 && STRING_ELT(v, 0) != NA_STRING) {
    int k = 0;
    for (const char* c : choices) {
      if (std::strcmp(CHAR(STRING_ELT(v, 0)), c) == 0) return k;
      ++k;
    }
  }
  std::string what = "must be one of";
  for (const char* c : choices) what += std::string(" \"") + c + "\"";
  badsetting(name, what.c_str());
}

// Every element named and known, every known one present and of its type.
runsettings readsettings(SEXP list) {
  need(TYPEOF(list) == VECSXP, "'settings' must be a named list");
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  need(TYPEOF(names) == STRSXP && XLENGTH(names) == XLENGTH(list),
       "'settings' must be a named list");
  for (R_xlen_t j = 0; j < XLENGTH(list); ++j) {
    const char* nm = CHAR(STRING_ELT(names, j));
    bool known = false;
    for (int k = 0; k < nsettings; ++k) known = known || std::strcmp(nm, settingnames[k]) == 0;
    if (!known) badsetting(nm, "is not a setting of the sampler");
  }
  runsettings r;
  r.a0 = realsetting(list, "a0");
  r.b0 = realsetting(list, "b0");
  r.m0 = realsetting(list, "m0");
  r.kappa0 = realsetting(list, "kappa0");
  r.aalpha = realsetting(list, "aalpha");
  r.balpha = realsetting(list, "balpha");
  r.minvar = realsetting(list, "minvar");
  r.b0shape = realsetting(list, "b0shape");
  r.b0rate = realsetting(list, "b0rate");
  r.b0floor = realsetting(list, "b0floor");
  r.gamma = realsetting(list, "gamma");
  r.kparam = realsetting(list, "kparam");
  r.discount = realsetting(list, "discount");
  r.da = realsetting(list, "da");
  r.db = realsetting(list, "db");
  r.upalpha = intsetting(list, "upalpha");
  r.niter = intsetting(list, "niter");
  r.nsave = intsetting(list, "nsave");
  r.threads = intsetting(list, "threads");
  r.keepfirst = intsetting(list, "keepfirst");
  r.keepevery = intsetting(list, "keepevery");
  r.splitmerge = intsetting(list, "splitmerge");
  r.parammoves = intsetting(list, "parammoves");
  r.upb0 = intsetting(list, "upb0");
  r.prior = choicesetting(list, "prior", {"dp", "py", "mfm"});
  r.ktype = choicesetting(list, "kprior", {"poisson", "geometric", "table"});
  r.kernel = choicesetting(list, "kernel", {"location-scale", "location"});
  r.ktable = settingof(list, "ktable");
  const struct {
    const char* name;
    double v;
  } positive[] = {{"a0", r.a0},         {"b0", r.b0},         {"kappa0", r.kappa0},
                  {"aalpha", r.aalpha}, {"balpha", r.balpha}, {"b0shape", r.b0shape},
                  {"b0rate", r.b0rate}, {"gamma", r.gamma},   {"kparam", r.kparam}};
  for (const auto& p : positive)
    if (!(p.v > 0.0)) badsetting(p.name, "must be positive");
  if (!(r.minvar >= 0.0)) badsetting("minvar", "must be >= 0");
  if (!(r.b0floor >= 0.0 && (r.b0floor == 0.0 || r.b0 >= r.b0floor)))
    badsetting("b0floor", "must be 0 or a floor of b0 >= 0 that b0 lies above");
  if (!(r.da >= 0.0 && r.db >= 0.0)) badsetting("da", "and 'settings$db' must be >= 0");
  return r;
}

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

// z (double n, finite), labels (integer n, 0-based labels below n; read
// when stats is NULL), alpha (double, finite, > 0 or > -discount), settings
// (a named list, every element read by name and checked, an unknown name
// refused):
//   a0, b0, m0, kappa0, aalpha, balpha, minvar, b0shape, b0rate (double; b0
//     is the current b0, redrawn from gamma(b0shape, rate b0rate) when upb0);
//   b0floor (double, 0 for none: the floor of a redrawn b0);
//   prior ("dp", "py" or "mfm"); discount (the current Pitman-Yor
//     discount, 0 for the others) with da, db (its beta hyperprior's shapes,
//     da 0 for a fixed discount; alpha + discount ~ gamma(aalpha, rate
//     balpha) when alpha is redrawn); gamma, kprior ("poisson": K - 1 ~
//     Poisson(kparam), "geometric": success probability kparam, "table":
//     P(K = k) proportional to ktable[k], ktable NULL otherwise) for "mfm";
//   kernel ("location-scale" or "location");
//   upalpha, upb0 (integer 0 or 1), niter, nsave, threads, keepfirst and
//     keepevery (the first and every of the recorded iterations kept,
//     keptdraws.h), splitmerge (proposals per iteration, integer),
//     parammoves (proposals per iteration of the moves that keep the
//     cluster parameters, integer; 0 under "mfm", the location kernel and
//     minvar > 0);
// key (NULL for a new chain, whose key comes from R's generator; else double
// 2), position (double 2: iterations done, main-stream blocks used; with
// key), stats (NULL for a new chain, else double 5 J, the label summaries of
// a state), progress (NULL or a function of one argument), intervals (NULL
// or list(index, lower, upper)).  Every argument is checked here, whatever
// the caller checked before.
QUENFOLD_EXPORT SEXP dpmixslice(SEXP z, SEXP labels, SEXP alpha, SEXP settings, SEXP key,
                                SEXP position, SEXP stats, SEXP progress, SEXP intervals) {
  SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(holder, finalize, TRUE);
  char buf[512] = {0};
  bool interrupted = false;
  bool failed = false;
  int status = 1;
  bool fresh = true;
  double keys[2] = {0.0, 0.0};
  runsettings rs;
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
    rs = readsettings(settings);
    const runsettings& r = rs;
    if (r.prior == 1) {
      need(r.discount >= 0.0 && r.discount < 1.0 && r.da >= 0.0 &&
               (r.da == 0.0 || (r.discount > 0.0 && r.db > 0.0)),
           "'settings$discount' must lie in [0, 1) (in (0, 1) when redrawn), and "
           "'settings$da' and 'settings$db' must be both positive, or da 0 for a fixed discount");
    } else {
      need(r.discount == 0.0, "'settings$discount' must be 0 but for the Pitman-Yor process");
    }
    need(isreal(alpha, 1) && REAL(alpha)[0] > (r.prior == 1 ? -r.discount : 0.0) &&
             std::isfinite(REAL(alpha)[0]),
         "'alpha' must be a single finite double > 0 (> -discount for the Pitman-Yor "
         "process)");
    need(r.ktype != 1 || r.kparam <= 1.0, "'settings$kparam' of a geometric prior on K must lie in (0, 1]");
    if (r.prior == 2 && r.ktype == 2) {
      need(TYPEOF(r.ktable) == REALSXP && XLENGTH(r.ktable) >= 1,
           "'settings$ktable' must be a double vector");
      double sum = 0.0;
      for (R_xlen_t j = 0; j < XLENGTH(r.ktable); ++j) {
        need(std::isfinite(REAL(r.ktable)[j]) && REAL(r.ktable)[j] >= 0.0,
             "'settings$ktable' must hold finite probabilities >= 0");
        sum += REAL(r.ktable)[j];
      }
      need(sum > 0.0, "'settings$ktable' must hold a positive probability");
    } else {
      need(Rf_isNull(r.ktable), "'settings$ktable' must be NULL but for a table prior on K");
    }
    need(r.niter >= 0, "'settings$niter' must be >= 0");
    need(r.nsave >= 0 && r.nsave <= r.niter, "'settings$nsave' must lie in 0 .. niter");
    need(r.threads >= 1 && r.threads <= 1024, "'settings$threads' must lie in 1 .. 1024");
    need(r.keepfirst >= 0, "'settings$keepfirst' must be >= 0");
    need(r.keepevery >= 1, "'settings$keepevery' must be >= 1");
    need(r.splitmerge >= 0 && r.splitmerge <= 255, "'settings$splitmerge' must lie in 0 .. 255");
    need(r.parammoves >= 0 && r.parammoves <= 255, "'settings$parammoves' must lie in 0 .. 255");
    need(r.parammoves == 0 || (r.prior != 2 && r.kernel == 0 && r.minvar == 0.0),
         "'settings$parammoves' must be 0 for the mixture of finite mixtures, the location "
         "kernel and minvar > 0");
    need(r.upalpha == 0 || r.upalpha == 1, "'settings$upalpha' must be 0 or 1");
    need(r.upb0 == 0 || r.upb0 == 1, "'settings$upb0' must be 0 or 1");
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
  const runsettings& r = rs;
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
    set.prior = quenfold::nigprior{r.m0, r.kappa0, r.a0, r.b0};
    set.aalpha = r.aalpha;
    set.balpha = r.balpha;
    set.minvar = r.minvar;
    set.b0shape = r.b0shape;
    set.b0rate = r.b0rate;
    set.b0floor = r.b0floor;
    set.upalpha = r.upalpha != 0;
    set.threads = r.threads;
    set.splitmerge = r.splitmerge;
    set.parammoves = r.parammoves;
    set.upb0 = r.upb0 != 0;
    if (r.kernel == 1) set.kernel = quenfold::kernelkind::location;
    if (r.prior == 1) {
      set.partition.kind = quenfold::partitionkind::py;
      set.partition.discount = r.discount;
      quenfold::pyhyperprior& h = set.pitmanyor;
      h.upalpha = set.upalpha;
      h.shape = set.aalpha;
      h.rate = set.balpha;
      h.updiscount = r.da > 0.0;
      h.da = r.da > 0.0 ? r.da : 1.0;
      h.db = r.da > 0.0 ? r.db : 1.0;
    }
    if (r.prior == 2) {
      set.partition.kind = quenfold::partitionkind::mfm;
      set.partition.gamma = r.gamma;
      quenfold::kprior& kp = set.partition.v.k;
      kp.kind = r.ktype == 0   ? quenfold::kpriorkind::shiftedpoisson
                : r.ktype == 1 ? quenfold::kpriorkind::geometric
                               : quenfold::kpriorkind::table;
      kp.param = r.kparam;
      if (r.ktype == 2) kp.table.assign(REAL(r.ktable), REAL(r.ktable) + XLENGTH(r.ktable));
    }
    const int niter = r.niter, nsave = r.nsave;
    quenfold::keptdraws keep;
    keep.first = r.keepfirst;
    keep.every = r.keepevery;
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
    jb->chain.b0 = r.b0;
    jb->chain.discount = r.prior == 1 ? r.discount : 0.0;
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
