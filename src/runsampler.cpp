#include "fpcontract.h"

#include "runsampler.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exactmodel.h"
#include "parametersplitmerge.h"
#include "sampleb0.h"
#include "splitmerge.h"

namespace quenfold {

namespace {

[[noreturn]] void reject(const std::string& what) { throw argumenterror(what); }

std::string str(long long v) { return std::to_string(v); }

}  // namespace

std::string formatnumber(double v) {
  if (std::isnan(v)) {
    // R's NA is a NaN told apart only by its low 32 bits, so the bits are copied out and compared;
    // isnan alone cannot separate the two.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0xFFFFFFFFu) == 1954u ? "NA" : "NaN";
  }
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

namespace {

std::string num(double v) { return formatnumber(v); }

void requirepositive(const char* name, double v) {
  if (!(v > 0.0)) reject(std::string("'") + name + "' must be positive, got " + num(v));
}

// Labels are range-checked before they index counts, and k0 < 1 is refused, so an empty data set
// fails here too. For lab = {0, 1, 1, 0} and k0 = 2 the counts are {2, 2}, which csize must match.
// Messages give positions from 1, as R does, but labels from 0.
void checkpartition(const runargs& a) {
  const int n = a.n, k0 = a.k0;
  const int* lab = a.lab;
  const int* csize = a.csize;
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
}

// The prior on the partition: alpha >= 0 for the Dirichlet process; for
// Pitman-Yor a discount in [0, 1) ((0, 1) when it is redrawn, with positive
// beta shapes) and alpha > -discount; for the mixture of finite mixtures a
// positive gamma and a prior on K with a valid parameter or table.
void checkpartitionprior(const runargs& a) {
  if (a.prior != partitionkind::py && a.updiscount != 0)
    reject("'updiscount' must be 0 unless the prior is Pitman-Yor");
  switch (a.prior) {
    case partitionkind::dp:
      if (!(a.alpha >= 0.0)) reject("'alpha' must not be negative, got " + num(a.alpha));
      return;
    case partitionkind::py:
      if (!(a.discount >= 0.0 && a.discount < 1.0))
        reject("'discount' must lie in [0, 1), got " + num(a.discount));
      if (a.updiscount != 0) {
        if (!(a.discount > 0.0))
          reject("'discount' must lie in (0, 1) when it is redrawn, got " + num(a.discount));
        requirepositive("da", a.da);
        requirepositive("db", a.db);
      }
      if (!(a.alpha > -a.discount) || !std::isfinite(a.alpha))
        reject("'alpha' must be finite and above -discount = " + num(-a.discount) + ", got " +
               num(a.alpha));
      return;
    case partitionkind::mfm:
      if (!(a.gamma > 0.0) || !std::isfinite(a.gamma))
        reject("'gamma' must be positive and finite, got " + num(a.gamma));
      switch (a.kp.kind) {
        case kpriorkind::shiftedpoisson:
          if (!(a.kp.param > 0.0) || !std::isfinite(a.kp.param))
            reject("the Poisson mean of 'kprior' must be positive and finite, got " +
                   num(a.kp.param));
          break;
        case kpriorkind::geometric:
          if (!(a.kp.param >= 1e-4 && a.kp.param <= 1.0))
            reject("the success probability of 'kprior' must lie in [1e-4, 1], got " +
                   num(a.kp.param));
          break;
        case kpriorkind::table: {
          bool some = false;
          for (std::size_t k = 0; k < a.kp.table.size(); ++k) {
            const double p = a.kp.table[k];
            if (!(p >= 0.0) || !std::isfinite(p))
              reject("'kprior' must hold finite probabilities >= 0, but P(K = " +
                     str(static_cast<long long>(k) + 1) + ") is " + num(p));
            if (p > 0.0) some = true;
          }
          if (!some) reject("'kprior' must give some K a positive probability");
          break;
        }
      }
      return;
  }
}

// Indices ascending in 0 .. n - 1, bounds lower < upper (not both
// infinite, neither NaN) and each latent value inside its interval.
void checkintervals(const runargs& a) {
  const intervaldata& iv = *a.intervals;
  if (a.which != model::exact) reject("'intervals' must be null for gibbsdpm, whose data are exact");
  const std::size_t m = iv.index.size();
  if (iv.lower.size() != m || iv.upper.size() != m)
    reject("'intervals' must hold one lower and one upper bound per index");
  for (std::size_t k = 0; k < m; ++k) {
    const int i = iv.index[k];
    const std::string at = "[" + str(static_cast<long long>(k) + 1) + "]";
    if (i < 0 || i >= a.n || (k > 0 && i <= iv.index[k - 1]))
      reject("'intervals' must have ascending indices in 0 .. n - 1, but index" + at + " is " +
             str(i));
    const double l = iv.lower[k], u = iv.upper[k];
    if (!(l < u) || l == HUGE_VAL || u == -HUGE_VAL || (std::isinf(l) && std::isinf(u)))
      reject("'intervals' must have lower < upper with at most one end infinite, but bound" +
             at + " is [" + num(l) + ", " + num(u) + "]");
    const double y = a.x[static_cast<std::size_t>(i)];
    if (!(y >= l && y <= u))
      reject("'x' must lie inside the intervals, but x[" + str(i + 1) + "] = " + num(y) +
             " is outside [" + num(l) + ", " + num(u) + "]");
  }
}

// A resumed partition may skip labels, so the bound is n, the number of slots in the state's
// tables, and neither k0 nor csize is read.
void checkresumed(const runargs& a) {
  for (int i = 0; i < a.n; ++i)
    if (a.lab[i] < 0 || a.lab[i] >= a.n)
      reject("'lab' must lie in 0 .. n - 1 = " + str(a.n - 1) + ", but lab[" + str(i + 1) +
             "] is " + str(a.lab[i]));
}

// The conjugate sampler's steps: b0 when it is redrawn (given the partition;
// the new b0 then enters the cluster parameters, the predictive densities of
// the sweep, the new clusters' parameters and the split-merge moves), the
// cluster parameters, the allocation sweep, the split-merge moves (which
// redraw the parameters of the clusters they change), alpha.
//
// Under another prior on the partition than the Dirichlet process's, the
// sweep and the moves take their weights from the prior layer, and the
// Pitman-Yor parameters are redrawn by slice sampling in place of Escobar
// and West's update; the branch is taken once per step, so that the
// Dirichlet process's steps are those it always had.
struct exactsteps {
  nigprior pr;
  exactworkspace ws;
  splitmergework sm;
  parametermovework pm;
  b0conditional b0c;  // scratch of the b0 draw
  partitionprior pp;
  pyhyperprior hyper;
  std::vector<long> sizes;  // the block sizes, for the Pitman-Yor update
  void begin(const SamplerState& st, const runargs& a) {
    pr.b0 = st.b0;
    beginexactworkspace(st, pr, ws);
    pp.kind = a.prior;
    pp.alpha = st.alpha;
    pp.discount = st.discount;
    pp.gamma = a.gamma;
    pp.v.k = a.kp;
    beginpartitionprior(pp, st.n);
    hyper.shape = a.aalpha;
    hyper.rate = a.balpha;
    hyper.upalpha = a.upalpha != 0;
    hyper.updiscount = a.updiscount != 0;
    hyper.da = a.da;
    hyper.db = a.db;
    if (a.b0floor > 0.0) b0c.tmin = std::log(a.b0floor);
  }
  void updatepy(SamplerState& st, poller& poll) {
    sizes.clear();
    for (int l : st.ClusterLabels) sizes.push_back(st.SizeTable[static_cast<std::size_t>(l)]);
    samplepyhyper(st.alpha, st.discount, st.n, sizes, hyper, poll);
  }
  // The common-variance kernel's iteration (locationmodel.h).
  void iteratelocation(SamplerState& st, const runargs& a, poller& poll) {
    exactclusterstats(st);
    const double half = locationhalfspread(st, pr);
    if (a.upb0 != 0) {
      samplelocationb0(st, pr, half, a.b0shape, a.b0rate, b0c);
      pr.b0 = st.b0;
    }
    const double sigma2 = drawlocationvariance(st, pr, half, a.minvar);
    drawlocationmeans(st, pr, sigma2);
    if (a.intervals != nullptr) augmentexact(st, *a.intervals, pr, ws.predictive);
    locationpredictive(st, pr, sigma2, ws.predictive);
    partitionprior* other = nullptr;
    if (pp.kind != partitionkind::dp) {
      pp.alpha = st.alpha;
      pp.discount = st.discount;
      other = &pp;
    }
    locationsweep(st, pr, sigma2, ws, other, poll);
    if (a.nsplitmerge > 0) locationsplitmerge(st, pr, sigma2, a.nsplitmerge, sm, poll, other);
    if (pp.kind == partitionkind::dp) {
      if (a.upalpha != 0) sampleexactalpha(st, a.aalpha, a.balpha);
    } else if (pp.kind == partitionkind::py && (a.upalpha != 0 || a.updiscount != 0)) {
      updatepy(st, poll);
    }
  }
  void iterate(SamplerState& st, const runargs& a, poller& poll) {
    if (a.kernel == kernelkind::location) {
      iteratelocation(st, a, poll);
      return;
    }
    exactclusterstats(st);
    if (a.upb0 != 0) {
      samplecollapsedb0(st, pr.m0, pr.kappa0, pr.a0, a.b0shape, a.b0rate, b0c);
      pr.b0 = st.b0;
      beginexactworkspace(st, pr, ws);
    }
    drawexactclusterparams(st, pr, a.minvar);
    if (a.intervals != nullptr) augmentexact(st, *a.intervals, pr, ws.predictive);
    if (a.nparammoves > 0) {
      pp.alpha = st.alpha;
      pp.discount = st.discount;
      parametersplitmerge(st, pr, a.nparammoves, pm, pp, poll);
    }
    if (pp.kind == partitionkind::dp) {
      exactsweep(st, pr, a.minvar, ws, poll);
      if (a.nsplitmerge > 0) splitmergestep(st, pr, a.minvar, a.nsplitmerge, sm, poll);
      if (a.upalpha != 0) sampleexactalpha(st, a.aalpha, a.balpha);
      return;
    }
    pp.alpha = st.alpha;
    pp.discount = st.discount;
    exactsweepprior(st, pr, a.minvar, ws, pp, poll);
    if (a.nsplitmerge > 0) splitmergestep(st, pr, a.minvar, a.nsplitmerge, sm, poll, &pp);
    if (pp.kind == partitionkind::py && (a.upalpha != 0 || a.updiscount != 0))
      updatepy(st, poll);
  }
};

struct gibbsdpmsteps {
  sweepspace ws;
  void begin(const SamplerState&, const runargs&) {}
  void iterate(SamplerState& st, const runargs& a, poller& poll) {
    sampleclusterparams(st, a.b0, a.minvar, st.precshape);
    allocationsweep(st, ws, poll);
    if (a.upalpha != 0) samplealpha(st, a.aalpha, a.balpha);
  }
};

bool pollcheck(void* data, int done) {
  return (*static_cast<const interruptcheck*>(data))(done);
}

void record(const SamplerState& st, const runargs& a, const recorder& rec, int it,
            int nburn) {
  if (rec.nclout != nullptr) {
    recorditeration(st, it, nburn, rec.kmax, rec.nclout, rec.wout, rec.muout, rec.s2out);
  } else if (rec.draws != nullptr && it >= nburn && a.keep.keeps(it - nburn)) {
    recordcompact(st, *rec.draws);
    if (a.upb0 != 0) rec.draws->b0.push_back(st.b0);
    if (a.updiscount != 0) rec.draws->discount.push_back(st.discount);
  }
}

template <typename Steps>
bool iterate(const runargs& a, SamplerState& st, Steps& steps, const recorder& rec,
             int nburn, std::ostream& out, const interruptcheck& check) {
  poller poll;
  if (check) {
    poll.check = pollcheck;
    poll.data = const_cast<interruptcheck*>(&check);
  }
  steps.begin(st, a);
  try {
    poll.now();
    for (int it = 0; it < a.niter; ++it) {
      poll.done = it;
      steps.iterate(st, a, poll);
      record(st, a, rec, it, nburn);
      if (it % 100 == 0) printdot(out);
    }
  } catch (const runinterrupted&) {
    return false;
  }
  return true;
}

}  // namespace

void checkarguments(const runargs& a, const recorder& rec) {
  for (int i = 0; i < a.n; ++i)
    if (!std::isfinite(a.x[i]))
      reject("'x' must be finite, but x[" + str(i + 1) + "] is " + num(a.x[i]));
  if (a.intervals != nullptr) checkintervals(a);
  if (a.means != nullptr)
    checkresumed(a);
  else
    checkpartition(a);
  if (a.nsplitmerge < 0)
    reject("'splitmerge' must not be negative, got " + str(a.nsplitmerge));
  if (a.nparammoves < 0 ||
      (a.nparammoves != 0 && (a.which != model::exact || a.kernel != kernelkind::locationscale ||
                              a.minvar != 0.0)))
    reject("'nparammoves' must be 0 but for the exact model's location-scale kernel with "
           "minvar = 0, and never negative, got " + str(a.nparammoves));
  if (a.which == model::gibbsdpm && a.nsplitmerge != 0)
    reject("'splitmerge' must be 0 for gibbsdpm, which has no split-merge moves, got " +
           str(a.nsplitmerge));
  if (a.which == model::gibbsdpm && a.upb0 != 0)
    reject("'upb0' must be 0 for gibbsdpm, which keeps b0 fixed");
  if (a.which == model::gibbsdpm && a.prior != partitionkind::dp)
    reject("'prior' must be the Dirichlet process for gibbsdpm");
  if (a.which == model::gibbsdpm && a.kernel != kernelkind::locationscale)
    reject("'kernel' must be the location-scale kernel for gibbsdpm");
  if (a.which == model::exact) {
    requirepositive("a0", a.a0);
    requirepositive("b0", a.b0);
    requirepositive("kappa0", a.kappa0);
    if (!std::isfinite(a.m0)) reject("'m0' must be finite, got " + num(a.m0));
    checkpartitionprior(a);
    if (a.upalpha != 0) {
      requirepositive("aalpha", a.aalpha);
      requirepositive("balpha", a.balpha);
    }
    if (a.upb0 != 0) {
      requirepositive("b0shape", a.b0shape);
      requirepositive("b0rate", a.b0rate);
    }
    if (!(a.b0floor >= 0.0) || !std::isfinite(a.b0floor) || (a.b0floor > 0.0 && a.upb0 == 0))
      reject("'b0floor' must be 0, or a finite floor of a redrawn b0, got " + num(a.b0floor));
    if (a.b0floor > 0.0 && !(a.b0 >= a.b0floor))
      reject("'b0' must start at or above 'b0floor' = " + num(a.b0floor) + ", got " + num(a.b0));
  }
  if (rec.nclout != nullptr) {
    if (rec.kmax < 0) reject("'kmax' must not be negative, got " + str(rec.kmax));
    const long long cells = static_cast<long long>(clampednsave(a.nsave, a.niter)) * rec.kmax;
    if (cells > INT_MAX || cells < INT_MIN)
      reject("'nsave' * 'kmax' = " + str(cells) + " exceeds the int range");
  }
}

// An nsave out of range means keeping every iteration: with niter = 20, both 50 and -1 give 20,
// while 0 stays 0 and records nothing.
int clampednsave(int nsave, int niter) {
  return (nsave > niter || nsave < 0) ? niter : nsave;
}

void printbanner(std::ostream& out, int niter) {
  out << "Processing " << niter << " iterations:\t '.' = 100 iterations" << std::endl;
}

void printdot(std::ostream& out) { out << '.' << std::flush; }

bool runchain(const runargs& a, SamplerState& st, const recorder& rec, std::ostream& out,
              const interruptcheck& check) {
  beginstate(st, a.x, a.n, a.alpha, a.a0);
  st.b0 = a.b0;
  st.discount = a.prior == partitionkind::py ? a.discount : 0.0;
  checkarguments(a, rec);
  const int nsave = clampednsave(a.nsave, a.niter);
  if (a.nsaveout != nullptr && nsave != *a.nsaveout) *a.nsaveout = nsave;
  const int nburn = a.niter - nsave;
  if (a.means != nullptr)
    resumestate(st, a.lab, a.means);
  else
    finishstate(st, a.lab, a.csize, a.k0);
  printbanner(out, a.niter);
  if (a.niter <= 0) return true;
  if (a.which == model::exact) {
    exactsteps steps;
    steps.pr = nigprior{a.m0, a.kappa0, a.a0, a.b0};
    return iterate(a, st, steps, rec, nburn, out, check);
  }
  gibbsdpmsteps steps;
  return iterate(a, st, steps, rec, nburn, out, check);
}

}  // namespace quenfold
