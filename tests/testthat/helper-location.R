# Known answers for the common-variance kernel: one variance sigma2 ~ IG(a0,
# b0) for all clusters, mu_k | sigma2 ~ N(m0, sigma2 / kappa0).  Given the
# partition, with sigma2 and the means integrated out,
#   p(x | z) = b0^a0 Gamma(a0 + n / 2) / Gamma(a0) (2 pi)^(-n / 2)
#              prod_k sqrt(kappa0 / (kappa0 + n_k)) (b0 + S / 2)^-(a0 + n / 2),
# S = sum_k ss_k + kappa0 n_k (xbar_k - m0)^2 / (kappa0 + n_k), which does
# not factor over the blocks; the enumeration sums it over every set
# partition (setpartitions(), helper-exact.R).

# Per set partition of x: its number of blocks k, block sizes, S / 2, the sum
# of the blocks' 0.5 log(kappa0 / (kappa0 + n_k)), and sum_k (n_k / n) mn_k,
# the posterior mean of the draw's weighted cluster means.
locationpartitions <- function(x, prior) {
  n <- length(x)
  stopifnot(n <= 9)
  rgs <- setpartitions(n)
  rows <- lapply(seq_len(nrow(rgs)), function(r) {
    blocks <- split(x, rgs[r, ])
    m <- lengths(blocks)
    ybar <- vapply(blocks, mean, 0)
    ss <- vapply(blocks, function(y) sum((y - mean(y))^2), 0)
    s <- ss + prior$kappa0 * m * (ybar - prior$m0)^2 / (prior$kappa0 + m)
    mn <- (prior$kappa0 * prior$m0 + m * ybar) / (prior$kappa0 + m)
    c(k = length(m), half = sum(s) / 2, lk = sum(0.5 * (log(prior$kappa0) - log(prior$kappa0 + m))),
      mu = sum(m / n * mn))
  })
  out <- as.data.frame(do.call(rbind, rows))
  out$sizes <- lapply(seq_len(nrow(rgs)), function(r) tabulate(rgs[r, ]))
  out
}

# log p(x | z) of every partition at b0 (a vector of b0 values gives a
# partitions x b0 matrix).
locationloglik <- function(pp, prior, n, b0 = prior$b0) {
  a0 <- prior$a0
  outer(pp$lk, a0 * log(b0), `+`) + lgamma(a0 + n / 2) - lgamma(a0) - n / 2 * log(2 * pi) -
    (a0 + n / 2) * log(outer(pp$half, b0, `+`))
}

# p(K | x), E(sigma2 | x) and E(sum_k w_k mu_k | x) for the common-variance
# kernel under a prior on the partition with log EPPF logeppf (a function
# of the block sizes; default the Dirichlet process with alpha) or, with
# aalpha, the Dirichlet process with alpha ~ gamma(aalpha, rate balpha)
# (alphaintegral(), helper-exact.R); b0 fixed, or with b0_prior = c(g, h)
# b0 ~ gamma(g, rate h) integrated on a grid of log(b0).  E(sigma2 | z, b0)
# = (b0 + S / 2) / (a0 + n / 2 - 1).
enumlocation <- function(x, prior, alpha = 1, logeppf = NULL, aalpha = NULL, balpha = NULL,
                         b0_prior = NULL, ngrid = 2000L) {
  n <- length(x)
  pp <- locationpartitions(x, prior)
  lprior <- if (!is.null(aalpha)) {
    vapply(pp$sizes, function(s) sum(lgamma(s)), 0) + alphaintegral(n, aalpha, balpha)[pp$k]
  } else if (is.null(logeppf)) {
    vapply(pp$sizes, function(s) sum(lgamma(s)) + length(s) * log(alpha), 0)
  } else {
    vapply(pp$sizes, logeppf, 0)
  }
  shape <- prior$a0 + n / 2 - 1
  if (is.null(b0_prior)) {
    lt <- lprior + as.vector(locationloglik(pp, prior, n))
    es2 <- (prior$b0 + pp$half) / shape
    eb0 <- rep(prior$b0, nrow(pp))
  } else {
    g <- b0_prior[[1L]]
    h <- b0_prior[[2L]]
    upper <- qgamma(1 - 1e-12, g, h) * 10
    edges <- seq(log(1e-10), log(upper), length.out = ngrid + 1L)
    t <- (edges[-1] + edges[-length(edges)]) / 2
    l <- locationloglik(pp, prior, n, exp(t))
    l <- sweep(l, 2L, dgamma(exp(t), g, h, log = TRUE) + t, `+`)
    mx <- apply(l, 1L, max)
    wgrid <- exp(l - mx)
    lt <- lprior + mx + log(rowSums(wgrid))
    wgrid <- wgrid / rowSums(wgrid)
    eb0 <- as.vector(wgrid %*% exp(t))
    es2 <- (eb0 + pp$half) / shape
  }
  w <- normalise(lt)
  list(p = vapply(seq_len(n), function(kk) sum(w[pp$k == kk]), 0), s2 = sum(w * es2),
       mu = sum(w * pp$mu), b0 = sum(w * eb0))
}
