# Coverage of the pointwise 90 % posterior band of dpmix()'s density.
#
#   R_LIBS=<library with quenfold> Rscript bench/coverage.R [sets] [cores] [model]
#
# 100 data sets (by default) of n = 300 from the three-component normal
# mixture
#   0.35 N(-3, 0.7^2) + 0.35 N(0, 0.7^2) + 0.30 N(3, 0.9^2),
# which has modes near -3, 0 and 3 (heights 0.20, 0.20, 0.13) and valleys
# near -1.5 and 1.5 (heights 0.040 and 0.053).  Each set is fitted with
# dpmix() at its defaults; the band is
# predict(fit, pts, quantiles = c(0.05, 0.95)), and a point counts as covered
# when the true density lies between the two quantiles.  The points are the
# three modes, the two valleys, and the tails at the true 2.5 % and 97.5 %
# quantiles and at the 0.5 % and 99.5 % quantiles.  With 100 sets a
# coverage of 0.90 has a Monte Carlo standard error of 0.03.
#
# Results (quenfold at 963fce2, sets seeded 1..sets, 4 cores): coverage
#                          exact model             gibbsdpm model
#   point         x      f  100 sets  1000 sets   100 sets  1000 sets
#   tail 0.5%  -4.53 0.0182   0.87      0.92        0.89      0.81
#   tail 2.5%  -4.03 0.0682   0.90      0.89        0.90      0.86
#   mode 1     -3.00 0.1990   0.85      0.89        0.98      0.94
#   valley 1   -1.50 0.0402   0.89      0.87        0.95      0.94
#   mode 2      0.00 0.2000   0.87      0.90        0.90      0.90
#   valley 2    1.50 0.0532   0.86      0.88        0.90      0.92
#   mode 3      3.00 0.1330   0.94      0.89        0.98      0.95
#   tail 97.5%  4.24 0.0511   0.90      0.90        0.94      0.94
#   tail 99.5%  4.92 0.0138   0.92      0.92        0.80      0.82
# The exact model (the default) covers 0.87-0.92 everywhere over 1,000 sets
# (standard error 0.01), and 0.85-0.94 over the first 100: inside the target
# 0.85-0.97, where weights n_k / n gave 0.65-0.82 at the modes.  Its
# posterior mean is about 2-5 % low at the modes and 13-20 % high in the
# valleys (the prior's smoothing), which the band's width (0.35-0.4 f at the
# modes, 0.8-1.0 f in the valleys) absorbs.  The gibbsdpm model's band is
# too narrow in the far tails (0.81-0.82, its mean 29-30 % low there: the
# lower bound minvar and the wide kernel of its new clusters) and a little
# wide at the outer modes (0.94-0.95).  Run time: 2 s for 100 sets
# (exact), 17 s for 1,000.

suppressPackageStartupMessages(library(quenfold))

args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) >= 1L) as.integer(args[1L]) else 100L
cores <- if (length(args) >= 2L) as.integer(args[2L]) else 4L
cores <- min(cores, 4L)
model <- if (length(args) >= 3L) args[3L] else "exact"

w <- c(0.35, 0.35, 0.30)
m <- c(-3, 0, 3)
s <- c(0.7, 0.7, 0.9)
n <- 300L

truth <- function(y) drop(vapply(y, function(v) sum(w * dnorm(v, m, s)), 0))
cdf <- function(y) sum(w * pnorm(y, m, s))
quant <- function(p) uniroot(function(y) cdf(y) - p, c(-10, 10), tol = 1e-10)$root
local_opt <- function(lo, hi, maximum) {
  o <- optimize(truth, c(lo, hi), maximum = maximum, tol = 1e-8)
  if (maximum) o$maximum else o$minimum
}

pts <- c(`tail 0.5%` = quant(0.005), `tail 2.5%` = quant(0.025),
         `mode 1` = local_opt(-4, -2, TRUE), `valley 1` = local_opt(-2.5, -0.5, FALSE),
         `mode 2` = local_opt(-1, 1, TRUE), `valley 2` = local_opt(0.5, 2.5, FALSE),
         `mode 3` = local_opt(2, 4, TRUE), `tail 97.5%` = quant(0.975),
         `tail 99.5%` = quant(0.995))
f0 <- truth(pts)

one_set <- function(seed) {
  set.seed(seed)
  g <- sample(3L, n, replace = TRUE, prob = w)
  x <- rnorm(n, m[g], s[g])
  fit <- dpmix(x, model = model, progress = FALSE, cores = 1)
  p <- predict(fit, pts, quantiles = c(0.05, 0.95))
  cbind(covered = p[, "5%"] <= f0 & f0 <= p[, "95%"],
        width = (p[, "95%"] - p[, "5%"]) / f0, bias = (p[, "mean"] - f0) / f0)
}

started <- proc.time()[["elapsed"]]
res <- parallel::mclapply(seq_len(sets), one_set, mc.cores = cores, mc.set.seed = FALSE)
elapsed <- proc.time()[["elapsed"]] - started
arr <- simplify2array(res)  # points x statistics x sets
out <- data.frame(point = names(pts), x = round(pts, 2), f = signif(f0, 3),
                  cover = round(apply(arr[, "covered", ], 1L, mean), 2),
                  `width/f` = round(apply(arr[, "width", ], 1L, mean), 2),
                  `bias/f` = round(apply(arr[, "bias", ], 1L, mean), 3),
                  check.names = FALSE)
cat(sprintf("model %s, %d sets of n = %d, 90%% pointwise band, %.0f s on %d cores\n",
            model, sets, n, elapsed, cores))
print(out, row.names = FALSE)
inside <- out$cover >= 0.85 & out$cover <= 0.97
cat(sprintf("points with coverage in [0.85, 0.97]: %d of %d\n", sum(inside), length(inside)))
