// State of one sampler run and the declarations of the steps of an iteration.
// Each step lives in the file of the same name.
#ifndef QUENFOLD_SAMPLERSTATE_H
#define QUENFOLD_SAMPLERSTATE_H

#include "fpcontract.h"

#include <cstddef>
#include <map>
#include <set>
#include <vector>

namespace quenfold {

// Label -> ordered set of member observation indices.
using clustertable = std::map<int, std::set<int>>;
// Label -> mean or variance.
using paramtable = std::map<int, double>;

// All working data of one run.  Cluster labels are non-negative ints below n.
// Invariants after initstate and after every reassign:
//  1. LabelVector[i] == l exactly when i is in ClusterTable[l];
//  2. SizeTable[l] is the member count of every cluster l (>= 1), 0 elsewhere;
//  3. MeanTable and VarianceTable have the same keys, every label among them;
//  4. their keys that are not cluster labels exceed every cluster label, so
//     their first ncl entries belong to the clusters, in label order.
struct SamplerState {
  int n = 0;
  double nd = 0.0;         // n as a double
  double precshape = 0.0;  // 0.5 * n + a0, the shape of every precision draw
  double alpha = 0.0;      // current concentration parameter
  std::vector<double> DataCopy;
  std::vector<double> SquaredData;
  std::vector<int> LabelVector;
  std::vector<int> SizeTable;
  clustertable ClusterTable;
  paramtable MeanTable;
  paramtable VarianceTable;
};

// Dense copies of the clusters' parameters, one entry per position (the place
// of a cluster in ascending label order).
struct ParameterSnapshot {
  std::vector<double> means;
  std::vector<double> variances;
  std::vector<double> sizes;
};

// Outcome of one allocation draw: an existing cluster (by label), or a new one.
struct destination {
  bool isnew = false;
  int label = -1;  // destination label when !isnew
  int d = 0;       // drawn index into the cumulative probabilities
};

// initstate.cpp.  beginstate allocates the per-observation storage (the part
// that fails for a negative n) and reads the scalars; finishstate builds the
// partition.  initstate does both.
void beginstate(SamplerState& st, const double* x, int n, double alpha, double a0);
void finishstate(SamplerState& st, const int* lab, const int* csize, int k0);
void initstate(SamplerState& st, const double* x, const int* lab, const int* csize,
               int k0, int n, double alpha, double a0);

// Position of a label in ClusterTable: the number of smaller labels.
std::size_t positionof(const clustertable& table, int label);
// Label of the entry at a position.
int labelat(const clustertable& table, std::size_t pos);

// sampleclusterparams.cpp
void sampleclusterparams(SamplerState& st, double b0, double minvar, double precshape);

// allocationsweep.cpp
void buildsnapshot(const clustertable& ct, const paramtable& mt, const paramtable& vt,
                   ParameterSnapshot& snap);
void allocationsweep(SamplerState& st);

// drawdestination.cpp.  allocationweights and pickdestination are its two
// halves: the weights of the existing clusters and of a new one (their total
// is returned), and the conversion of one uniform into a destination.  weights
// is scratch storage of ncl + 1 entries, reused across observations.
double allocationweights(int i, const SamplerState& st, const ParameterSnapshot& snap,
                         std::vector<double>& weights);
// The cumulative rule: the smallest p whose running sum of weights[p] / total
// exceeds u, or ncl + 1 (weights.size()) when none does.
int cumulativeindex(const std::vector<double>& weights, double total, double u);
destination pickdestination(const SamplerState& st, const std::vector<double>& weights,
                            double total, double u);
destination drawdestination(int i, const SamplerState& st, const ParameterSnapshot& snap,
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

// samplealpha.cpp
void samplealpha(SamplerState& st, double aalpha, double balpha);

// recorditeration.cpp
void recorditeration(SamplerState& st, int t, int nburn, int kmax, int* nclout,
                     double* wout, double* muout, double* s2out);

}  // namespace quenfold

#endif
