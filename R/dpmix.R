# dpmix(): the user-facing fit.  It checks the data and standardises them,
# resolves the iteration counts, fills in and checks the priors, refuses a
# run whose kept draws cannot fit in memory, derives one L'Ecuyer-CMRG stream
# per chain from the caller's seed, runs the chains (R/chains.R) and
# assembles the fit (layout in R/draws.R).

# Prior settings that depend on the model when the user leaves them NULL.
dpmix_prior_defaults <- list(
  exact = list(a0 = 2, b0 = 0.2, m0 = 0, kappa0 = 0.01, minvar = 0),
  gibbsdpm = list(a0 = 2, b0 = 4, m0 = 0, kappa0 = 0.1, minvar = 0.01)
)

# The default run of the exact model's sequential sampler.  With its
# split-merge moves and dispersed starts it is past its start within a few
# hundred iterations on small data sets, and K, its slowest statistic, has
# an autocorrelation time of about ten iterations there: it runs 4500
# iterations, the first 500 as burn-in, and keeps every 4th of the rest,
# 1000 draws per chain that hold nearly all the information of the 4000
# (the galaxies data, 3 split-merge proposals per sweep: a bulk ESS of K of
# about 1100 over 4 chains, against about 1150 from all of them), at a
# quarter of the memory and of the work of every summary.  A call that gives niter sets the run itself: the
# first half is burn-in and every iteration after it is kept, unless nburn
# and thin say otherwise.  The slice sampler serves data sets of 300,000
# points and more, where an iteration costs far more, and gibbsdpm keeps its
# own defaults: 2000 iterations, the second half kept.
dpmix_default_niter <- function(model, sampler) {
  if (dpmix_tuned_run(model, sampler)) 4500L else 2000L
}
dpmix_tuned_run <- function(model, sampler) {
  identical(model, "exact") && identical(sampler, "sequential")
}
dpmix_tuned_thin <- 4L
dpmix_tuned_burn <- function(n) min(n %/% 2L, 500L)

