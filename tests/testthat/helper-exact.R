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
# alpha^K Gamma(alpha) / Gamma(alpha + n) against the prior (alphaintegral()).
enumposterioralpha <- function(x, prior, aalpha, balpha) {
  normalise(enumlogs(x, prior) + alphaintegral(length(x), aalpha, balpha))
}

# With b0 ~ gamma(g, rate h) instead of fixed: log S_K for K = 1 .. n with
# b0 integrated out (logs), and the same with the integrand times b0
# (logs1), so that E(b0 | x, K) = exp(logs1 - logs).  Each block's marginal
# likelihood is a function of b0, and the blocks of a partition share it, so
# the integral is taken per partition, by the midpoint rule on a grid of
# log(b0) (4000 points from 1e-10 to far in the prior's upper tail).
# Under another prior on the partition, given by its log EPPF (a function of
# the block sizes), S_K sums that EPPF in place of the Dirichlet process's
# prod (n_j - 1)!.
enumlogsb0 <- function(x, prior, g, h, ngrid = 4000L, logeppf = NULL) {
  n <- length(x)
  stopifnot(n <= 10)
  upper <- qgamma(1 - 1e-12, g, h) * 10
  edges <- seq(log(1e-10), log(upper), length.out = ngrid + 1L)
  t <- (edges[-1] + edges[-length(edges)]) / 2
  lw <- dgamma(exp(t), g, h, log = TRUE) + t
  gridprior <- prior
  gridprior$b0 <- exp(t)
  block <- matrix(0, 2^n - 1, ngrid)
  for (mask in seq_len(2^n - 1)) {
    members <- which(bitwAnd(mask, 2^(0:(n - 1))) > 0)
    block[mask, ] <- (if (is.null(logeppf)) lfactorial(length(members) - 1) else 0) +
      nigloglik(x[members], gridprior)
  }
  rgs <- setpartitions(n)
  k <- apply(rgs, 1, max)
  weights <- 2^(0:(n - 1))
  lse <- function(l) max(l) + log(sum(exp(l - max(l))))
  terms <- t(vapply(seq_len(nrow(rgs)), function(r) {
    m <- vapply(seq_len(k[r]), function(b) sum(weights[rgs[r, ] == b]), 0)
    l <- colSums(block[m, , drop = FALSE]) + lw
    if (!is.null(logeppf)) l <- l + logeppf(tabulate(rgs[r, ]))
    c(lse(l), lse(l + t))
  }, c(0, 0)))
  bysize <- function(col) vapply(seq_len(n), function(kk) lse(terms[k == kk, col]), 0)
  list(logs = bysize(1L), logs1 = bysize(2L))
}

# p(K | x) and E(b0 | x) with b0 ~ gamma(g, rate h), for a fixed alpha or,
# when aalpha and balpha are given, alpha ~ gamma(aalpha, rate balpha) (the
# two integrals separate: alpha enters through K only).
enumposteriorb0 <- function(x, prior, g, h, alpha = NULL, aalpha = NULL, balpha = NULL) {
  e <- enumlogsb0(x, prior, g, h)
  kk <- seq_along(x)
  p <- if (is.null(alpha)) normalise(e$logs + alphaintegral(length(x), aalpha, balpha))
       else normalise(e$logs + kk * log(alpha))
  list(p = p, b0 = sum(p * exp(e$logs1 - e$logs)))
}

