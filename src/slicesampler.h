// The parallel exact sampler for large data: the slice-efficient sampler of
// Kalli, Griffin and Walker (2011) for the package's conjugate model
// (sigma2 ~ IG(a0, b0), mu | sigma2 ~ N(m0, sigma2 / kappa0), DP(alpha),
// alpha ~ gamma(aalpha, rate balpha) when redrawn), with the label-switching
// move of Papaspiliopoulos and Roberts (2008).
//
// Iterations alternate between two kinds of slice.  In the even ones
// (counting from the chain's start) every label j has a fixed slice level
// xi_j = 2^-(j + 1).  Given the
// stick-breaking weights w, the cluster parameters and the slice variables
// u_i ~ U(0, xi_{z_i}), the allocations are independent:
//   p(z_i = j) proportional to 1(xi_j > u_i) (w_j / xi_j) N(x_i; mu_j, s2_j),
// so the allocation step runs in parallel over blocks of observations.  The
// weight w_j enters the allocation itself (not only the slice, as in
// Walker's sampler with xi = w), which lets redundant clusters empty into
// larger ones at a rate the sequential sweep also has.  In the odd ones the
// levels are the weights themselves (xi = w, Walker's slice with the
// weights drawn given the labels alone): u_i ~ U(0, w_{z_i}) and
//   p(z_i = j) proportional to 1(w_j > u_i) N(x_i; mu_j, s2_j),
// which lets an observation weigh every label of a weight above its slice
// variable at once and moves the clusters' shares and parameters faster.
// Both kinds leave the posterior of (z, alpha) invariant, so their
// alternation does too.
//
// Between iterations the chain is (z, alpha); labels are positions in the
// stick order (gaps allowed) and J is one past the largest occupied label.
// One iteration, with every variate of the main stream drawn on the main
// thread in this order:
//  1. K label swaps (K = occupied clusters): each picks two occupied labels
//     a < b (two uniforms) and swaps them with probability
//     min(1, prod_{r = a+1}^{b} (alpha + m_r) / (alpha + m_r + n_a - n_b)),
//     m_r = sum_{l >= r} n_l (one uniform): the ratio of the stick-breaking
//     prior of the ordered partition with the weights integrated out;
//  2. v_j ~ beta(1 + n_j, alpha + m_{j+1}) for j < J (ascending);
//  3. when alpha is redrawn: alpha ~ gamma(aalpha + J, balpha - sum log(1 - v_j));
//  4. per label j < J: (s2_j, mu_j) from the normal-inverse-gamma posterior
//     of its members (the prior for an empty label): a gamma, then a normal;
//  5. new sticks (v ~ beta(1, alpha), then gamma and normal for their
//     parameters) for the labels J and up that some slice may reach: up to
//     max_i L_i - 1 with fixed levels, and while the weight left exceeds
//     min_i u_i with weight levels;
//  6. the parallel allocation: observation i has its slice variable
//     u_i = U_i xi_{z_i} and picks among the labels with xi_j > u_i by the
//     cumulative rule with a uniform V_i, the label of the largest weight
//     taken first and the others after it in a fixed order.  With fixed
//     levels those labels are 0 .. L_i - 1, ascending,
//     with L_i = z_i - ilogb(U_i) (2^-(j+1) > U 2^-(z+1) exactly when
//     j - z < -log2 U), so the slice is an integer and never underflows;
//     with weight levels they are the L_i labels of the largest weights,
//     in descending order of weight (ties by label).  Both come from the generators of
//     its block of observations (streams.h): the stream of block b in pass t
//     gives two uniforms per observation, in index order; the second is U_i
//     of iteration t, the first is V_i of iteration t - 1 (unused in pass
//     0).  Iteration t runs the streams of passes t and t + 1 side by side,
//     so no slice array is stored and a continued chain needs nothing but
//     its iteration count to find its uniforms again.
// The same pass accumulates, per block of observations, each new cluster's
// count, the sum and the sum of squares of x - mu_j, and the least of the
// next iteration's U, so the next iteration needs no other pass.  Blocks have
// a fixed size and are combined in block order: the reductions do not depend
// on the number of threads.
#ifndef QUENFOLD_SLICESAMPLER_H
#define QUENFOLD_SLICESAMPLER_H

