# The common-variance kernel (kernel = "location") against the default
# location-scale kernel and mclust::densityMclust on three Marron-Wand
# densities: the bimodal 0.5 N(-1, (2/3)^2) + 0.5 N(1, (2/3)^2) and the
# separated bimodal 0.5 N(-1.5, 0.5^2) + 0.5 N(1.5, 0.5^2), whose two
# components share one variance, and the claw 0.5 N(0, 1) + sum_l 0.1
# N(l / 2 - 1, 0.1^2), l = 0 .. 4, whose do not.  Per density, n and
# replicate: the ISE of each fit's posterior mean density against the truth
# (on a grid), and the PSIS-LOO expected log predictive density (loo::loo
# on log_lik(fit)) and WAIC of both kernels under the Dirichlet process, and
# the ISE of the common variance under the mixture of finite mixtures
# (prior = "mfm", its defaults) beside them.  Each fit is dpmix()'s default
# run (the sequential sampler, automatic extension) with 2 chains.
#
#   Rscript bench/kernel.R [replicates] [n ...]
#
# mclust and loo are needed here only; the package does not depend on them.
suppressPackageStartupMessages({
  library(quenfold)
  library(mclust)
  library(loo)
})
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1L) as.integer(args[[1]]) else 5L
ns <- if (length(args) >= 2L) as.integer(args[-1]) else c(200L, 1000L)

mixture <- function(w, m, s) {
  list(density = function(y) rowSums(vapply(seq_along(w), function(k)
         w[k] * dnorm(y, m[k], s[k]), numeric(length(y)))),
       draw = function(n) {
         g <- sample(length(w), n, replace = TRUE, prob = w)
         rnorm(n, m[g], s[g])
       })
}
densities <- list(
  bimodal = mixture(c(0.5, 0.5), c(-1, 1), c(2 / 3, 2 / 3)),
  separated = mixture(c(0.5, 0.5), c(-1.5, 1.5), c(0.5, 0.5)),
  claw = mixture(c(0.5, rep(0.1, 5)), c(0, (0:4) / 2 - 1), c(1, rep(0.1, 5))))

grid <- seq(-4, 4, length.out = 2001)
step <- diff(grid[1:2])
ise <- function(f, truth) sum((f - truth)^2) * step

rows <- list()
for (name in names(densities)) for (n in ns) for (r in seq_len(reps)) {
  d <- densities[[name]]
  set.seed(100 * r + n)
  x <- d$draw(n)
  truth <- d$density(grid)
  out <- data.frame(density = name, n = n, rep = r)
  elpd <- list()
  variants <- list(ls = list(kernel = "location-scale", prior = "dp"),
                   loc = list(kernel = "location", prior = "dp"),
                   locmfm = list(kernel = "location", prior = "mfm"))
  for (key in names(variants)) {
    v <- variants[[key]]
    set.seed(7 * r + n)
    t0 <- proc.time()[["elapsed"]]
    fit <- suppressWarnings(dpmix(x, kernel = v$kernel, prior = v$prior, chains = 2,
                                  cores = 2, progress = FALSE))
    out[[paste0("ise_", key)]] <- ise(predict(fit, grid), truth)
    out[[paste0("sec_", key)]] <- proc.time()[["elapsed"]] - t0
    ll <- log_lik(fit)
    lo <- suppressWarnings(loo::loo(ll, r_eff = NA))
    elpd[[key]] <- lo
    out[[paste0("elpd_", key)]] <- lo$estimates["elpd_loo", "Estimate"]
    out[[paste0("waic_", key)]] <- quenfold::waic(fit)$waic
  }
  # elpd of the common variance less the location-scale kernel's, and its se
  diff <- elpd$loc$pointwise[, "elpd_loo"] - elpd$ls$pointwise[, "elpd_loo"]
  out$elpd_diff <- sum(diff)
  out$elpd_diff_se <- sqrt(n * var(diff))
  out$ise_mclust <- ise(predict(densityMclust(x, verbose = FALSE, plot = FALSE), grid), truth)
  print(out, row.names = FALSE, digits = 4)
  rows[[length(rows) + 1L]] <- out
}
all <- do.call(rbind, rows)
saveRDS(all, file.path(tempdir(), "bench-kernel.rds"))
agg <- aggregate(cbind(ise_ls, ise_loc, ise_locmfm, ise_mclust, elpd_diff, elpd_diff_se,
                       sec_ls, sec_loc) ~
                   density + n, data = all, FUN = mean)
agg$ratio_loc <- agg$ise_loc / agg$ise_mclust
agg$ratio_ls <- agg$ise_ls / agg$ise_mclust
agg$ratio_locmfm <- agg$ise_locmfm / agg$ise_mclust
agg$loo_prefers_loc <- aggregate(elpd_diff ~ density + n, data = all,
                                 FUN = function(v) sum(v > 0))$elpd_diff
cat("\nMeans over the replicates (ISE x 1000; elpd_diff = elpd(location) - elpd(location-scale)):\n")
isecols <- c("ise_ls", "ise_loc", "ise_locmfm", "ise_mclust")
agg[isecols] <- 1000 * agg[isecols]
print(agg, row.names = FALSE, digits = 3)
