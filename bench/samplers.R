# The sweep against the slice sampler at large n, as a user runs them:
# dpmix(x, chains = 4, cores = 4) with every other default (the warm start,
# burn-in and the default extensions counted in the wall time) and
# sampler = "sequential" or "slice", on a mixture of separated and one of
# overlapping normals.  Per run: the wall time, the iterations run, the
# extensions, and the split R-hat and bulk ESS over the 4 chains (the
# posterior package, outside quenfold) of K and of the log density at the
# three quartiles of x, each draw's density being its clusters' mixture
# (weights n_k / n), with the effective draws per second.
#
#   Rscript bench/samplers.R n [seed] [sets] [samplers]
#   Rscript bench/samplers.R 2e5 2031 separated,overlapping sequential,slice
#   QUENFOLD_LIB=/path/to/lib QUENFOLD_ARGS='prior = "mfm"' Rscript bench/samplers.R 1e5
#
# QUENFOLD_ARGS adds arguments to every dpmix() call; QUENFOLD_LIB runs an
# installed copy of another build.  posterior is needed here only.
args <- commandArgs(TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/samplers.R n [seed] [sets] [samplers]")
n <- as.numeric(args[[1]])
seed <- if (length(args) >= 2L) as.numeric(args[[2]]) else 2031
lib <- Sys.getenv("QUENFOLD_LIB")
suppressMessages(library(quenfold, lib.loc = if (nzchar(lib)) lib else NULL))
suppressMessages(library(posterior, warn.conflicts = FALSE))
sets <- list(
  separated = list(p = c(0.5, 0.3, 0.2), m = c(-4, 0, 5), s = c(1, 0.7, 1)),
  overlapping = list(p = c(0.3, 0.3, 0.2, 0.2), m = c(-3, -1, 1.5, 4),
                     s = c(1, 0.6, 0.8, 1)))
if (length(args) >= 3L) sets <- sets[strsplit(args[[3]], ",")[[1]]]
samplers <- if (length(args) >= 4L) strsplit(args[[4]], ",")[[1]] else c("sequential", "slice")
extra <- eval(parse(text = paste0("list(", Sys.getenv("QUENFOLD_ARGS"), ")")))

# Per chain a matrix of draws: K and the log density at the points q.
chain_stats <- function(fit, q) {
  z <- (q - fit$centre) / fit$scale
  lapply(fit$draws, function(d) {
    end <- cumsum(d$ncl)
    lf <- t(vapply(seq_along(d$ncl), function(s) {
      i <- (end[s] - d$ncl[s] + 1L):end[s]
      sd <- sqrt(d$s2[i])
      log(colSums(d$w[i] * dnorm(outer(d$mu[i], z, "-") / sd) / sd)) - log(fit$scale)
    }, numeric(length(z))))
    cbind(K = d$ncl, lf)
  })
}

for (name in names(sets)) for (sampler in samplers) {
  d <- sets[[name]]
  set.seed(seed)
  g <- sample(length(d$p), n, TRUE, d$p)
  x <- rnorm(n, d$m[g], d$s[g])
  set.seed(1)
  warned <- FALSE
  t <- system.time(fit <- withCallingHandlers(
    do.call(dpmix, c(list(x, chains = 4, cores = 4, sampler = sampler, progress = FALSE), extra)),
    warning = function(w) {
      warned <<- TRUE
      invokeRestart("muffleWarning")
    }))[["elapsed"]]
  per <- chain_stats(fit, quantile(x, c(0.25, 0.5, 0.75), names = FALSE))
  cells <- vapply(1:4, function(j) {
    m <- vapply(per, function(p) p[, j], numeric(nrow(per[[1]])))
    c(rhat(m), ess_bulk(m))
  }, numeric(2))
  means <- vapply(per, function(p) mean(p[, 1]), 0)
  cat(sprintf(paste("n = %g, seed %g, %s, %s: %.1f s, %d iterations, %d extensions, warned %s;",
                    "R-hat / bulk ESS: K %.3f / %.0f, log f(q1) %.3f / %.0f, log f(q2) %.3f / %.0f,",
                    "log f(q3) %.3f / %.0f; ESS/s of K %.2f, least of log f %.2f; chain means of K %s\n"),
              n, seed, name, sampler, t, fit$settings$niter,
              if (is.null(fit$run$extended)) 0L else fit$run$extended, if (warned) "yes" else "no",
              cells[1, 1], cells[2, 1], cells[1, 2], cells[2, 2], cells[1, 3], cells[2, 3],
              cells[1, 4], cells[2, 4], cells[2, 1] / t, min(cells[2, 2:4]) / t,
              paste(round(means, 2), collapse = " / ")))
}