dpmix <- function(x, model = c("exact", "gibbsdpm"), niter = NULL, nburn = NULL,
                  nsave = NULL, thin = NULL, alpha = 1, update_alpha = TRUE, aalpha = 2,
                  balpha = 4,
                  a0 = NULL, b0 = NULL, m0 = NULL, kappa0 = NULL, minvar = NULL,
                  chains = 1, cores = NULL, cl = NULL, na.rm = FALSE,
                  start = c("dispersed", "one"), progress = interactive(),
                  splitmerge = NULL, b0_prior = NULL,
                  sampler = c("auto", "sequential", "slice"), threads = NULL,
                  prior = c("dp", "py", "mfm"), discount = NULL, discount_prior = NULL,
                  k_prior = NULL, gamma = NULL, autoextend = NULL, k_mean = NULL,
                  rounding = "auto", weights = NULL, breaks = NULL, counts = NULL,
                  kernel = c("location-scale", "location"), support = "auto") {
  call <- match.call()
  here <- sys.call()
  model <- check_choice(model, c("exact", "gibbsdpm"), "model", call = here)
  start <- check_choice(start, c("dispersed", "one"), "start", call = here)
  measured <- dpmix_measured(x, rounding, weights, breaks, counts, na.rm, model, here)
  data <- dpmix_data(measured$x, na.rm, here)
  measured <- dpmix_rounded(measured, data$x)
  kept <- dpmix_measured_finite(measured)
  support <- dpmix_choose_support(support, kept, data$x, model, here)
  data <- dpmix_data_intervals(dpmix_support_data(data, kept, support), kept)
  if (!is.null(niter)) niter <- check_count(niter, "niter", min = 1, call = here)
  partition <- dpmix_partition(model, prior, discount, discount_prior, k_prior, gamma, here)
  kernel <- dpmix_kernel(kernel, model, here)
  priors <- dpmix_priors(model, list(alpha = alpha, update_alpha = update_alpha,
                                     aalpha = aalpha, balpha = balpha, a0 = a0, b0 = b0,
                                     m0 = m0, kappa0 = kappa0, minvar = minvar), here,
                         partition = partition)
  calibrated <- dpmix_calibrate(k_mean, data$n, priors, partition, here)
  priors <- calibrated$priors
  partition <- calibrated$partition
  how <- dpmix_how(chains, cores, cl, progress, here)
  run <- dpmix_choose_sampler(sampler, model, data$n, threads, how, here,
                              partition = partition)
  given_niter_null <- is.null(niter) && is.null(nburn) && is.null(nsave) && is.null(thin)
  tuned <- is.null(niter) && dpmix_tuned_run(model, run$sampler)
  if (is.null(niter)) niter <- dpmix_default_niter(model, run$sampler)
  if (is.null(thin)) thin <- if (tuned && is.null(nsave)) min(dpmix_tuned_thin, niter) else 1L
  iter <- check_iterations(niter, nburn, nsave,
                           default_burn = if (tuned) dpmix_tuned_burn else function(n) n %/% 2L,
                           min_save = 1L, call = here, thin = thin)
  priors$b0_prior <- dpmix_b0_prior(model, b0_prior, b0_given = !is.null(b0), here,
                                    sampler = run$sampler)
  dpmix_check_prior_scale(priors, here)
  priors$b0_floor <- dpmix_b0_floor(data, priors)
  if (!is.null(priors$b0_floor)) priors$b0 <- max(priors$b0, priors$b0_floor)
  how$cores <- run$processes
  splitmerge <- dpmix_splitmerge(splitmerge, model, data$n, here, sampler = run$sampler,
                                 kernel = kernel, minvar = priors$minvar,
                                 prior = if (is.null(partition)) "dp" else partition$prior)
  settings <- c(iter, list(chains = how$chains), priors, list(start = start),
                list(splitmerge = splitmerge, sampler = run$sampler),
                Filter(Negate(is.null), partition), list(kernel = kernel))
  dpmix_check_memory(data$n, iter$nsave, settings, here)

  streams <- dpmix_streams(how$chains)
  tasks <- dpmix_tasks(model, data, settings, rng = streams$streams, niter = iter$niter,
                       nsave = iter$niter - iter$nburn,
                       keep = dpmix_kept(iter$nburn, iter$thin, iter$nburn, iter$niter),
                       sampler = run$sampler, threads = run$threads)
  started <- proc.time()[["elapsed"]]
  ran <- dpmix_dispatch(tasks, how, progress_board(rep(iter$niter, how$chains),
                                                   how$progress))
  ran$elapsed <- proc.time()[["elapsed"]] - started

  fit <- list(x = data$x, n = data$n, centre = data$centre, scale = data$scale,
              model = model, ndropped = data$ndropped + dpmix_measured_dropped(measured),
              draws = lapply(ran$results, dpmix_chain_draws, data = data),
              settings = settings,
              seed = list(random_seed = streams$random_seed, streams = streams$streams),
              run = dpmix_run_record(ran), call = call,
              xname = dpmix_xname(substitute(x)))
  fit$measured <- data$measured
  fit$support <- data$support
  if (run$sampler == "slice") fit$run$threads <- run$threads
  fit <- structure(fit, class = "dpmix")
  autoextend <- if (is.null(autoextend)) given_niter_null else
    check_flag(autoextend, "autoextend", call = here)
  checked <- NULL
  if (autoextend) {
    fit <- dpmix_autoextend(fit, dpmix_autoextend_rounds(data$n, iter$niter), cores, cl,
                            how$progress)
    checked <- attr(fit, "checked")
    attr(fit, "checked") <- NULL
  }
  dpmix_check_convergence(fit, tab = checked)
  fit
}

# ---- the default run's extensions ---------------------------------------------------

# A default run (niter not given) that fails the convergence checks is
# extended (extend()) by as many iterations as it has run, until the checks
# pass or `rounds` extensions are spent: at most 8 times the default length,
# and no more than 1e9 / n iterations in all (so that a run at n = 1e6 is
# not extended, one at n = 1e5 once by the sweep, twice by the slice
# sampler).  The rule depends on the
# draws alone, so the same seed gives the same fit on any machine.
dpmix_autoextend_rounds <- function(n, niter) {
  cap <- min(8 * niter, max(niter, 1e9 / n))
  as.integer(max(0, floor(log2(cap / niter) + 1e-9)))
}

# The fit carries, as attribute "checked", the diagnostics table of its
# final draws when the rule computed it (a run that passed), so that the
# caller need not compute it again.
dpmix_autoextend <- function(fit, rounds, cores = NULL, cl = NULL, progress = FALSE) {
  fit$run$extended <- 0L
  call <- fit$call
  tab <- NULL
  for (r in seq_len(rounds)) {
    tab <- dpmix_diagnostics(dpmix_label_free(fit))
    if (length(attr(tab, "problems")) == 0L) break
    fit <- withCallingHandlers(
      extend(fit, fit$settings$niter, cores = cores, cl = cl, progress = progress),
      quenfold_convergence_warning = function(w) invokeRestart("muffleWarning"))
    fit$run$extended <- r
    tab <- NULL
  }
  fit$call <- call
  attr(fit, "checked") <- tab
  fit
}

# ---- the parts of dpmix() ----------------------------------------------------------

