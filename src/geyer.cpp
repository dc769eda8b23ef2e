#include "fpcontract.h"

// Geyer's initial monotone sequence estimate of the effective sample size
// of m chains together (Vehtari et al. 2021, equation 10; R/diagnostics.R
// holds the rest of the rank-normalised diagnostics).  With rho_t = 1 -
// (W - mean over chains of the lag-t autocovariance) / var+, the sums of
// pairs rho_2k + rho_2k+1 are taken until the first negative one, made
// monotone (the running minimum) and summed into tau = -1 + 2 sum, bounded
// below by 1 / log10(n m); the size is n m / tau.
//
// Only the lags before the first negative pair matter, which for the
// label-free statistics of a fit are a few dozen: they are summed directly,
// each over the overlapping draws of every chain, instead of by a Fourier
// transform of all n lags.

#include <cmath>
#include <vector>

#include "geyer.h"

namespace quenfold {

namespace {

// sum of a[i] b[i] for i < len, in four running sums
double dot(const double* a, const double* b, std::size_t len) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < len; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

bool geyeress(const double* x, std::size_t n, std::size_t m, double w, double varplus,
              std::size_t maxlag, double& ess) {
  if (n < 2 || m == 0 || !(varplus > 0.0) || !std::isfinite(varplus) || !std::isfinite(w))
    return false;
  // the chains centred at their means (summed in long double, as colMeans)
  std::vector<double> c(n * m);
  for (std::size_t k = 0; k < m; ++k) {
    const double* xk = x + k * n;
    long double sum = 0.0L;
    for (std::size_t i = 0; i < n; ++i) sum += xk[i];
    const double mean = static_cast<double>(sum / static_cast<long double>(n));
    for (std::size_t i = 0; i < n; ++i) {
      c[k * n + i] = xk[i] - mean;
      if (!std::isfinite(c[k * n + i])) return false;
    }
  }
  // rho at lag t; the autocovariances over n, times n / (n - 1)
  const double over = static_cast<double>(m) * static_cast<double>(n - 1);
  auto rho = [&](std::size_t t) {
    if (t == 0) return 1.0;
    double s = 0.0;
    for (std::size_t k = 0; k < m; ++k) s += dot(&c[k * n], &c[k * n + t], n - t);
    return 1.0 - (w - s / over) / varplus;
  };
  const std::size_t pairs = n / 2;
  const std::size_t most = maxlag / 2 < pairs ? maxlag / 2 : pairs;
  long double sum = 0.0L;
  double low = 0.0;
  std::size_t k = 0;
  for (; k < most; ++k) {
    const double p = rho(2 * k) + rho(2 * k + 1);
    if (std::isnan(p)) return false;
    if (p < 0.0) break;
    low = k == 0 || p < low ? p : low;
    sum += low;
  }
  if (k == most && most < pairs) return false;
  const double nm = static_cast<double>(n) * static_cast<double>(m);
  const double tau = -1.0 + 2.0 * static_cast<double>(sum);
  const double floor = 1.0 / std::log10(nm);
  ess = nm / (tau > floor ? tau : floor);
  return true;
}

namespace {

// mean() of R: the long double mean, corrected by a second pass
double longmean(const double* v, std::size_t len) {
  long double s = 0.0L;
  for (std::size_t i = 0; i < len; ++i) s += v[i];
  s /= static_cast<long double>(len);
  if (std::isfinite(static_cast<double>(s))) {
    long double t = 0.0L;
    for (std::size_t i = 0; i < len; ++i) t += v[i] - s;
    s += t / static_cast<long double>(len);
  }
  return static_cast<double>(s);
}

}  // namespace

void chainmoments(const double* x, std::size_t n, std::size_t m, double& w, double& varplus) {
  std::vector<double> means(m), vars(m, 0.0);
  for (std::size_t k = 0; k < m; ++k) {
    const double* xk = x + k * n;
    long double sum = 0.0L;
    for (std::size_t i = 0; i < n; ++i) sum += xk[i];
    means[k] = static_cast<double>(sum / static_cast<long double>(n));
    if (n > 1) {
      long double sq = 0.0L;
      for (std::size_t i = 0; i < n; ++i) {
        const double d = xk[i] - means[k];
        sq += d * d;
      }
      vars[k] = static_cast<double>(sq) / static_cast<double>(n - 1);
    }
  }
  w = longmean(vars.data(), m);
  double between = 0.0;
  if (m > 1) {
    const double centre = longmean(means.data(), m);
    long double sq = 0.0L;
    for (std::size_t k = 0; k < m; ++k) sq += (means[k] - centre) * (means[k] - centre);
    between = static_cast<double>(sq / static_cast<long double>(m - 1));
  }
  varplus = static_cast<double>(n - 1) / static_cast<double>(n) * w + between;
}

}  // namespace quenfold
