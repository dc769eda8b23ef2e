#include "fpcontract.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "exports.h"
#include "rboundary.h"
#include "rvectors.h"
#include "runsampler.h"

// The routine R calls for one chain of either model of the sequential
// sampler: .Call(C_dpmixchain), with compact draws and a state to continue
// from.  The gibbsdpm routine's own glue is in gibbsdpmentry.cpp.

using quenfold::boundary::checkinterrupt;
using quenfold::boundary::describeargument;
using quenfold::boundary::finishjumps;
using quenfold::boundary::guarded;
using quenfold::boundary::outcome;
using quenfold::boundary::protectedcall;
using quenfold::boundary::rconsolebuf;
using quenfold::intvector;
using quenfold::namedlist;
using quenfold::realvector;

namespace {

// ---- the argument checks of dpmixchain ---------------------------------------
// Each returns false after writing a message naming the argument into buf.

struct msgbuf {
  char text[512];
  bool fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

bool msgbuf::fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return false;
}

const char* typename_(SEXP s) { return Rf_type2char(TYPEOF(s)); }

// A double as R prints it in a message (NA, NaN, Inf, 15 digits); the
// temporary lives until the end of the call that formats it.
struct numtext {
  char text[32];
};
numtext num(double v) {
  numtext t;
  std::snprintf(t.text, sizeof t.text, "%s", quenfold::formatnumber(v).c_str());
  return t;
}

bool getnumber(SEXP s, const char* name, double& v, msgbuf& m) {
  if (TYPEOF(s) != REALSXP || XLENGTH(s) != 1)
    return m.fail("'%s' must be a single double, got %s", name, describeargument(s).text);
  v = REAL(s)[0];
  return true;
}

bool getcount(SEXP s, const char* name, int& v, msgbuf& m) {
  double d;
  if (TYPEOF(s) == INTSXP && XLENGTH(s) == 1 && INTEGER(s)[0] != NA_INTEGER) {
    d = INTEGER(s)[0];
  } else if (TYPEOF(s) == REALSXP && XLENGTH(s) == 1) {
    d = REAL(s)[0];
  } else {
    return m.fail("'%s' must be a single whole number, got %s", name, describeargument(s).text);
  }
  if (!(d >= 0.0 && d <= INT_MAX && d == std::floor(d)))
    return m.fail("'%s' must be a whole number in 0 .. %d, got %s", name, INT_MAX, num(d).text);
  v = static_cast<int>(d);
  return true;
}

// splitmerge: one count, the collapsed moves' proposals per sweep, or two,
// those and the parameter moves' (parametersplitmerge.h).
bool getsplitmerge(SEXP s, quenfold::runargs& a, msgbuf& m) {
  if (TYPEOF(s) == INTSXP && XLENGTH(s) == 2) {
    const int* v = INTEGER(s);
    if (v[0] == NA_INTEGER || v[1] == NA_INTEGER || v[0] < 0 || v[1] < 0)
      return m.fail("'splitmerge' must be one or two whole numbers >= 0, got %s",
                    describeargument(s).text);
    a.nsplitmerge = v[0];
    a.nparammoves = v[1];
    return true;
  }
  return getcount(s, "splitmerge", a.nsplitmerge, m);
}

bool getflag(SEXP s, const char* name, int& v, msgbuf& m) {
  if ((TYPEOF(s) != LGLSXP && TYPEOF(s) != INTSXP) || XLENGTH(s) != 1 ||
      INTEGER(s)[0] == NA_INTEGER)
    return m.fail("'%s' must be TRUE or FALSE", name);
  v = INTEGER(s)[0] != 0 ? 1 : 0;
  return true;
}

bool positive(double v, const char* name, msgbuf& m) {
  if (!(v > 0.0) || !std::isfinite(v))
    return m.fail("'%s' must be a positive finite number, got %s", name, num(v).text);
  return true;
}

// Labels of n observations, each in 0 .. n - 1; with dense, every label
// 0 .. max must be used.
bool checklabels(SEXP s, const char* name, R_xlen_t n, bool dense, msgbuf& m) {
  if (TYPEOF(s) != INTSXP || XLENGTH(s) != n)
    return m.fail("'%s' must be an integer vector of length %lld, got %s", name,
                  static_cast<long long>(n), describeargument(s).text);
  const int* lab = INTEGER(s);
  int top = -1;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (lab[i] == NA_INTEGER || lab[i] < 0 || lab[i] >= n)
      return m.fail("'%s' must lie in 0 .. %lld, but %s[%lld] is %s", name,
                    static_cast<long long>(n - 1), name, static_cast<long long>(i + 1),
                    lab[i] == NA_INTEGER ? "NA" : std::to_string(lab[i]).c_str());
    if (lab[i] > top) top = lab[i];
  }
  if (dense) {
    std::vector<char> used(static_cast<std::size_t>(top + 1), 0);
    for (R_xlen_t i = 0; i < n; ++i) used[static_cast<std::size_t>(lab[i])] = 1;
    for (int l = 0; l <= top; ++l)
      if (!used[static_cast<std::size_t>(l)])
        return m.fail("'%s' must use every label 0 .. %d, but no observation carries %d", name,
                      top, l);
  }
  return true;
}

