// The conjugate sampler: a Dirichlet-process mixture of normals whose cluster
// parameters (variance, mean) have a normal-inverse-gamma base measure,
//   sigma2 ~ inverse-gamma(a0, b0),  mu | sigma2 ~ N(m0, sigma2 / kappa0),
// sampled with exact Gibbs steps: cluster parameters from their full
// conditional, allocation by Neal's Algorithm 2 (the new-cluster weight is the
// prior predictive, a Student t), and Escobar and West's update of alpha.
//
// It shares the state, the reassignment and relabelling, the recording and
// the driver (runsampler.h) with gibbsdpm; the steps below are its own.
//
// Order of draws in one iteration (the run's results for a given generator
// state follow from it):
//  1. when b0 is redrawn, samplecollapsedb0 (sampleb0.h): b0 given the
//     partition, with the cluster parameters integrated out, by a slice
//     sampler (unifrand() only); everything after it in the iteration (the
//     cluster parameters, the sweep's predictive densities and new clusters,
//     the split-merge moves) uses the new b0;
//  2. sampleexactclusterparams: per cluster in ascending label order, rgamma
//     (the precision), then rnorm (the mean); with intervals, the latent
//     values (augmentexact);
//  2b. the moves that keep the parameters, when there are any
//     (parametersplitmerge.h);
//  3. exactsweep: per observation in index order, one runif(0, 1); when the
//     observation opens a new cluster, rgamma then rnorm right after it;
//  4. the split-merge proposals, when there are any (splitmerge.h);
//  5. sampleexactalpha, when alpha is redrawn: rbeta, unifrand, rgamma.
#ifndef QUENFOLD_EXACTMODEL_H
#define QUENFOLD_EXACTMODEL_H

#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "partitionprior.h"
#include "samplerstate.h"
#include "variates.h"

