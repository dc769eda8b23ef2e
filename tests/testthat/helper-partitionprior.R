# p(K | x) and E(b0 | x) under a prior on the partition given by its log
# EPPF (a function of the block sizes), with b0 ~ gamma(g, rate h)
# integrated out on a grid of log(b0), as enumlogsb0() does for the
# Dirichlet process.
enumposteriorpriorb0 <- function(x, prior, g, h, logeppf, ngrid = 4000L) {
  n <- length(x)
  stopifnot(n <= 8)
  upper <- qgamma(1 - 1e-12, g, h) * 10
  edges <- seq(log(1e-10), log(upper), length.out = ngrid + 1L)
  t <- (edges[-1] + edges[-length(edges)]) / 2
  lw <- dgamma(exp(t), g, h, log = TRUE) + t
  gridprior <- prior
  gridprior$b0 <- exp(t)
  block <- matrix(0, 2^n - 1, ngrid)
  for (mask in seq_len(2^n - 1)) {
    members <- which(bitwAnd(mask, 2^(0:(n - 1))) > 0)
    block[mask, ] <- nigloglik(x[members], gridprior)
  }
  rgs <- setpartitions(n)
  k <- apply(rgs, 1, max)
  weights <- 2^(0:(n - 1))
  lse <- function(l) max(l) + log(sum(exp(l - max(l))))
  terms <- t(vapply(seq_len(nrow(rgs)), function(r) {
    m <- vapply(seq_len(k[r]), function(b) sum(weights[rgs[r, ] == b]), 0)
    l <- colSums(block[m, , drop = FALSE]) + lw + logeppf(tabulate(rgs[r, ]))
    c(lse(l), lse(l + t))
  }, c(0, 0)))
  bysize <- function(col) vapply(seq_len(n), function(kk) lse(terms[k == kk, col]), 0)
  logs <- bysize(1L)
  p <- normalise(logs)
  list(p = p, b0 = sum(p * exp(bysize(2L) - logs)))
}
