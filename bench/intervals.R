# Data as they are measured: the accuracy of dpmix()'s posterior mean
# density on rounded and censored data, and the cost of the interval
# likelihood.
#
#   R_LIBS=<library with quenfold and survival> Rscript bench/intervals.R [reps] [cores]
#
# reps: samples per case (5).  cores: at most 4 (2 by default).  Every fit
# runs two chains at the default niter without the default run's
# extensions (autoextend = FALSE); convergence warnings are muffled.
#
# Accuracy: the integrated squared error of the posterior mean density
# against the true density, by the trapezoid rule on a grid of step 0.005,
# per case the mean over the samples of each fit and the ratios the
# issue's criteria name:
#   rounded  N(0, 1) and a two-normal mixture, n = 500, rounded to 0.5 (two
#            units per sd): the fit of the rounded values by their interval
#            likelihood (the default "auto"), of the values before rounding,
#            and of the rounded values taken as exact (rounding = 0);
#   censored lognormal(0, 0.5), n = 300, 30 % below the detection limit
#            qlnorm(0.3): the fit of the left-censored data (Surv), of the
#            full data, and of the data with the limit taken as the value;
#   counts   a Likert scale (1 .. 7) and Poisson(3) counts, n = 300: the
#            posterior mode of K and the mass of density(fit) on its grid.
# Cost: the seconds per chain of a fixed run (2000 iterations, one chain)
# of rounded N(0, 1) data by their interval likelihood against the same
# values taken as exact, at n = 500 and 5000 (the sequential sweep) and
# n = 20000 (the slice sampler, 2 threads); the same seed for both.
#
# Results (5 samples, 2 cores; under 3 min):
#   rounded   normal:  intervals 0.42, unrounded 0.52, as exact 185000 (ISE x 1000;
#             the exact fit of rounded values is a comb of spikes): 0.80 times
#             the unrounded fit's ISE;
#             bimodal: intervals 2.03, unrounded 1.62, as exact 2215: 1.25 times;
#   censored  censored 30.6, full data 11.1, limit as value 3791: 2.77 times the
#             full data's ISE, far below the fit that takes the limit as the
#             value.  The gap is the normal mixture's own extrapolation below
#             the limit: the latent values follow the normal tail of the
#             clusters there, which puts 2 % of the mass below 0 where the
#             lognormal rises steeply from 0 (the mass below the limit, 0.28
#             against 0.30, is right);
#   counts    Likert: K mode 4 (the posterior of K is wide, 1 to about 15: the
#             interval likelihood of seven values can be met by one normal or
#             by one cluster per value), Poisson(3): K mode 2; the density of
#             either holds 0.999 of its mass on its grid;
#   cost      intervals against exact: 1.30 times at n = 500, 1.29 at 5000
#             (sequential), 1.04 at 20000 (slice, 2 threads); the rounding
#             intervals are narrow against the clusters and drawn by rejection
#             from the uniform, with inversion of log Phi for the rest.

suppressPackageStartupMessages({
  library(quenfold)
  library(survival)
})

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1L) as.integer(args[[1L]]) else 5L
cores <- if (length(args) >= 2L) min(4L, as.integer(args[[2L]])) else 2L
options(mc.cores = cores)

step <- 0.005
ise <- function(fit, grid, truth) {
  d <- predict(fit, grid) - truth(grid)
  sum((d[-1]^2 + d[-length(d)]^2) / 2) * step
}
fit <- function(x, ...) {
  suppressMessages(suppressWarnings(
    dpmix(x, chains = 2, progress = FALSE, autoextend = FALSE, ...),
    classes = "quenfold_convergence_warning"))
}

# ---- rounded ------------------------------------------------------------------------

rounded_cases <- list(
  normal = list(draw = function(n) rnorm(n), truth = dnorm),
  bimodal = list(draw = function(n) rnorm(n, sample(c(-1.5, 1.5), n, TRUE), 0.5),
                 truth = function(y) 0.5 * dnorm(y, -1.5, 0.5) + 0.5 * dnorm(y, 1.5, 0.5)))
