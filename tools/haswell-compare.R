# Runs both samplers from fixed seeds and saves every output, so that two
# builds of the package (default flags and -march=haswell) can be compared
# bit for bit.  Usage: Rscript tools/haswell-compare.R <output.rds>
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(quenfold))
x <- as.double(scale(MASS::galaxies))
n <- length(x)
out <- list()
run <- function(routine, extra, seed, upalpha) {
  set.seed(seed)
  niter <- 300L
  nsave <- 300L
  kmax <- n
  common_head <- list(x, integer(n), n, 1L, n, 1)
  tail <- list(upalpha, niter, nsave, kmax, integer(nsave),
               double(nsave * kmax), double(nsave * kmax), double(nsave * kmax))
  do.call(.C, c(list(routine), common_head, extra, tail, list(PACKAGE = "quenfold")))
}
for (seed in 1:3) {
  for (up in 0:1) {
    out[[sprintf("gibbsdpm-%d-%d", seed, up)]] <-
      run("gibbsdpm", list(2, 1, 2, 4, 0.01), seed, up)
    if (is.loaded("gibbsdpmexact", PACKAGE = "quenfold"))
      out[[sprintf("exact-%d-%d", seed, up)]] <-
        run("gibbsdpmexact", list(2, 1, 0, 0.1, 2, 4, 0), seed, up)
  }
}
saveRDS(out, args[[1]])
