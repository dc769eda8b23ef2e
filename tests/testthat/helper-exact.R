# Known answers for the conjugate sampler: the exact posterior of the number of
# clusters of a small data set, by summing over all its set partitions, and
# raw runs of the two samplers.

# All set partitions of n items as restricted growth strings, one per row:
# row[i] is the block of item i, row[1] = 1 and row[i] <= max(row[1:(i-1)]) + 1.
setpartitions <- function(n) {
  rgs <- matrix(1L, 1, 1)
  if (n > 1) for (i in 2:n) {
    top <- apply(rgs, 1, max)
    reps <- top + 1L
    rows <- rep(seq_len(nrow(rgs)), reps)
    nextblock <- unlist(lapply(reps, seq_len))
    rgs <- cbind(rgs[rows, , drop = FALSE], nextblock)
  }
  unname(rgs)
}

# Log marginal likelihood of the observations y of one cluster under the
# normal-inverse-gamma base measure (sigma2 ~ IG(a0, b0), mu | sigma2 ~
# N(m0, sigma2 / kappa0)).
nigloglik <- function(y, prior) {
  m <- length(y)
  kn <- prior$kappa0 + m
  an <- prior$a0 + m / 2
  ybar <- mean(y)
  bn <- prior$b0 + sum((y - ybar)^2) / 2 + prior$kappa0 * m * (ybar - prior$m0)^2 / (2 * kn)
  lgamma(an) - lgamma(prior$a0) + prior$a0 * log(prior$b0) - an * log(bn) +
    0.5 * (log(prior$kappa0) - log(kn)) - m / 2 * log(2 * pi)
}

# Every set partition of x with its number of blocks k and its log term:
# the log of prod (n_k - 1)! times each block's marginal likelihood (with
# alpha fixed the partition's posterior is proportional to exp(logterm)
# alpha^k).  With blockvalue, value is the sum over the partition's blocks of
# blockvalue(members).  Block terms are cached by the block's bit mask.
partitionterms <- function(x, prior, blockvalue = NULL) {
  n <- length(x)
  stopifnot(n <= 10)
  block <- value <- numeric(2^n)
  for (mask in seq_len(2^n - 1)) {
    members <- which(bitwAnd(mask, 2^(0:(n - 1))) > 0)
    block[mask] <- lfactorial(length(members) - 1) + nigloglik(x[members], prior)
    if (!is.null(blockvalue)) value[mask] <- blockvalue(members)
  }
  rgs <- setpartitions(n)
  k <- apply(rgs, 1, max)
  weights <- 2^(0:(n - 1))
  masks <- lapply(seq_len(nrow(rgs)), function(r) {
    vapply(seq_len(k[r]), function(b) sum(weights[rgs[r, ] == b]), 0)
  })
  list(k = k, logterm = vapply(masks, function(m) sum(block[m]), 0),
       value = vapply(masks, function(m) sum(value[m]), 0))
}

# log S_K for K = 1 .. n: the log of the sum, over the partitions with K
# blocks, of prod (n_k - 1)! times each block's marginal likelihood.  With
# alpha fixed, p(K | x) is proportional to S_K alpha^K (the factor
# Gamma(alpha) / Gamma(alpha + n) of the partition probability does not
# depend on K).
enumlogs <- function(x, prior) {
  pt <- partitionterms(x, prior)
  vapply(seq_along(x), function(kk) {
    t <- pt$logterm[pt$k == kk]
    mx <- max(t)
    mx + log(sum(exp(t - mx)))
  }, 0)
}

# Posterior means, for a fixed alpha, of the weighted cluster means and
# variances of a draw, sum_k (n_k / n) mu_k and sum_k (n_k / n) sigma2_k:
# given a partition each block's (sigma2, mu) has its normal-inverse-gamma
# posterior, with E mu = mn and E sigma2 = bn / (an - 1).
enumparametermeans <- function(x, prior, alpha) {
  n <- length(x)
  post <- function(members) {
    y <- x[members]
    m <- length(y)
    kn <- prior$kappa0 + m
    an <- prior$a0 + m / 2
    bn <- prior$b0 + sum((y - mean(y))^2) / 2 +
      prior$kappa0 * m * (mean(y) - prior$m0)^2 / (2 * kn)
    list(m = m, mn = (prior$kappa0 * prior$m0 + sum(y)) / kn, s2 = bn / (an - 1))
  }
  mu <- partitionterms(x, prior, function(b) with(post(b), m / n * mn))
  s2 <- partitionterms(x, prior, function(b) with(post(b), m / n * s2))
  w <- normalise(mu$logterm + mu$k * log(alpha))
  c(mu = sum(w * mu$value), s2 = sum(w * s2$value))
}