# The data: checked, non-finite values dropped when na.rm, standardised.
# Returns list(x, n, z, centre, scale, ndropped).
dpmix_data <- function(x, na.rm, call) {
  na.rm <- check_flag(na.rm, "na.rm", call = call)
  if (!is.numeric(x) || sum(dim(x) > 1L) > 1L) {
    quenfold_error(sprintf("'x' must be a numeric vector%s", data_hint(x)), call)
  }
  x <- as.double(x)
  ndropped <- 0L
  bad <- !is.finite(x)
  if (na.rm && any(bad)) {
    ndropped <- sum(bad)
    message(sprintf("dpmix: dropped %d non-finite value%s (NA, NaN or Inf) of 'x'",
                    ndropped, if (ndropped == 1L) "" else "s"))
    x <- x[!bad]
  } else if (any(is.na(x))) {
    i <- which(is.na(x))[1L]
    quenfold_error(sprintf("'x' must not hold NA or NaN, but x[%d] is %s; use na.rm = TRUE to drop them",
                      i, format(x[i])), call)
  } else if (any(bad)) {
    i <- which(bad)[1L]
    quenfold_error(sprintf("'x' must be finite, but x[%d] is %s; use na.rm = TRUE to drop such values",
                      i, format(x[i])), call)
  }
  x <- check_data(x, "x", call = call)
  n <- length(x)
  if (n > .Machine$integer.max) quenfold_error("'x' is too long for the sampler", call)
  s <- standardise(x, "x", call = call)
  list(x = x, n = n, z = s$z, centre = s$centre, scale = s$scale, ndropped = ndropped)
}

# The priors, the model's defaults for those left NULL, checked.  Under a
# Pitman-Yor prior alpha may be negative, above -discount; under a mixture
# of finite mixtures alpha has no part, and update_alpha is FALSE.
dpmix_priors <- function(model, p, call, partition = NULL) {
  defaults <- dpmix_prior_defaults[[model]]
  for (name in names(defaults)) if (is.null(p[[name]])) p[[name]] <- defaults[[name]]
  kind <- if (is.null(partition)) "dp" else partition$prior
  if (kind == "py") {
    d <- partition$discount
    if (!is_scalar_number(p$alpha) || !is.finite(p$alpha) || !(p$alpha > -d)) {
      quenfold_error(sprintf("'alpha' must be a single finite number > -discount = %s with prior = \"py\"",
                        format_value(-d)), call)
    }
    alpha <- as.double(p$alpha)
    p$alpha <- 1
  }
  p <- check_priors(p, minvar_positive = model == "gibbsdpm", call = call)
  if (kind == "py") p$alpha <- alpha
  if (kind == "mfm") p$update_alpha <- FALSE
  p[c("alpha", "update_alpha", "aalpha", "balpha", "a0", "b0", "m0", "kappa0", "minvar")]
}

# The prior on the partition: list(prior, discount, discount_prior, k_prior,
# gamma), the settings the chosen prior does not use NULL.  "dp": the
# Dirichlet process; "py": Pitman-Yor, discount (default 0.25) in [0, 1),
# discount_prior NULL (fixed) or c(a, b) of a beta hyperprior (the discount
# then in (0, 1)); "mfm": the mixture of finite mixtures, k_prior NULL or
# "poisson" (K - 1 ~ Poisson(dpmix_mfm_lambda)), "geometric" (K ~ geometric(1/2) on 1, 2,
# ...), list(type = "poisson", lambda), list(type = "geometric", p), or a
# vector of probabilities of K = 1, 2, ... (normalised here), and gamma
# (default 1) the Dirichlet parameter of the weights.
# The default prior on K of the mixture of finite mixtures, K - 1 ~
# Poisson(1/2): prior mean 1.5 and P(K >= 4) about 0.014, so that a
# component beyond those the data need costs a factor of about 1/6 against
# the one before it (1/3 under Poisson(1)).  On three separated groups of
# 100 observations that moves the posterior probability of K = 3 from about
# 0.68 to 0.81, on five groups of 1000 that of K = 5 from 0.61-0.77 to
# 0.77-0.88, while data with more groups still find them
# (bench/priors.R).
dpmix_mfm_lambda <- 0.5

