# Distance of each sampler's cluster-count frequencies from the exact
# posterior p(K | x), on the small data sets of
# tests/testthat/test-exact-enumeration.R (enumerated over all set partitions
# by tests/testthat/helper-exact.R).
#
#   R_LIBS=<library with quenfold installed> Rscript bench/exactness.R
#
# gibbsdpm has no m0 or kappa0 and runs with the same a0, b0 and alpha (and
# minvar = 0.001); its distance measures how far its chain is from the
# posterior of the conjugate model.  The last column is the tolerance the test
# allows the conjugate sampler.

suppressPackageStartupMessages(library(quenfold))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "tests", "testthat", "helper-exact.R"))

nkept <- 200000L
sets <- list(
  separated = list(x = c(-2.1, -1.9, -2.0, 0.05, -0.05, 2.0, 2.1, 1.9),
                   prior = list(m0 = 0, kappa0 = 0.2, a0 = 2, b0 = 0.1), alpha = 1),
  overlapping = list(x = c(-0.9, -0.4, -0.1, 0.2, 0.5, 0.9, 1.4, 2.2),
                     prior = list(m0 = 0.3, kappa0 = 0.5, a0 = 1.5, b0 = 0.4), alpha = 2),
  twopairs = list(x = c(0, 0.3, 3, 3.2),
                  prior = list(m0 = 1, kappa0 = 2, a0 = 3, b0 = 0.5), alpha = 0.5))

set.seed(1)
rows <- list()
for (name in names(sets)) {
  d <- sets[[name]]
  p <- enumposterior(d$x, d$prior, d$alpha)
  ke <- runexact(d$x, d$prior, d$alpha, nkept + 1000L, nkept)
  kg <- rungibbsdpm(d$x, d$prior, d$alpha, nkept + 1000L, nkept)
  rows[[name]] <- data.frame(data = name, alpha = "fixed",
                             exact_tv = tvdistance(p, kfrequencies(ke, length(p))),
                             gibbsdpm_tv = tvdistance(p, kfrequencies(kg, length(p))),
                             tolerance = 3 * expectedtv(p, nkept / 10))
}
d <- sets$overlapping
p <- enumposterioralpha(d$x, d$prior, 2, 2)
ke <- runexact(d$x, d$prior, 1, nkept + 1000L, nkept, upalpha = 1L, aalpha = 2, balpha = 2)
kg <- rungibbsdpm(d$x, d$prior, 1, nkept + 1000L, nkept, upalpha = 1L, aalpha = 2, balpha = 2)
rows$alpha <- data.frame(data = "overlapping", alpha = "gamma(2, 2)",
                         exact_tv = tvdistance(p, kfrequencies(ke, length(p))),
                         gibbsdpm_tv = tvdistance(p, kfrequencies(kg, length(p))),
                         tolerance = 3 * expectedtv(p, nkept / 10))
cat("\n")
print(do.call(rbind, unname(rows)), row.names = FALSE, digits = 3)
