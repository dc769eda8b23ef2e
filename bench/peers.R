# Time per sweep of quenfold's samplers beside a peer package that fits the
# same kind of model (a Dirichlet-process mixture of normals with a conjugate
# normal-inverse-gamma base measure) with a Gibbs sampler, on the same data.
#
#   R_LIBS=<library with quenfold and the peers> Rscript bench/peers.R
#
# Peers are optional: each one that is not installed is left out.  Each run
# is one chain started from one cluster, with alpha redrawn.

suppressPackageStartupMessages(library(quenfold))

sweep_ms <- function(expr, niter) 1000 * system.time(expr)[["elapsed"]] / niter

mixture <- function(n) {
  g <- sample(3, n, replace = TRUE)
  rnorm(n, c(-3, 0, 3)[g], 0.5)
}

set.seed(7)
datasets <- list(galaxies = MASS::galaxies / 1000, mixture1000 = mixture(1000))
rows <- list()
for (name in names(datasets)) {
  x <- datasets[[name]]
  niter <- 1000L
  row <- data.frame(data = name, n = length(x), niter = niter,
                    quenfold_exact_ms = sweep_ms(dpmix(x, niter = niter, cores = 1),
                                                 niter),
                    quenfold_gibbsdpm_ms = sweep_ms(dpmix(x, model = "gibbsdpm",
                                                          niter = niter, cores = 1),
                                                    niter))
  if (requireNamespace("dirichletprocess", quietly = TRUE)) {
    its <- 200L  # pure R: fewer sweeps keep the run short
    row$dirichletprocess_ms <- sweep_ms({
      dp <- dirichletprocess::DirichletProcessGaussian(as.numeric(scale(x)))
      dirichletprocess::Fit(dp, its, progressBar = FALSE)
    }, its)
  }
  rows[[name]] <- row
}
cat("\n")
out <- do.call(rbind, rows)
print(out, row.names = FALSE, digits = 3)