dpmix_partition <- function(model, prior, discount, discount_prior, k_prior, gamma, call) {
  prior <- check_choice(prior, c("dp", "py", "mfm"), "prior", call = call)
  if (model == "gibbsdpm" && prior != "dp") {
    quenfold_error(sprintf("prior = \"%s\" needs model = \"exact\": the gibbsdpm model has the Dirichlet process only",
                      prior), call)
  }
  unused <- function(value, name, needs) {
    if (!is.null(value)) {
      quenfold_error(sprintf("'%s' is for prior = \"%s\", not prior = \"%s\"", name, needs, prior),
                call)
    }
  }
  out <- list(prior = prior, discount = NULL, discount_prior = NULL, k_prior = NULL,
              gamma = NULL)
  if (prior != "py") {
    unused(discount, "discount", "py")
    unused(discount_prior, "discount_prior", "py")
  }
  if (prior != "mfm") {
    unused(k_prior, "k_prior", "mfm")
    unused(gamma, "gamma", "mfm")
  }
  if (prior == "py") {
    if (is.null(discount)) discount <- 0.25
    if (!is_scalar_number(discount) || !(discount >= 0 && discount < 1)) {
      quenfold_error("'discount' must be a single number in [0, 1)", call)
    }
    out$discount <- as.double(discount)
    if (!is.null(discount_prior)) {
      if (!is.numeric(discount_prior) || length(discount_prior) != 2L ||
          any(!is.finite(discount_prior)) || any(discount_prior <= 0)) {
        quenfold_error(paste("'discount_prior' must be NULL or c(a, b), the positive finite shapes",
                        "of a beta hyperprior on the discount"), call)
      }
      if (!(discount > 0)) {
        quenfold_error("'discount' must lie in (0, 1) when it is redrawn ('discount_prior')", call)
      }
      out$discount_prior <- c(a = as.double(discount_prior[[1L]]),
                              b = as.double(discount_prior[[2L]]))
    }
  }
  if (prior == "mfm") {
    out$gamma <- if (is.null(gamma)) 1 else check_positive(gamma, "gamma", call = call)
    out$k_prior <- dpmix_k_prior(k_prior, call)
  }
  out
}

dpmix_k_prior <- function(k, call) {
  bad <- function() {
    quenfold_error(paste("'k_prior' must be NULL, \"poisson\", \"geometric\",",
                    "list(type = \"poisson\", lambda = ), list(type = \"geometric\", p = )",
                    "or a vector of probabilities of K = 1, 2, ..."), call)
  }
  if (is.null(k)) k <- "poisson"
  if (is.character(k)) {
    if (length(k) != 1L || is.na(k)) bad()
    k <- switch(k, poisson = list(type = "poisson", lambda = dpmix_mfm_lambda),
                geometric = list(type = "geometric", p = 0.5), bad())
  }
  if (is.list(k)) {
    type <- k$type
    if (identical(type, "poisson")) {
      lambda <- if (is.null(k$lambda)) dpmix_mfm_lambda else k$lambda
      if (!is_scalar_number(lambda) || !is.finite(lambda) || !(lambda > 0)) {
        quenfold_error("'k_prior$lambda' must be a single finite number > 0", call)
      }
      return(list(type = "poisson", lambda = as.double(lambda)))
    }
    if (identical(type, "geometric")) {
      p <- if (is.null(k$p)) 0.5 else k$p
      if (!is_scalar_number(p) || !(p >= 1e-4 && p <= 1)) {
        quenfold_error("'k_prior$p' must be a single number in [1e-4, 1]", call)
      }
      return(list(type = "geometric", p = as.double(p)))
    }
    bad()
  }
  if (!is.numeric(k) || length(k) < 1L || any(!is.finite(k)) || any(k < 0) || !any(k > 0)) {
    bad()
  }
  list(type = "table", p = as.double(k) / sum(k))
}

# The kernel: "location-scale" (every cluster its own variance, the
# default) or "location" (one variance shared by all clusters, with the
# same inverse-gamma prior), the exact model only.
dpmix_kernel <- function(kernel, model, call) {
  kernel <- check_choice(kernel, c("location-scale", "location"), "kernel", call = call)
  if (kernel == "location" && model == "gibbsdpm") {
    quenfold_error(paste("kernel = \"location\" needs model = \"exact\": the gibbsdpm model",
                    "has the location-scale kernel only"), call)
  }
  kernel
}

