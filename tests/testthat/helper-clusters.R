# Fixtures of the clusters() tests.

# A fit of dpmix() in the compact layout of R/draws.R.  Fits made with the
# row-per-draw matrices of w, mu and s2 are converted: the clusters of each
# draw concatenated, and alpha repeated per draw.
compact_fit <- function(fit) {
  if (!is.matrix(fit$draws[[1L]]$w)) return(fit)
  fit$draws <- lapply(fit$draws, function(d) {
    rows <- function(m) {
      as.vector(unlist(lapply(seq_len(nrow(m)), function(r) m[r, seq_len(d$ncl[r])])))
    }
    list(ncl = as.integer(d$ncl), alpha = rep(fit$settings$alpha, length(d$ncl)),
         w = rows(d$w), mu = rows(d$mu), s2 = rows(d$s2), state = NULL)
  })
  fit
}

# A hand-made fit of the data x from a list of draws, each a list of the
# weights w, means mu and standard deviations sd of its components on the
# data's scale (kept, like a fit's, on the standardised scale: here the data
# less their mean).  Its alpha is so small by default that a new cluster
# takes no share of the memberships; the base measure is the default prior's.
made_fit <- function(x, draws, alpha = 1e-30) {
  d <- list(ncl = vapply(draws, function(t) length(t$w), 1L),
            alpha = rep(alpha, length(draws)),
            w = unlist(lapply(draws, `[[`, "w")),
            mu = unlist(lapply(draws, `[[`, "mu")) - mean(x),
            s2 = unlist(lapply(draws, `[[`, "sd"))^2, state = NULL)
  structure(list(x = as.double(x), n = length(x), centre = mean(x), scale = 1,
                 model = "exact", ndropped = 0L, draws = list(d),
                 settings = list(nsave = length(draws), chains = 1L, alpha = alpha, a0 = 2,
                                 b0 = 1, m0 = 0, kappa0 = 1)),
            class = "dpmix")
}
