# Label-free statistics of the kept draws: the number of clusters, the
# log-likelihood of the data and the density at fixed points of every draw's
# density f_r (R/density.R).  Cluster labels switch between draws; these do
# not, so the convergence checks (R/diagnostics.R), the traces and the coda
# conversions are built on them.

# Default fixed points for density ordinates: five quantiles of the data,
# each once (with many ties, such as censored values at one limit, two of
# them can be the same value).
dpmix_default_points <- function(fit) {
  unique(unname(stats::quantile(fit$x, c(0.1, 0.25, 0.5, 0.75, 0.9))))
}

# The points and weights of the log-likelihood statistic: the distinct
# values of the data with their counts, or, with more than `most` of them,
# `most` evenly spaced order statistics each standing for n / most
# observations.
dpmix_loglik_points <- function(fit, most = 1000L) {
  xs <- sort(dpmix_exact_values(fit))
  n <- length(xs)
  if (n == 0L) return(list(y = numeric(0), weight = numeric(0)))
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

# The observations of a fit that are exact values (all of them unless some
# are intervals or censored).
dpmix_exact_values <- function(fit) {
  if (is.null(fit$measured)) fit$x else fit$x[-fit$measured$index]
}

# Per chain, a matrix with a row per kept draw: the number of clusters, the
# log-likelihood of the data and the density at the points `at`, both of
# the draw's density f_r, on the data's scale or, with standardised = TRUE,
# of the standardised data (the log-likelihood n log(scale) higher, the
# densities scale times higher: the same for the diagnostics, and finite
# for data at the ends of the double range).  An interval or censored
# observation's term is the log of the mixture's mass on its interval, a
# probability on either scale, which the standardised statistic also
# raises by log(scale), so that it stays n log(scale) above the data's.  On
# a support (R/support.R) the data's statistics are those of x, the
# standardised ones those of the standardised g(x).
# `chains` picks the chains to return.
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
  ivs <- dpmix_interval_points(fit)
  scale <- if (standardised) 1 else dpmix_scale(fit)
  lapply(seq_along(chains), function(j) {
    d <- fit$draws[[chains[j]]]
    comp <- dpmix_components(fit, d, dir[[j]]$p, dir[[j]]$p0)
    ll <- if (length(upts) > 0L) {
      ll0 <- dpmix_mixture_eval(comp, upts, "loglik", pts$weight) - sum(pts$weight) * log(scale)
      if (standardised) ll0 else ll0 + dpmix_log_slope(fit, pts$y, pts$weight)
    } else {
      numeric(length(d$ncl))
    }
    if (!is.null(ivs)) {
      ll <- ll + as.vector(dpmix_interval_logmix(fit, d, dir[[j]]$p, dir[[j]]$p0, ivs$lower,
                                                 ivs$upper) %*% ivs$weight)
      if (standardised) ll <- ll + sum(ivs$weight) * log(dpmix_scale(fit))
    }
    dens <- dpmix_comp_density(comp, uat) / scale
    if (!standardised && !is.null(fit$support)) {
      dens <- dens * rep(dpmix_support_slope(fit$support, at), each = nrow(dens))
    }
    m <- cbind(d$ncl, ll, dens)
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