# Split-merge proposals per iteration.  Both samplers of the exact model
# have two kinds (see ?dpmix): the collapsed moves and the moves that keep
# the cluster parameters, so they take one count for both or c(collapsed,
# parameter); they get the pair (the slice sampler at most 255 of each),
# gibbsdpm none.  NULL gives the defaults.  The parameter moves need the
# location-scale kernel and minvar = 0, and in the slice sampler a prior
# other than "mfm": there the default gives them none, and a count asked for is
# an error.
dpmix_splitmerge <- function(splitmerge, model, n, call, sampler = "sequential",
                             kernel = "location-scale", minvar = 0, prior = "dp") {
  pairs <- model == "exact"
  slice <- sampler == "slice"
  moves <- pairs && kernel == "location-scale" && identical(minvar, 0) &&
    !(slice && prior == "mfm")
  if (is.null(splitmerge)) {
    if (model != "exact") return(0L)
    if (slice) {
      return(c(dpmix_slice_splitmerge_default(n),
               if (moves) dpmix_slice_parammoves_default(n) else 0L))
    }
    return(c(dpmix_splitmerge_default(n), if (moves) dpmix_parammoves_default(n) else 0L))
  }
  if (pairs && is.numeric(splitmerge) && length(splitmerge) > 2L) {
    quenfold_error(sprintf(paste("'splitmerge' must be one whole number or two (collapsed and",
                                 "parameter moves), got %d numbers"), length(splitmerge)), call)
  }
  if (pairs && is.numeric(splitmerge) && length(splitmerge) == 2L) {
    counts <- c(check_count(splitmerge[[1]], "splitmerge[1]", min = 0, call = call),
                check_count(splitmerge[[2]], "splitmerge[2]", min = 0, call = call))
  } else {
    counts <- check_count(splitmerge, "splitmerge", min = 0, call = call)
  }
  if (slice && any(counts > 255L)) {
    quenfold_error(sprintf(paste("'splitmerge' must be at most 255 with sampler = \"slice\",",
                            "got %d"), max(counts)), call)
  }
  if (model == "gibbsdpm" && counts != 0L) {
    quenfold_error(sprintf(paste("'splitmerge' must be 0 for the model \"gibbsdpm\", which has",
                            "no split-merge moves, got %d"), counts), call)
  }
  if (!pairs) return(counts)
  if (length(counts) == 1L) counts <- c(counts, if (moves) counts else 0L)
  if (!moves && counts[[2]] != 0L) {
    quenfold_error(sprintf(paste("'splitmerge[2]' must be 0 with kernel = \"location\",",
                                 "minvar > 0 or, with sampler = \"slice\", prior = \"mfm\",",
                                 "which have no parameter moves, got %d"),
                           counts[[2]]), call)
  }
  counts
}

# The default number of collapsed split-merge proposals per sweep of the
# exact model, chosen by ESS per second in bench/mixing.R (see ?dpmix): a
# fixed number, since a proposal's cost grows with n as a sweep's does.
dpmix_splitmerge_default <- function(n) 3L

# The default number of parameter moves per sweep (bench/samplers.R at n =
# 200,000: on two data sets whose collapsed moves leave R-hat of K at
# 1.04-1.08, 3 proposals gave 1.004-1.06 and 6 gave 1.004-1.03, at 1.2 and
# 1.45 times the time; at n = 82 to 10,000 they cost little and leave the
# ESS of K as it was or raise it).
dpmix_parammoves_default <- function(n) 6L

# The slice sampler's split-merge proposals per iteration: the collapsed
# moves', and the parameter moves' (bench/samplers.R on separated mixtures:
# R-hat of K from 1.70 and 1.33 to 1.11 and 1.03 at n = 300,000 and
# 500,000 with 6, at 1.3 to 1.6 times the time; 3 gave 1.13 at 500,000).
dpmix_slice_splitmerge_default <- function(n) 3L
dpmix_slice_parammoves_default <- function(n) 6L

# The gamma hyperprior on b0, for the exact model: NULL takes the model's
# default when b0 was not given and keeps a given b0 fixed, FALSE keeps b0
# fixed, c(shape, rate) redraws b0 every iteration
# from its full conditional, starting at b0.  NULL (b0 fixed) or
# c(shape, rate) on the standardised scale.
dpmix_b0_prior_defaults <- list(exact = c(0.2, 0.3), gibbsdpm = FALSE)

dpmix_b0_prior <- function(model, b0_prior, b0_given, call, sampler = "sequential") {
  if (is.null(b0_prior)) b0_prior <- if (b0_given) FALSE else dpmix_b0_prior_defaults[[model]]
  if (isFALSE(b0_prior)) return(NULL)
  if (!is.numeric(b0_prior) || length(b0_prior) != 2L || any(!is.finite(b0_prior)) ||
      any(b0_prior <= 0)) {
    quenfold_error(paste("'b0_prior' must be NULL, FALSE or c(shape, rate) of a gamma",
                    "hyperprior on b0, both positive and finite"), call)
  }
  if (model == "gibbsdpm") {
    quenfold_error("'b0_prior' is for the model \"exact\": the gibbsdpm model keeps b0 fixed",
              call)
  }
  c(shape = as.double(b0_prior[[1L]]), rate = as.double(b0_prior[[2L]]))
}