namespace quenfold {

// Hyperparameters of the normal-inverse-gamma base measure.
struct nigprior {
  double m0;
  double kappa0;
  double a0;
  double b0;
};

// The posterior of one cluster's (sigma2, mu) given its nk members.
struct nigposterior {
  double kappan;  // kappa0 + nk
  double mn;      // (kappa0 m0 + sum) / kappan
  double an;      // a0 + nk / 2
  double bn;      // b0 + ss / 2 + kappa0 nk (mean - m0)^2 / (2 kappan)
};

// exactclusterparams.cpp.  sum is the members' sum and ss their summed
// squared deviations from their own mean (0 for nk = 1).
nigposterior nigupdate(const nigprior& pr, int nk, double sum, double ss);
// Draws sigma2 = 1 / rgamma(an, 1 / bn), then mu = rnorm(mn, sqrt(sigma2 /
// kappan)).  A positive minvar above the drawn sigma2 replaces it (before the
// mean draw); minvar <= 0 (or NaN) never does.
struct clusterparams {
  double variance;
  double mean;
};
clusterparams drawclusterparams(const nigposterior& post, double minvar);
// The same draw with the variates from the caller's source: gamma(shape,
// scale) and normal(mean, sd), called in that order (drawclusterparams
// passes R's rgamma and rnorm, the slice sampler its own streams).
template <class GammaDraw, class NormalDraw>
clusterparams drawclusterparamswith(const nigposterior& post, double minvar, GammaDraw gamma,
                                    NormalDraw normal) {
  const double tau = gamma(post.an, 1.0 / post.bn);
  double variance = 1.0 / tau;
  if (minvar > 0.0 && minvar > variance) variance = minvar;
  const double mean = normal(post.mn, std::sqrt(variance / post.kappan));
  return clusterparams{variance, mean};
}
// Every cluster's (variance, mean) from its full conditional, ascending labels:
// exactclusterstats (each cluster's members' sum and squared deviations from
// their mean into st.sums and st.squares, by position), then
// drawexactclusterparams from them.
void exactclusterstats(SamplerState& st);
void drawexactclusterparams(SamplerState& st, const nigprior& pr, double minvar);
void sampleexactclusterparams(SamplerState& st, const nigprior& pr, double minvar);

// exactallocation.cpp.
//
// The prior predictive density of one observation: Student t with 2 a0
// degrees of freedom, location m0 and scale^2 b0 (kappa0 + 1) / (a0 kappa0),
// with its full constant.
struct predictiveconstants {
  double m0;
  double nuscale2;  // degrees of freedom times scale^2
  double power;     // -(df + 1) / 2
  double logc;      // log of the density at its mode
};
predictiveconstants makepredictive(const nigprior& pr);
double predictivedensity(double x, const predictiveconstants& pc);

// The snapshot of the conjugate sweep, kept current for every observation:
// the shared ParameterSnapshot plus, per position, the two per-cluster
// factors of the normal density.  Positions are those of the live labels
// (SamplerState::ClusterLabels), which the snapshot follows at every move.
struct exactsnapshot {
  ParameterSnapshot snap;
  std::vector<double> norm;      // 1 / sqrt(2 pi variance)
  std::vector<double> halfprec;  // 0.5 / variance
};
// Rebuilds es from the state; reuses its storage.
void buildexactsnapshot(const SamplerState& st, exactsnapshot& es);

// Working storage of a conjugate run, allocated once and reused by every
// observation of every iteration.
struct exactworkspace {
  std::vector<double> predictive;  // predictivedensity of each observation
  exactsnapshot es;
  std::vector<double> weights;  // ncl + 1 entries
  // Under a prior other than the Dirichlet process's: the weight of a new
  // cluster beside t others, by t (exactsweepprior).
  std::vector<double> newweight;
};
// Sizes the workspace for the run and fills the predictive densities.
void beginexactworkspace(const SamplerState& st, const nigprior& pr, exactworkspace& ws);

// Weights of observation i into weights[0 .. ncl] (ncl existing clusters,
// then the new one); returns their total.
double exactweights(int i, const SamplerState& st, exactsnapshot& es,
                    const std::vector<double>& predictive, std::vector<double>& weights);
// Opens a new cluster for observation i at the lowest free label, with
// (variance, mean) drawn from the posterior given x_i alone; returns the label.
int openexactcluster(SamplerState& st, const nigprior& pr, double minvar, int i);
// One allocation sweep over the observations in index order.
void exactsweep(SamplerState& st, const nigprior& pr, double minvar, exactworkspace& ws,
                poller& poll);

// The same sweep under another prior on the partition (partitionprior.h):
// the join weight of a cluster is its size without i plus joinoffset(prior),
// a new cluster's weight exp(lognewweight(prior, t)) times the predictive,
// t the number of clusters without i.  The draws are those of exactsweep.
double exactweightsprior(int i, const SamplerState& st, exactsnapshot& es,
                         const std::vector<double>& predictive, double offset,
                         const std::vector<double>& newweight, std::vector<double>& weights);
void exactsweepprior(SamplerState& st, const nigprior& pr, double minvar, exactworkspace& ws,
                     partitionprior& prior, poller& poll);

// ws.newweight[t] = exp(lognewweight(prior, t)) for t = 0 .. top at least.
void extendnewweights(exactworkspace& ws, partitionprior& prior, std::size_t top);

// The sweep of both kernels, with ws.predictive the new-cluster densities
// of the kernel: the weights of exactweights (prior null) or
// exactweightsprior, one runif(0, 1) per observation, and open(i) to open
// a new cluster for observation i (its draws right after that uniform).  A
// prior on K with bounded support gives a new cluster weight 0 at its
// largest K: a u that the rounding of the running sum leaves past the last
// positive weight goes to the last cluster that has one.
template <class Open>
void sweepallocations(SamplerState& st, exactworkspace& ws, partitionprior* prior,
                      poller& poll, Open open) {
  const double offset = prior == nullptr ? 0.0 : joinoffset(*prior);
  ws.newweight.clear();
  buildexactsnapshot(st, ws.es);
  if (prior != nullptr) extendnewweights(ws, *prior, st.ClusterLabels.size());
  for (int i = 0; i < st.n; ++i) {
    poll.visit();
    const double total =
        prior == nullptr
            ? exactweights(i, st, ws.es, ws.predictive, ws.weights)
            : exactweightsprior(i, st, ws.es, ws.predictive, offset, ws.newweight, ws.weights);
    const double u = runif(0.0, 1.0);
    std::size_t d = static_cast<std::size_t>(cumulativeindex(ws.weights, total, u));
    const std::size_t ncl = st.ClusterLabels.size();
    if (d >= ncl && ws.weights[ncl] == 0.0) {
      d = ncl;
      while (d > 0 && !(ws.weights[d - 1] > 0.0)) --d;
      if (d > 0) --d;
    }
    if (d < ncl) {
      movetocluster(st, ws.es.snap.sizes, i, st.ClusterLabels[d]);
      if (st.ClusterLabels.size() != ncl) buildexactsnapshot(st, ws.es);
    } else {
      open(i);
      buildexactsnapshot(st, ws.es);
      if (prior != nullptr) extendnewweights(ws, *prior, st.ClusterLabels.size());
    }
  }
}

// exactalpha.cpp.  Escobar and West's update of the current alpha.
void sampleexactalpha(SamplerState& st, double aalpha, double balpha);

}  // namespace quenfold

#endif
