# coda conversions of a fit, registered only when coda is installed (see
# NAMESPACE).  The columns are label-free: the number of clusters, the
# log-likelihood of the data and the mixture density at fixed points, so
# label switching between draws cannot spoil them.

dpmix_need_coda <- function() {
  if (!requireNamespace("coda", quietly = TRUE)) {
    stop("package 'coda' is needed for this; install it with install.packages(\"coda\")",
         call. = FALSE)
  }
}

dpmix_as_mcmc <- function(m, fit) {
  coda::mcmc(m, start = fit$settings$nburn + 1L, end = fit$settings$niter, thin = 1L)
}

as.mcmc.dpmix <- function(x, chain = NULL, at = NULL, ...) {
  dpmix_need_coda()
  chains <- length(x$draws)
  if (is.null(chain)) {
    if (chains > 1L) {
      stop(sprintf(paste("the fit has %d chains: use as.mcmc.list() for all of them,",
                         "or pick one with 'chain'"), chains), call. = FALSE)
    }
    chain <- 1L
  }
  chain <- check_count(chain, "chain", min = 1, max = chains, call = sys.call())
  one <- x
  one$draws <- x$draws[chain]
  dpmix_as_mcmc(dpmix_label_free(one, if (is.null(at)) dpmix_default_points(x) else at)[[1L]],
                x)
}

as.mcmc.list.dpmix <- function(x, at = NULL, ...) {
  dpmix_need_coda()
  coda::mcmc.list(lapply(dpmix_label_free(x, at), dpmix_as_mcmc, fit = x))
}
