# coda conversions of a fit, registered only when coda is installed (see
# NAMESPACE).  The columns are label-free: the number of clusters, the
# log-likelihood of the data and the density at fixed points of each kept
# draw (see dpmix_label_free()), so label switching between draws cannot
# spoil them.

dpmix_need_coda <- function() {
  if (!requireNamespace("coda", quietly = TRUE)) {
    quenfold_error(
      "package 'coda' is needed for this; install it with install.packages(\"coda\")")
  }
}

dpmix_as_mcmc <- function(m, fit) {
  thin <- if (is.null(fit$settings$thin)) 1L else fit$settings$thin
  iter <- dpmix_kept_iterations(fit)
  coda::mcmc(m, start = iter[1L], end = iter[length(iter)], thin = thin)
}

as.mcmc.dpmix <- function(x, chain = NULL, at = NULL, ...) {
  check_fit(x, "x")
  dpmix_no_dots(match.call(expand.dots = FALSE)$..., "as.mcmc")
  dpmix_need_coda()
  chains <- length(x$draws)
  if (is.null(chain)) {
    if (chains > 1L) {
      quenfold_error(sprintf(paste("the fit has %d chains: use as.mcmc.list() for all",
                                   "of them, or pick one with 'chain'"), chains))
    }
    chain <- 1L
  }
  chain <- check_count(chain, "chain", min = 1, max = chains, call = sys.call())
  if (is.null(at)) at <- dpmix_default_points(x)
  dpmix_as_mcmc(dpmix_label_free(x, at, chains = chain)[[1L]], x)
}

as.mcmc.list.dpmix <- function(x, at = NULL, ...) {
  check_fit(x, "x")
  dpmix_no_dots(match.call(expand.dots = FALSE)$..., "as.mcmc.list")
  dpmix_need_coda()
  coda::mcmc.list(lapply(dpmix_label_free(x, at), dpmix_as_mcmc, fit = x))
}
