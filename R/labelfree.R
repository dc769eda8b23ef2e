# Label-free statistics of the kept draws: the number of clusters, the
# log-likelihood of the data and the density at fixed points of every draw's
# density f_r (R/density.R).  Cluster labels switch between draws; these do
# not, so the convergence checks (R/diagnostics.R), the traces and the coda
# conversions are built on them.

# Default fixed points for density ordinates: five quantiles of the data.
dpmix_default_points <- function(fit) {
  unname(stats::quantile(fit$x, c(0.1, 0.25, 0.5, 0.75, 0.9)))
}

# The points and weights of the log-likelihood statistic: the distinct
# values of the data with their counts, or, with more than `most` of them,
# `most` evenly spaced order statistics each standing for n / most
# observations.
dpmix_loglik_points <- function(fit, most = 1000L) {
  xs <- sort(fit$x)
  n <- length(xs)
  pos <- ceiling((seq_len(most) - 0.5) * n / most)
  # more than `most` distinct values when most + 1 spread order statistics
  # differ, which spares large data the full scan below
  probe <- xs[unique(round(seq(1, n, length.out = most + 1L)))]
  if (length(probe) > most && all(probe[-1L] != probe[-length(probe)])) {
    return(list(y = xs[pos], weight = rep(n / most, most)))
  }
  first <- which(c(TRUE, xs[-1L] != xs[-n]))  # the first of each run of ties
  if (length(first) <= most) return(list(y = xs[first], weight = diff(c(first, n + 1L))))
  list(y = xs[pos], weight = rep(n / most, most))
}

# Per chain, a matrix with a row per kept draw: the number of clusters, the
# log-likelihood of the data and the density at the points `at`, both of
# the draw's density f_r, on the data's scale or, with standardised = TRUE,
# of the standardised data (the log-likelihood n log(scale) higher, the
# densities scale times higher: the same for the diagnostics, and finite
# for data at the ends of the double range).  `chains` picks the chains to
# return.
dpmix_label_free <- function(fit, at = NULL, chains = seq_along(fit$draws),
                             standardised = FALSE) {
  if (is.null(at)) at <- dpmix_default_points(fit)
  if (!is.numeric(at) || length(at) == 0L || any(!is.finite(at))) {
    quenfold_error("'at' must be a non-empty vector of finite numbers")
  }
  dir <- dpmix_dirichlet(fit, chains)
  pts <- dpmix_loglik_points(fit)
  upts <- dpmix_to_z(fit, pts$y)
  uat <- dpmix_to_z(fit, at)
  scale <- if (standardised) 1 else dpmix_scale(fit)
  lapply(seq_along(chains), function(j) {
    d <- fit$draws[[chains[j]]]
    comp <- dpmix_components(fit, d, dir[[j]]$p, dir[[j]]$p0)
    ll <- dpmix_mixture_eval(comp, upts, "loglik", pts$weight) - sum(pts$weight) * log(scale)
    m <- cbind(d$ncl, ll, dpmix_comp_density(comp, uat) / scale)
    colnames(m) <- c("K", "loglik", sprintf("f(%s)", dpmix_format(at)))
    m
  })
}

# Posterior probabilities of the number of clusters, pooled over chains,
# for every K from the smallest to the largest seen.
dpmix_k_table <- function(fit) {
  k <- unlist(lapply(fit$draws, `[[`, "ncl"))
  tab <- table(factor(k, levels = seq(min(k), max(k))))
  p <- as.numeric(tab) / length(k)
  names(p) <- names(tab)
  p
}

