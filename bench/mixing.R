# Mixing per second of the conjugate sampler with 0 (no moves) and several
# numbers of collapsed split-merge proposals per sweep (without the moves
# that keep the cluster parameters: splitmerge = c(k, 0)), and of a prototype that
# integrates the cluster parameters out of the allocations (Neal's
# Algorithm 3, bench/collapsed.cpp).
#
#   R_LIBS=<library with quenfold installed> Rscript bench/mixing.R [reps [sets]]
#
# (reps, default 3: the number of seeds per setting, the table shows the
# median over them; sets, default "galaxies,sim1e4": which data sets.)
# With QUENFOLD_BASELINE_LIB naming a library that holds an earlier build of
# the package, the wall time of its default dpmix() call (4 chains, cores =
# 1, same seeds) is measured in a child process, alternating with the
# current build's default call, and the table's call times are also given
# relative to it.
# Needs MASS for the data and a compiler for bench/collapsed.cpp (R CMD
# SHLIB).
#
# Data: galaxies (MASS::galaxies / 1000, n = 82) and 1e4 points simulated
# from a four-component normal mixture.  Every run is dpmix() with its
# default priors and its default run (for this sampler 4500 iterations, 500
# burn-in, every 4th kept; the environment variable QUENFOLD_BENCH_NITER
# sets another number of iterations, e.g. 2000, with the second half kept),
# 4 chains with the
# dispersed start, cores = 1, so that the time is the chains' summed CPU
# time in one process (the machine may be shared; compare rows of one run).
# Statistics: K and the log density at three fixed points (the label-free
# statistics of the convergence checks, dpmix_label_free()), and log b0
# where it is redrawn (ess_logb0; the prototype keeps b0 fixed); ESS is the
# package's rank-normalised bulk ESS over the 4 chains (dpmix_ess_bulk(),
# the one the warning uses), and coda::effectiveSize() of K beside it;
# ESS/s divides by the summed chain time; call_s is the time of the whole
# dpmix() call with cores = 1 (the chains, then the convergence checks of
# the fit, which grow with the kept draws), and essK_per_call_s divides by
# it.  `warned` counts the seeds whose
# fit raised the convergence warning.  The prototype runs the same chains
# (same starts, same priors) and its kept draws are turned into a fit, so
# its statistics are computed by the same code.

suppressPackageStartupMessages(library(quenfold))
options(width = 200)
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) > 0L) as.integer(args[1L]) else 3L
which_sets <- c("galaxies", "sim1e4")
if (length(args) > 1L) which_sets <- strsplit(args[2L], ",")[[1L]]
bench_niter <- Sys.getenv("QUENFOLD_BENCH_NITER", "")
bench_niter <- if (nzchar(bench_niter)) as.integer(bench_niter) else NULL
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))

# ---- the prototype ----------------------------------------------------------------

build <- file.path(tempdir(), "collapsed")
dir.create(build, showWarnings = FALSE)
invisible(file.copy(file.path(here, "collapsed.cpp"), build, overwrite = TRUE))
so <- file.path(build, paste0("collapsed", .Platform$dynlib.ext))
srcdir <- normalizePath(file.path(here, "..", "src"))
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "SHLIB", "-o", shQuote(so),
                    shQuote(file.path(build, "collapsed.cpp"))),
                  stdout = FALSE, env = paste0("PKG_CPPFLAGS=-I", shQuote(srcdir)))
if (status != 0L) stop("could not build bench/collapsed.cpp")
dyn.load(so)

# A dpmix() fit whose chains are replaced by the prototype's, run from the
# same starting partitions and streams.
collapsed_fit <- function(template) {
  s <- template$settings
  z <- quenfold:::dpmix_restandardise(template)
  pr <- c(s$m0, s$kappa0, s$a0, s$b0)
  genv <- globalenv()
  times <- numeric(length(template$draws))
  for (i in seq_along(template$draws)) {
    assign(".Random.seed", template$seed$streams[[i]], envir = genv)
    lab <- quenfold:::dpmix_start_labels(z, i, length(template$draws), s$start)
    t0 <- proc.time()[["elapsed"]]
    r <- .Call("collapsedchain", z, lab, pr, s$alpha, c(s$aalpha, s$balpha),
               as.integer(s$niter), as.integer(s$niter - s$nburn))
    thin <- if (is.null(s$thin)) 1L else s$thin
    r <- quenfold:::dpmix_keep_draws(r, quenfold:::dpmix_kept(s$nburn, thin, s$nburn,
                                                                s$niter))
    times[i] <- proc.time()[["elapsed"]] - t0
    template$draws[[i]] <- list(ncl = r$ncl, alpha = r$alpha, w = r$w,
                                mu = template$centre + template$scale * r$mu,
                                s2 = template$scale^2 * r$s2, state = NULL)
  }
  template$run$chain_elapsed <- times
  template
}

# ---- the measurements ---------------------------------------------------------------

stats_of <- function(fit, at) {
  lf <- quenfold:::dpmix_label_free(fit, at)
  cols <- c("K", sprintf("f(%s)", quenfold:::dpmix_format(at)))
  ess <- vapply(cols, function(j) {
    v <- vapply(lf, function(m) m[, j], numeric(nrow(lf[[1L]])))
    if (j != "K") v <- log(v)
    quenfold:::dpmix_ess_bulk(v)
  }, 0)
  k <- coda::mcmc.list(lapply(lf, function(m) coda::mcmc(m[, "K"])))
  b0 <- lapply(fit$draws, `[[`, "b0")
  essb0 <- if (all(lengths(b0) > 0L)) quenfold:::dpmix_ess_bulk(log(do.call(cbind, b0)))
           else NA_real_
  c(ess, Kcoda = unname(coda::effectiveSize(k)), b0 = essb0)
}