SEXP element(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  for (R_xlen_t j = 0; j < XLENGTH(list); ++j)
    if (std::strcmp(CHAR(STRING_ELT(names, j)), name) == 0) return VECTOR_ELT(list, j);
  return R_NilValue;
}

// The prior on the partition: prior "dp", "py" or "mfm"; for "py" a
// discount in [0, 1) and discountprior NULL (the discount fixed) or the
// beta shapes (a, b) of its hyperprior; for "mfm" kprior "poisson" (K - 1 ~
// Poisson(kparam)), "geometric" (success probability kparam) or "table"
// (P(K = k) proportional to kparam[k]), and gamma.  The arguments a prior
// does not use are not read.
bool getpartitionprior(SEXP prior, SEXP discount, SEXP discountprior, SEXP kprior,
                       SEXP kparam, SEXP gamma, quenfold::runargs& a, msgbuf& m) {
  if (TYPEOF(prior) != STRSXP || XLENGTH(prior) != 1 || STRING_ELT(prior, 0) == NA_STRING)
    return m.fail("'prior' must be \"dp\", \"py\" or \"mfm\", got a vector of type %s and length %lld",
                  typename_(prior), static_cast<long long>(Rf_xlength(prior)));
  const char* pname = CHAR(STRING_ELT(prior, 0));
  if (std::strcmp(pname, "dp") == 0) {
    a.prior = quenfold::partitionkind::dp;
    return true;
  }
  if (std::strcmp(pname, "py") == 0) {
    a.prior = quenfold::partitionkind::py;
    if (!getnumber(discount, "discount", a.discount, m)) return false;
    if (!(a.discount >= 0.0 && a.discount < 1.0))
      return m.fail("'discount' must lie in [0, 1), got %s", num(a.discount).text);
    if (discountprior != R_NilValue) {
      if (TYPEOF(discountprior) != REALSXP || XLENGTH(discountprior) != 2)
        return m.fail("'discountprior' must be NULL or a double vector (a, b), got a vector of type %s and length %lld",
                      typename_(discountprior), static_cast<long long>(Rf_xlength(discountprior)));
      a.updiscount = 1;
      a.da = REAL(discountprior)[0];
      a.db = REAL(discountprior)[1];
      if (!positive(a.da, "discountprior[1]", m) || !positive(a.db, "discountprior[2]", m))
        return false;
      if (!(a.discount > 0.0))
        return m.fail("'discount' must lie in (0, 1) when it is redrawn, got %s",
                      num(a.discount).text);
    }
    return true;
  }
  if (std::strcmp(pname, "mfm") != 0)
    return m.fail("'prior' must be \"dp\", \"py\" or \"mfm\", got \"%s\"", pname);
  a.prior = quenfold::partitionkind::mfm;
  if (!getnumber(gamma, "gamma", a.gamma, m) || !positive(a.gamma, "gamma", m)) return false;
  if (TYPEOF(kprior) != STRSXP || XLENGTH(kprior) != 1 || STRING_ELT(kprior, 0) == NA_STRING)
    return m.fail("'kprior' must be \"poisson\", \"geometric\" or \"table\", got a vector of type %s and length %lld",
                  typename_(kprior), static_cast<long long>(Rf_xlength(kprior)));
  const char* kname = CHAR(STRING_ELT(kprior, 0));
  if (TYPEOF(kparam) != REALSXP || XLENGTH(kparam) < 1)
    return m.fail("'kparam' must be a double vector of length >= 1, got a vector of type %s and length %lld",
                  typename_(kparam), static_cast<long long>(Rf_xlength(kparam)));
  const R_xlen_t len = XLENGTH(kparam);
  const double* kp = REAL(kparam);
  if (std::strcmp(kname, "table") == 0) {
    a.kp.kind = quenfold::kpriorkind::table;
    if (len > 100000000)
      return m.fail("'kparam' must hold at most 1e8 probabilities, got %lld",
                    static_cast<long long>(len));
    bool some = false;
    for (R_xlen_t k = 0; k < len; ++k) {
      if (!(kp[k] >= 0.0) || !std::isfinite(kp[k]))
        return m.fail("'kparam' must hold finite probabilities >= 0, but kparam[%lld] is %s",
                      static_cast<long long>(k + 1), num(kp[k]).text);
      if (kp[k] > 0.0) some = true;
    }
    if (!some) return m.fail("'kparam' must give some K a positive probability");
    a.kp.table.assign(kp, kp + len);
    return true;
  }
  if (len != 1)
    return m.fail("'kparam' must be a single double for kprior \"%s\", got length %lld", kname,
                  static_cast<long long>(len));
  a.kp.param = kp[0];
  if (std::strcmp(kname, "poisson") == 0) {
    a.kp.kind = quenfold::kpriorkind::shiftedpoisson;
    return positive(a.kp.param, "kparam", m);
  }
  if (std::strcmp(kname, "geometric") == 0) {
    a.kp.kind = quenfold::kpriorkind::geometric;
    if (!(a.kp.param >= 1e-4 && a.kp.param <= 1.0))
      return m.fail("'kparam' must lie in [1e-4, 1] for kprior \"geometric\", got %s",
                    num(a.kp.param).text);
    return true;
  }
  return m.fail("'kprior' must be \"poisson\", \"geometric\" or \"table\", got \"%s\"", kname);
}

