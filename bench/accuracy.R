# Accuracy of dpmix()'s posterior mean density on Marron and Wand's (1992)
# fifteen normal mixtures, against mclust::densityMclust() at its defaults
# and a Sheather-Jones kernel estimate.
#
#   R_LIBS=<library with quenfold and mclust> Rscript bench/accuracy.R [what] [reps] [cores]
#
# what: "defaults" (dpmix() at its defaults only; the default) or the name
# of a set of prior settings in `setting_sets` below, run besides them.
# reps: samples per density and n (10).  cores: at most 4 (2 by default).  Every dpmix() fit runs two
# chains (chains = 2) at the default niter; its convergence warnings are
# muffled.
#
# For each density, n = 200 and n = 1000 and each replicate one sample is
# drawn (seeded by density, n and replicate, so every method sees the same
# samples and a setting's run reuses them), and each method's density
# estimate is compared with the truth by its integrated squared error on a
# grid of step 0.005 over [-5, 5] by the trapezoid rule (the narrowest
# components have sd 0.01; for sums of normals the rule's relative error is
# of order exp(-2 pi^2 sd^2 / step^2 / 2), about 1e-17 here).  Per density the table shows each method's mean
# ISE over the replicates and the ratio of dpmix's mean ISE to mclust's; the
# last line the geometric mean of those ratios over the fifteen densities.
#
# Results (10 replicates, 2 cores; about 15 min for `hyper`, 25 for `oneway`):
# geometric mean of the ratios dpmix / mclust at n = 200 and n = 1000, and
# the largest ratio,
#   former defaults (b0 = 0.2 fixed, kappa0 = 0.1)   1.018  1.119   2.08, 2.08
#   best fixed one-way change (b0 = 0.1)             1.022  1.013   1.93, 1.67
#   b0_prior = c(0.2, 0.3)                           0.936  0.961   1.29, 1.60
#   b0_prior = c(0.2, 0.3), kappa0 = 0.03            0.911  0.919   1.36, 1.57
#   b0_prior = c(0.2, 0.3), kappa0 = 0.01 (default)  0.900  0.878   1.35, 1.66
# and at 20 replicates (`defaults 20 4`), the default                0.946  0.823   1.43, 1.54
# (the same with the build before the thinned default run: 0.947, 0.819; the
# spread between two sets of 10 replicates is about 0.03 at n = 200)
# (other hyperpriors, a0 = 3 and alpha priors with smaller means did no
# better; see ?dpmix).  The largest ratios stay at the bimodal densities,
# where mclust's two-normal fit is the true model.
#
# Column v_true_k is mclust's fit of the model that dpmix's clusters follow,
# a normal per component with its own variance ("V"), with the true number
# of components.  On the bimodal densities mclust chooses equal variances
# ("E"), the true model, and the "V" fit that knows the number of components
# is itself 1.13 and 1.14 times mclust's ISE on the bimodal and 1.15 and
# 1.47 on the separated bimodal (n = 200, 1000; 20 replicates): the price
# of a variance per cluster, not of the sampler.  On the gaussian, kurtotic
# and outlier densities "V" is mclust's own choice and the gap (1.29 and
# 1.26 at n = 200) is the mass of the posterior on extra clusters.  (On the
# claws and combs EM with that many components often stops at a poor fit,
# so the column is no bound there.)
# A larger a0 pools the cluster variances (`pool`, 10 replicates): it helps
# the bimodal densities little (separated bimodal at n = 1000: 1.53, 1.50,
# 1.49, 1.44 for a0 = 2, 5, 10, 30) and costs the kurtotic density much
# (1.07, 2.63, 3.33, 3.41 at n = 200); geometric means 0.915, 0.969, 0.977,
# 0.992 at n = 200 and 0.804, 0.922, 1.121, 1.209 at n = 1000.

suppressPackageStartupMessages({
  library(quenfold)
  library(mclust)
})

args <- commandArgs(trailingOnly = TRUE)
what <- if (length(args) >= 1L) args[1L] else "defaults"
reps <- if (length(args) >= 2L) as.integer(args[2L]) else 10L
cores <- min(4L, if (length(args) >= 3L) as.integer(args[3L]) else 2L)
sizes <- c(200L, 1000L)

# ---- the fifteen densities: weights, means, standard deviations --------------

