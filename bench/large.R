# Large data: effective draws per second of the parallel slice sampler
# (sampler = "slice" on 1, 2, 4, 8, ... threads up to the machine's cores),
# the sequential exact sweep and
# BNPmix's slice sampler (a peer, benchmark only), on one mixture sample at
# n = 1e5 and 1e6; the wall time of n = 1e6, 2000 iterations on 4 threads;
# and the peak resident memory of a slice run at n = 1e7.
#
#   R_LIBS=<library with quenfold (and BNPmix)> Rscript bench/large.R
#
# Environment: QUENFOLD_BENCH_N (the sizes, default "1e5,1e6"),
# QUENFOLD_BENCH_ITER (iterations of the quenfold runs at each size, default
# "3000,2000"), QUENFOLD_BENCH_BNP_ITER (BNPmix's iterations, default
# "3000,1000": it keeps the labels of every kept draw, 8 bytes per
# observation, so 500 kept draws at 1e6 hold 4 GB), QUENFOLD_BENCH_THREADS
# (the slice sampler's thread counts, default the powers of two below the
# core count and the core count itself), QUENFOLD_BENCH_REPS
# (chains per sampler at each size, seeds QUENFOLD_BENCH_SEED (default 1)
# and up, default "1,1"; the ESS
# of log f(median) of one chain varies tenfold between seeds, so the summary
# divides the chains' summed ESS by their summed time), QUENFOLD_BENCH_SAMPLERS
# (a comma-separated subset of sequential, slice, BNPmix; default all),
# QUENFOLD_BENCH_FLOOR_ITER (iterations of the machine-floor runs, default
# 500; 0 skips them), QUENFOLD_BENCH_FULL=0
# skips the 2000-iteration and 1e7 runs.  Every run is one chain from one
# cluster with alpha fixed at 1 (BNPmix keeps alpha fixed) and the same
# normal-inverse-gamma base measure on the standardised data (a0 = 2,
# b0 = 0.2, m0 = 0, kappa0 = 0.1; BNPmix with hyper = FALSE, which keeps its
# base measure fixed, and its default dependent slice sampler), and keeps
# the second half of its
# iterations.  ESS is the single-chain ESS (Geyer's initial monotone
# sequence, quenfold's own estimator) of the kept half; the statistics are K
# and log f(median), the log density of the draw's mixture at the data's
# median (cluster weights times normal densities).  ESS per second divides by
# the run's whole wall time (burn-in included).  burn_K is the mean K of the
# second quarter of the run against the fourth: far from 1, the first half
# did not suffice as burn-in.  The machine may be shared: the thread
# speed-ups are ratios within this run, and the core count and load are
# printed.  Beside them stands the machine's floor: t one-thread runs at once
# (t processes, the same chain each) against one alone, the speed-up t cores
# of this machine give when nothing at all is serial or shared.

suppressPackageStartupMessages(library(quenfold))
options(warn = 1)
sizes <- as.numeric(strsplit(Sys.getenv("QUENFOLD_BENCH_N", "1e5,1e6"), ",")[[1L]])
iters <- as.integer(strsplit(Sys.getenv("QUENFOLD_BENCH_ITER", "3000,2000"), ",")[[1L]])
iters <- rep_len(iters, length(sizes))
bnpiters <- as.integer(strsplit(Sys.getenv("QUENFOLD_BENCH_BNP_ITER", "3000,1000"),
                                ",")[[1L]])
bnpiters <- rep_len(bnpiters, length(sizes))
reps <- as.integer(strsplit(Sys.getenv("QUENFOLD_BENCH_REPS", "1,1"), ",")[[1L]])
reps <- rep_len(reps, length(sizes))
full <- Sys.getenv("QUENFOLD_BENCH_FULL", "1") != "0"
floor_iter <- as.integer(Sys.getenv("QUENFOLD_BENCH_FLOOR_ITER", "500"))
seed0 <- as.integer(Sys.getenv("QUENFOLD_BENCH_SEED", "1"))
samplers <- strsplit(Sys.getenv("QUENFOLD_BENCH_SAMPLERS", "sequential,slice,BNPmix"),
                     ",")[[1L]]
cores <- parallel::detectCores()
threads <- Sys.getenv("QUENFOLD_BENCH_THREADS", "")
threads <- if (nzchar(threads)) as.integer(strsplit(threads, ",")[[1L]]) else
  unique(c(2L^(0:floor(log2(cores)))[2L^(0:floor(log2(cores))) < cores], cores))
threads <- sort(unique(c(1L, threads)))
havebnp <- requireNamespace("BNPmix", quietly = TRUE)
prior <- list(a0 = 2, b0 = 0.2, m0 = 0, kappa0 = 0.1)