# log of the integral of alpha^K Gamma(alpha) / Gamma(alpha + n) against the
# gamma(aalpha, rate balpha) prior, K = 1 .. n, by the midpoint rule on a
# fine grid of log(alpha) (40 000 points from 1e-8 to far in the prior's
# upper tail).
alphaintegral <- function(n, aalpha, balpha) {
  upper <- qgamma(1 - 1e-12, aalpha, balpha) * 10
  edges <- seq(log(1e-8), log(upper), length.out = 40001)
  t <- (edges[-1] + edges[-length(edges)]) / 2
  a <- exp(t)
  base <- lgamma(a) - lgamma(a + n) + dgamma(a, aalpha, balpha, log = TRUE) + t
  vapply(seq_len(n), function(kk) {
    l <- base + kk * t
    mx <- max(l)
    mx + log(sum(exp(l - mx)))
  }, 0)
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
# proposals after every sweep and b0 redrawn from its gamma hyperprior
# c(shape, rate) b0_prior when given; returns the kept cluster counts (with
# full, all that dpmix_sampler() returns).
runexact <- function(x, prior, alpha, niter, nsave, upalpha = 0L, aalpha = 1, balpha = 1,
                     minvar = 0, splitmerge = 0L, b0_prior = NULL, full = FALSE,
                     partition = NULL) {
  out <- quenfold:::dpmix_sampler(list(
    model = "exact", z = as.double(x), alpha = alpha, a0 = prior$a0, b0 = prior$b0,
    m0 = prior$m0, kappa0 = prior$kappa0, aalpha = aalpha, balpha = balpha,
    minvar = minvar, upalpha = upalpha != 0, splitmerge = splitmerge, b0_prior = b0_prior,
    niter = niter, nsave = nsave, labels = NULL, state = NULL, progress = NULL,
    partition = partition))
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

# ---- other priors on the partition -------------------------------------------

# Every set partition of x with its number of blocks k, its block sizes as a
# key ("3 2 1", sorted) and the log of the product of its blocks' marginal
# likelihoods.
partitionblocks <- function(x, prior) {
  n <- length(x)
  stopifnot(n <= 10)
  block <- numeric(2^n)
  for (mask in seq_len(2^n - 1)) {
    members <- which(bitwAnd(mask, 2^(0:(n - 1))) > 0)
    block[mask] <- nigloglik(x[members], prior)
  }
  rgs <- setpartitions(n)
  k <- apply(rgs, 1, max)
  weights <- 2^(0:(n - 1))
  masks <- lapply(seq_len(nrow(rgs)), function(r) {
    vapply(seq_len(k[r]), function(b) sum(weights[rgs[r, ] == b]), 0)
  })
  key <- vapply(seq_len(nrow(rgs)), function(r) {
    paste(sort(tabulate(rgs[r, ]), decreasing = TRUE), collapse = " ")
  }, "")
  list(k = k, key = key, loglik = vapply(masks, function(m) sum(block[m]), 0))
}

# p(K | x) under a prior on the partition given by its log EPPF, a function
# of the block sizes (evaluated once per distinct multiset of sizes).
enumposteriorprior <- function(x, prior, logeppf) {
  pb <- partitionblocks(x, prior)
  keys <- unique(pb$key)
  le <- vapply(keys, function(k) logeppf(as.integer(strsplit(k, " ")[[1]])), 0)
  lt <- pb$loglik + le[match(pb$key, keys)]
  lse <- function(l) if (max(l) == -Inf) -Inf else max(l) + log(sum(exp(l - max(l))))
  normalise(vapply(seq_along(x), function(kk) lse(lt[pb$k == kk]), 0))
}

# log EPPF of the Pitman-Yor process: prod_{i=1}^{t-1} (alpha + i d) /
# (alpha + 1)^(n - 1) prod_j (1 - d)^(n_j - 1), rising factorials.
logeppfpy <- function(sizes, alpha, d) {
  t <- length(sizes)
  n <- sum(sizes)
  i <- seq_len(t - 1)
  rises <- if (t > 1) rowSums(log(alpha + outer(d, i))) else 0
  blocks <- rowSums(lgamma(outer(-d, sizes, `+`))) - t * lgamma(1 - d)
  rises - (lgamma(alpha + n) - lgamma(alpha + 1)) + blocks
}

# log EPPF of the mixture of finite mixtures (Miller and Harrison 2018):
# V_n(t) prod_j gamma^(n_j), V_n(t) = sum_{k >= t} k_(t) / (gamma k)^(n) p(k),
# the sum taken directly to k = 300 (logpk(k) the log prior of K).
logeppfmfm <- function(sizes, gamma, logpk) {
  t <- length(sizes)
  n <- sum(sizes)
  k <- t:300
  l <- lgamma(k + 1) - lgamma(k - t + 1) - (lgamma(gamma * k + n) - lgamma(gamma * k)) + logpk(k)
  l <- l[is.finite(l)]
  if (length(l) == 0L) return(-Inf)
  logv <- max(l) + log(sum(exp(l - max(l))))
  logv + sum(lgamma(gamma + sizes) - lgamma(gamma))
}

# The Pitman-Yor EPPF integrated over its hyperpriors: alpha + d ~
# gamma(aalpha, rate balpha), and d ~ beta(da, db) when da is given (else d
# fixed at d), by the midpoint rule on log(alpha + d) (and logit d).
logeppfpyhyper <- function(sizes, aalpha, balpha, d = NULL, da = NULL, db = NULL,
                           ngrid = 400L) {
  upper <- qgamma(1 - 1e-12, aalpha, balpha) * 10
  edges <- seq(log(1e-8), log(upper), length.out = ngrid + 1L)
  u <- (edges[-1] + edges[-length(edges)]) / 2
  s <- exp(u)
  ls <- dgamma(s, aalpha, balpha, log = TRUE) + u + log(diff(edges)[1])
  if (is.null(da)) {
    dv <- d
    ld <- 0
  } else {
    ve <- seq(-25, 25, length.out = ngrid + 1L)
    v <- (ve[-1] + ve[-length(ve)]) / 2
    dv <- plogis(v)
    ld <- dbeta(dv, da, db, log = TRUE) + log(dv) + log1p(-dv) + log(diff(ve)[1])
  }
  g <- expand.grid(i = seq_along(s), j = seq_along(dv))
  l <- logeppfpy(sizes, s[g$i] - dv[g$j], dv[g$j]) + ls[g$i] +
    (if (length(ld) == 1L) ld else ld[g$j])
  max(l) + log(sum(exp(l - max(l))))
}