grid <- seq(-5, 5, by = step)
cat("Rounded to 0.5, n = 500: mean ISE x 1000 over", reps, "samples\n")
for (nm in names(rounded_cases)) {
  cs <- rounded_cases[[nm]]
  r <- t(vapply(seq_len(reps), function(i) {
    set.seed(1000 + i)
    y <- cs$draw(500)
    x <- round(y * 2) / 2
    c(intervals = ise(fit(x), grid, cs$truth), unrounded = ise(fit(y), grid, cs$truth),
      as_exact = ise(fit(x, rounding = 0), grid, cs$truth))
  }, c(intervals = 0, unrounded = 0, as_exact = 0)))
  m <- colMeans(r) * 1000
  cat(sprintf("  %-8s intervals %.3f  unrounded %.3f  as exact %.3f   intervals / unrounded %.2f\n",
              nm, m[["intervals"]], m[["unrounded"]], m[["as_exact"]],
              m[["intervals"]] / m[["unrounded"]]))
}

# ---- censored -----------------------------------------------------------------------

lgrid <- seq(0, 8, by = step)
ltruth <- function(y) dlnorm(y, 0, 0.5)
limit <- qlnorm(0.3, 0, 0.5)
r <- t(vapply(seq_len(reps), function(i) {
  set.seed(2000 + i)
  y <- rlnorm(300, 0, 0.5)
  seen <- y > limit
  s <- Surv(pmax(y, limit), seen, type = "left")
  c(censored = ise(fit(s), lgrid, ltruth), full = ise(fit(y), lgrid, ltruth),
    limit_as_value = ise(fit(pmax(y, limit), rounding = 0), lgrid, ltruth))
}, c(censored = 0, full = 0, limit_as_value = 0)))
m <- colMeans(r) * 1000
cat(sprintf(paste("\nLognormal, 30%% left-censored, n = 300: mean ISE x 1000\n",
                  " censored %.3f  full data %.3f  limit as value %.3f   censored / full %.2f\n"),
            m[["censored"]], m[["full"]], m[["limit_as_value"]], m[["censored"]] / m[["full"]]))

# ---- counts -------------------------------------------------------------------------

cat("\nCounts, n = 300: mode of K and the mass of density(fit) on its grid\n")
for (nm in c("likert", "poisson")) {
  set.seed(3000)
  x <- if (nm == "likert") sample(1:7, 300, TRUE, prob = c(1, 2, 4, 6, 4, 2, 1))
       else rpois(300, 3)
  f <- fit(x)
  k <- table(unlist(lapply(f$draws, `[[`, "ncl")))
  d <- density(f)
  mass <- sum((d$y[-1] + d$y[-length(d$y)]) / 2 * diff(d$x))
  cat(sprintf("  %-8s K mode %s  mass %.4f\n", nm, names(k)[which.max(k)], mass))
}

# ---- cost ---------------------------------------------------------------------------

cat("\nSeconds per chain, 2000 iterations: rounded N(0, 1) values by their intervals and as exact\n")
for (n in c(500L, 5000L, 20000L)) {
  set.seed(4000)
  x <- round(rnorm(n), 1)
  time <- function(rounding) {
    set.seed(1)
    f <- suppressMessages(suppressWarnings(
      dpmix(x, niter = 2000, chains = 1, progress = FALSE, rounding = rounding,
            threads = if (n >= 10000L) 2L),
      classes = "quenfold_convergence_warning"))
    f$run$chain_elapsed
  }
  a <- time(0.1)
  b <- time(0)
  cat(sprintf("  n = %5d (%s)  intervals %.2f s  exact %.2f s  ratio %.2f\n", n,
              if (n >= 10000L) "slice" else "sequential", a, b, a / b))
}