# Priors whose scale breaks the samplers' double arithmetic (squares and
# gamma draws that overflow or underflow) are refused before anything runs.
# The bounds are on the standardised scale, where the data have spread 1.
dpmix_prior_scale <- c(low = 1e-100, high = 1e100)
dpmix_check_prior_scale <- function(p, call) {
  lim <- dpmix_prior_scale
  vals <- c(a0 = p$a0, b0 = p$b0, kappa0 = p$kappa0, aalpha = p$aalpha, balpha = p$balpha)
  if (!is.null(p$b0_prior)) vals <- c(vals, `b0_prior[1]` = p$b0_prior[[1L]],
                                      `b0_prior[2]` = p$b0_prior[[2L]])
  bad <- which(vals < lim[["low"]] | vals > lim[["high"]])
  if (length(bad) > 0L) {
    quenfold_error(sprintf(paste("'%s' is %s, outside [%g, %g] on the data's standardised scale,",
                            "where the sampler's arithmetic holds"),
                      names(vals)[bad[1L]], format(vals[[bad[1L]]]), lim[["low"]],
                      lim[["high"]]), call)
  }
  if (abs(p$m0) > lim[["high"]]) {
    quenfold_error(sprintf(paste("'m0' is %s, beyond +-%g on the data's standardised scale,",
                            "where the sampler's arithmetic holds"), format(p$m0),
                      lim[["high"]]), call)
  }
  invisible()
}

# With b0 redrawn, m observations tied exactly at m0 (standardised scale)
# make the posterior improper: a partition with the tied values in clusters
# of their own and the rest together has, as b0 goes to 0, a marginal
# likelihood of order b0^(a0 - m / 2) (each tied cluster has no spread and
# its mean is m0), against the prior's b0^(shape - 1), which cannot be
# integrated at 0 once m / 2 >= shape + a0.  For such data the hyperprior
# of b0 is truncated at a floor from the data's resolution (the least gap
# d between distinct values): b0 >= (a0 + 1) d^2 / 12, the b0 that puts the
# mode of the base measure's variances at the variance of a uniform over
# one step of the resolution.  The posterior is then proper, and a cluster
# of tied values cannot be narrower than the data can tell.  Interval
# observations are not ties; data with finite intervals have a floor of
# their own (dpmix_interval_floor(), R/measured.R), and the larger holds.
# Returns the floor, or NULL (no floor needed).
dpmix_b0_floor <- function(data, priors) {
  if (is.null(priors$b0_prior)) return(NULL)
  floor <- dpmix_interval_floor(data, priors$a0)
  exact <- rep(TRUE, length(data$z))
  if (!is.null(data$intervals)) exact[data$intervals$index] <- FALSE
  m <- sum(data$z[exact] == priors$m0)
  if (m / 2 < priors$b0_prior[["shape"]] + priors$a0) return(floor)
  u <- sort(unique(data$z))
  d <- if (length(u) > 1L) min(diff(u)) else 1
  max(floor, (priors$a0 + 1) * d^2 / 12)
}

# How the chains run: list(chains, cores, cl, progress).  cores defaults to
# getOption("mc.cores", 2L).
dpmix_how <- function(chains, cores, cl, progress, call) {
  chains <- check_count(chains, "chains", min = 1, max = 10000, call = call)
  if (is.null(cores)) cores <- getOption("mc.cores", 2L)
  cores <- check_count(cores, "cores", min = 1, call = call)
  if (!is.null(cl) && !inherits(cl, "cluster") && !identical(cl, "future")) {
    quenfold_error("'cl' must be a cluster made by parallel::makeCluster(), \"future\" or NULL",
              call)
  }
  progress <- check_flag(progress, "progress", call = call)
  list(chains = chains, cores = cores, cl = cl, progress = progress)
}

# From this many observations on, sampler = "auto" runs the exact model's
# chains with the parallel slice sampler (R/slice.R) instead of the
# sequential sweep.  Both start from a partition grown on a subsample
# (R/warmstart.R).  Chosen with bench/samplers.R (the default call, four
# chains on four cores, burn-in and extensions counted, under the
# Dirichlet process): on mixtures of normals at 100,000 and 200,000
# observations the sweep's chains agree far sooner on K (split R-hat
# 1.006-1.077 against 1.10-1.75) and give 3 to 15 times the slice
# sampler's effective draws of K per second, at 1.5 to 1.8 times its wall
# time; at 300,000 they are still nearer agreement (1.07-1.20 against
# 1.70-2.10) but at 3.5 to 4 times the time.  On skewed and heavy-tailed
# data (lognormal, t with 3 degrees of freedom), whose posteriors hold 10
# to 35 clusters, the sweep costs 3 to 5 times the slice sampler's time
# at 100,000 and 200,000 and mixes K no better: neither converges there.
dpmix_slice_min_n <- 300000L

