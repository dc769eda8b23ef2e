// Split-merge moves of the conjugate sampler that keep the cluster
// parameters in the state: reversible-jump pairs that split a new cluster
// off one, or merge two, at a cost of a few operations per member of the
// clusters involved.  Two kinds: one keeps the parameters of the cluster
// split or merged into (below, in full), one matches the merged cluster's
// first two moments to its parts' (parametersplitmerge.cpp, "the
// moment-matched kind").  What they share with the parallel sampler's
// moves of the same kinds (sliceparametermoves.cpp) is in
// parameterproposal.h.
//
// The collapsed moves of splitmerge.h integrate the parameters out, so that a
// merge must reproduce, by a sequential allocation, the very split it undoes:
// of clusters of tens of thousands of overlapping members it almost never
// does, and clusters that sit inside or beside a large one (a few hundred
// points in a valley, a few in a tail) then come and go by single moves
// only.  These moves instead allocate the members of a split independently
// given the two clusters' parameters and a weight, so that the probability
// of the split drawn is the conditional law of the allocation under a
// two-component mixture, whatever the number of members.
//
// The target is the joint posterior of the partition and the parameters,
//   p(partition) prod_c p0(mu_c, sigma2_c) prod_i N(x_i | mu_c(i), sigma2_c(i)),
// with p0 the normal-inverse-gamma base measure.  A split of cluster b (n
// members S, parameters theta_b, which it keeps) into b and a new cluster s
// draws
//   theta_s:  mu_s = mu_b + sigma_b t, t from an equal mixture of N(0, 0.5^2)
//             and N(0, 2^2); log sigma2_s = log sigma2_b + v, v ~ N(0, 1.5^2);
//   rho:      logit rho uniform on (-L, L), L = log n + 1;
//   each member to s with probability rho r_i / (rho r_i + 1 - rho), r_i =
//             N(x_i | theta_s) / N(x_i | theta_b).
// The merge that undoes it draws rho from beta(n_s, n_b), the law that makes
// the reverse proposal complete.  With r the ratios and q the allocation's
// probability, the log of the split's Metropolis-Hastings ratio is
//   log split odds of the prior on the partition (partitionprior.h)
//   + log p0(theta_s) - log g(theta_s | theta_b)
//   + sum_{i in S} log(1 - rho + rho r_i) - n_s log rho - n_b log(1 - rho)
//   + log beta(rho; n_s, n_b) - log h(rho)
//   + log P(merge picks s, then b | split) - log P(split picks b | merged),
// with g and h the densities of the draws of theta_s and rho; a merge has
// the same expression, negated.  A split that leaves either part empty is
// rejected.  The split picks b uniformly among the K clusters; the merge
// picks s uniformly among its K clusters, then b among the others with
// probability 0.2 / (K - 1) + 0.8 k_b / sum_c k_c, k_c = exp(-(mu_s -
// mu_c)^2 / (2 (sigma2_s + sigma2_c))) (uniformly when every k_c is 0).
//
// Order of draws of one proposal of parametersplitmerge: one unifrand()
// picks the kind and the direction (below 0.25 a split of the first kind,
// below 0.5 a merge of it, below 0.75 a moment-matched split, else a
// moment-matched merge; keepsplitmerge and matchedsplitmerge take a split
// below 0.5).  A split of the first kind: unifrand() (b), unifrand() (the
// mixture's side), rnorm(0, scale) (t), rnorm(0, 1.5) (v), unifrand()
// (rho), the acceptance unifrand(), then per member of b in index order one
// unifrand() (the member goes to s when it lies below its probability); a
// merge with at least two clusters: unifrand() (s), unifrand() (b),
// rbeta(n_s, n_b), the acceptance unifrand().  A moment-matched split:
// unifrand() (the cluster), rnorm(0, 1.5) (the gap t, taken as |t|),
// rnorm(0, 1.5) (the log variance ratio r), unifrand() (rho), the
// acceptance, then the members' sides; a moment-matched merge: unifrand(),
// unifrand() (the pair), rbeta(n1, n2), the acceptance.  A split of a
// singleton, or a merge with one cluster, draws nothing more.  Accepted
// when log(u) < the log ratio.  Under the Dirichlet process the ratio does
// not depend on the allocation (the prior's split odds and the beta
// density of rho cancel but for alpha / (rho (1 - rho))), so a split that
// it rejects draws no allocation; under the other priors the allocation is
// drawn before the comparison.
//
// With minvar > 0 the drawn variances are floored, which the base measure
// does not know; the moves are exact for minvar = 0 and the caller runs them
// only then.
#ifndef QUENFOLD_PARAMETERSPLITMERGE_H
#define QUENFOLD_PARAMETERSPLITMERGE_H

#include "fpcontract.h"

#include <vector>

#include "exactmodel.h"
#include "parameterproposal.h"
#include "partitionprior.h"
#include "samplerstate.h"

namespace quenfold {

// Scratch of the moves, kept from one iteration to the next.
struct parametermovework {
  // The observations grouped by label, each label's in index order, from
  // a counting sort: those of label l are bylabel[start[l] .. start[l + 1]).
  // Built when the proposals begin and after every accepted move.
  std::vector<int> start;
  std::vector<int> bylabel;
  std::vector<int> members;    // the members of the proposal's cluster(s)
  std::vector<double> values;  // and their values
  std::vector<char> toside;    // a split: 1 for the members drawn to the new cluster
  std::vector<double> kern;    // a merge's neighbour weights, by position
};

// nprop proposals, each a split or a merge with probability 1/2, on the
// current partition and parameters of st (MeanTable, VarianceTable), under
// the prior on the partition (the Dirichlet process's with st.alpha when
// prior.kind is dp).  Returns the number accepted.  An accepted split opens
// its cluster at the lowest free label.
int parametersplitmerge(SamplerState& st, const nigprior& pr, int nprop,
                        parametermovework& work, partitionprior& prior, poller& poll);

// nprop proposals of one kind alone, each a split or a merge with
// probability 1/2 from one unifrand(): the kind that keeps the parameters of
// the cluster split or merged into, and the moment-matched kind.
int keepsplitmerge(SamplerState& st, const nigprior& pr, int nprop,
                   parametermovework& work, partitionprior& prior, poller& poll);
int matchedsplitmerge(SamplerState& st, const nigprior& pr, int nprop,
                      parametermovework& work, partitionprior& prior, poller& poll);

}  // namespace quenfold

#endif
