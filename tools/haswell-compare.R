# Runs both samplers from fixed seeds and saves every output, so that two
# builds of the package (default flags and -march=haswell) can be compared
# bit for bit.  Usage: Rscript tools/haswell-compare.R <output.rds>
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(quenfold))
x <- as.double(scale(MASS::galaxies))
n <- length(x)
niter <- 300L
gibbsdpm <- function(upalpha) {
  .C("gibbsdpm", x, integer(n), n, 1L, n, 1, 2, 1, 2, 4, 0.01, upalpha, niter, niter, n,
     integer(niter), double(niter * n), double(niter * n), double(niter * n),
     PACKAGE = "quenfold")
}
exact <- function(upalpha, splitmerge, b0_prior = NULL) {
  task <- list(model = "exact", z = x, alpha = 1, a0 = 2, b0 = 1, m0 = 0, kappa0 = 0.1,
               aalpha = 2, balpha = 4, minvar = 0, upalpha = upalpha == 1L,
               splitmerge = splitmerge, b0_prior = b0_prior, niter = niter,
               nsave = niter, labels = NULL, state = NULL, progress = NULL)
  quenfold:::dpmix_sampler(task)
}
out <- list()
for (seed in 1:3) {
  for (up in 0:1) {
    set.seed(seed)
    out[[sprintf("gibbsdpm-%d-%d", seed, up)]] <- gibbsdpm(up)
    for (sm in c(0L, 5L)) {
      set.seed(seed)
      out[[sprintf("exact-%d-%d-sm%d", seed, up, sm)]] <- exact(up, sm)
    }
    # b0 redrawn from its gamma hyperprior (the default of dpmix()).
    set.seed(seed)
    out[[sprintf("exact-%d-%d-sm5-b0", seed, up)]] <- exact(up, 5L, c(0.2, 0.3))
  }
}
saveRDS(out, args[[1]])
