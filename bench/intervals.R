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
#            and of the rounded values taken as exact (rounding = 0); N(0, 1)
#            rounded to 1, n = 1000, by the default call, beside the normal
#            fitted to the rounded values by maximum likelihood;
#   censored lognormal(0, 0.5) and lognormal(0, 1), n = 300, 30 % below the
#            detection limit qlnorm(0.3): the fit of the left-censored data
#            (Surv; the default support, the positive half-line), of the
#            same on the whole line (support = c(-Inf, Inf)), of the full
#            data, and of the data with the limit taken as the value; the
#            ISE split at the limit, and the fit's mass below 0; then the
#            same by the default call (one chain and its extensions) on
#            2 x reps other samples;
#   counts   a Likert scale (1 .. 7, n = 300) and Poisson(3) counts
#            (n = 500), the default call with 4 chains: P(K <= 2), the
#            largest K, the groups of clusters(), the extensions, whether
#            it warns, the mass of density(fit) on its grid.
# Cost: the seconds per chain of a fixed run (2000 iterations, one chain)
# of rounded N(0, 1) data by their interval likelihood against the same
# values taken as exact, at n = 500 and 5000 (the sequential sweep) and
# n = 20000 (the slice sampler, 2 threads); the same seed for both.
#
# Results (5 samples, 4 cores; about 1 min):
#   rounded   normal:  intervals 0.42, unrounded 0.52, as exact 185000 (ISE x 1000;
#             the exact fit of rounded values is a comb of spikes): 0.81 times
#             the unrounded fit's ISE;
#             bimodal: intervals 1.75, unrounded 1.62, as exact 2215: 1.08 times;
#             N(0, 1) rounded to 1, n = 1000, 10 samples, the default call:
#             intervals 0.270, unrounded 0.233 (1.16 times), the normal
#             fitted by maximum likelihood to the rounded values 0.275 (1.18);
#   censored  on the positive half-line (the default): sdlog 0.5 26.6 (24.7
#             below the limit, 2.0 above), sdlog 1 9.0 (8.2, 0.9), against
#             the full data's 10.9 and 17.1: 2.44 and 0.53 times; on the
#             whole line 29.8 and 44.5 (2.72, 2.60 times; 2.6 % and 10.6 %
#             of the mass below 0); the limit as value 3795 and 1426.  The
#             2.44 is one sample's (ISE 114: draws with a cluster wide on the
#             log scale, made of censored observations, whose density rises
#             steeply near 0); the other four lie at 1.7-7.7.  By the default
#             call, 10 other samples: 7.48 and 6.49 against the full data's
#             8.49 and 12.43, 0.88 and 0.52 times (per sample: median 0.39
#             and 0.21, largest 6.34 and 2.86); the whole line 2.94 and 3.31
#             times.  Tried on the whole line and left out (ratios;
#             censored ISE): centre and scale from a censored normal fit
#             (2.88, 2.74; 31.9, 46.5), at sdlog 0.5 kappa0 = 0.2 (2.65;
#             27.8) or 1 (2.46; 29.1), alpha fixed at 0.05 (2.37; 32.5), b0
#             fixed at 0.2 (2.82; 29.8), a run ten times as long (2.80, 2.78);
#   counts    Likert: P(K <= 2) 0.88-0.99, one group, no warning (before the
#             rounding unit's floor on b0: 0.00-0.80, K up to 27, 1-5 groups,
#             4 of 5 calls warn after 3 extensions); Poisson(3): P(K <= 2)
#             0.31-0.67 (K <= 3 mostly: a normal mixture needs two or three
#             components for the skew), 1-2 groups, no warning (before:
#             0.10-0.44, K up to 23, extended up to twice); the density of
#             either holds 0.999 of its mass on its grid;
#   cost      intervals against exact: 1.29 times at n = 500, 1.28 at 5000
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

cat(paste("\nRounded to 1 (one unit per sd), n = 1000, the default call, 2 x reps samples:",
          "mean ISE x 1000 of the fit, of the unrounded values' fit and of the normal",
          "fitted to the rounded values by maximum likelihood (the model that is the truth)\n"))
r <- t(vapply(seq_len(2L * reps), function(i) {
  set.seed(7000 + i)
  y <- rnorm(1000)
  x <- round(y)
  quiet <- function(v) suppressMessages(suppressWarnings(
    dpmix(v, progress = FALSE), classes = "quenfold_convergence_warning"))
  nll <- function(p) -sum(log(pnorm(x + 0.5, p[1], exp(p[2])) - pnorm(x - 0.5, p[1], exp(p[2]))))
  o <- stats::optim(c(0, 0), nll)
  mle <- dnorm(grid, o$par[1], exp(o$par[2]))
  c(intervals = ise(quiet(x), grid, dnorm), unrounded = ise(quiet(y), grid, dnorm),
    mle = sum(((mle - dnorm(grid))[-1]^2 + (mle - dnorm(grid))[-length(grid)]^2) / 2) * step)
}, c(intervals = 0, unrounded = 0, mle = 0)))
m <- colMeans(r) * 1000
cat(sprintf("  intervals %.4f  unrounded %.4f  normal MLE %.4f   intervals / unrounded %.2f  MLE / unrounded %.2f\n",
            m[["intervals"]], m[["unrounded"]], m[["mle"]], m[["intervals"]] / m[["unrounded"]],
            m[["mle"]] / m[["unrounded"]]))