mixture <- function(n) {
  g <- sample(3L, n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  rnorm(n, c(-2, 1, 3)[g], c(0.5, 0.7, 0.3)[g])
}

ess <- function(v) {
  if (length(unique(v)) < 2L) return(NA_real_)
  quenfold:::dpmix_ess_many(list(matrix(as.double(v), ncol = 1L)))
}

# K and log f(m) per kept draw of a dpmix fit, the density on the data's
# scale (the draws are on the standardised one).
fit_stats <- function(fit, m) {
  d <- fit$draws[[1L]]
  idx <- quenfold:::draws_index(d)
  mz <- (m - fit$centre) / fit$scale
  dens <- rowsum(d$w * dnorm(mz, d$mu, sqrt(d$s2)), idx, reorder = FALSE)[, 1L]
  list(k = d$ncl, logf = log(dens) - log(fit$scale))
}

run_quenfold <- function(x, niter, sampler, threads, seed = 1L) {
  set.seed(seed)
  t <- system.time(fit <- suppressWarnings(dpmix(
    x, niter = niter, nburn = niter %/% 2L, alpha = 1, update_alpha = FALSE,
    a0 = prior$a0, b0 = prior$b0, m0 = prior$m0, kappa0 = prior$kappa0, cores = threads,
    sampler = sampler, threads = if (sampler == "slice") threads,
    progress = FALSE)))[["elapsed"]]
  c(list(seconds = t), fit_stats(fit, median(x)))
}

# BNPmix on the data as they are, with the base measure mapped to their
# scale: N(centre + scale m0, s2 / kappa0), s2 ~ IG(a0, scale^2 b0).  K and
# log f(m) come from its kept labels and cluster parameters, with the
# weights n_j / n as for quenfold (its own density output uses the stick
# weights, a different statistic).
run_bnpmix <- function(x, niter, seed = 1L) {
  set.seed(seed)
  ctr <- mean(x)
  sc <- sd(x)
  t <- system.time(fit <- BNPmix::PYdensity(
    x, mcmc = list(niter = niter, nburn = niter %/% 2L, method = "SLI", model = "LS",
                   print_message = FALSE),
    prior = list(strength = 1, discount = 0, m0 = ctr + sc * prior$m0, k0 = prior$kappa0,
                 a0 = prior$a0, b0 = sc^2 * prior$b0),
    output = list(grid = median(x), out_param = TRUE)))[["elapsed"]]
  m <- median(x)
  per <- vapply(seq_len(nrow(fit$clust)), function(r) {
    nj <- tabulate(fit$clust[r, ] + 1L, nbins = length(fit$mean[[r]]))
    used <- nj > 0
    c(sum(used), log(sum(nj[used] / length(x) *
                           dnorm(m, fit$mean[[r]][used], sqrt(fit$sigma2[[r]][used])))))
  }, c(0, 0))
  list(seconds = t, k = per[1L, ], logf = per[2L, ])
}

row <- function(name, n, niter, r, seed) {
  keep <- seq_len(length(r$k))
  keep <- keep[keep > length(keep) - niter %/% 2L]
  q <- length(keep) %/% 2L
  data.frame(sampler = name, n = n, seed = seed, niter = niter,
             seconds = round(r$seconds, 2), mean_K = round(mean(r$k[keep]), 2),
             burn_K = round(mean(r$k[keep[seq_len(q)]]) / mean(r$k[keep[-seq_len(q)]]), 3),
             ess_K = round(ess(r$k[keep]), 1), ess_logf = round(ess(r$logf[keep]), 1))
}

cat(sprintf("nproc: %s; load average: %s\n", system("nproc", intern = TRUE),
            paste(readLines("/proc/loadavg"), collapse = " ")))
rows <- list()
for (s in seq_along(sizes)) {
  n <- sizes[s]
  set.seed(20240801)
  x <- mixture(n)
  niter <- iters[s]
  runs <- list()
  if ("sequential" %in% samplers)
    runs$sequential <- function(seed) run_quenfold(x, niter, "sequential", 1L, seed)
  for (th in if ("slice" %in% samplers) threads) {
    runs[[paste0("slice_", th)]] <- local({
      t <- th
      function(seed) run_quenfold(x, niter, "slice", t, seed)
    })
  }
  if (havebnp && "BNPmix" %in% samplers)
    runs$BNPmix_SLI <- function(seed) run_bnpmix(x, bnpiters[s], seed)
  for (seed in seed0 - 1L + seq_len(reps[s])) {
    for (name in names(runs)) {
      r <- runs[[name]](seed)
      invisible(gc())
      rows[[length(rows) + 1L]] <- row(name, n, if (name == "BNPmix_SLI") bnpiters[s] else
        niter, r, seed)
      print(rows[[length(rows)]], row.names = FALSE)
    }
  }
}
# The machine's floor for t threads: t one-thread chains of the slice
# sampler at once, in t child processes, each with the same seed and so the
# same work, against one such chain alone in a child process just before.
# t times the time alone over their mean time is the speed-up that t cores
# give work with no serial part and no sharing at all; a shared or
# throttled machine gives less than t.
floor_speedups <- function(x, niter) {
  chain <- function(i) run_quenfold(x, niter, "slice", 1L, seed0)$seconds
  vapply(threads[-1L], function(t) {
    alone <- parallel::mccollect(parallel::mcparallel(chain(1L)))[[1L]]
    at_once <- unlist(parallel::mclapply(seq_len(t), chain, mc.cores = t))
    t * alone / mean(at_once)
  }, 0)
}
floors <- list()
if ("slice" %in% samplers && length(threads) > 1L && floor_iter > 0L &&
    .Platform$OS.type == "unix") {
  for (n in sizes) {
    set.seed(20240801)
    floors[[as.character(n)]] <- floor_speedups(mixture(n), floor_iter)
  }
}
res <- do.call(rbind, rows)
cat("\nEvery chain:\n")
print(res, row.names = FALSE)
# Per sampler and size: the chains' summed ESS over their summed wall time
# (burn-in included).
pooled <- do.call(rbind, lapply(split(res, list(res$sampler, res$n), drop = TRUE), function(r)
  data.frame(sampler = r$sampler[1L], n = r$n[1L], chains = nrow(r), niter = r$niter[1L],
             seconds = sum(r$seconds), ess_K_per_s = round(sum(r$ess_K) / sum(r$seconds), 2),
             ess_logf_per_s = round(sum(r$ess_logf) / sum(r$seconds), 2))))
pooled <- pooled[order(pooled$n, match(pooled$sampler, names(runs))), ]
cat("\nESS per second (summed ESS of the kept halves over the summed wall times):\n")
print(pooled, row.names = FALSE)
# The ratios on 4 threads and on the most threads measured.
per_s <- function(r, name, what) {
  v <- r[[what]][r$sampler == name]
  if (length(v) == 1L) v else NA_real_
}
for (n in unique(pooled$n)) {
  r <- pooled[pooled$n == n, ]
  for (th in if ("slice" %in% samplers) unique(c(intersect(4L, threads), max(threads)))) {
    st <- paste0("slice_", th)
    ratio <- function(other, what) per_s(r, st, what) / per_s(r, other, what)
    cat(sprintf(paste("n = %g: slice on %d threads vs sequential: K %.1fx, log f %.1fx;",
                      "vs BNPmix: K %.1fx, log f %.1fx\n"), n, th,
                ratio("sequential", "ess_K_per_s"), ratio("sequential", "ess_logf_per_s"),
                ratio("BNPmix_SLI", "ess_K_per_s"), ratio("BNPmix_SLI", "ess_logf_per_s")))
  }
  if ("slice" %in% samplers && length(threads) > 1L) {
    sp <- vapply(threads[-1L], function(th) per_s(r, "slice_1", "seconds") /
                   per_s(r, paste0("slice_", th), "seconds"), 0)
    cat(sprintf("n = %g: thread speed-up (wall time) %s\n", n,
                paste(sprintf("%d: %.2fx (%.2f t)", threads[-1L], sp, sp / threads[-1L]),
                      collapse = ", ")))
    fl <- floors[[as.character(n)]]
    if (!is.null(fl)) {
      cat(sprintf("n = %g: machine floor, t one-thread runs at once %s\n", n,
                  paste(sprintf("%d: %.2fx (%.2f t)", threads[-1L], fl, fl / threads[-1L]),
                        collapse = ", ")))
    }
  }
}

if (full) {
  set.seed(20240801)
  x <- mixture(1e6)
  set.seed(1)
  t <- system.time(suppressWarnings(dpmix(x, niter = 2000, cores = 4, sampler = "slice",
                                          threads = 4, progress = FALSE)))[["elapsed"]]
  cat(sprintf("\nn = 1e6, 2000 iterations, 4 threads (alpha redrawn, defaults): %.1f s\n",
              t))
  # Peak resident memory of a whole dpmix() call at n = 1e7, in a fresh process.
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(quenfold))",
               "set.seed(20240801)",
               "g <- sample(3L, 1e7, replace = TRUE, prob = c(0.5, 0.3, 0.2))",
               "x <- rnorm(1e7, c(-2, 1, 3)[g], c(0.5, 0.7, 0.3)[g]); rm(g); invisible(gc())",
               "hwm0 <- grep('^VmRSS', readLines('/proc/self/status'), value = TRUE)",
               "# resets the peak to the current size (Linux), so the peak is the fit's",
               "try(writeLines('5', '/proc/self/clear_refs'), silent = TRUE)",
               "t <- system.time(fit <- suppressWarnings(dpmix(x, niter = 20, cores = 4,",
               "  sampler = 'slice', threads = 4, progress = FALSE)))[['elapsed']]",
               "hwm <- grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)",
               "cat(sprintf(paste('n = 1e7, 20 iterations, 4 threads: %.1f s;',",
               "  'peak RSS %s (%s before dpmix)\\n'),",
               "  t, trimws(sub('VmHWM:', '', hwm)), trimws(sub('VmRSS:', '', hwm0))))"), script)
  system2(file.path(R.home("bin"), "Rscript"), script)
}
