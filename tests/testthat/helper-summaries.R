# Fits for the tests of the methods in the compact layout of R/draws.R.
#
# as_compact() turns a fit whose draws are matrices (a row per kept draw, a
# column per cluster slot, NA where unused) into the compact layout, with
# every draw's alpha set to the starting value as a stand-in; a fit that is
# compact already is returned as it is.

as_compact <- function(fit) {
  fit$draws <- lapply(fit$draws, function(d) {
    if (!is.matrix(d$w)) return(d)
    used <- t(!is.na(d$w))
    list(ncl = as.integer(d$ncl), alpha = rep(fit$settings$alpha, length(d$ncl)),
         w = t(d$w)[used], mu = t(d$mu)[used], s2 = t(d$s2)[used], state = NULL)
  })
  fit
}

summ_cache <- new.env()

# The shared two-chain fit of sim3 (helper-dpmix.R), compact.
sim3_compact <- function() {
  if (is.null(summ_cache$sim3)) summ_cache$sim3 <- as_compact(sim3_fit())
  summ_cache$sim3
}

# A hand-made fit of data x whose chains are given as lists of draws, each
# draw a list(w, mu, s2, alpha) on the data's scale (kept, like a fit's, on
# the standardised scale).
hand_fit <- function(x, chains, model = "exact", a0 = 2, b0 = 0.2, m0 = 0, kappa0 = 0.1,
                     alpha = 1) {
  centre <- mean(x)
  scale <- stats::sd(x)
  draws <- lapply(chains, function(ch) {
    list(ncl = vapply(ch, function(r) length(r$w), 1L),
         alpha = vapply(ch, function(r) if (is.null(r$alpha)) alpha else r$alpha, 0),
         w = unlist(lapply(ch, `[[`, "w")),
         mu = (unlist(lapply(ch, `[[`, "mu")) - centre) / scale,
         s2 = unlist(lapply(ch, `[[`, "s2")) / scale^2, state = NULL)
  })
  nsave <- length(chains[[1L]])
  structure(list(
    x = x, n = length(x), centre = centre, scale = scale, model = model,
    ndropped = 0L, draws = draws,
    settings = list(niter = 2L * nsave, nburn = nsave, nsave = nsave,
                    chains = length(chains), alpha = alpha, update_alpha = FALSE,
                    aalpha = 2, balpha = 4, a0 = a0, b0 = b0, m0 = m0, kappa0 = kappa0,
                    minvar = 0),
    seed = list(random_seed = NULL, streams = NULL), run = NULL, call = NULL,
    xname = "x"
  ), class = "dpmix")
}

# One draw, one cluster N(1, 4) holding all the data, alpha so small that
# its Dirichlet weight is 1 to double precision.
one_normal_fit <- function(alpha = 1e-300) {
  x <- c(-2.5, -1, 0, 0.5, 1, 1, 1.5, 2, 3, 4.5)
  hand_fit(x, list(list(list(w = 1, mu = 1, s2 = 4, alpha = alpha))), alpha = alpha)
}

# Rank-normalised split R-hat alone, as the checks compute it: the larger of
# the bulk value (the normal scores of the draws) and the tail value (the
# normal scores of the draws folded about their median).
dpmix_rhat <- function(x) quenfold:::dpmix_convergence(x, ess = FALSE)[["rhat"]]
