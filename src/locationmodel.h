// The common-variance kernel ("location"): every cluster shares one
// variance,
//   sigma2 ~ inverse-gamma(a0, b0),  mu_k | sigma2 ~ N(m0, sigma2 / kappa0) iid,
// with b0 optionally under its gamma(g, rate h) hyperprior.  Given the
// partition, with the means and sigma2 integrated out,
//   p(x | z) = b0^a0 Gamma(a0 + n / 2) / Gamma(a0) (2 pi)^(-n / 2)
//              prod_k sqrt(kappa0 / (kappa0 + n_k)) (b0 + S / 2)^-(a0 + n / 2),
// S = sum_k S_k, S_k = ss_k + kappa0 n_k (xbar_k - m0)^2 / (kappa0 + n_k).
//
// The sequential sampler's iteration on this kernel (locationsteps), every
// variate from variates.h in this order:
//  1. with b0 redrawn, b0 given the partition with sigma2 and the means
//     integrated out: the conditional of sampleb0.h with the one term
//     (a0 + n / 2) log(e^t + S / 2) (slicedrawb0);
//  2. sigma2 given the partition: 1 / rgamma(a0 + n / 2, 1 / (b0 + S / 2)),
//     floored at a positive minvar;
//  3. per cluster in ascending label order, mu_k given sigma2: rnorm with
//     mean (kappa0 m0 + sum_k) / (kappa0 + n_k), variance sigma2 / (kappa0 +
//     n_k); every cluster's variance is set to sigma2;
//  4. with interval observations, their latent values given the clusters
//     (augmentexact), then the predictive densities;
//  5. the allocation sweep given sigma2 (Neal's Algorithm 2): a new
//     cluster's weight is the prior's times N(x_i; m0, sigma2 (1 + 1 /
//     kappa0)), and its mean is drawn (one rnorm) from its posterior given
//     x_i;
//  6. the split-merge moves given sigma2 (locationsplitmerge), then a rnorm
//     for the mean of every cluster they changed;
//  7. the prior's parameters, as under the location-scale kernel.
// The recorded variance of every cluster is sigma2, so that every summary
// of the draws reads them as it reads those of the location-scale kernel.
#ifndef QUENFOLD_LOCATIONMODEL_H
#define QUENFOLD_LOCATIONMODEL_H

#include "fpcontract.h"

#include <vector>

#include "exactmodel.h"
#include "partitionprior.h"
#include "sampleb0.h"
#include "splitmerge.h"
#include "samplerstate.h"

namespace quenfold {

enum class kernelkind { locationscale, location };

// locationparams.cpp.
//
// S / 2 of the state's partition from st.sums and st.squares (as
// exactclusterstats leaves them).
double locationhalfspread(const SamplerState& st, const nigprior& pr);
// b0 given the partition, from st.b0 (steps 1); the draw replaces st.b0.
void samplelocationb0(SamplerState& st, const nigprior& pr, double halfspread, double g,
                      double h, b0conditional& scratch);
// sigma2 given the partition (step 2).
double drawlocationvariance(const SamplerState& st, const nigprior& pr, double halfspread,
                            double minvar);
// Every cluster's mean given sigma2 and its members (step 3), variances set.
void drawlocationmeans(SamplerState& st, const nigprior& pr, double sigma2);
// One cluster's mean given sigma2, nk members and their sum.
double drawlocationmean(const nigprior& pr, double sigma2, int nk, double sum);
// N(x; m0, sigma2 (1 + 1 / kappa0)) for every observation.
void locationpredictive(const SamplerState& st, const nigprior& pr, double sigma2,
                        std::vector<double>& predictive);

// locationallocation.cpp: the sweep of step 5, under the Dirichlet process
// (prior null: weights n_{-i,k} and alpha) or another prior on the
// partition, with the weights of exactweights / exactweightsprior.
void locationsweep(SamplerState& st, const nigprior& pr, double sigma2, exactworkspace& ws,
                   partitionprior* prior, poller& poll);

// locationsplitmerge.cpp: Dahl's sequentially allocated split-merge moves
// on the partition given sigma2, with the means integrated out: a cluster's
// marginal is
//   m(S | sigma2) = (2 pi sigma2)^(-n / 2) sqrt(kappa0 / (kappa0 + n))
//                   exp(-S / (2 sigma2)),
// and a member joins a part of s members with weight (s + c) N(x; mn_s,
// sigma2 (1 + 1 / (kappa0 + s))).  Draws: i, j (two unifrand), the shuffle
// of the other members (as splitmerge.h), per member of a split one
// unifrand, then the acceptance unifrand.  Then the mean of every cluster
// whose member set changed (ascending label), given sigma2.  prior null:
// the Dirichlet process with the state's alpha.
int locationsplitmerge(SamplerState& st, const nigprior& pr, double sigma2, int nprop,
                       splitmergework& work, poller& poll, partitionprior* prior);
// log m(S | sigma2) of a set with count members, mean and squared deviations ss.
double locationloglik(const nigprior& pr, double sigma2, int count, double mean, double ss);

}  // namespace quenfold

#endif