# Which sampler runs the chains and on how many threads each:
# list(sampler ("sequential" or "slice"), threads, processes).  The chains
# and their threads share the cores: with threads NULL, min(chains, cores)
# chains run at a time on cores %/% that many threads each; with threads
# given, cores %/% threads chains (at least one) run at a time.  With a
# cluster or a future plan (how$cl) the chains run where those put them, on
# threads (default 1) each.  "auto" keeps the sequential sampler for a
# Pitman-Yor prior whose discount is redrawn or at least 1/2: the slice
# sampler's labelled sticks then reach far (a label's tail is of order
# J^(1 - 1/d)), so it mixes slowly and may need more sticks than it keeps.
dpmix_choose_sampler <- function(sampler, model, n, threads, how, call, partition = NULL) {
  sampler <- check_choice(sampler, c("auto", "sequential", "slice"), "sampler", call = call)
  if (!is.null(threads)) threads <- check_count(threads, "threads", min = 1, max = 1024,
                                                call = call)
  if (sampler == "auto") {
    heavy <- identical(partition$prior, "py") &&
      (!is.null(partition$discount_prior) || isTRUE(partition$discount >= 0.5))
    sampler <- if (model == "exact" && n >= dpmix_slice_min_n && !heavy) "slice"
               else "sequential"
  }

  if (sampler == "slice" && model != "exact") {
    quenfold_error(sprintf("sampler = \"slice\" needs model = \"exact\", not \"%s\"", model),
              call)
  }
  if (sampler == "sequential") {
    if (!is.null(threads) && threads > 1L) {
      quenfold_error(paste("'threads' > 1 needs sampler = \"slice\" (the sequential sweep runs",
                      "on one thread)"), call)
    }
    return(list(sampler = sampler, threads = 1L, processes = how$cores))
  }
  processes <- min(how$chains, how$cores)
  if (!is.null(how$cl)) {
    return(list(sampler = sampler, threads = if (is.null(threads)) 1L else threads,
                processes = processes))
  }
  if (is.null(threads)) {
    threads <- max(1L, how$cores %/% processes)
  } else {
    processes <- max(1L, min(how$chains, how$cores %/% threads))
  }
  list(sampler = sampler, threads = as.integer(threads), processes = as.integer(processes))
}

# A bound on the number of clusters of a kept draw, for the memory estimate:
# three times the prior mean of K, sum_i a / (a + i - 1), at the larger of the
# starting alpha and its prior mean, and at least 10 (never above n).
# Under the other priors on the partition, the prior mean of K at n from
# dpmix_prior_k_mean().
dpmix_k_bound <- function(n, s) {
  if (!is.null(s$prior) && s$prior != "dp") {
    return(as.integer(min(n, max(10, ceiling(3 * dpmix_prior_k_mean(n, s))))))
  }
  a <- if (isTRUE(s$update_alpha)) max(s$alpha, s$aalpha / s$balpha) else s$alpha
  prior_mean <- sum(a / (a + seq_len(n) - 1))
  as.integer(min(n, max(10, ceiling(3 * prior_mean))))
}

# A prior mean of K at n under a Pitman-Yor or a mixture-of-finite-mixtures
# prior.  Pitman-Yor (alpha at the larger of its start and its prior mean
# when redrawn, the discount at its start or, redrawn, at the larger of its
# start and its prior mean): (alpha / d) ((alpha + d)^(n) / (alpha)^(n) - 1)
# for d > 0, rising factorials.  The mixture of finite mixtures: the mean
# of its prior on K, which bounds that of the number of clusters.
dpmix_prior_k_mean <- function(n, s) {
  if (s$prior == "mfm") {
    k <- s$k_prior
    return(switch(k$type, poisson = 1 + k$lambda, geometric = 1 / k$p,
                  sum(seq_along(k$p) * k$p)))
  }
  d <- s$discount
  if (!is.null(s$discount_prior)) d <- max(d, s$discount_prior[[1L]] / sum(s$discount_prior))
  a <- if (isTRUE(s$update_alpha)) max(s$alpha, s$aalpha / s$balpha - d) else s$alpha
  if (d == 0) return(sum(a / (a + seq_len(n) - 1)))
  a / d * (exp(lgamma(a + d + n) - lgamma(a + d) - lgamma(a + n) + lgamma(a)) - 1)
}