// The kernel: "location-scale" (every cluster its own variance) or
// "location" (one variance for all, the model "exact" only).
bool getkernel(SEXP kernel, quenfold::runargs& a, msgbuf& m) {
  if (TYPEOF(kernel) != STRSXP || XLENGTH(kernel) != 1 || STRING_ELT(kernel, 0) == NA_STRING)
    return m.fail("'kernel' must be \"location-scale\" or \"location\", got %s",
                  describeargument(kernel).text);
  const char* kname = CHAR(STRING_ELT(kernel, 0));
  if (std::strcmp(kname, "location-scale") == 0) {
    a.kernel = quenfold::kernelkind::locationscale;
    return true;
  }
  if (std::strcmp(kname, "location") != 0)
    return m.fail("'kernel' must be \"location-scale\" or \"location\", got \"%s\"", kname);
  if (a.which == quenfold::model::gibbsdpm)
    return m.fail("'kernel' must be \"location-scale\" for the model \"gibbsdpm\"");
  a.kernel = quenfold::kernelkind::location;
  return true;
}

// The interval observations: NULL, or list(index, lower, upper) with the
// 0-based indices (integer, ascending) of the observations known only by an
// interval and its bounds on the scale of z (double, -Inf / Inf for a
// censored end); z holds their latent values, inside the intervals.
bool getintervals(SEXP iv, const quenfold::runargs& a, quenfold::intervaldata& out, msgbuf& m) {
  if (TYPEOF(iv) != VECSXP)
    return m.fail("'intervals' must be NULL or list(index, lower, upper), got %s",
                  describeargument(iv).text);
  SEXP index = element(iv, "index"), lower = element(iv, "lower"), upper = element(iv, "upper");
  if (TYPEOF(index) != INTSXP || XLENGTH(index) > a.n)
    return m.fail("'intervals$index' must be an integer vector of at most %d indices, got %s",
                  a.n, describeargument(index).text);
  const R_xlen_t k = XLENGTH(index);
  if (TYPEOF(lower) != REALSXP || XLENGTH(lower) != k)
    return m.fail("'intervals$lower' must be a double vector of length %lld, got %s",
                  static_cast<long long>(k), describeargument(lower).text);
  if (TYPEOF(upper) != REALSXP || XLENGTH(upper) != k)
    return m.fail("'intervals$upper' must be a double vector of length %lld, got %s",
                  static_cast<long long>(k), describeargument(upper).text);
  const int* ix = INTEGER(index);
  const double* lo = REAL(lower);
  const double* up = REAL(upper);
  for (R_xlen_t j = 0; j < k; ++j) {
    if (ix[j] == NA_INTEGER || ix[j] < 0 || ix[j] >= a.n || (j > 0 && ix[j] <= ix[j - 1]))
      return m.fail("'intervals$index' must be ascending in 0 .. %d, but intervals$index[%lld] is %s",
                    a.n - 1, static_cast<long long>(j + 1),
                    ix[j] == NA_INTEGER ? "NA" : std::to_string(ix[j]).c_str());
    const double l = lo[j], u = up[j];
    if (!(l < u) || (std::isinf(l) && std::isinf(u)))
      return m.fail("'intervals' must have lower < upper with at most one end infinite, but interval %lld is [%s, %s]",
                    static_cast<long long>(j + 1), num(l).text, num(u).text);
    const double y = a.x[ix[j]];
    if (!(y >= l && y <= u))
      return m.fail("'z' must lie inside the intervals, but z[%d] = %s is outside [%s, %s]",
                    ix[j] + 1, num(y).text, num(l).text, num(u).text);
  }
  out.index.assign(ix, ix + k);
  out.lower.assign(lo, lo + k);
  out.upper.assign(up, up + k);
  return true;
}

