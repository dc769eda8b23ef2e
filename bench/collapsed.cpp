// A prototype for bench/mixing.R: the conjugate model's chain with the
// cluster parameters integrated out of the allocation step (Neal's
// Algorithm 3), to compare its mixing per second with the package's sampler
// (Algorithm 2, allocations given drawn parameters, plus split-merge moves).
//
// Same model and priors as the exact sampler: sigma2 ~ IG(a0, b0),
// mu | sigma2 ~ N(m0, sigma2 / kappa0), alpha ~ gamma(aalpha, rate balpha).
// One iteration: for each observation in index order, it leaves its cluster
// and joins cluster k with weight n_k times the Student t predictive given
// k's other members, or a new cluster with weight alpha times the prior
// predictive; then Escobar and West's update of alpha.  At a kept iteration
// every cluster's (sigma2, mu) is drawn from its posterior, so that the
// bench can form the same label-free statistics as for a fit.
//
// Built and loaded by bench/mixing.R (R CMD SHLIB); not part of the package.

#include "fpcontract.h"

#include <cmath>
#include <vector>

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>

namespace {

struct clusterstats {
  int count = 0;
  double sum = 0.0;
  double sumsq = 0.0;
  // log of the predictive's constant, nu scale^2, -(nu + 1) / 2
  double logc = 0.0;
  double nus2 = 1.0;
  double power = -1.0;
  double loc = 0.0;
};

struct prior {
  double m0, kappa0, a0, b0;
};

struct tables {
  std::vector<double> lgnum;  // lgamma((2 an + 1) / 2) - lgamma(an) by count
};

// The Student t predictive of a cluster with these statistics.
void refresh(clusterstats& c, const prior& pr, const tables& tb) {
  const double nd = static_cast<double>(c.count);
  const double kn = pr.kappa0 + nd;
  const double an = pr.a0 + 0.5 * nd;
  double bn = pr.b0;
  double mn = pr.m0;
  if (c.count > 0) {
    const double mean = c.sum / nd;
    const double ss = c.sumsq - c.sum * mean;
    const double dm = mean - pr.m0;
    bn = pr.b0 + 0.5 * (ss > 0.0 ? ss : 0.0) + pr.kappa0 * nd * dm * dm / (2.0 * kn);
    mn = (pr.kappa0 * pr.m0 + c.sum) / kn;
  }
  const double nu = 2.0 * an;
  const double s2 = bn * (kn + 1.0) / (an * kn);
  c.loc = mn;
  c.nus2 = nu * s2;
  c.power = -0.5 * (nu + 1.0);
  c.logc = tb.lgnum[static_cast<std::size_t>(c.count)] - 0.5 * std::log(M_PI * c.nus2);
}

double logpredictive(const clusterstats& c, double x) {
  const double d = x - c.loc;
  return c.logc + c.power * std::log1p(d * d / c.nus2);
}

}  // namespace