#include "fpcontract.h"

#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "exactmodel.h"
#include "intervals.h"
#include "keptdraws.h"
#include "locationmodel.h"
#include "partitionprior.h"
#include "streams.h"

namespace quenfold {

// Observations per block of the parallel passes.
constexpr std::size_t sliceblock = 1024;

// Settings of a run (checked by checkslicesettings).
struct slicesettings {
  nigprior prior;  // its b0 is the starting b0 when b0 is redrawn
  double minvar;   // a positive value floors every drawn variance
  double aalpha;
  double balpha;
  bool upalpha;
  int threads;
  // b0 ~ gamma(b0shape, rate b0rate), redrawn every iteration when upb0
  bool upb0 = false;
  double b0shape = 1.0;
  double b0rate = 1.0;
  int splitmerge = 0;  // split-merge proposals per iteration
  // proposals per iteration of the moves that keep the cluster parameters
  // (sliceparametermoves.cpp); the Dirichlet and Pitman-Yor processes'
  // location-scale kernel with minvar = 0 only
  int parammoves = 0;
  // With upb0, a positive b0floor truncates b0's hyperprior to b0 >= b0floor.
  double b0floor = 0.0;
  // The prior on the partition: the Dirichlet process (stick-breaking, the
  // slice iterations above) or the mixture of finite mixtures (the finite
  // iterations of slicefinite.cpp); alpha and its prior above serve the
  // first only.
  partitionprior partition;
  // Under the Pitman-Yor process (partition.kind py, slicepitmanyor.cpp):
  // which of alpha and the discount are redrawn and their hyperpriors
  // (alpha + d ~ gamma(aalpha, rate balpha) when upalpha).
  pyhyperprior pitmanyor;
  // The observations known only by an interval (intervals.h), null when
  // every one is exact; latent is the x of runslice, whose values at those
  // observations the run redraws.
  const intervaldata* intervals = nullptr;
  double* latent = nullptr;
  // The kernel: every label its own variance, or one for all
  // (slicelocation.cpp, slicelocationjump.cpp).
  kernelkind kernel = kernelkind::locationscale;
};

// Per-label summaries of the current allocation: count, the sum and sum of
// squares of x - shift (shift = the mean the label had when the pass ran),
// and the least next-iteration uniform of its members.  Empty labels have
// count 0 and umin 1.
struct labelstats {
  std::vector<double> count;
  std::vector<double> shift;
  std::vector<double> dsum;
  std::vector<double> dsq;
  std::vector<double> umin;
};

// The chain between iterations: everything a continuation needs.
struct slicechain {
  std::vector<int> labels;  // label of each observation
  double alpha = 1.0;
  mainstream stream;
  std::uint64_t iteration = 0;  // iterations done since the chain started
  labelstats stats;             // J entries
  double b0 = 1.0;              // the current b0 (redrawn or fixed)
  double discount = 0.0;        // the Pitman-Yor discount; 0 for the Dirichlet process
  // The common-variance kernel's variance, drawn with the sticks of the
  // iteration given the allocation (not part of the state between them).
  double sigma2 = 1.0;
};

// The instantiated sticks of one iteration, by label (structure of arrays).
struct sticktable {
  std::vector<double> logw;
  std::vector<double> mean;
  std::vector<double> variance;
  std::vector<double> halfprec;  // 0.5 / variance
  // log(w_j / xi_j) - 0.5 log(2 pi variance): the log allocation weight of
  // label j at its mean
  std::vector<double> logc;
};

// Whether iteration t (counted from the chain's start) takes the weights
// as slice levels.
inline bool weightlevels(std::uint64_t t) { return t % 2 == 1; }

// The sticks of an iteration with weight levels in the order of its slices:
// slot k holds the label of the k-th largest weight (ties by label) and what
// the allocation weight of that label needs, -0.5 log(2 pi variance) in
// logc; weight by label too.
struct weightslots {
  std::vector<int> label;
  std::vector<double> weight;
  std::vector<double> logw;
  std::vector<double> mean;
  std::vector<double> halfprec;
  std::vector<double> logc;
  std::vector<double> labelweight;
  std::vector<int> slotof;  // slot of each label
  // set by drawsticks: the iteration takes the fixed levels whatever its
  // count (the Pitman-Yor process)
  bool fixedonly = false;
};

// The labels in the slice of an observation of label z with uniform U:
// 0 .. slicelength(z, U) - 1.
// ilogb(U) is read off U's exponent bits; U is normal but for subnormals,
// which take the library's ilogb.
inline std::size_t slicelength(int z, double U) {
  std::uint64_t bits;
  std::memcpy(&bits, &U, sizeof bits);
  const int expo = static_cast<int>((bits >> 52) & 0x7ffu);
  const int lb = expo != 0 ? expo - 1023 : std::ilogb(U);
  return static_cast<std::size_t>(z - lb);
}

// The kept draws, compact: ncl per draw, then per draw its clusters in
// ascending label order (weights n_j / n).
struct slicedraws {
  std::vector<int> ncl;
  std::vector<double> alpha;
  std::vector<double> b0;  // per draw, when b0 is redrawn
  std::vector<double> discount;  // per draw, when the discount is redrawn
  std::vector<double> w;
  std::vector<double> mean;
  std::vector<double> variance;
};

// Per-block partial sums of a pass (nblocks rows of width entries each),
// kept for the whole run; each block clears its own row.
struct blockpartials {
  std::size_t width = 0;
  std::vector<double> count, dsum, dsq, umin;
};

// A fixed set of worker threads that run one function over the blocks of a
// pass; the calling thread works too.  The threads take chunks of
// consecutive blocks from a shared counter until none is left, each chunk a
// share of the blocks still left (so they shrink towards the end of the
// pass, and a thread that the machine slows down takes fewer); results must
// not depend on which thread ran a block.  Between passes a worker first
// spins for a short while on the pass counter and only then sleeps, so that
// a pass that follows within a few hundred microseconds does not wait for
// sleeping threads to be woken.
struct workerpool {
  int nthreads = 1;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<int> pending{0};
  std::atomic<bool> stop{false};
  int sleepers = 0;      // workers waiting on `wake` (under mutex)
  bool mainwaits = false;  // the calling thread waits on `done` (under mutex)
  std::size_t nblocks = 0;
  std::atomic<std::size_t> nextblock{0};
  const std::function<void(std::size_t, std::size_t)>* job = nullptr;
  std::exception_ptr failure;
};
// Starts nthreads - 1 workers.
void startpool(workerpool& pool, int nthreads);
// Runs job(first, last) over block ranges covering 0 .. nblocks - 1 on all
// threads and waits; rethrows the first exception a share threw.
void runpass(workerpool& pool, std::size_t nblocks,
             const std::function<void(std::size_t, std::size_t)>& job);
// Stops and joins the workers (also called on every exit path by the owner).
void stoppool(workerpool& pool);
// Owns a pool for a scope.
struct poolguard {
  workerpool& pool;
  explicit poolguard(workerpool& p) : pool(p) {}
  ~poolguard() { stoppool(pool); }
  poolguard(const poolguard&) = delete;
  poolguard& operator=(const poolguard&) = delete;
};

// slicekernel.cpp: the steps.
//
// Drops the trailing empty labels of st.
void trimlabelstats(labelstats& st);
// Sets label j's summaries (growing st to hold it), and empties it.
void setlabelstats(labelstats& st, std::size_t j, double count, double shift, double dsum,
                   double dsq, double umin);
void clearlabelstats(labelstats& st, std::size_t j);
// log(e^a + e^b), -Inf when both are.
inline double logsumexp2(double a, double b) {
  const double hi = a > b ? a : b;
  const double lo = a > b ? b : a;
  if (hi == -HUGE_VAL) return hi;
  return hi + std::log1p(std::exp(lo - hi));
}
// Members per chunk of the parallel passes of the split-merge moves, and the
// chunks of m members.
constexpr std::size_t chunkmembers = 4096;
inline std::size_t chunkcount(std::size_t m) { return (m + chunkmembers - 1) / chunkmembers; }
//
// The stats of a labelling from scratch (shift 0 for every label), with the
// least uniforms of iteration `iteration`; used when a chain starts.
void initialstats(const double* x, std::size_t n, const std::vector<int>& labels,
                  std::uint32_t k0, std::uint32_t k1, std::uint64_t iteration,
                  workerpool& pool, blockpartials& part, labelstats& st);
// Step 1; remap[old label] receives the new label of each label.
void labelswaps(slicechain& ch, std::vector<int>& remap);
// The two label-swap moves' shared steps: remap set to the identity on the
// labels of st, returning the occupied labels in ascending order; and the
// swap of labels a and b, their statistics, remap and inverse (current label
// -> the label its members hold in labels[], -1 for none) following.
std::vector<int> startswaps(const labelstats& st, std::vector<int>& remap);
void swaplabels(labelstats& st, std::vector<int>& remap, std::vector<int>& inverse, int a,
                int b);
// The swap acceptance ratio for occupied labels a < b (counts by label).
double swapratio(const std::vector<double>& count, double alpha, int a, int b);
// Steps 2-5, for the kind of slice of iteration ch.iteration; with weight
// levels slots receives the sticks in the order of the slices.
void drawsticks(slicechain& ch, const slicesettings& set, sticktable& sticks,
                weightslots& slots);
// Its two halves, which the common-variance kernel shares: the sticks of the
// occupied labels and alpha, returning the log of the weight left; then per
// label j its parameters from labelparams(j, n_j), the new sticks, each a
// beta then newparams(), and the tables of the allocation.
double drawlabelsticks(slicechain& ch, const slicesettings& set, sticktable& sticks);
void drawstickparams(slicechain& ch, const slicesettings& set, sticktable& sticks,
                     weightslots& slots, double logrem,
                     const std::function<clusterparams(std::size_t, double)>& labelparams,
                     const std::function<clusterparams()>& newparams);
// Step 6 and the combination of the blocks into ch.stats (slots as
// drawsticks left them).
// When unext is not null, it receives every observation's uniform U of the
// next iteration.
// With alllabels > 0 every observation weighs the labels 0 .. alllabels - 1
// by sticks.logc (a finite mixture; no slice).
void allocate(const double* x, std::size_t n, slicechain& ch, const std::vector<int>& remap,
              const sticktable& sticks, const weightslots& slots, workerpool& pool,
              blockpartials& part, double* unext = nullptr, std::size_t alllabels = 0);
// (variance, mean) from the base measure (main stream: a gamma, a normal).
clusterparams drawpriorparams(mainstream& s, const nigprior& pr, double minvar);
// The slots of the sticks in descending order of weight, ties by label.
void orderslots(const sticktable& sticks, weightslots& slots);
// The number of slots whose weight exceeds u = U w, w the weight of an
// observation's label (always at least the slot of that label).
inline std::size_t weightslicelength(const weightslots& slots, int z, double U) {
  const std::size_t s = slots.weight.size();
  const std::size_t own = static_cast<std::size_t>(slots.slotof[static_cast<std::size_t>(z)]);
  const double w = slots.labelweight[static_cast<std::size_t>(z)];
  std::size_t len = 0;
  if (w > 1e-290) {
    const double u = U * w;
    const double* weight = slots.weight.data();
    while (len < s && weight[len] > u) ++len;
  } else {  // far down, where U w may lose its digits or underflow
    const double lu = std::log(U) + slots.logw[own];
    while (len < s && slots.logw[len] > lu) ++len;
  }
  // U w rounds to w when U is within 2^-53 of 1; the label's own stick is
  // in its slice all the same.
  return len > own + 1 ? len : own + 1;
}
// The allocation of one observation: its label among 0 .. len - 1 given V;
// scratch holds at least len doubles.
int choosestick(double x, std::size_t len, double v, const sticktable& sticks,
                double* scratch);

// slicesplitmerge.cpp: split-merge moves between iterations.
//
// Between iterations the chain's state is the labelled allocation z (with
// alpha); its posterior is
//   p(z | x) proportional to prod_j B(1 + n_j, alpha + m_{j+1}) / B(1, alpha)
//                            * prod_{j occupied} m(S_j),
// the stick-breaking prior of the labelled allocation with the sticks
// integrated out (logstickprior) times the normal-inverse-gamma marginal
// likelihood of each cluster.  A proposal is a Metropolis-Hastings move on
// z:
//  - a split (probability 1 with one cluster, else 1/2) picks an occupied
//    label c uniformly; its members take sides by a two-component normal
//    mixture fitted to them (EM on every k-th member, a function of the
//    member set alone), by fair coins, or by a cut at a uniform rank of
//    their values (which undoes the merge of clusters side by side); a coin
//    says which side keeps c, and the other side moves to a label drawn
//    uniformly from the free labels below the top and the top itself;
//  - a merge picks an ordered pair (c, e) of occupied labels uniformly and
//    moves e's members to c; it is refused when the split back could not
//    give e (e above the new top).
// The ratio holds both sides' allocation probabilities (the drawn one and
// its mirror image, under both ways of drawing sides), so a split and the
// merge that undoes it are each other's reverse.  Variates: from the main
// stream the move's kind, its labels and coins and the acceptance uniform;
// the members' sides from block streams of their own (one per chunk of
// members), so that the passes run in parallel with draws that do not
// depend on the number of threads.  The label summaries of the clusters a
// move changes are computed anew, their least next-iteration uniform from
// unext.
struct slicemembers {
  std::vector<std::vector<int>> of;  // members of each label, ascending
  std::vector<char> side;            // scratch: an observation's side in a proposal
};
void buildmembers(const std::vector<int>& labels, std::size_t top, slicemembers& mem);
// log of prod_j B(1 + n_j, alpha + m_{j+1}) / B(1, alpha) over the labels.
double logstickprior(const std::vector<double>& count, double alpha);
// nprop proposals; returns the number accepted.  touched receives the
// labels whose member sets changed, ascending.
// xorder: the observations sorted by value (ties by index).  With a
// mixture of finite mixtures (finite not null) the state is the partition,
// its labels kept 0 .. t - 1: the target is that prior's probability of the
// partition, a split's moving part takes label t, a merge moves the top
// label into the one it frees, and the proposal probabilities are those of
// the partitions (both labellings of a split, both orders of a pair).
// With sigma2 not null the clusters share that variance, and a cluster's
// marginal is locationloglik (locationmodel.h) given it.
int slicesplitmerge(const double* x, slicechain& ch, const nigprior& pr, int nprop,
                    const double* unext, const std::vector<int>& xorder, slicemembers& mem,
                    workerpool& pool, std::vector<int>& touched,
                    partitionprior* finite = nullptr, const double* sigma2 = nullptr);

// sliceparametermoves.cpp: the split-merge moves that keep the cluster
// parameters (parametersplitmerge.h), on the labelled allocation.  Given
// the allocation, every cluster's parameters are drawn from their
// conditional (ascending labels, as redrawlabels), and the proposals act on
// (z, theta) under
//   p(z) prod_j p0(theta_j) prod_i N(x_i | theta_{z_i}),
// with p(z) the stick-breaking prior of the labelled allocation
// (logstickprior; with the Pitman-Yor discount when it is positive); theta
// is dropped after them.  Each proposal draws from the main stream one
// uniform that picks, by quarters, a split or a merge of the first kind or
// of the moment-matched kind, and then:
//  - a split of the first kind: the cluster b (a uniform), the scale of t (a
//    uniform), t and v (two normals), rho (a uniform), the new cluster's
//    label among the empty labels below the top and the top itself
//    (ascending, a uniform), the acceptance uniform;
//  - a merge of it: s (a uniform), its neighbour b (a uniform), rho ~
//    beta(n_s, n_b) (streamlogbeta), the acceptance uniform; s's label is
//    freed, and the merge is refused when a split of the merged state could
//    not give it back (s above its top);
//  - a moment-matched split: the cluster (a uniform), t and r (two
//    normals), rho, the new label and the acceptance uniform as above; the
//    child of smaller mean keeps the label, the other takes the new one;
//  - a moment-matched merge: the pair (two uniforms), rho ~ beta(n1, n2),
//    the acceptance uniform; the merged cluster takes the label of the child
//    of smaller mean, and the merge is refused as above when the other's is
//    above the merged state's top.
// A split of a singleton, or a merge with one cluster, draws nothing more.
// The prior's ratio depends on the labels of the allocation, so every split
// draws its members' sides, each from a uniform of the block stream of its
// chunk of members (one stream per chunk and proposal), in one parallel
// pass that also sums the ratio's terms and the new clusters' summaries; a
// merge's pass draws nothing.  The log ratios are those of
// parametersplitmerge.h with the prior's split odds replaced by the ratio
// of logstickprior and, for a split, log of the number of labels it could
// give the new cluster added.  The labels whose member sets changed are
// appended to touched (ascending at the end).  mem must hold the members of
// every label when memberscurrent is true (slicesplitmerge leaves it so);
// else it is built here.  Returns the number accepted.
int sliceparametermoves(const double* x, slicechain& ch, const slicesettings& set,
                        int nprop, const double* unext, slicemembers& mem, bool memberscurrent,
                        workerpool& pool, std::vector<int>& touched);

// slicefinite.cpp: the iterations of the mixture of finite mixtures.
// Between iterations the state is the partition with labels 0 .. t - 1 (and
// b0).  One iteration, every variate of the main stream in this order:
//  1. when b0 is redrawn, b0 given the labels (slicedrawb0);
//  2. K given t: P(K = k) proportional to p(k) k_(t) / (gamma k)^(n), k >= t
//     (one uniform);
//  3. the weights ~ Dirichlet(gamma + n_1, ..., gamma + n_t, gamma, ...,
//     gamma) as K log-gamma variates, ascending;
//  4. per label j < t its (variance, mean) from its posterior, then per label
//     t <= j < K from the base measure (a gamma, then a normal each);
//  5. with split-merge moves, finitesplitmerge on the components;
//  6. the parallel allocation among all K labels, with the uniforms of the
//     observations' block streams (the V of allocate);
//  7. the labels made 0 .. t - 1 again (ascending order kept), then the
//     split-merge proposals on the partition and the redraw of the
//     parameters they changed.
// slicereversiblejump.cpp: the moves of Richardson and Green (1997) that
// split a component in two or merge two components of adjacent means, on
// the finite mixture that drawfinite left (K components with their weights
// and parameters in sticks) with the allocations integrated out: the target
// is p(K, w, theta | x), proportional to p(K) Dirichlet(w; gamma) prod_k
// NIG(theta_k) prod_i f(x_i), f(x) = sum_k w_k N(x; theta_k), and the
// allocation step that follows draws the labels afresh from their
// conditional given the new mixture.  A split picks a component j and a
// label l uniformly, draws u = (u1, u2, u3) (main stream) near the
// (u1, u2, u3) of a two-component fit to j's share of the data or, now and
// then, uniformly, maps them to two components by matching the weight, mean
// and second moment (refused when another mean lies between theirs), gives
// the upper one the new label K and swaps labels l and K.  A merge picks a
// label l uniformly, takes the component with the next lower mean, and
// undoes such a split.  The ratio holds the change of sum_i log f(x_i)
// (a parallel pass over the observations in fixed blocks, from logf), the
// priors of K, of the weights and of the parameters, the proposal density
// of u and the map's Jacobian.  nprop proposals; returns the number
// accepted, logf kept up to date (scratch: workspace).
//
// log f(x_i) of every observation under the mixture in sticks.
void mixturelogdensity(const double* x, std::size_t n, const sticktable& s,
                       std::vector<double>& logf, workerpool& pool);
int finitesplitmerge(const double* x, std::size_t n, slicechain& ch, const slicesettings& set,
                     partitionprior& prior, int nprop, sticktable& sticks,
                     std::vector<double>& logf, std::vector<double>& scratch,
                     workerpool& pool);

// Labels leaving the empty ones out, ascending order kept; the parameters
// in sticks (when given) follow their labels.
void compactlabels(slicechain& ch, sticktable* sticks = nullptr);
// K given t occupied clusters of n observations.
long drawcomponents(mainstream& s, partitionprior& prior, long n, long t);
// Steps 2-4 into sticks (logc = log w - 0.5 log(2 pi variance)).
void drawfinite(slicechain& ch, const slicesettings& set, partitionprior& prior,
                std::size_t n, sticktable& sticks);
// Its parts that the common-variance kernel shares: K given t and the
// weights, leaving K entries in sticks with the parameters to fill (returns
// K); and, once they are filled, halfprec and logc of every component.
std::size_t drawfiniteweights(slicechain& ch, partitionprior& prior, std::size_t n,
                              sticktable& sticks);
void finitetables(sticktable& sticks);
// The variance and mean of every occupied label in `labels` (ascending)
// drawn anew from their posterior given the label's members (main stream: a
// gamma, then a normal, per label), into sticks.
void redrawlabels(slicechain& ch, const slicesettings& set, const std::vector<int>& labels,
                  sticktable& sticks);
// The same loop with the draw of each label's (variance, mean) given: the
// occupied labels of `labels` in their order, labelparams(j, n_j) each.
void redrawlabelsby(slicechain& ch, const std::vector<int>& labels, sticktable& sticks,
                    const std::function<clusterparams(std::size_t, double)>& labelparams);

// slicepitmanyor.cpp: the Pitman-Yor process on the stick-breaking
// iterations.  The labelled sticks are v_j ~ beta(1 - d, alpha + (j + 1) d)
// for labels j = 0, 1, ...; with them integrated out the labelled
// allocation has prior probability
//   Gamma(1 + alpha) / Gamma(1 + alpha + n)
//     * prod_{r >= 1} (alpha + r d) / (alpha + r d + m_r)
//     * prod_j Gamma(1 - d + n_j) / Gamma(1 - d),
// m_r = sum_{l >= r} n_l (the factors of the labels at and above the top
// are 1), which is the Dirichlet process's at d = 0.  The iteration is the
// one above with these changes:
//  1. in place of the swaps of two occupied labels, K moves that each pick
//     an occupied label c uniformly (one uniform) and a partner e uniformly
//     among 0 .. 2c + 1 but c (one uniform), and swap the contents of c and
//     e with the Metropolis-Hastings probability (one uniform) of the ratio
//     of this prior (swapratio with d) times the proposal's odds, 1 between
//     two clusters and (2c + 1) / (2e + 1) (0 when c > 2e + 1) into an empty
//     e: the heavy tail of the sticks leaves clusters on high labels, and
//     swaps among occupied labels alone do not bring them down;
//  2. before the sticks, (alpha, d) given the labels (slicedrawpitmanyor):
//     the prior above times the hyperpriors, by bounded slice updates with
//     the main stream's uniforms;
//  3. v_j ~ beta(1 - d + n_j, alpha + (j + 1) d + m_{j+1}) and new sticks
//     beta(1 - d, alpha + (j + 1) d); alpha is not drawn given the sticks;
//  4. every iteration takes the fixed levels: with weight levels the sticks
//     needed grow like n^(d / (1 - d)) (the weight left after J sticks falls
//     like J^-((1 - d) / d)), without bound as d approaches 1.
// The split-merge moves take the prior above (logstickprior with d).
//
// Step 1 above; remap as labelswaps.
void pitmanyorswaps(slicechain& ch, std::vector<int>& remap);
// The swap acceptance ratio under the Pitman-Yor prior (labels a < b, either
// of them may be empty).
double swapratio(const std::vector<double>& count, double alpha, double discount, int a,
                 int b);
// log of prod_j B(1 - d + n_j, alpha + (j + 1) d + m_{j+1}) / B(1 - d,
// alpha + (j + 1) d) over the labels.
double logstickprior(const std::vector<double>& count, double alpha, double discount);
// log of the conditional density of (alpha, d) given the label counts, up to
// a constant, on the scale (log(alpha + d), logit d) as pylogposterior:
// the prior above times the hyperpriors h and their Jacobians; -Inf outside
// alpha + d > 0, 0 <= d < 1 (0 < d when d is redrawn).
double slicepylogdensity(const std::vector<double>& count, double alpha, double discount,
                         const pyhyperprior& h);
// Redraws ch.alpha (when set.pitmanyor.upalpha) and ch.discount (when
// set.pitmanyor.updiscount) given the labels.
void slicedrawpitmanyor(slicechain& ch, const slicesettings& set);

// slicelocation.cpp: the common-variance kernel's steps.  In place of
// steps 4 and 5 above: sigma2 given the labels, with the means integrated
// out (a gamma), then per label j < J its mean given sigma2 (a normal),
// then the new sticks, each with its beta and a normal for its mean; the
// b0 update given the labels with sigma2 and the means integrated out; and
// after the split-merge moves the means of the labels they changed.
void drawlocationsticks(slicechain& ch, const slicesettings& set, sticktable& sticks,
                        weightslots& slots);
void slicedrawlocationb0(slicechain& ch, const slicesettings& set);
void redrawlocationlabels(slicechain& ch, const slicesettings& set,
                          const std::vector<int>& labels, sticktable& sticks);
// The finite mixture's iteration on it: drawfinite's K and weights, then
// sigma2 given the labels and every component's mean given it; and the
// split and merge moves of slicelocationjump.cpp on (w, mu) with the
// variance shared, in place of finitesplitmerge.
void drawfinitelocation(slicechain& ch, const slicesettings& set, partitionprior& prior,
                        std::size_t n, sticktable& sticks);
int finitelocationsplitmerge(const double* x, std::size_t n, slicechain& ch,
                             const slicesettings& set, partitionprior& prior, int nprop,
                             sticktable& sticks, std::vector<double>& logf,
                             std::vector<double>& scratch, workerpool& pool);

// The b0 update given the labels (the sequential sampler's conditional,
// sampleb0.h), from the main stream.
void slicedrawb0(slicechain& ch, const slicesettings& set);

// sliceaugment.cpp: the latent values of the interval observations drawn
// given the sticks of the iteration, right before the allocation: y_i from
// the normal of its label (remap[labels[i]], or labels[i] when remap is
// empty) truncated to its interval, by drawtruncnormal with the uniforms of
// the block stream of its block of observations in pass augmentpass(iteration),
// apart from every other pass; in index order within a block, so that the
// draws do not depend on the threads.
std::uint64_t augmentpass(std::uint64_t iteration);
void augmentslice(const slicechain& ch, const std::vector<int>& remap,
                  const sticktable& sticks, const intervaldata& iv, double* y,
                  workerpool& pool);
// The values by which the split-merge moves order the observations: x, or
// with intervals a copy whose interval observations take their midpoints
// (the finite end of a censored one), which stay put while the latent
// values move, so that a continued chain orders them as before.
const double* sliceorderkeys(const double* x, std::size_t n, const intervaldata* iv,
                             std::vector<double>& keys);

// slicerun.cpp: a run of niter iterations recording the last nsave, of
// which it keeps those that `keep` names.
// Returns false when interrupted() asked to stop between iterations;
// progress(done) is called now and then with the iterations done.
bool runslice(const double* x, std::size_t n, const slicesettings& set,
                   slicechain& ch, int niter, int nsave, const keptdraws& keep,
                   slicedraws& out,
                   const std::function<bool()>& interrupted,
                   const std::function<void(int)>& progress);

// Starts a chain from labels (0 .. k0 - 1, all used), alpha and the key; its
// stats are computed by the first runslice.
void startchain(slicechain& ch, std::vector<int> labels, double alpha, std::uint32_t k0,
                std::uint32_t k1);

}  // namespace quenfold

#endif
