// State of one sampler run and the declarations of the steps of an iteration
// of the sequential samplers: gibbsdpm's steps live in gibbsdpm<step>.cpp,
// the bookkeeping they share in initstate.cpp, reassign.cpp and
// recorditeration.cpp, each named above its declarations.
#ifndef QUENFOLD_SAMPLERSTATE_H
#define QUENFOLD_SAMPLERSTATE_H

#include "fpcontract.h"

#include <cstddef>
#include <map>
#include <set>
#include <vector>

namespace quenfold {

// Label -> ordered set of member observation indices: the table layout that
// testprint prints (see clustertableof).
using clustertable = std::map<int, std::set<int>>;

// All working data of one run, flat: per observation its value, its square
// and its label; per label (n slots, a label is a non-negative int below n)
// the member count, the mean and the variance; and the labels in use in
// ascending order with the position of each.  Moving an observation between
// existing clusters changes its label and two counts; only opening or closing
// a cluster touches ClusterLabels and PositionTable (O(K)).  Nothing in the
// state is allocated after initstate.  The tables keep the capitalised names
// that gibbsdpm's state has always had (DataCopy, SizeTable, MeanTable, ...),
// which its tests and printouts name too; the scalars and the scratch added
// for the other steps are named as the rest of the code.
//
// Invariants after initstate and after every reassign:
//  1. ClusterLabels holds, ascending, exactly the labels l with
//     SizeTable[l] >= 1 (the clusters), and PositionTable[l] is the place of
//     l in it, -1 for every other label;
//  2. SizeTable[l] is the number of observations i with LabelVector[i] == l;
//  3. MeanTable[l] and VarianceTable[l] are the parameters of cluster l.  A
//     slot that is no cluster's label holds whatever it held last and is
//     written before it is read again, when a cluster opens under that label.
// At the start, MeanTable[l] = x[l] and VarianceTable[l] = 0.5 for every
// slot, whatever the partition: the first parameter update measures cluster
// l's spread around x[l].
struct SamplerState {
  int n = 0;
  double nd = 0.0;         // n as a double
  double precshape = 0.0;  // 0.5 * n + a0, the shape of every precision draw
  double alpha = 0.0;      // current concentration parameter
  // Current rate b0 of the conjugate sampler's inverse-gamma base measure:
  // the run's b0 argument, replaced by every draw when b0 is redrawn
  // (sampleb0.h).  gibbsdpm does not read it.
  double b0 = 0.0;
  // Current discount of a Pitman-Yor prior on the partition (0 otherwise).
  double discount = 0.0;
  std::vector<double> DataCopy;
  std::vector<double> SquaredData;
  std::vector<int> LabelVector;
  std::vector<int> SizeTable;
  std::vector<double> MeanTable;
  std::vector<double> VarianceTable;
  std::vector<int> ClusterLabels;
  std::vector<int> PositionTable;
  // Scratch of the parameter updates, one entry per position.
  std::vector<double> sums;
  std::vector<double> squares;
  std::vector<double> centres;
};

// Dense copies of the clusters' parameters, one entry per position (the place
// of a cluster in ascending label order when the snapshot was built), and the
// per-position constants of gibbsdpm's kernel derived from them.
struct ParameterSnapshot {
  std::vector<double> means;
  std::vector<double> variances;
  std::vector<double> sizes;
  std::vector<double> twovar;   // variances[p] * 2.0
  std::vector<double> sqrtvar;  // sqrt(variances[p])
  // The new-cluster kernel: v = (largest variance) + 1.0.
  double twovnew = 0.0;   // 2.0 * v
  double sqrtvnew = 0.0;  // sqrt(v)
};

// Outcome of one allocation draw: an existing cluster (by label), or a new one.
struct destination {
  bool isnew = false;
  int label = -1;  // destination label when !isnew
  int d = 0;       // drawn index into the cumulative probabilities
};

// Polls for an interrupt (and reports progress) every pollevery observation
// visits; check() returns true when the run must stop, and visit() then
// throws runinterrupted.  A default poller never polls.
struct runinterrupted {};
struct poller {
  static const long pollevery = 65536;
  bool (*check)(void* data, int done) = nullptr;
  void* data = nullptr;
  int done = 0;  // iterations completed, passed to check
  long countdown = pollevery;
  void visit() {
    if (check != nullptr && --countdown <= 0) {
      countdown = pollevery;
      if (check(data, done)) throw runinterrupted();
    }
  }
  void now() {
    countdown = pollevery;
    if (check != nullptr && check(data, done)) throw runinterrupted();
  }
};

// initstate.cpp.  beginstate allocates the per-observation storage (the part
// that fails for a negative n) and reads the scalars; finishstate builds the
// partition from labels 0 .. k0 - 1 with their counts csize.  initstate does
// both.  resumestate builds it instead from any labels in 0 .. n - 1 (gaps
// allowed) and the means of the labels in use, in ascending label order.
void beginstate(SamplerState& st, const double* x, int n, double alpha, double a0);
void finishstate(SamplerState& st, const int* lab, const int* csize, int k0);
void initstate(SamplerState& st, const double* x, const int* lab, const int* csize,
               int k0, int n, double alpha, double a0);
void resumestate(SamplerState& st, const int* lab, const double* means);

// Number of clusters.
inline std::size_t clustercount(const SamplerState& st) { return st.ClusterLabels.size(); }
// Bookkeeping of the labels in use, when a cluster opens or closes: O(K).
void addlabel(SamplerState& st, int label);
void removelabel(SamplerState& st, int label);
// Makes SizeTable, ClusterLabels and PositionTable follow LabelVector again
// after a step that relabelled observations directly.
void syncpartition(SamplerState& st);
// The partition as a label-to-members table (members ascending).
clustertable clustertableof(const SamplerState& st);

// gibbsdpmclusterparams.cpp
void sampleclusterparams(SamplerState& st, double b0, double minvar, double precshape);

// gibbsdpmallocation.cpp.  The sweep's working storage is kept from one sweep
// to the next, so that a run allocates only when the number of clusters
// reaches a new high.
struct sweepspace {
  ParameterSnapshot snap;
  std::vector<double> weights;
};
void buildsnapshot(const SamplerState& st, ParameterSnapshot& snap);
void allocationsweep(SamplerState& st, sweepspace& ws, poller& poll);

// gibbsdpmdestination.cpp.  allocationweights and pickdestination are its two
// halves: the weights of the existing clusters and of a new one (their total
// is returned), and the conversion of one uniform into a destination.  weights
// is scratch storage of ncl + 1 entries, reused across observations.
double allocationweights(int i, const SamplerState& st, ParameterSnapshot& snap,
                         std::vector<double>& weights);
// The cumulative rule: the smallest p whose running sum of weights[p] / total
// exceeds u, or ncl + 1 (weights.size()) when none does.
int cumulativeindex(const std::vector<double>& weights, double total, double u);
destination pickdestination(const SamplerState& st, const std::vector<double>& weights,
                            double total, double u);
destination drawdestination(int i, const SamplerState& st, ParameterSnapshot& snap,
                            std::vector<double>& weights);

// reassign.cpp
void dropcluster(SamplerState& st, int label);
int lowestfreelabel(const std::vector<int>& sizetable);
// Structural half of opening a new cluster for observation i: leaves the old
// cluster, takes the lowest free label and returns it.  The caller sets the
// new cluster's mean and variance.
int opencluster(SamplerState& st, int i);
// Moves i to the existing cluster t (nothing when it is already there) and
// keeps the snapshot sizes of the two clusters current.
void movetocluster(SamplerState& st, std::vector<double>& sizes, int i, int t);
void reassign(SamplerState& st, std::vector<double>& sizes, int i,
              const destination& dest);

// gibbsdpmalpha.cpp
void samplealpha(SamplerState& st, double aalpha, double balpha);

// recorditeration.cpp.  Kept draws, either as rows of kmax slots (the .C
// layout) or compact: per draw its K clusters, one after the other.
void recorditeration(const SamplerState& st, int t, int nburn, int kmax, int* nclout,
                     double* wout, double* muout, double* s2out);
struct compactdraws {
  std::vector<int> ncl;
  std::vector<double> alpha;
  std::vector<double> b0;  // one per kept draw when b0 is redrawn, else empty
  std::vector<double> discount;  // one per kept draw when the discount is redrawn
  std::vector<double> w;
  std::vector<double> mu;
  std::vector<double> s2;
};
void recordcompact(const SamplerState& st, compactdraws& out);

}  // namespace quenfold

#endif
