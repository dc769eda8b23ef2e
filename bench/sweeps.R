# Time per sweep of the two samplers on the same data, side by side.
#
#   R_LIBS=<library with quenfold installed> Rscript bench/sweeps.R
#
# Data: a standardised mixture of three equally weighted normal groups at -3,
# 0 and 3 with standard deviation 0.5.  Both samplers start from one cluster
# and redraw alpha (gamma(1, 1) prior); gibbsdpm runs with a0 = b0 = 1 and
# minvar = 0.01, the conjugate sampler with the hyperparameters below and no
# split-merge moves (splitmerge = 0), through dpmix_sampler().  A run's time
# divided by its iterations is the time per sweep (one iteration: parameter
# update, allocation sweep, alpha update); the median number of clusters over
# the second half of the run is shown beside it, since a sweep costs about
# n times the number of clusters.

suppressPackageStartupMessages(library(quenfold))

exactprior <- list(m0 = 0, kappa0 = 0.1, a0 = 2, b0 = 0.2)

mixture <- function(n) {
  g <- sample(3, n, replace = TRUE)
  x <- rnorm(n, c(-3, 0, 3)[g], 0.5)
  (x - mean(x)) / sd(x)
}

run <- function(model, x, niter) {
  n <- length(x)
  nsave <- niter %/% 2L
  if (model == "gibbsdpm") {
    t <- system.time(out <- .C("gibbsdpm", as.double(x), integer(n), n, 1L, n, 1.0, 1.0, 1.0,
                               1.0, 1.0, 0.01, 1L, as.integer(niter), as.integer(nsave), n,
                               nclout = integer(nsave), double(nsave * n), double(nsave * n),
                               double(nsave * n), PACKAGE = "quenfold"))[["elapsed"]]
    ncl <- out$nclout
  } else {
    task <- c(list(model = "exact", z = as.double(x), alpha = 1, aalpha = 1, balpha = 1,
                   minvar = 0, upalpha = TRUE, splitmerge = 0L, niter = as.integer(niter),
                   nsave = as.integer(nsave)), exactprior)
    t <- system.time(out <- quenfold:::dpmix_sampler(task))[["elapsed"]]
    ncl <- out$ncl
  }
  c(ms = 1000 * t / niter, k = median(ncl))
}

set.seed(2024)
sizes <- c(100L, 1000L, 10000L)
iters <- c(4000L, 1000L, 100L)
rows <- list()
for (j in seq_along(sizes)) {
  x <- mixture(sizes[j])
  old <- run("gibbsdpm", x, iters[j])
  new <- run("exact", x, iters[j])
  rows[[j]] <- data.frame(n = sizes[j], iterations = iters[j],
                          gibbsdpm_ms = old[["ms"]], gibbsdpm_k = old[["k"]],
                          exact_ms = new[["ms"]], exact_k = new[["k"]],
                          ratio = new[["ms"]] / old[["ms"]],
                          gibbsdpm_ns_per_obs_cluster = 1e6 * old[["ms"]] / (sizes[j] * old[["k"]]),
                          exact_ns_per_obs_cluster = 1e6 * new[["ms"]] / (sizes[j] * new[["k"]]))
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