mix <- function(w, m, s) list(w = w, m = m, s = s)
l <- 0:7
mw <- list(
  gaussian = mix(1, 0, 1),
  skewed = mix(c(1, 1, 3) / 5, c(0, 1 / 2, 13 / 12), c(1, 2 / 3, 5 / 9)),
  str_skewed = mix(rep(1 / 8, 8), 3 * ((2 / 3)^l - 1), (2 / 3)^l),
  kurtotic = mix(c(2, 1) / 3, c(0, 0), c(1, 1 / 10)),
  outlier = mix(c(1, 9) / 10, c(0, 0), c(1, 1 / 10)),
  bimodal = mix(c(1, 1) / 2, c(-1, 1), c(2, 2) / 3),
  sep_bimodal = mix(c(1, 1) / 2, c(-3, 3) / 2, c(1, 1) / 2),
  skew_bimodal = mix(c(3, 1) / 4, c(0, 3 / 2), c(1, 1 / 3)),
  trimodal = mix(c(9, 9, 2) / 20, c(-6 / 5, 6 / 5, 0), c(3 / 5, 3 / 5, 1 / 4)),
  claw = mix(c(1 / 2, rep(1 / 10, 5)), c(0, (0:4) / 2 - 1), c(1, rep(1 / 10, 5))),
  double_claw = mix(c(49 / 100, 49 / 100, rep(1 / 350, 7)), c(-1, 1, ((0:6) - 3) / 2),
                    c(2 / 3, 2 / 3, rep(1 / 100, 7))),
  asym_claw = mix(c(1 / 2, 2^(1 - (-2:2)) / 31), c(0, (-2:2) + 1 / 2),
                  c(1, 2^(-(-2:2)) / 10)),
  asym_dclaw = mix(c(46 / 100, 46 / 100, rep(1 / 300, 3), rep(7 / 300, 3)),
                   c(-1, 1, -(1:3) / 2, (1:3) / 2),
                   c(2 / 3, 2 / 3, rep(1 / 100, 3), rep(7 / 100, 3))),
  smooth_comb = mix(2^(5 - (0:5)) / 63, (65 - 96 * (1 / 2)^(0:5)) / 21,
                    (32 / 63) / 2^(0:5)),
  discrete_comb = mix(c(rep(2 / 7, 3), rep(1 / 21, 3)), c((12 * (0:2) - 15) / 7, 2 * (8:10) / 7),
                      c(rep(2 / 7, 3), rep(1 / 21, 3)))
)
stopifnot(all(vapply(mw, function(d) abs(sum(d$w) - 1) < 1e-12, TRUE)))

dens <- function(d, y) {
  out <- numeric(length(y))
  for (k in seq_along(d$w)) out <- out + d$w[k] * dnorm(y, d$m[k], d$s[k])
  out
}
draw <- function(d, n) {
  g <- sample(length(d$w), n, replace = TRUE, prob = d$w)
  rnorm(n, d$m[g], d$s[g])
}

step <- 0.005
grid <- seq(-5, 5, by = step)
ise <- function(fhat, f) sum((fhat - f)^2) * step

kde_sj <- function(x, y) {
  h <- bw.SJ(x)
  out <- numeric(length(y))
  for (from in seq(1L, length(y), by = 500L)) {
    j <- from:min(length(y), from + 499L)
    out[j] <- colMeans(dnorm(outer(x, y[j], "-") / h)) / h
  }
  out
}

# ---- the dpmix settings --------------------------------------------------------

# Each a list of dpmix() arguments on top of its defaults, in named sets;
# `what` picks the set (the defaults always run).
setting_sets <- list(
  defaults = list(),
  # the prior on the partition: a mixture of finite mixtures (K - 1 ~
  # Poisson(1), Dirichlet(1) weights) in place of the Dirichlet process
  priors = list(mfm = list(prior = "mfm")),
  # a larger a0 pools the clusters' variances (b0 redrawn as by default)
  pool = list(a0_5 = list(a0 = 5), a0_10 = list(a0 = 10), a0_30 = list(a0 = 30)),
  oneway = list(
    b0_0.4 = list(b0 = 0.4), b0_0.1 = list(b0 = 0.1), b0_0.05 = list(b0 = 0.05),
    b0_0.02 = list(b0 = 0.02),
    a0_1 = list(a0 = 1, b0 = 0.1), a0_3 = list(a0 = 3, b0 = 0.4),
    kappa0_0.01 = list(kappa0 = 0.01), kappa0_0.03 = list(kappa0 = 0.03),
    kappa0_0.3 = list(kappa0 = 0.3),
    alpha_1_1 = list(aalpha = 1, balpha = 1), alpha_2_1 = list(aalpha = 2, balpha = 1)
  ),
  # b0 redrawn from a gamma(shape, rate) hyperprior (b0_prior), starting at b0
  hyper = list(
    hyp_0.2_0.3 = list(b0_prior = c(0.2, 0.3)), hyp_0.5_1 = list(b0_prior = c(0.5, 1)),
    hyp_1_5 = list(b0_prior = c(1, 5)), hyp_2_10 = list(b0_prior = c(2, 10)),
    hyp_0.2_0.3_k0.03 = list(b0_prior = c(0.2, 0.3), kappa0 = 0.03)
  ),
  # around the best of those: kappa0, a0, the alpha prior, the hyperprior's rate
  hyper2 = list(
    hyp_k0.01 = list(b0_prior = c(0.2, 0.3), kappa0 = 0.01),
    hyp_k0.03_a0_3 = list(b0_prior = c(0.2, 0.3), kappa0 = 0.03, a0 = 3),
    hyp_k0.03_alpha_2_8 = list(b0_prior = c(0.2, 0.3), kappa0 = 0.03, aalpha = 2, balpha = 8),
    hyp_0.2_1_k0.03 = list(b0_prior = c(0.2, 1), kappa0 = 0.03),
    hyp_k0.03_alpha_1_4 = list(b0_prior = c(0.2, 0.3), kappa0 = 0.03, aalpha = 1, balpha = 4)
  )
)
if (!what %in% names(setting_sets)) stop("'what' must be one of ", toString(names(setting_sets)))
settings <- c(list(defaults = list()), setting_sets[[what]])

