# dpmix(): the user-facing fit.  Checks every argument first, standardises
# the data, derives one L'Ecuyer-CMRG stream per chain from the caller's seed,
# runs the chains (sequentially, forked, or on a cluster of worker processes),
# reruns any chain whose kept iteration overflowed kmax, and maps the draws
# back to the data's scale.

# Prior settings that depend on the model when the user leaves them NULL.
dpmix_prior_defaults <- list(
  exact = list(a0 = 2, b0 = 0.2, m0 = 0, kappa0 = 0.1, minvar = 0),
  gibbsdpm = list(a0 = 2, b0 = 4, m0 = 0, kappa0 = 0.1, minvar = 0.01)
)

# Memory that the three output arrays of one chain may take when kmax is
# chosen automatically, in bytes.
dpmix_memory_budget <- function() {
  budget <- getOption("quenfold.kmax_memory", 256 * 2^20)
  if (!is.numeric(budget) || length(budget) != 1L || is.na(budget) || budget <= 0) {
    stop("option 'quenfold.kmax_memory' must be a single number of bytes > 0",
         call. = FALSE)
  }
  budget
}

# The largest kmax that keeps 3 * nsave * kmax doubles within the budget, the
# product nsave * kmax within the int range, and kmax at most n (a kept
# iteration can never have more clusters than observations).
dpmix_auto_kmax <- function(n, nsave) {
  by_memory <- floor(dpmix_memory_budget() / (3 * 8 * nsave))
  by_int <- floor(.Machine$integer.max / nsave)
  as.integer(max(1, min(n, by_memory, by_int)))
}

