# extend(): more iterations of a fit's chains.  Each chain continues from the
# state it stopped in (partition, cluster parameters, alpha, b0 when it is
# redrawn, and its own random stream), and every new iteration that the
# fit's thinning keeps (nburn + thin, nburn + 2 thin, ... counted from the
# fit's first iteration) is appended to its draws.
# dpmix(x, niter = a + b, nburn = B, thin = t) and extend(dpmix(x, niter = a,
# nburn = B, thin = t), b) are the same fit (same seed), apart from the run
# times.

extend <- function(object, ...) UseMethod("extend")

extend.dpmix <- function(object, niter, cores = NULL, cl = NULL,
                         progress = interactive(), ...) {
  here <- sys.call()
  check_fit(object, "object")
  if (missing(niter)) quenfold_error("'niter' (the number of iterations to add) is missing", here)
  niter <- check_count(niter, "niter", min = 1, call = here)
  s <- object$settings
  if (as.double(s$niter) + niter > .Machine$integer.max) {
    quenfold_error(sprintf("'niter' (%d) would take the chains past %d iterations", niter,
                      .Machine$integer.max), here)
  }
  states <- lapply(object$draws, `[[`, "state")
  if (any(vapply(states, function(st) is.null(st) || is.null(st$rng), TRUE))) {
    quenfold_error("'object' holds no final state of its chains to continue from", here)
  }
  how <- dpmix_how(length(object$draws), cores, cl, progress, here)
  # a chain goes on with the sampler that made its state, on as many threads
  # as the cores allow (the draws do not depend on them)
  slice <- vapply(states, function(st) identical(st$sampler$sampler, "slice"), TRUE)
  if (any(slice) && !all(slice)) {
    quenfold_error("'object' mixes chains of the slice and the sequential sampler", here)
  }
  run <- dpmix_choose_sampler(if (all(slice)) "slice" else "sequential", object$model,
                              object$n, NULL, how, here)
  how$cores <- run$processes
  thin <- if (is.null(s$thin)) 1L else s$thin
  keep <- dpmix_kept(s$nburn, thin, s$niter, s$niter + niter)
  nkept <- if (is.null(keep)) niter else length(keep)
  dpmix_check_memory(object$n, s$nsave + nkept, s, here,
                     what = "the draws kept after extend()")

  data <- list(z = dpmix_restandardise(object), centre = object$centre,
               scale = object$scale, intervals = dpmix_fit_intervals(object),
               support = object$support)
  tasks <- dpmix_tasks(object$model, data, s, rng = lapply(states, `[[`, "rng"),
                       niter = niter, nsave = niter, keep = keep,
                       state = lapply(states, `[[`, "sampler"), sampler = run$sampler,
                       threads = run$threads)
  started <- proc.time()[["elapsed"]]
  ran <- dpmix_dispatch(tasks, how, progress_board(rep(niter, how$chains), how$progress))
  elapsed <- proc.time()[["elapsed"]] - started

  for (i in seq_along(object$draws)) {
    old <- object$draws[[i]]
    new <- dpmix_chain_draws(ran$results[[i]], data)
    object$draws[[i]] <- list(ncl = c(old$ncl, new$ncl), alpha = c(old$alpha, new$alpha),
                              w = c(old$w, new$w), mu = c(old$mu, new$mu),
                              s2 = c(old$s2, new$s2), state = new$state)
    if (!is.null(new$b0)) object$draws[[i]]$b0 <- c(old$b0, new$b0)
    if (!is.null(new$discount)) object$draws[[i]]$discount <- c(old$discount, new$discount)
  }
  object$settings$niter <- s$niter + niter
  object$settings$nsave <- s$nsave + nkept
  object$run <- list(method = ran$method, workers = ran$workers,
                     elapsed = object$run$elapsed + elapsed,
                     chain_elapsed = object$run$chain_elapsed +
                       vapply(ran$results, function(r) r$elapsed, 0))
  if (run$sampler == "slice") object$run$threads <- run$threads
  if (!is.null(object$call)) {
    object$call$niter <- as.double(object$settings$niter)
    if (!is.null(object$call$nsave)) {
      object$call$nsave <- as.double(object$settings$nsave)
    } else {
      object$call$nburn <- as.double(s$nburn)
    }
  }
  dpmix_check_convergence(object)
  object
}

# The standardised data of a fit, exactly as dpmix() computed them.
dpmix_restandardise <- function(fit) {
  if (!is.null(fit$support)) return(dpmix_support_z(fit, fit$x))
  standardise(fit$x, "x", call = NULL)$z
}