# Refuses a run whose kept draws (per draw: K and alpha, and weight, mean and
# variance of up to dpmix_k_bound() clusters) would exceed the option
# quenfold.max_draws_bytes (default 2 GiB), before anything runs.
dpmix_check_memory <- function(n, nsave, s, call, what = "'nsave'") {
  limit <- getOption("quenfold.max_draws_bytes", 2^31)
  if (!is_scalar_number(limit) || !(limit > 0)) {
    quenfold_error("option 'quenfold.max_draws_bytes' must be a single number of bytes > 0",
              call)
  }
  k <- dpmix_k_bound(n, s)
  b0 <- if (is.null(s$b0_prior)) 0 else 8
  if (!is.null(s$discount_prior)) b0 <- b0 + 8
  bytes <- as.double(s$chains) * nsave * (4 + 8 + b0 + 3 * 8 * k)
  if (bytes > limit) {
    quenfold_error(sprintf(paste(
      "the kept draws would need about %s (%s = %.0f draws x %d chain%s x up to %d",
      "clusters), more than the limit of %s; keep fewer draws (a smaller %s, a larger",
      "'nburn' or 'thin'), run fewer chains, or raise options(quenfold.max_draws_bytes = )"),
      format_bytes(bytes), what, as.double(nsave), s$chains,
      if (s$chains == 1L) "" else "s", k, format_bytes(limit), what), call)
  }
  invisible(bytes)
}

format_bytes <- function(b) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  i <- max(1L, min(length(units), floor(log(max(b, 1), 1000)) + 1L))
  sprintf("%s %s", format(signif(b / 1000^(i - 1L), 3)), units[i])
}

# One task per chain: the contract's fields of dpmix_sampler(), plus the
# chain, its generator state, how a new chain starts, which sampler runs it
# ("sequential": dpmix_sampler(); "slice": dpmix_slice_sampler() on
# `threads` threads) and `keep`, which of the nsave iterations the sampler
# records are kept (NULL: all of them).
dpmix_tasks <- function(model, data, s, rng, niter, nsave, state = NULL,
                        sampler = "sequential", threads = 1L, keep = NULL) {
  z <- data$z
  partition <- dpmix_task_partition(s)
  # The chain runner forwards the fields it knows; the prior on the
  # partition rides on z as well (see dpmix_sampler()).
  if (!is.null(partition)) attr(z, "partition") <- partition
  if (!is.null(data$intervals)) attr(z, "intervals") <- data$intervals
  lapply(seq_along(rng), function(i) {
    list(model = model, z = z, intervals = data$intervals, partition = partition, alpha = s$alpha, a0 = s$a0, b0 = s$b0, m0 = s$m0,
         kappa0 = s$kappa0, b0_prior = s$b0_prior, b0_floor = s$b0_floor,
         aalpha = s$aalpha, balpha = s$balpha,
         minvar = s$minvar, upalpha = s$update_alpha, splitmerge = s$splitmerge,
         niter = niter, nsave = nsave, keep = keep, labels = NULL, state = state[[i]],
         sampler = sampler, threads = threads,
         chain = i, chains = length(rng), rng = rng[[i]], start = s$start)
  })
}

# Which of the iterations from + 1 .. to (the ones a run records) a chain
# with this burn-in and thinning keeps: those at nburn + thin, nburn + 2 thin,
# ..., as positions 1 .. to - from among the recorded ones; NULL when all
# of them are kept.
dpmix_kept <- function(nburn, thin, from, to) {
  if (thin == 1L && from >= nburn) return(NULL)
  it <- seq_len(to - from) + from
  which(it > nburn & (it - nburn) %% thin == 0L)
}

# A chain's kept draws (on the standardised scale, see R/draws.R), with its
# last state; b0 per draw when it was redrawn.
dpmix_chain_draws <- function(r, data) {
  out <- list(ncl = as.integer(r$ncl), alpha = as.double(r$alpha), w = r$w, mu = r$mu,
              s2 = r$s2, state = list(sampler = r$state, rng = r$rng))
  if (!is.null(r$b0)) out$b0 <- as.double(r$b0)
  if (!is.null(r$discount)) out$discount <- as.double(r$discount)
  out
}

dpmix_run_record <- function(ran) {
  list(method = ran$method, workers = ran$workers, elapsed = ran$elapsed,
       chain_elapsed = vapply(ran$results, function(r) r$elapsed, 0))
}

# The name of the data for labels: the argument when it is a plain name, "x"
# otherwise (X[[i]] under lapply, a call, a literal).
dpmix_xname <- function(expr) if (is.name(expr)) as.character(expr) else "x"

# The prior on the partition of a fit's settings as the tasks carry it; NULL
# for the Dirichlet process (and for the fits made before the setting).
# The common-variance kernel rides in the same list, as its element kernel.
dpmix_task_partition <- function(s) {
  location <- identical(s$kernel, "location")
  if ((is.null(s$prior) || identical(s$prior, "dp")) && !location) return(NULL)
  if (is.null(s$prior) || identical(s$prior, "dp")) {
    return(list(prior = "dp", kernel = "location"))
  }
  out <- s[c("prior", "discount", "discount_prior", "k_prior", "gamma")]
  if (location) out$kernel <- "location"
  out
}
