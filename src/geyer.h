// The effective sample size of a statistic's chains from their
// autocovariances at short lags (see geyer.cpp).  No R here:
// summaryentry.cpp is the .Call glue.
#ifndef QUENFOLD_GEYER_H
#define QUENFOLD_GEYER_H

#include "fpcontract.h"

#include <cstddef>

namespace quenfold {

// x holds m chains of n draws each, one after the other; w is the mean of
// the chains' variances (over n - 1) and varplus the pooled variance
// estimate (n - 1) / n w + the variance of the chain means.  Writes into
// ess the chains' effective sample size by Geyer's initial monotone
// sequence and returns true, or returns false when no pair sum of
// autocorrelations turned negative within the first maxlag lags (or the
// draws hold a NaN or an infinity), leaving the caller to take all lags.
bool geyeress(const double* x, std::size_t n, std::size_t m, double w, double varplus,
              std::size_t maxlag, double& ess);

// The between- and within-chain summaries of m chains of n draws (laid out
// as for geyeress) as R/diagnostics.R defines them: w, the mean of the
// chains' variances over n - 1 (0 for one draw per chain), and varplus =
// (n - 1) / n w + the variance of the chain means (0 for one chain).  Sums
// run in long double, as colMeans, colSums, mean and var do.
void chainmoments(const double* x, std::size_t n, std::size_t m, double& w, double& varplus);

}  // namespace quenfold

#endif