// ---- the work of one chain, owned by an external pointer ----------------------

struct chainjob {
  quenfold::intervaldata intervals;
  quenfold::SamplerState st;
  quenfold::compactdraws draws;
  std::vector<int> startlab;
  std::vector<int> csize;
  std::vector<double> means;
};

void freejob(SEXP ptr) {
  delete static_cast<chainjob*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

SEXP failure(int status, const char* message) {
  const char* names[] = {"status", "message"};
  SEXP out = PROTECT(namedlist(2, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
  SET_VECTOR_ELT(out, 1, Rf_mkString(message));
  UNPROTECT(1);
  return out;
}

}  // namespace

extern "C" {

// One chain of either model; see R/sampler.R for the arguments.  Returns
// list(status = 0, ncl, alpha, w, mu, s2, state), with b0 (one per kept draw)
// and state$b0 added when b0prior is given, or list(status, message)
// when the arguments are rejected or the run fails; an R error in the
// progress function or an interrupt leaves as that R condition.
QUENFOLD_EXPORT SEXP dpmixchain(SEXP model, SEXP z, SEXP labels, SEXP alpha, SEXP a0,
                                SEXP b0, SEXP m0, SEXP kappa0, SEXP aalpha, SEXP balpha,
                                SEXP minvar, SEXP upalpha, SEXP splitmerge, SEXP b0prior,
                                SEXP niter, SEXP nsave, SEXP keep, SEXP state,
                                SEXP progress, SEXP rho, SEXP prior, SEXP discount,
                                SEXP discountprior, SEXP kprior, SEXP kparam, SEXP gamma,
                                SEXP intervals, SEXP kernel) {
  msgbuf m;
  quenfold::runargs a;
  quenfold::intervaldata ivcheck;
  const bool ok = [&] {
    if (TYPEOF(model) != STRSXP || XLENGTH(model) != 1 || STRING_ELT(model, 0) == NA_STRING)
      return m.fail("'model' must be \"exact\" or \"gibbsdpm\"");
    const char* mname = CHAR(STRING_ELT(model, 0));
    if (std::strcmp(mname, "exact") == 0)
      a.which = quenfold::model::exact;
    else if (std::strcmp(mname, "gibbsdpm") == 0)
      a.which = quenfold::model::gibbsdpm;
    else
      return m.fail("'model' must be \"exact\" or \"gibbsdpm\", got \"%s\"", mname);
    if (TYPEOF(z) != REALSXP || XLENGTH(z) < 1 || XLENGTH(z) > INT_MAX)
      return m.fail("'z' must be a double vector of length 1 .. %d, got %s", INT_MAX,
                    describeargument(z).text);
    a.n = static_cast<int>(XLENGTH(z));
    a.x = REAL(z);
    for (int i = 0; i < a.n; ++i)
      if (!std::isfinite(a.x[i]))
        return m.fail("'z' must be finite, but z[%d] is %s", i + 1, num(a.x[i]).text);
    if (!getnumber(alpha, "alpha", a.alpha, m) || !getnumber(a0, "a0", a.a0, m) ||
        !getnumber(b0, "b0", a.b0, m) || !getnumber(m0, "m0", a.m0, m) ||
        !getnumber(kappa0, "kappa0", a.kappa0, m) ||
        !getnumber(aalpha, "aalpha", a.aalpha, m) ||
        !getnumber(balpha, "balpha", a.balpha, m) ||
        !getnumber(minvar, "minvar", a.minvar, m) || !getflag(upalpha, "upalpha", a.upalpha, m) ||
        !getsplitmerge(splitmerge, a, m) ||
        !getcount(niter, "niter", a.niter, m) || !getcount(nsave, "nsave", a.nsave, m))
      return false;
    if (a.which == quenfold::model::gibbsdpm && (a.nsplitmerge != 0 || a.nparammoves != 0))
      return m.fail("'splitmerge' must be 0 for the model \"gibbsdpm\", got %d",
                    a.nsplitmerge != 0 ? a.nsplitmerge : a.nparammoves);
    if (b0prior != R_NilValue) {
      if (TYPEOF(b0prior) != REALSXP || (XLENGTH(b0prior) != 2 && XLENGTH(b0prior) != 3))
        return m.fail("'b0prior' must be NULL or a double vector (shape, rate) or (shape, rate, floor), got %s",
                      describeargument(b0prior).text);
      if (a.which == quenfold::model::gibbsdpm)
        return m.fail("'b0prior' must be NULL for the model \"gibbsdpm\", which keeps b0 fixed");
      a.upb0 = 1;
      a.b0shape = REAL(b0prior)[0];
      a.b0rate = REAL(b0prior)[1];
      if (!positive(a.b0shape, "b0prior[1]", m) || !positive(a.b0rate, "b0prior[2]", m))
        return false;
      if (XLENGTH(b0prior) == 3) {
        a.b0floor = REAL(b0prior)[2];
        if (!positive(a.b0floor, "b0prior[3]", m)) return false;
      }
    }
    if (!getpartitionprior(prior, discount, discountprior, kprior, kparam, gamma, a, m))
      return false;
    if (a.which == quenfold::model::gibbsdpm && a.prior != quenfold::partitionkind::dp)
      return m.fail("'prior' must be \"dp\" for the model \"gibbsdpm\"");
    if (!getkernel(kernel, a, m)) return false;
    if (a.nparammoves != 0 && (a.kernel != quenfold::kernelkind::locationscale || a.minvar != 0.0))
      return m.fail("'splitmerge' must give no parameter moves (its second count 0) for the "
                    "kernel \"location\" or minvar > 0, got %d", a.nparammoves);
    if (a.nsave > a.niter)
      return m.fail("'nsave' must lie in 0 .. niter = %d, got %d", a.niter, a.nsave);
    if (keep != R_NilValue) {
      if (TYPEOF(keep) != INTSXP || XLENGTH(keep) != 2 || INTEGER(keep)[0] == NA_INTEGER ||
          INTEGER(keep)[1] == NA_INTEGER || INTEGER(keep)[0] < 0 || INTEGER(keep)[1] < 1)
        return m.fail("'keep' must be NULL or integer (first, every) with first >= 0 and every >= 1");
      a.keep.first = INTEGER(keep)[0];
      a.keep.every = INTEGER(keep)[1];
    }
    if (!positive(a.a0, "a0", m) || !positive(a.b0, "b0", m) ||
        !positive(a.kappa0, "kappa0", m) || !positive(a.aalpha, "aalpha", m) ||
        !positive(a.balpha, "balpha", m))
      return false;
    if (!std::isfinite(a.m0)) return m.fail("'m0' must be finite, got %s", num(a.m0).text);
    if (!(a.minvar >= 0.0) || !std::isfinite(a.minvar))
      return m.fail("'minvar' must be a finite number >= 0, got %s", num(a.minvar).text);
    if (state != R_NilValue) {
      if (TYPEOF(state) != VECSXP)
        return m.fail("'state' must be NULL or the state list of an earlier call, got a %s",
                      typename_(state));
      SEXP smodel = element(state, "model");
      if (TYPEOF(smodel) != STRSXP || XLENGTH(smodel) != 1 ||
          std::strcmp(CHAR(STRING_ELT(smodel, 0)), CHAR(STRING_ELT(model, 0))) != 0)
        return m.fail("'state' must come from a run of the model \"%s\"",
                      CHAR(STRING_ELT(model, 0)));
      if (!checklabels(element(state, "labels"), "state$labels", a.n, false, m)) return false;
      if (!getnumber(element(state, "alpha"), "state$alpha", a.alpha, m)) return false;
      // A state without b0 comes from a run with b0 fixed: b0 starts at the
      // b0 argument.
      SEXP sb0 = element(state, "b0");
      if (a.upb0 != 0 && sb0 != R_NilValue &&
          (!getnumber(sb0, "state$b0", a.b0, m) || !positive(a.b0, "state$b0", m)))
        return false;
      if (a.b0floor > 0.0 && !(a.b0 >= a.b0floor))
        return m.fail("'state$b0' must lie at or above the floor b0prior[3] = %s, got %s",
                      num(a.b0floor).text, num(a.b0).text);
      // The discount goes on from the state's when it is redrawn.
      SEXP sdiscount = element(state, "discount");
      if (a.updiscount != 0 && sdiscount != R_NilValue) {
        if (!getnumber(sdiscount, "state$discount", a.discount, m)) return false;
        if (!(a.discount > 0.0 && a.discount < 1.0))
          return m.fail("'state$discount' must lie in (0, 1), got %s", num(a.discount).text);
      }
      SEXP smeans = element(state, "means");
      const int* lab = INTEGER(element(state, "labels"));
      std::vector<char> used(static_cast<std::size_t>(a.n), 0);
      R_xlen_t k = 0;
      for (int i = 0; i < a.n; ++i)
        if (!used[static_cast<std::size_t>(lab[i])]) {
          used[static_cast<std::size_t>(lab[i])] = 1;
          ++k;
        }
      if (TYPEOF(smeans) != REALSXP || XLENGTH(smeans) != k)
        return m.fail("'state$means' must be a double vector of length %lld (one per cluster)",
                      static_cast<long long>(k));
      a.lab = lab;
      a.means = REAL(smeans);
    } else if (labels != R_NilValue) {
      if (!checklabels(labels, "labels", a.n, true, m)) return false;
      a.lab = INTEGER(labels);
    }
    if (a.prior == quenfold::partitionkind::py) {
      if (!(a.alpha > -a.discount) || !std::isfinite(a.alpha))
        return m.fail("'alpha' must be a finite number above -discount = %s, got %s",
                      num(-a.discount).text, num(a.alpha).text);
    } else if (!(a.alpha >= 0.0) || !std::isfinite(a.alpha)) {
      return m.fail("'alpha' must be a finite number >= 0, got %s", num(a.alpha).text);
    }
    if (progress != R_NilValue && !Rf_isFunction(progress))
      return m.fail("'progress' must be NULL or a function");
    if (TYPEOF(rho) != ENVSXP) return m.fail("'rho' must be an environment");
    if (a.b0floor > 0.0 && !(a.b0 >= a.b0floor))
      return m.fail("'b0' must start at or above the floor b0prior[3] = %s, got %s",
                    num(a.b0floor).text, num(a.b0).text);
    if (intervals != R_NilValue) {
      if (a.which != quenfold::model::exact)
        return m.fail("'intervals' must be NULL for the model \"gibbsdpm\", whose data are exact");
      if (!getintervals(intervals, a, ivcheck, m)) return false;
    }
    return true;
  }();
  if (!ok) return failure(1, m.text);

  double before = 0.0;
  if (state != R_NilValue) {
    SEXP it = element(state, "iterations");
    if (TYPEOF(it) == REALSXP && XLENGTH(it) == 1) before = REAL(it)[0];
    if (TYPEOF(it) == INTSXP && XLENGTH(it) == 1) before = INTEGER(it)[0];
  }

  SEXP token = PROTECT(R_MakeUnwindCont());
  SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(ptr, freejob, TRUE);
  chainjob* job = nullptr;
  char buf[512] = {0};
  GetRNGstate();
  const outcome result = guarded("dpmix_sampler", buf, sizeof buf, [&] {
    job = new chainjob();
    R_SetExternalPtrAddr(ptr, job);
    if (intervals != R_NilValue) {
      job->intervals = std::move(ivcheck);
      a.intervals = &job->intervals;
    }
    if (a.lab == nullptr) {
      job->startlab.assign(static_cast<std::size_t>(a.n), 0);
      a.lab = job->startlab.data();
    }
    if (a.means == nullptr) {
      int top = 0;
      for (int i = 0; i < a.n; ++i)
        if (a.lab[i] > top) top = a.lab[i];
      job->csize.assign(static_cast<std::size_t>(top) + 1, 0);
      for (int i = 0; i < a.n; ++i) ++job->csize[static_cast<std::size_t>(a.lab[i])];
      a.csize = job->csize.data();
      a.k0 = top + 1;
    }
    std::ostream silent(nullptr);
    quenfold::recorder rec;
    rec.draws = &job->draws;
    const std::size_t kept = static_cast<std::size_t>(a.keep.count(a.nsave));
    job->draws.ncl.reserve(kept);
    job->draws.alpha.reserve(kept);
    if (a.upb0 != 0) job->draws.b0.reserve(kept);
    if (a.updiscount != 0) job->draws.discount.reserve(kept);
    return quenfold::runchain(a, job->st, rec, silent, [token, progress, rho](int done) {
      // The progress function runs R code, which may draw from R's
      // generator itself: it sees the chain's stream in .Random.seed, and
      // the chain goes on from wherever the function leaves it.
      auto fn = [progress, rho, done] {
        R_CheckUserInterrupt();
        if (progress != R_NilValue) {
          PutRNGstate();
          SEXP call = PROTECT(Rf_lang2(progress, Rf_ScalarInteger(done)));
          Rf_eval(call, rho);
          UNPROTECT(1);
          GetRNGstate();
        }
      };
      protectedcall(token, fn);
      return false;
    });
  });
  if (result != outcome::done) {
    freejob(ptr);
    finishjumps(result, token);
    UNPROTECT(2);
    return failure(result == outcome::rejected ? 1 : result == outcome::nostorage ? 2 : 3,
                   buf);
  }
  PutRNGstate();

  // The C++ work is over; job is owned by ptr, whose finalizer frees it if an
  // allocation below fails.
  const quenfold::SamplerState& st = job->st;
  const bool withdiscount = a.updiscount != 0;
  const char* names[] = {"status", "ncl", "alpha", "w", "mu", "s2", "state", "b0", "discount"};
  const char* namesnob0[] = {"status", "ncl", "alpha", "w", "mu", "s2", "state", "discount"};
  SEXP out = PROTECT(namedlist((a.upb0 != 0 ? 8 : 7) + (withdiscount ? 1 : 0),
                               a.upb0 != 0 ? names : namesnob0));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(0));
  SET_VECTOR_ELT(out, 1, intvector(job->draws.ncl));
  SET_VECTOR_ELT(out, 2, realvector(job->draws.alpha));
  SET_VECTOR_ELT(out, 3, realvector(job->draws.w));
  SET_VECTOR_ELT(out, 4, realvector(job->draws.mu));
  SET_VECTOR_ELT(out, 5, realvector(job->draws.s2));
  const char* snames[] = {"model", "labels", "alpha", "means", "iterations", "b0", "discount"};
  const char* snamesnob0[] = {"model", "labels", "alpha", "means", "iterations", "discount"};
  SEXP s = PROTECT(namedlist((a.upb0 != 0 ? 6 : 5) + (withdiscount ? 1 : 0),
                             a.upb0 != 0 ? snames : snamesnob0));
  SET_VECTOR_ELT(s, 0, Rf_ScalarString(STRING_ELT(model, 0)));
  SET_VECTOR_ELT(s, 1, intvector(st.LabelVector));
  SET_VECTOR_ELT(s, 2, Rf_ScalarReal(st.alpha));
  SEXP means = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(st.ClusterLabels.size()));
  SET_VECTOR_ELT(s, 3, means);
  for (std::size_t p = 0; p < st.ClusterLabels.size(); ++p)
    REAL(means)[p] = st.MeanTable[static_cast<std::size_t>(st.ClusterLabels[p])];
  SET_VECTOR_ELT(s, 4, Rf_ScalarReal(before + a.niter));
  if (a.upb0 != 0) {
    SET_VECTOR_ELT(s, 5, Rf_ScalarReal(st.b0));
    SET_VECTOR_ELT(out, 7, realvector(job->draws.b0));
  }
  if (withdiscount) {
    SET_VECTOR_ELT(s, a.upb0 != 0 ? 6 : 5, Rf_ScalarReal(st.discount));
    SET_VECTOR_ELT(out, a.upb0 != 0 ? 8 : 7, realvector(job->draws.discount));
  }
  if (a.intervals != nullptr) {
    // the latent values of the interval observations, which a continuation
    // starts from
    const quenfold::intervaldata& iv = job->intervals;
    std::vector<double> latent(iv.index.size());
    for (std::size_t k = 0; k < latent.size(); ++k)
      latent[k] = st.DataCopy[static_cast<std::size_t>(iv.index[k])];
    const R_xlen_t len = XLENGTH(s);
    SEXP grown = PROTECT(Rf_allocVector(VECSXP, len + 1));
    SEXP gnames = PROTECT(Rf_allocVector(STRSXP, len + 1));
    SEXP oldnames = Rf_getAttrib(s, R_NamesSymbol);
    for (R_xlen_t j = 0; j < len; ++j) {
      SET_VECTOR_ELT(grown, j, VECTOR_ELT(s, j));
      SET_STRING_ELT(gnames, j, STRING_ELT(oldnames, j));
    }
    SET_VECTOR_ELT(grown, len, realvector(latent));
    SET_STRING_ELT(gnames, len, Rf_mkChar("latent"));
    Rf_setAttrib(grown, R_NamesSymbol, gnames);
    SET_VECTOR_ELT(out, 6, grown);
    UNPROTECT(2);
  } else {
    SET_VECTOR_ELT(out, 6, s);
  }
  freejob(ptr);
  UNPROTECT(4);
  return out;
}

}  // extern "C"
