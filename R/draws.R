# The kept draws of a fit, and the checks every method runs on a fit.
#
# fit$draws holds one list per chain.  A chain's draws are compact: each kept
# draw records only the clusters it has, so memory follows what was sampled.
#
#   ncl    integer, one per kept draw: its number of clusters K
#   alpha  double, one per kept draw: the concentration parameter of that draw
#   w      double, sum(ncl) values: each draw's cluster weights n_k / n,
#          the draws one after the other, clusters in ascending label order
#   mu     double, sum(ncl) values: the clusters' means, laid out like w
#   s2     double, sum(ncl) values: the clusters' variances, laid out like w
#   state  the chain's last state, for extend(); see dpmix.R
#
# mu and s2 are on the standardised scale z = (x - centre) / scale, as the
# sampler drew them: on the data's scale a mean is centre + scale * mu and a
# variance scale^2 * s2, which for data near the ends of the double range no
# double can hold.  The helpers below are the only code that knows this
# layout.

# Draw (1-based) of every slot of a chain.
draws_index <- function(d) rep.int(seq_along(d$ncl), d$ncl)

# First slot (1-based) of every draw of a chain.
draws_start <- function(d) {
  if (length(d$ncl) == 0L) return(integer(0))
  as.integer(cumsum(c(1L, d$ncl[-length(d$ncl)])))
}

# The slots of draw r of a chain.
draws_slots <- function(d, r) {
  if (d$ncl[r] == 0L) return(integer(0))
  from <- draws_start(d)[r]
  from:(from + d$ncl[r] - 1L)
}

# Draw r of a chain as a list of its clusters' weights, means and variances.
draws_one <- function(d, r) {
  s <- draws_slots(d, r)
  list(w = d$w[s], mu = d$mu[s], s2 = d$s2[s])
}

# The nsave x kmax matrix of one output array of the .C routines: row r holds
# kept iteration r, its first ncl[r] slots the clusters, NA in the rest.
slot_rows <- function(v, ncl, kmax) {
  m <- matrix(v, nrow = length(ncl), ncol = kmax, byrow = TRUE)
  m[col(m) > ncl] <- NA_real_
  m
}

# The iteration numbers of a chain's kept draws: nburn + thin, nburn + 2 thin,
# ..., as dpmix() and extend() keep them; the last ones up to niter for a
# fit that does not record its burn-in.
dpmix_kept_iterations <- function(fit) {
  kept <- length(fit$draws[[1L]]$ncl)
  s <- fit$settings
  thin <- if (is.null(s$thin)) 1L else s$thin
  if (!is.null(s$nburn)) return(s$nburn + thin * seq_len(kept))
  last <- if (is.numeric(s$niter) && length(s$niter) == 1L) s$niter else kept * thin
  last - thin * rev(seq_len(kept) - 1L)
}

# Number of kept draws of every chain.
draws_count <- function(fit) vapply(fit$draws, function(d) length(d$ncl), 0L)

# Stops unless `fit` is a fit made by dpmix() whose draws have the layout
# above.  Every method calls it first, so that a damaged object is named as
# such instead of failing somewhere inside.
check_fit <- function(fit, name = "object") {
  bad <- function(why) {
    quenfold_error(sprintf("'%s' is not a valid dpmix fit: %s", name, why))
  }
  if (!inherits(fit, "dpmix") || !is.list(fit)) bad("it is not of class \"dpmix\"")
  need <- c("x", "n", "draws", "settings")
  miss <- setdiff(need, names(fit))
  if (length(miss) > 0L) bad(sprintf("component '%s' is missing", miss[1L]))
  if (!is.numeric(fit$x) || length(fit$x) < 2L || any(!is.finite(fit$x))) {
    bad("'x' must hold the finite data")
  }
  if (!is.list(fit$draws) || length(fit$draws) == 0L) bad("it holds no chain")
  for (i in seq_along(fit$draws)) {
    d <- fit$draws[[i]]
    if (!is.list(d) || !all(c("ncl", "w", "mu", "s2") %in% names(d))) {
      bad(sprintf("chain %d lacks its draws", i))
    }
    if (length(d$ncl) == 0L) bad(sprintf("chain %d holds no kept draw", i))
    if (!is.numeric(d$ncl) || any(is.na(d$ncl)) || any(d$ncl < 1)) {
      bad(sprintf("chain %d has an invalid number of clusters", i))
    }
    len <- sum(d$ncl)
    if (length(d$w) != len || length(d$mu) != len || length(d$s2) != len) {
      bad(sprintf("the cluster values of chain %d do not match its cluster counts", i))
    }
    if (!is.numeric(d$w) || !is.numeric(d$mu) || !is.numeric(d$s2) ||
        !all(is.finite(d$w) & d$w > 0 & d$w <= 1) || !all(is.finite(d$mu)) ||
        !all(is.finite(d$s2) & d$s2 > 0)) {
      bad(sprintf(paste("chain %d holds a weight outside (0, 1], a non-finite mean or a",
                        "variance that is not a finite number > 0"), i))
    }
  }
  if (length(unique(draws_count(fit))) != 1L) {
    bad("its chains hold different numbers of kept draws")
  }
  invisible(fit)
}