# ---- censored -----------------------------------------------------------------------

cat("\nLognormal, 30% left-censored at the detection limit, n = 300: mean ISE x 1000\n")
for (sdlog in c(0.5, 1)) {
  lgrid <- seq(0, if (sdlog > 0.7) 25 else 8, by = step)
  ltruth <- function(y) dlnorm(y, 0, sdlog)
  limit <- qlnorm(0.3, 0, sdlog)
  low <- lgrid <= limit
  part <- function(f) {
    d <- (predict(f, lgrid) - ltruth(lgrid))^2 * step
    c(sum(d[low]), sum(d[!low]), integrate(function(u) predict(f, u), -50, 0)$value)
  }
  r <- t(vapply(seq_len(reps), function(i) {
    set.seed(2000 + i)
    y <- rlnorm(300, 0, sdlog)
    seen <- y > limit
    s <- Surv(pmax(y, limit), seen, type = "left")
    c(part(fit(s)), part(fit(s, support = c(-Inf, Inf))), part(fit(y)),
      ise(fit(pmax(y, limit), rounding = 0), lgrid, ltruth))
  }, numeric(10)))
  m <- colMeans(r)
  cat(sprintf(paste("  sdlog %.1f  censored %.2f (below the limit %.2f, above %.2f; mass below 0 %.3f)\n",
                    "            censored, whole line %.2f (below %.2f, above %.2f; mass below 0 %.3f)\n",
                    "            full data %.2f (below %.2f, above %.2f; mass below 0 %.3f)\n",
                    "            limit as value %.1f   censored / full %.2f   whole line / full %.2f\n"),
              sdlog, 1000 * (m[1] + m[2]), 1000 * m[1], 1000 * m[2], m[3],
              1000 * (m[4] + m[5]), 1000 * m[4], 1000 * m[5], m[6],
              1000 * (m[7] + m[8]), 1000 * m[7], 1000 * m[8], m[9], 1000 * m[10],
              (m[1] + m[2]) / (m[7] + m[8]), (m[4] + m[5]) / (m[7] + m[8])))
}

cat(paste("\nThe same, by the default call (one chain, its extensions), 2 x reps samples:",
          "mean ISE x 1000 and the mean of the per-sample ratios\n"))
for (sdlog in c(0.5, 1)) {
  lgrid <- seq(0, if (sdlog > 0.7) 25 else 8, by = step)
  ltruth <- function(y) dlnorm(y, 0, sdlog)
  limit <- qlnorm(0.3, 0, sdlog)
  quiet <- function(...) suppressMessages(suppressWarnings(
    dpmix(..., progress = FALSE), classes = "quenfold_convergence_warning"))
  r <- t(vapply(seq_len(2L * reps), function(i) {
    set.seed(5000 + i)
    y <- rlnorm(300, 0, sdlog)
    s <- Surv(pmax(y, limit), y > limit, type = "left")
    c(censored = ise(quiet(s), lgrid, ltruth),
      whole_line = ise(quiet(s, support = c(-Inf, Inf)), lgrid, ltruth),
      full = ise(quiet(y), lgrid, ltruth))
  }, c(censored = 0, whole_line = 0, full = 0)))
  m <- colMeans(r) * 1000
  cat(sprintf(paste("  sdlog %.1f  censored %.2f  whole line %.2f  full data %.2f   censored / full",
                    "%.2f (per sample: median %.2f, largest %.2f)   whole line / full %.2f\n"),
              sdlog, m[["censored"]], m[["whole_line"]], m[["full"]],
              m[["censored"]] / m[["full"]], stats::median(r[, 1] / r[, 3]),
              max(r[, 1] / r[, 3]), m[["whole_line"]] / m[["full"]]))
}

# ---- counts -------------------------------------------------------------------------

cat(paste("\nCounts, the default call (4 chains, its extensions): P(K <= 2), the groups of",
          "clusters(), whether it warns, the mass of density(fit) on its grid\n"))
for (nm in c("likert", "poisson")) {
  for (i in seq_len(reps)) {
    set.seed(3000 + i)
    x <- if (nm == "likert") sample(1:7, 300, TRUE, prob = c(1, 2, 4, 6, 4, 2, 1))
         else rpois(500, 3)
    warned <- FALSE
    f <- withCallingHandlers(suppressMessages(dpmix(x, chains = 4, progress = FALSE)),
                             quenfold_convergence_warning = function(w) {
                               warned <<- TRUE
                               invokeRestart("muffleWarning")
                             })
    k <- unlist(lapply(f$draws, `[[`, "ncl"))
    d <- density(f)
    mass <- sum((d$y[-1] + d$y[-length(d$y)]) / 2 * diff(d$x))
    cat(sprintf("  %-8s P(K <= 2) %.2f  K max %2d  groups %d  extended %d  warns %-5s  mass %.4f\n",
                nm, mean(k <= 2), max(k), nrow(clusters(f)$groups), f$run$extended, warned,
                mass))
  }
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
            sampler = if (n >= 10000L) "slice" else "sequential",
            threads = if (n >= 10000L) 2L),
      classes = "quenfold_convergence_warning"))
    f$run$chain_elapsed
  }
  a <- time(0.1)
  b <- time(0)
  cat(sprintf("  n = %5d (%s)  intervals %.2f s  exact %.2f s  ratio %.2f\n", n,
              if (n >= 10000L) "slice" else "sequential", a, b, a / b))
}