measure <- function(x, at, setting, seed) {
  set.seed(seed)
  warned <- FALSE
  wall <- system.time(fit <- withCallingHandlers(
    dpmix(x, chains = 4, cores = 1, progress = FALSE, niter = bench_niter,
          splitmerge = c(if (is.numeric(setting)) setting else 0L, 0L)),
    quenfold_convergence_warning = function(w) {
      warned <<- TRUE
      invokeRestart("muffleWarning")
    }))[["elapsed"]]
  if (identical(setting, "collapsed")) {
    fit <- collapsed_fit(fit)
    warned <- !is.null(quenfold:::dpmix_convergence_message(
      attr(quenfold:::dpmix_diagnostics(quenfold:::dpmix_label_free(fit)), "problems")))
  }
  secs <- sum(fit$run$chain_elapsed)
  # the whole call: chains, then the checks of the fit (for the prototype,
  # its chains in place of the package's)
  wall <- wall - fit$run$elapsed + secs
  ess <- stats_of(fit, at)
  c(seconds = secs, ess, wall = wall, warned = warned,
    meanK = mean(unlist(lapply(fit$draws, `[[`, "ncl"))))
}

simulate_mixture <- function(n) {
  g <- sample(4, n, replace = TRUE, prob = c(0.3, 0.3, 0.25, 0.15))
  rnorm(n, c(-3, 0, 2.5, 6)[g], c(1, 0.5, 0.7, 1.2)[g])
}

set.seed(20261222)
sets <- list(
  galaxies = list(x = MASS::galaxies / 1000, at = c(9.7, 21, 33),
                  settings = list(0L, 1L, 2L, 3L, 5L, 7L, 10L, 20L, 50L, "collapsed")),
  sim1e4 = list(x = simulate_mixture(1e4), at = c(-3, 1.25, 6),
                settings = list(0L, 1L, 2L, 5L, 10L, 20L, "collapsed")))
sets <- sets[which_sets]

fmt <- function(v, d = 0) formatC(v, format = "f", digits = d)
for (name in names(sets)) {
  d <- sets[[name]]
  run <- if (is.null(bench_niter)) {
    it <- quenfold:::dpmix_default_niter("exact", "sequential")
    burn <- quenfold:::dpmix_tuned_burn(it)
    thin <- quenfold:::dpmix_tuned_thin
    sprintf("%d kept (every %dth after %d) of %d", (it - burn) %/% thin, thin, burn, it)
  } else {
    sprintf("%d kept of %d", bench_niter - bench_niter %/% 2L, bench_niter)
  }
  cat(sprintf("\n%s (n = %d), 4 chains x %s, median over %d seed%s\n",
              name, length(d$x), run, reps, if (reps == 1L) "" else "s"))
  rows <- lapply(d$settings, function(st) {
    m <- vapply(seq_len(reps), function(r) measure(d$x, d$at, st, 1000L + r), numeric(10))
    med <- apply(m, 1L, stats::median)
    fcols <- 3:5
    data.frame(
      splitmerge = if (is.numeric(st)) as.character(st) else "Alg. 3",
      seconds = fmt(med["seconds"], 2), meanK = fmt(med["meanK"], 2),
      essK = fmt(med["K"]), essK_coda = fmt(med["Kcoda"]),
      essK_per_s = fmt(med["K"] / med["seconds"]),
      call_s = fmt(med["wall"], 2), essK_per_call_s = fmt(med["K"] / med["wall"]),
      ess_logf = paste(fmt(med[fcols]), collapse = "/"),
      ess_logb0 = fmt(med["b0"]),
      logf_per_s = paste(fmt(med[fcols] / med["seconds"]), collapse = "/"),
      warned = sprintf("%d/%d", sum(m["warned", ]), reps),
      check.names = FALSE)
  })
  print(do.call(rbind, rows), row.names = FALSE, right = TRUE)
}
# The default call of this build and of the baseline build, alternating.
baseline <- Sys.getenv("QUENFOLD_BASELINE_LIB", "")
if (nzchar(baseline)) {
  child <- function(lib, seed, x) {
    data <- tempfile(fileext = ".rds")
    saveRDS(x, data)
    on.exit(unlink(data))
    code <- sprintf(paste0(
      "suppressPackageStartupMessages(library(quenfold)); x <- readRDS('%s'); ",
      "set.seed(%d); a <- list(x, chains = 4, cores = 1); ",
      "if ('progress' %%in%% names(formals(dpmix))) a$progress <- FALSE; ",
      "t <- system.time(suppressWarnings(do.call(dpmix, a)))[['elapsed']]; ",
      "cat('\\nelapsed', t, '\\n')"),
      data, seed)
    out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                   stdout = TRUE, env = paste0("R_LIBS=", lib))
    line <- grep("^elapsed ", out, value = TRUE)
    as.numeric(sub("^elapsed ", "", line[length(line)]))
  }
  current <- .libPaths()[1L]
  for (name in names(sets)) {
    t <- vapply(seq_len(reps), function(r) {
      c(baseline = child(baseline, 1000L + r, sets[[name]]$x),
        current = child(current, 1000L + r, sets[[name]]$x))
    }, numeric(2))
    med <- apply(t, 1L, stats::median)
    cat(sprintf("\n%s: default call %.2f s with this build, %.2f s with %s: %.2fx\n",
                name, med[["current"]], med[["baseline"]], baseline,
                med[["current"]] / med[["baseline"]]))
  }
}
points <- vapply(sets, function(d) paste(d$at, collapse = ", "), "")
cat("\nlog f at:", paste(names(sets), points, sep = " ", collapse = "; "), "\n")