extern "C" SEXP collapsedchain(SEXP sx, SEXP slab, SEXP sprior, SEXP salpha, SEXP shyper,
                               SEXP sniter, SEXP snsave) {
  const int n = Rf_length(sx);
  const double* x = REAL(sx);
  const double* p = REAL(sprior);
  const prior pr{p[0], p[1], p[2], p[3]};
  double alpha = Rf_asReal(salpha);
  const double aalpha = REAL(shyper)[0], balpha = REAL(shyper)[1];
  const int niter = Rf_asInteger(sniter), nsave = Rf_asInteger(snsave);

  tables tb;
  tb.lgnum.resize(static_cast<std::size_t>(n) + 1);
  for (int s = 0; s <= n; ++s) {
    const double an = pr.a0 + 0.5 * s;
    tb.lgnum[static_cast<std::size_t>(s)] = std::lgamma(an + 0.5) - std::lgamma(an);
  }

  std::vector<int> label(INTEGER(slab), INTEGER(slab) + n);
  std::vector<clusterstats> cl(static_cast<std::size_t>(n));
  std::vector<int> live;  // labels in use
  for (int i = 0; i < n; ++i) {
    clusterstats& c = cl[static_cast<std::size_t>(label[i])];
    ++c.count;
    c.sum += x[i];
    c.sumsq += x[i] * x[i];
  }
  std::vector<int> freelist;
  for (int l = n - 1; l >= 0; --l) {
    if (cl[static_cast<std::size_t>(l)].count > 0) {
      refresh(cl[static_cast<std::size_t>(l)], pr, tb);
    } else {
      freelist.push_back(l);
    }
  }
  clusterstats empty;
  refresh(empty, pr, tb);
  std::vector<int> pos(static_cast<std::size_t>(n), -1);
  for (int l = 0; l < n; ++l)
    if (cl[static_cast<std::size_t>(l)].count > 0) {
      pos[static_cast<std::size_t>(l)] = static_cast<int>(live.size());
      live.push_back(l);
    }

  SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
  SEXP ncl = PROTECT(Rf_allocVector(INTSXP, nsave));
  SEXP alphas = PROTECT(Rf_allocVector(REALSXP, nsave));
  std::vector<double> w, mu, s2;
  std::vector<double> weight;

  GetRNGstate();
  for (int it = 0; it < niter; ++it) {
    for (int i = 0; i < n; ++i) {
      const double xi = x[i];
      int l = label[i];
      clusterstats& old = cl[static_cast<std::size_t>(l)];
      --old.count;
      old.sum -= xi;
      old.sumsq -= xi * xi;
      if (old.count == 0) {
        const int at = pos[static_cast<std::size_t>(l)];
        const int moved = live.back();
        live[static_cast<std::size_t>(at)] = moved;
        pos[static_cast<std::size_t>(moved)] = at;
        live.pop_back();
        pos[static_cast<std::size_t>(l)] = -1;
        old.sum = old.sumsq = 0.0;
        freelist.push_back(l);
      } else {
        refresh(old, pr, tb);
      }
      const std::size_t k = live.size();
      weight.resize(k + 1);
      double total = 0.0;
      for (std::size_t j = 0; j < k; ++j) {
        const clusterstats& c = cl[static_cast<std::size_t>(live[j])];
        total += static_cast<double>(c.count) * std::exp(logpredictive(c, xi));
        weight[j] = total;
      }
      total += alpha * std::exp(logpredictive(empty, xi));
      weight[k] = total;
      const double u = unif_rand() * total;
      std::size_t j = 0;
      while (j < k && weight[j] <= u) ++j;
      if (j == k) {
        l = freelist.back();
        freelist.pop_back();
        pos[static_cast<std::size_t>(l)] = static_cast<int>(live.size());
        live.push_back(l);
      } else {
        l = live[j];
      }
      clusterstats& c = cl[static_cast<std::size_t>(l)];
      ++c.count;
      c.sum += xi;
      c.sumsq += xi * xi;
      refresh(c, pr, tb);
      label[i] = l;
    }
    const double k = static_cast<double>(live.size());
    const double eta = Rf_rbeta(alpha + 1.0, static_cast<double>(n));
    const double rate = balpha - std::log(eta);
    const double odds = (aalpha + k - 1.0) / (static_cast<double>(n) * rate);
    const double p = odds / (1.0 + odds);
    const double shape = unif_rand() < p ? aalpha + k : aalpha + k - 1.0;
    alpha = Rf_rgamma(shape, 1.0 / rate);
    const int row = it - (niter - nsave);
    if (row >= 0) {
      INTEGER(ncl)[row] = static_cast<int>(live.size());
      REAL(alphas)[row] = alpha;
      for (int lab = 0; lab < n; ++lab) {
        const clusterstats& c = cl[static_cast<std::size_t>(lab)];
        if (c.count == 0) continue;
        const double nd = static_cast<double>(c.count);
        const double kn = pr.kappa0 + nd;
        const double an = pr.a0 + 0.5 * nd;
        const double mean = c.sum / nd;
        const double ss = c.sumsq - c.sum * mean;
        const double dm = mean - pr.m0;
        const double bn =
            pr.b0 + 0.5 * (ss > 0.0 ? ss : 0.0) + pr.kappa0 * nd * dm * dm / (2.0 * kn);
        const double v = 1.0 / Rf_rgamma(an, 1.0 / bn);
        w.push_back(nd / static_cast<double>(n));
        s2.push_back(v);
        mu.push_back(Rf_rnorm((pr.kappa0 * pr.m0 + c.sum) / kn, std::sqrt(v / kn)));
      }
    }
  }
  PutRNGstate();

  SEXP rw = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(w.size())));
  SEXP rmu = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(w.size())));
  SEXP rs2 = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(w.size())));
  for (std::size_t t = 0; t < w.size(); ++t) {
    REAL(rw)[t] = w[t];
    REAL(rmu)[t] = mu[t];
    REAL(rs2)[t] = s2[t];
  }
  SET_VECTOR_ELT(out, 0, ncl);
  SET_VECTOR_ELT(out, 1, alphas);
  SET_VECTOR_ELT(out, 2, rw);
  SET_VECTOR_ELT(out, 3, rmu);
  SET_VECTOR_ELT(out, 4, rs2);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 5));
  const char* nm[] = {"ncl", "alpha", "w", "mu", "s2"};
  for (int t = 0; t < 5; ++t) SET_STRING_ELT(names, t, Rf_mkChar(nm[t]));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(7);
  return out;
}