dpmix <- function(x, model = c("exact", "gibbsdpm"), niter = 2000, nburn = NULL,
                  nsave = NULL, alpha = 1, update_alpha = TRUE, aalpha = 2, balpha = 4,
                  a0 = NULL, b0 = NULL, m0 = NULL, kappa0 = NULL, minvar = NULL,
                  chains = 1, cores = NULL, cl = NULL, na.rm = FALSE, kmax = NULL) {
  call <- match.call()
  here <- sys.call()
  model <- match.arg(model)

  # --- the data ---------------------------------------------------------
  na.rm <- check_flag(na.rm, "na.rm", call = here)
  if (!is.numeric(x) || sum(dim(x) > 1L) > 1L) {
    arg_error("'x' must be a numeric vector", here)
  }
  x <- as.double(x)
  ndropped <- 0L
  if (na.rm) {
    bad <- !is.finite(x)
    ndropped <- sum(bad)
    if (ndropped > 0L) {
      message(sprintf("dpmix: dropped %d non-finite value%s (NA, NaN or Inf) of 'x'",
                      ndropped, if (ndropped == 1L) "" else "s"))
      x <- x[!bad]
    }
  }
  if (length(x) > 0L && any(is.na(x)) && !na.rm) {
    i <- which(is.na(x))[1L]
    arg_error(sprintf("'x' must not hold NA or NaN, but x[%d] is %s; use na.rm = TRUE to drop them",
                      i, format(x[i])), here)
  }
  if (length(x) > 0L && any(is.infinite(x))) {
    i <- which(is.infinite(x))[1L]
    arg_error(sprintf("'x' must be finite, but x[%d] is %s; use na.rm = TRUE to drop such values",
                      i, format(x[i])), here)
  }
  x <- check_data(x, "x", call = here)
  n <- length(x)
  if (n > .Machine$integer.max) arg_error("'x' is too long for the sampler", here)
  centre <- mean(x)
  scale <- stats::sd(x)
  if (n < 2L || !is.finite(scale) || scale == 0 || all(x == x[1L])) {
    arg_error("'x' must hold at least two distinct values", here)
  }

  # --- iterations -----------------------------------------------------------
  niter <- check_count(niter, "niter", min = 1, call = here)
  if (is.null(nburn) && is.null(nsave)) {
    nburn <- niter %/% 2L
    nsave <- niter - nburn
  } else if (is.null(nburn)) {
    nsave <- check_count(nsave, "nsave", min = 1, max = niter, call = here)
    nburn <- niter - nsave
  } else {
    nburn <- check_count(nburn, "nburn", min = 0, call = here)
    if (nburn >= niter) {
      arg_error(sprintf("'nburn' (%d) must be less than 'niter' (%d) so that a draw is kept",
                        nburn, niter), here)
    }
    if (is.null(nsave)) {
      nsave <- niter - nburn
    } else {
      nsave <- check_count(nsave, "nsave", min = 1, max = niter, call = here)
      if (nsave != niter - nburn) {
        arg_error(sprintf("'nsave' (%d) must equal niter - nburn = %d; give only one of them",
                          nsave, niter - nburn), here)
      }
    }
  }

  # --- priors ---------------------------------------------------------------
  defaults <- dpmix_prior_defaults[[model]]
  if (is.null(a0)) a0 <- defaults$a0
  if (is.null(b0)) b0 <- defaults$b0
  if (is.null(m0)) m0 <- defaults$m0
  if (is.null(kappa0)) kappa0 <- defaults$kappa0
  if (is.null(minvar)) minvar <- defaults$minvar
  alpha <- check_positive(alpha, "alpha", call = here)
  update_alpha <- check_flag(update_alpha, "update_alpha", call = here)
  aalpha <- check_positive(aalpha, "aalpha", call = here)
  balpha <- check_positive(balpha, "balpha", call = here)
  a0 <- check_positive(a0, "a0", call = here)
  b0 <- check_positive(b0, "b0", call = here)
  if (!is_scalar_number(m0) || !is.finite(m0)) {
    arg_error("'m0' must be a single finite number", here)
  }
  m0 <- as.double(m0)
  kappa0 <- check_positive(kappa0, "kappa0", call = here)
  minvar <- if (model == "gibbsdpm") {
    check_positive(minvar, "minvar", call = here)
  } else {
    check_nonnegative(minvar, "minvar", call = here)
  }

  # --- chains and storage ---------------------------------------------------
  chains <- check_count(chains, "chains", min = 1, max = 10000, call = here)
  if (!is.null(cores)) cores <- check_count(cores, "cores", min = 1, call = here)
  if (!is.null(cl) && !inherits(cl, "cluster")) {
    arg_error("'cl' must be a cluster made by parallel::makeCluster(), or NULL", here)
  }
  kmax <- if (is.null(kmax)) {
    dpmix_auto_kmax(n, nsave)
  } else {
    min(check_count(kmax, "kmax", min = 1, call = here), n)
  }
  if (as.double(nsave) * kmax > .Machine$integer.max) {
    arg_error(sprintf("'nsave' * 'kmax' = %.0f exceeds the largest integer (%d)",
                      as.double(nsave) * kmax, .Machine$integer.max), here)
  }

  # --- random streams -------------------------------------------------------
  streams <- dpmix_streams(chains)

  # --- run ------------------------------------------------------------------
  z <- (x - centre) / scale
  base <- list(model = model, z = z, n = n, alpha = alpha, a0 = a0, b0 = b0, m0 = m0,
               kappa0 = kappa0, aalpha = aalpha, balpha = balpha, minvar = minvar,
               upalpha = as.integer(update_alpha), niter = niter, nsave = nsave,
               kmax = kmax)
  tasks <- lapply(seq_len(chains), function(i) c(base, list(chain = i,
                                                           stream = streams$streams[[i]])))
  started <- proc.time()[["elapsed"]]
  ran <- dpmix_run_all(tasks, cores, cl, n, here)
  elapsed <- proc.time()[["elapsed"]] - started

  draws <- lapply(ran$results, function(r) {
    list(ncl = r$ncl, w = r$w, mu = centre + scale * r$mu, s2 = scale^2 * r$s2)
  })

  structure(list(
    x = x, n = n, centre = centre, scale = scale, model = model, ndropped = ndropped,
    draws = draws,
    settings = list(niter = niter, nburn = nburn, nsave = nsave, chains = chains,
                    alpha = alpha, update_alpha = update_alpha, aalpha = aalpha,
                    balpha = balpha, a0 = a0, b0 = b0, m0 = m0, kappa0 = kappa0,
                    minvar = minvar, kmax = vapply(ran$results, `[[`, 1L, "kmax")),
    seed = list(random_seed = streams$random_seed, streams = streams$streams),
    run = list(method = ran$method, workers = ran$workers, elapsed = elapsed,
               chain_elapsed = vapply(ran$results, `[[`, 1, "elapsed")),
    call = call
  ), class = "dpmix")
}