# ---- one sample: every method's ISE --------------------------------------------

task_grid <- expand.grid(rep = seq_len(reps), n = sizes, density = names(mw),
                         stringsAsFactors = FALSE)

one_task <- function(t) {
  row <- task_grid[t, ]
  d <- mw[[row$density]]
  seed <- 100000L * match(row$density, names(mw)) + 1000L * match(row$n, sizes) + row$rep
  set.seed(seed)
  x <- draw(d, row$n)
  f <- dens(d, grid)
  mc <- tryCatch(predict(densityMclust(x, verbose = FALSE, plot = FALSE), newdata = grid),
                 error = function(e) rep(NA_real_, length(grid)))
  # The model dpmix fits (every component with its own variance), fitted by
  # mclust with the true number of components.
  v <- tryCatch(predict(densityMclust(x, G = length(d$w), modelNames = "V", verbose = FALSE,
                                      plot = FALSE), newdata = grid),
                error = function(e) rep(NA_real_, length(grid)))
  out <- c(mclust = ise(mc, f), kde_sj = ise(kde_sj(x, grid), f), v_true_k = ise(v, f))
  for (name in names(settings)) {
    set.seed(seed)
    fit <- suppressWarnings(do.call(dpmix, c(list(x, chains = 2, progress = FALSE, cores = 1),
                                             settings[[name]])))
    out[[name]] <- ise(predict(fit, grid), f)
  }
  out
}

started <- proc.time()[["elapsed"]]
res <- parallel::mclapply(seq_len(nrow(task_grid)), one_task, mc.cores = cores,
                          mc.set.seed = FALSE)
elapsed <- proc.time()[["elapsed"]] - started
bad <- vapply(res, inherits, TRUE, "try-error")
if (any(bad)) stop("tasks failed: ", paste(which(bad), collapse = ", "))
all_ise <- cbind(task_grid, do.call(rbind, res))
cat(sprintf("%d samples (%d replicates), %.0f s on %d cores\n", nrow(task_grid), reps,
            elapsed, cores))

# ---- tables ------------------------------------------------------------------

gmean <- function(v) exp(mean(log(v)))
for (n in sizes) {
  a <- all_ise[all_ise$n == n, ]
  # (mclust's EM with the true number of components fails on a few samples
  # of the narrowest densities: their mean is over the others)
  mean_of <- function(col) {
    tapply(a[[col]], a$density, mean, na.rm = col == "v_true_k")[names(mw)]
  }
  mc <- mean_of("mclust")
  tab <- data.frame(density = names(mw), mclust = mc, kde_sj = mean_of("kde_sj"),
                    v_true_k = mean_of("v_true_k"))
  for (name in names(settings)) tab[[name]] <- mean_of(name)
  ratio <- sapply(names(settings), function(name) tab[[name]] / mc)
  ratio <- matrix(ratio, nrow = length(mw), dimnames = list(NULL, names(settings)))
  cat(sprintf("\nn = %d: mean ISE x 1000, and dpmix / mclust\n", n))
  shown <- tab
  shown[-1L] <- round(1000 * shown[-1L], 3)
  rshown <- as.data.frame(round(ratio, 2))
  names(rshown) <- paste0("r_", names(rshown))
  rshown$r_v_true_k <- round(tab$v_true_k / mc, 2)
  print(cbind(shown, rshown), row.names = FALSE)
  cat("geometric mean of the ratios:",
      paste(sprintf("%s %.3f", names(settings), apply(ratio, 2L, gmean)), collapse = ", "),
      "\nlargest ratio:",
      paste(sprintf("%s %.2f (%s)", names(settings), apply(ratio, 2L, max),
                    names(mw)[apply(ratio, 2L, which.max)]), collapse = ", "), "\n")
}
saveRDS(all_ise, file.path(tempdir(), "accuracy-ise.rds"))
