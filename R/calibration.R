# A prior stated on K: dpmix(k_mean = ) picks the free parameter of the prior
# on the partition so that the prior mean of the number of clusters K among
# the data's n observations is k_mean, and leaves everything else as the call
# set it.  The rule, one parameter per prior:
#  - "dp": alpha redrawn: the rate balpha of alpha's gamma prior (the shape
#    aalpha kept); alpha fixed: alpha;
#  - "py": alpha redrawn: the rate balpha of the gamma prior of alpha +
#    discount; alpha fixed: alpha (above -discount); the discount, fixed or
#    with its beta prior, kept;
#  - "mfm": lambda of K - 1 ~ Poisson(lambda), gamma kept (k_prior must be
#    NULL or a Poisson prior).
# E K is increasing in each of these (decreasing in balpha), so a root search
# on its log finds it; the means are exact sums or integrals (below), not the
# quantile averages of dpmix_prior_k().

# E K given alpha (and d) at n: the Dirichlet process's sum_{i=1}^n alpha /
# (alpha + i - 1) = alpha (digamma(alpha + n) - digamma(alpha)); the
# Pitman-Yor process's (alpha / d) ((alpha + d)^(n) / (alpha)^(n) - 1),
# rising factorials, for d > 0.  Vectorised over alpha.
calibration_k_given <- function(alpha, d, n) {
  if (d == 0) return(alpha * (digamma(alpha + n) - digamma(alpha)))
  # at alpha = 0 the ratio of rising factorials is Gamma(d + n) / (Gamma(d)
  # Gamma(n)) / alpha, so the limit is the mean below
  # for -d < alpha < 0, (alpha)^(n) < 0: the ratio is -exp(lr)
  lr <- lgamma(alpha + d + n) - lgamma(alpha + d) - lgamma(alpha + n) + lgamma(alpha)
  out <- ifelse(alpha > 0, alpha / d * expm1(lr), -alpha / d * (exp(lr) + 1))
  zero <- abs(alpha) < 1e-12
  if (any(zero)) out[zero] <- exp(lgamma(d + n) - lgamma(d) - lgamma(n)) / d
  out
}

# E K under the call's prior on the partition with the parameters s (the
# settings' fields alpha, update_alpha, aalpha, balpha, prior, discount,
# discount_prior, k_prior, gamma) at n.
calibration_k_mean <- function(s, n) {
  kind <- if (is.null(s$prior)) "dp" else s$prior
  if (kind == "mfm") return(calibration_mfm_mean(n, s$gamma, s$k_prior$lambda))
  d <- if (kind == "py") s$discount else 0
  given_d <- function(d) {
    if (!isTRUE(s$update_alpha)) return(calibration_k_given(s$alpha, d, n))
    # over alpha + d ~ gamma(aalpha, rate balpha), on the scale of the
    # standard gamma variable
    f <- function(q) calibration_k_given(q / s$balpha - d, d, n) * stats::dgamma(q, s$aalpha)
    stats::integrate(f, 0, Inf, rel.tol = 1e-8, subdivisions = 500L)$value
  }
  if (kind == "py" && !is.null(s$discount_prior)) {
    a <- s$discount_prior[[1L]]
    b <- s$discount_prior[[2L]]
    f <- function(dv) vapply(dv, given_d, 0) * stats::dbeta(dv, a, b)
    return(stats::integrate(f, 0, 1, rel.tol = 1e-7, subdivisions = 500L)$value)
  }
  given_d(d)
}

# E K of the mixture of finite mixtures with K - 1 ~ Poisson(lambda) and
# Dirichlet(gamma) weights: sum_k p(k) k (1 - P(a component is empty)), a
# component's weight beta(gamma, gamma (k - 1)) and P(empty | k) = E (1 -
# w)^n = (gamma (k - 1))^(n) / (gamma k)^(n); the sum runs until the
# Poisson's upper tail is below 1e-14.
calibration_mfm_mean <- function(n, gamma, lambda) {
  top <- stats::qpois(1e-14, lambda, lower.tail = FALSE) + 2
  k <- seq_len(top)
  lempty <- ifelse(k == 1, -Inf, lgamma(gamma * (k - 1) + n) - lgamma(gamma * (k - 1)) -
                     lgamma(gamma * k + n) + lgamma(gamma * k))
  sum(stats::dpois(k - 1, lambda) * k * -expm1(lempty))
}

# The settings with the free parameter set so that the prior mean of K at n
# is k_mean; p holds the checked priors, partition the checked prior on the
# partition.  Returns list(priors, partition).
dpmix_calibrate <- function(k_mean, n, p, partition, call) {
  if (is.null(k_mean)) return(list(priors = p, partition = partition))
  if (!is_scalar_number(k_mean) || !is.finite(k_mean) || !(k_mean > 1 && k_mean < n)) {
    quenfold_error(sprintf("'k_mean' must be a single number in (1, n) = (1, %d)", n), call)
  }
  kind <- partition$prior
  s <- c(p, Filter(Negate(is.null), partition))
  gap <- function(v, set) {
    calibration_k_mean(set(s, exp(v)), n) - k_mean
  }
  search <- function(set, lo, hi, increasing) {
    # widen until the bracket holds the root (E K runs from 1 to n)
    for (i in 1:60) {
      glo <- gap(lo, set)
      ghi <- gap(hi, set)
      if (sign(glo) != sign(ghi)) break
      if ((glo > 0) == increasing) lo <- lo - 4 else hi <- hi + 4
    }
    if (sign(glo) == sign(ghi)) {
      quenfold_error(sprintf(paste("'k_mean' = %s is beyond what this prior on the partition",
                                   "reaches at n = %d"), format_value(k_mean), n), call)
    }
    exp(stats::uniroot(function(v) gap(v, set), c(lo, hi), tol = 1e-10)$root)
  }
  if (kind == "mfm") {
    if (!identical(partition$k_prior$type, "poisson")) {
      quenfold_error(paste("'k_mean' with prior = \"mfm\" sets the Poisson prior on K:",
                           "'k_prior' must be NULL or Poisson"), call)
    }
    lambda <- search(function(s, v) { s$k_prior$lambda <- v; s }, log(1e-3), log(n), TRUE)
    partition$k_prior$lambda <- lambda
    return(list(priors = p, partition = partition))
  }
  d <- if (kind == "py") partition$discount else 0
  if (isTRUE(p$update_alpha)) {
    p$balpha <- search(function(s, v) { s$balpha <- v; s }, log(1e-3), log(1e3), FALSE)
  } else if (kind == "py") {
    # alpha = e^v - d > -d
    p$alpha <- search(function(s, v) { s$alpha <- v - d; s }, log(1e-3), log(n), TRUE) - d
  } else {
    p$alpha <- search(function(s, v) { s$alpha <- v; s }, log(1e-3), log(n), TRUE)
  }
  list(priors = p, partition = partition)
}
