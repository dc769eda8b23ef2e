# Model comparison: the pointwise log-likelihood of every kept draw, for
# WAIC here and for the loo package's PSIS-LOO, so that fits with other
# priors or settings can be compared on the same data.
#
# The density of draw s at x is the draw's mixture with the expected weights
# of its random measure given its partition, the base share included (as
# predict() weighs them), on the scale of the data.

log_lik <- function(object, ...) UseMethod("log_lik")

log_lik.dpmix <- function(object, newdata = NULL, ...) {
  check_fit(object, "object")
  if (...length() > 0L) quenfold_error("log_lik(): unused arguments in '...'")
  y <- if (is.null(newdata)) object$x else newdata
  if (!is.numeric(y) || length(y) == 0L || any(!is.finite(y))) {
    quenfold_error("'newdata' must be NULL or a non-empty vector of finite numbers")
  }
  ndraw <- sum(vapply(object$draws, function(d) length(d$ncl), 0L))
  limit <- getOption("quenfold.max_loglik_cells", 1e8)
  if (as.double(ndraw) * length(y) > limit) {
    quenfold_error(sprintf(paste(
      "the matrix of %d draws x %d values would exceed %g cells; pass 'newdata'",
      "(a subsample) or raise options(quenfold.max_loglik_cells = )"), ndraw, length(y),
      limit))
  }
  u <- dpmix_to_z(object, y)
  scale <- dpmix_scale(object)
  rows <- lapply(seq_along(object$draws), function(j) {
    d <- object$draws[[j]]
    ew <- dpmix_expected_weights(object, d)
    comp <- dpmix_components(object, d, ew$p, ew$p0)
    ll <- log(dpmix_comp_density(comp, u)) - log(scale)
    if (is.null(object$support)) ll else
      ll + rep(log(dpmix_support_slope(object$support, y)), each = nrow(ll))
  })
  out <- do.call(rbind, rows)
  # an interval or censored observation's term is the log of its interval's mass
  if (is.null(newdata) && !is.null(object$measured)) {
    out[, object$measured$index] <- dpmix_interval_loglik(object)
  }
  attr(out, "chain") <- rep(seq_along(rows), vapply(rows, nrow, 0L))
  out
}

waic <- function(x, ...) UseMethod("waic")

waic.dpmix <- function(x, ...) waic_from_matrix(log_lik(x, ...))

# WAIC (Watanabe 2010) from a draws x values matrix of log-likelihoods:
# elpd_waic = sum_i log mean_s p(y_i | s) - p_waic, p_waic = sum_i var_s
# log p(y_i | s), waic = -2 elpd_waic, with the standard errors of the sums
# from the spread of their pointwise terms.
waic_from_matrix <- function(ll) {
  top <- apply(ll, 2L, max)
  lppd <- top + log(colMeans(exp(sweep(ll, 2L, top))))
  p <- apply(ll, 2L, stats::var)
  elpd <- lppd - p
  n <- length(elpd)
  structure(list(elpd_waic = sum(elpd), p_waic = sum(p), waic = -2 * sum(elpd),
                 se_elpd_waic = sqrt(n * stats::var(elpd)), pointwise = elpd),
            class = "dpmix_waic")
}

print.dpmix_waic <- function(x, digits = 2L, ...) {
  cat(sprintf("WAIC %s (elpd_waic %s, se %s; p_waic %s)\n",
              format(round(x$waic, digits), nsmall = digits),
              format(round(x$elpd_waic, digits), nsmall = digits),
              format(round(x$se_elpd_waic, digits), nsmall = digits),
              format(round(x$p_waic, digits), nsmall = digits)))
  invisible(x)
}