# One L'Ecuyer-CMRG stream per chain.  The streams start from a seed drawn
# with the caller's generator, so that set.seed() fixes them and a second
# call without set.seed() gets new ones; the caller's generator kind and
# state (advanced by that one draw) are restored afterwards.
dpmix_streams <- function(chains) {
  genv <- globalenv()
  if (!exists(".Random.seed", envir = genv, inherits = FALSE)) stats::runif(1L)
  random_seed <- get(".Random.seed", envir = genv, inherits = FALSE)
  start <- sample.int(.Machine$integer.max, 1L)
  user <- get(".Random.seed", envir = genv, inherits = FALSE)
  # Putting the state back also puts back the caller's generator kinds, which
  # R reads from .Random.seed before its next draw.
  on.exit(assign(".Random.seed", user, envir = genv))
  # The streams do not depend on the caller's normal or sample kinds.
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  set.seed(start)
  streams <- vector("list", chains)
  streams[[1L]] <- get(".Random.seed", envir = genv, inherits = FALSE)
  for (i in seq_len(chains - 1L)) streams[[i + 1L]] <- parallel::nextRNGStream(streams[[i]])
  list(random_seed = random_seed, streams = streams)
}

# Runs every task, reruns those whose kept iteration overflowed kmax with a
# larger kmax (same stream, so the same chain), and stops on any other error.
dpmix_run_all <- function(tasks, cores, cl, n, call) {
  ran <- dpmix_dispatch(tasks, cores, cl)
  results <- ran$results
  repeat {
    failed <- which(vapply(results, function(r) !is.null(r$error), TRUE))
    if (length(failed) == 0L) break
    overflow <- vapply(results[failed], function(r) isTRUE(r$overflow), TRUE)
    if (!all(overflow)) {
      r <- results[[failed[!overflow][1L]]]
      prefix <- if (length(tasks) > 1L) sprintf("chain %d: ", r$chain) else ""
      stop(simpleError(paste0(prefix, r$error), call))
    }
    rerun <- lapply(results[failed], function(r) {
      task <- tasks[[r$chain]]
      seen <- suppressWarnings(as.integer(sub(".* has ([0-9]+) clusters.*", "\\1", r$error)))
      grown <- max(2L * task$kmax, if (is.na(seen)) 0L else 2L * seen)
      task$kmax <- as.integer(min(n, grown, floor(.Machine$integer.max / task$nsave)))
      message(sprintf(paste("dpmix: a kept iteration of chain %d had more than kmax = %d",
                            "clusters; rerunning that chain from the same seed with kmax = %d"),
                      r$chain, tasks[[r$chain]]$kmax, task$kmax))
      task
    })
    for (task in rerun) tasks[[task$chain]] <- task
    results[failed] <- dpmix_dispatch(tasks[failed], cores, cl)$results
  }
  list(results = results, method = ran$method, workers = ran$workers)
}

# Runs the tasks in this process, in forked children (unix) or on a cluster of
# worker processes, and returns the results in task order.  Every chain's
# draws depend only on its task, so the way they ran does not matter.
dpmix_dispatch <- function(tasks, cores, cl) {
  if (!is.null(cl)) {
    dpmix_prepare_workers(cl)
    return(list(results = parallel::parLapply(cl, tasks, dpmix_chain), method = "cluster",
                workers = length(cl)))
  }
  if (is.null(cores)) {
    detected <- parallel::detectCores()
    cores <- if (is.na(detected)) 1L else detected
  }
  cores <- min(cores, length(tasks))
  if (cores <= 1L) {
    return(list(results = lapply(tasks, dpmix_chain), method = "sequential", workers = 1L))
  }
  if (.Platform$OS.type == "unix") {
    results <- parallel::mclapply(tasks, dpmix_chain, mc.cores = cores,
                                  mc.preschedule = FALSE, mc.set.seed = FALSE)
    # A child that died returns NULL or a try-error instead of a result.
    for (i in seq_along(results)) {
      if (!is.list(results[[i]]) || is.null(results[[i]]$chain)) {
        results[[i]] <- list(chain = tasks[[i]]$chain,
                             error = paste("the worker process failed:",
                                           paste(format(results[[i]]), collapse = " ")))
      }
    }
    return(list(results = results, method = "fork", workers = cores))
  }
  local <- parallel::makePSOCKcluster(cores)
  on.exit(parallel::stopCluster(local))
  dpmix_prepare_workers(local)
  list(results = parallel::parLapply(local, tasks, dpmix_chain), method = "psock",
       workers = cores)
}

