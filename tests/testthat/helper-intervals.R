# Known answers for data with interval observations: the posterior of the
# number of clusters when some observations are known only to lie in an
# interval [lower, upper] (an end infinite for a censored one).  The
# partition's posterior holds, per block, the marginal likelihood of its
# exact members and its latent values integrated over their intervals; the
# integrals are taken by the midpoint rule (one latent value: m1 points, two
# in a block: m2 x m2), a half-infinite interval mapped to (0, 1) by
# t = end -+ s / (1 - s).

intervalnodes <- function(l, u, m) {
  s <- (seq_len(m) - 0.5) / m
  if (is.finite(l) && is.finite(u)) return(list(t = l + (u - l) * s, w = rep((u - l) / m, m)))
  d <- s / (1 - s)
  list(t = if (is.finite(l)) l + d else u - d, w = 1 / (1 - s)^2 / m)
}

# Log marginal likelihood of blocks with count m, sum S and sum of squares
# Q (vectors over quadrature nodes), for each b0 of a grid: nodes x b0.
nigloglikvec <- function(m, S, Q, prior, b0) {
  kn <- prior$kappa0 + m
  an <- prior$a0 + m / 2
  ybar <- S / m
  rest <- (Q - S * ybar) / 2 + prior$kappa0 * m * (ybar - prior$m0)^2 / (2 * kn)
  bn <- outer(rest, b0, `+`)
  const <- lgamma(an) - lgamma(prior$a0) + 0.5 * (log(prior$kappa0) - log(kn)) -
    m / 2 * log(2 * pi)
  sweep(-an * log(bn), 2, prior$a0 * log(b0), `+`) + const
}

# log S_K, K = 1 .. n (as enumlogs() of helper-exact.R) for observations
# with bounds lower <= upper (equal for an exact value), b0 fixed at
# prior$b0, or with b0 ~ gamma(g, rate h) integrated out on a grid of log b0
# (then also logs1, with the integrand times b0).
intervalenumlogs <- function(lower, upper, prior, g = NULL, h = NULL, m1 = 400L, m2 = 100L,
                             ngrid = 300L) {
  n <- length(lower)
  stopifnot(n <= 8)
  exact <- lower == upper
  if (is.null(g)) {
    t <- log(prior$b0)
    lw <- 0
  } else {
    hi <- qgamma(1 - 1e-12, g, h) * 10
    edges <- seq(log(1e-8), log(hi), length.out = ngrid + 1L)
    t <- (edges[-1] + edges[-length(edges)]) / 2
    lw <- dgamma(exp(t), g, h, log = TRUE) + t + log(diff(edges)[1])
  }
  block <- matrix(0, 2^n - 1, length(t))
  for (mask in seq_len(2^n - 1)) {
    members <- which(bitwAnd(mask, 2^(0:(n - 1))) > 0)
    e <- lower[members[exact[members]]]
    lat <- members[!exact[members]]
    S <- sum(e)
    Q <- sum(e^2)
    w <- 1
    if (length(lat) == 1L) {
      nd <- intervalnodes(lower[lat], upper[lat], m1)
      S <- S + nd$t
      Q <- Q + nd$t^2
      w <- nd$w
    } else if (length(lat) == 2L) {
      a <- intervalnodes(lower[lat[1]], upper[lat[1]], m2)
      b <- intervalnodes(lower[lat[2]], upper[lat[2]], m2)
      ta <- rep(a$t, times = m2)
      tb <- rep(b$t, each = m2)
      S <- S + ta + tb
      Q <- Q + ta^2 + tb^2
      w <- rep(a$w, times = m2) * rep(b$w, each = m2)
    } else if (length(lat) > 2L) {
      stop("at most two interval observations")
    }
    ll <- nigloglikvec(length(members), S, Q, prior, exp(t)) + log(w)
    mx <- apply(ll, 2, max)
    block[mask, ] <- lfactorial(length(members) - 1) + mx +
      log(colSums(exp(sweep(ll, 2, mx))))
  }
  rgs <- setpartitions(n)
  k <- apply(rgs, 1, max)
  weights <- 2^(0:(n - 1))
  lse <- function(l) max(l) + log(sum(exp(l - max(l))))
  terms <- t(vapply(seq_len(nrow(rgs)), function(r) {
    m <- vapply(seq_len(k[r]), function(b) sum(weights[rgs[r, ] == b]), 0)
    l <- colSums(block[m, , drop = FALSE]) + lw
    c(lse(l), lse(l + t))
  }, c(0, 0)))
  bysize <- function(col) vapply(seq_len(n), function(kk) lse(terms[k == kk, col]), 0)
  list(logs = bysize(1L), logs1 = bysize(2L))
}

# p(K | data) for alpha fixed or alpha ~ gamma(aalpha, rate balpha), and
# E(b0 | data) when b0 is redrawn.
intervalposterior <- function(lower, upper, prior, alpha = NULL, aalpha = NULL,
                              balpha = NULL, g = NULL, h = NULL) {
  e <- intervalenumlogs(lower, upper, prior, g, h)
  n <- length(lower)
  p <- if (is.null(alpha)) normalise(e$logs + alphaintegral(n, aalpha, balpha))
       else normalise(e$logs + seq_len(n) * log(alpha))
  list(p = p, b0 = sum(p * exp(e$logs1 - e$logs)))
}

# The interval observations of bounds lower <= upper as the samplers take
# them, and starting values inside the intervals.
intervaltask <- function(lower, upper) {
  i <- which(lower < upper)
  start <- ifelse(is.finite(lower) & is.finite(upper), (lower + upper) / 2,
                  ifelse(is.finite(lower), lower, upper))
  list(z = start, intervals = list(index = i, lower = lower[i], upper = upper[i]))
}