normalise <- function(logp) {
  p <- exp(logp - max(logp))
  p / sum(p)
}

# p(K | x) for a fixed alpha.
enumposterior <- function(x, prior, alpha) {
  logs <- enumlogs(x, prior)
  normalise(logs + seq_along(logs) * log(alpha))
}

# p(K | x) with alpha ~ gamma(aalpha, rate balpha): S_K times the integral of
# alpha^K Gamma(alpha) / Gamma(alpha + n) against the prior, by the midpoint
# rule on a fine grid of log(alpha) (40 000 points from 1e-8 to far in the
# prior's upper tail).
enumposterioralpha <- function(x, prior, aalpha, balpha) {
  logs <- enumlogs(x, prior)
  n <- length(x)
  upper <- qgamma(1 - 1e-12, aalpha, balpha) * 10
  edges <- seq(log(1e-8), log(upper), length.out = 40001)
  t <- (edges[-1] + edges[-length(edges)]) / 2
  a <- exp(t)
  base <- lgamma(a) - lgamma(a + n) + dgamma(a, aalpha, balpha, log = TRUE) + t
  integral <- vapply(seq_len(n), function(kk) {
    l <- base + kk * t
    mx <- max(l)
    mx + log(sum(exp(l - mx)))
  }, 0)
  normalise(logs + integral)
}

# Frequencies of the kept cluster counts over 1 .. n.
kfrequencies <- function(ncl, n) tabulate(ncl, nbins = n) / length(ncl)

tvdistance <- function(p, q) sum(abs(p - q)) / 2

# Expected total variation distance between p and the frequencies of a
# multinomial sample of size neff from p, by the normal approximation of each
# frequency: E|f_k - p_k| = sqrt(2 p_k (1 - p_k) / (pi neff)).
expectedtv <- function(p, neff) sum(sqrt(2 * p * (1 - p) / (pi * neff))) / 2

# One chain of the conjugate sampler (dpmix_sampler(), the .Call routine
# dpmixchain) from a single starting cluster, with `splitmerge` split-merge
# proposals after every sweep; returns the kept cluster counts (with full,
# all that dpmix_sampler() returns).
runexact <- function(x, prior, alpha, niter, nsave, upalpha = 0L, aalpha = 1, balpha = 1,
                     minvar = 0, splitmerge = 0L, full = FALSE) {
  out <- quenfold:::dpmix_sampler(list(
    model = "exact", z = as.double(x), alpha = alpha, a0 = prior$a0, b0 = prior$b0,
    m0 = prior$m0, kappa0 = prior$kappa0, aalpha = aalpha, balpha = balpha,
    minvar = minvar, upalpha = upalpha != 0, splitmerge = splitmerge, niter = niter,
    nsave = nsave, labels = NULL, state = NULL, progress = NULL))
  if (isTRUE(full)) out else out$ncl
}

# Compact draws (per draw its K values, concatenated) laid out as rows of
# kmax slots, the unused slots 0: the layout of the .C routines' outputs.
compact_rows <- function(ncl, v, kmax) {
  m <- matrix(0, length(ncl), kmax)
  m[cbind(rep(seq_along(ncl), ncl), sequence(ncl))] <- v
  as.vector(t(m))
}

# The same for gibbsdpm (its own model: no m0 or kappa0).
rungibbsdpm <- function(x, prior, alpha, niter, nsave, upalpha = 0L, aalpha = 1, balpha = 1,
                        minvar = 1e-3) {
  n <- length(x)
  kmax <- n
  out <- .C("gibbsdpm", as.double(x), integer(n), as.integer(n), 1L, as.integer(n),
            as.double(alpha), as.double(prior$a0), as.double(prior$b0), as.double(aalpha),
            as.double(balpha), as.double(minvar), as.integer(upalpha), as.integer(niter),
            nsave = as.integer(nsave), as.integer(kmax), nclout = integer(nsave),
            double(nsave * kmax), double(nsave * kmax), double(nsave * kmax),
            PACKAGE = "quenfold")
  out$nclout
}

# Integrated autocorrelation time of a series, by batch means over 50 batches.
iact <- function(z, nbatch = 50) {
  len <- length(z) %/% nbatch
  z <- z[seq_len(len * nbatch)]
  if (var(z) == 0) return(1)
  means <- colMeans(matrix(z, len))
  len * var(means) / var(z)
}