# Worker processes find this package in the library it was loaded from.
dpmix_prepare_workers <- function(cl) {
  libdir <- dirname(getNamespaceInfo("quenfold", "path"))
  setup <- function(libdir) {
    if (dir.exists(libdir) && !(libdir %in% .libPaths())) .libPaths(c(libdir, .libPaths()))
    loadNamespace("quenfold")
    NULL
  }
  # Sent without this namespace as its environment, so that unpacking it on
  # a worker does not already need the package.
  environment(setup) <- baseenv()
  parallel::clusterCall(cl, setup, libdir)
  invisible(NULL)
}

# One chain: its stream becomes the generator state, the compiled sampler
# runs, and the previous state comes back.  Errors are returned, not raised,
# so that every way of running the chains reports them alike.
dpmix_chain <- function(task) {
  genv <- globalenv()
  had <- exists(".Random.seed", envir = genv, inherits = FALSE)
  if (had) old <- get(".Random.seed", envir = genv, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = genv)
          else rm(".Random.seed", envir = genv))
  assign(".Random.seed", task$stream, envir = genv)
  started <- proc.time()[["elapsed"]]
  out <- tryCatch(dpmix_call_sampler(task), error = function(e) e)
  elapsed <- proc.time()[["elapsed"]] - started
  if (inherits(out, "error")) {
    msg <- conditionMessage(out)
    return(list(chain = task$chain, error = msg, overflow = grepl("more than kmax", msg)))
  }
  nsave <- task$nsave
  ncl <- out$nclout
  width <- max(ncl)
  rows <- function(v) {
    m <- matrix(v, nrow = nsave, ncol = task$kmax, byrow = TRUE)[, seq_len(width),
                                                                 drop = FALSE]
    m[col(m) > ncl] <- NA_real_
    m
  }
  list(chain = task$chain, ncl = ncl, w = rows(out$wout), mu = rows(out$muout),
       s2 = rows(out$s2out), kmax = task$kmax, elapsed = elapsed)
}

# The .C call of one chain, from one cluster holding every observation.
dpmix_call_sampler <- function(task) {
  n <- task$n
  cells <- task$nsave * task$kmax
  fill <- rep(NA_real_, cells)
  if (task$model == "exact") {
    .C(C_gibbsdpmexact, x = task$z, lab = integer(n), csize = n, k0 = 1L, n = n,
       alpha = task$alpha, a0 = task$a0, b0 = task$b0, m0 = task$m0,
       kappa0 = task$kappa0, aalpha = task$aalpha, balpha = task$balpha,
       minvar = task$minvar, upalpha = task$upalpha, niter = task$niter,
       nsave = task$nsave, kmax = task$kmax, nclout = integer(task$nsave), wout = fill,
       muout = fill, s2out = fill, NAOK = TRUE)
  } else {
    .C(C_gibbsdpm, x = task$z, lab = integer(n), csize = n, k0 = 1L, n = n,
       alpha = task$alpha, a0 = task$a0, b0 = task$b0, aalpha = task$aalpha,
       balpha = task$balpha, minvar = task$minvar, upalpha = task$upalpha,
       niter = task$niter, nsave = task$nsave, kmax = task$kmax,
       nclout = integer(task$nsave), wout = fill, muout = fill, s2out = fill,
       NAOK = TRUE)
  }
}
