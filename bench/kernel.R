# The common-variance kernel (kernel = "location") against the default
# location-scale kernel and mclust::densityMclust on three Marron-Wand
# densities: the bimodal 0.5 N(-1, (2/3)^2) + 0.5 N(1, (2/3)^2) and the
# separated bimodal 0.5 N(-1.5, 0.5^2) + 0.5 N(1.5, 0.5^2), whose two
# components share one variance, and the claw 0.5 N(0, 1) + sum_l 0.1
# N(l / 2 - 1, 0.1^2), l = 0 .. 4, whose do not; on request two checks, a
# trimodal 0.3 N(-2, 0.6^2) + 0.4 N(0, 0.6^2) + 0.3 N(2, 0.6^2) with one
# variance and the standard normal.  Per density, n and
# replicate: the ISE of each fit's posterior mean density against the truth
# (on a grid), and the PSIS-LOO expected log predictive density (loo::loo
# on log_lik(fit)) and WAIC of both kernels under the Dirichlet process, and
# the ISE of the common variance under the mixture of finite mixtures
# (prior = "mfm", its defaults) beside them.  Each fit is dpmix()'s default
# run (the sequential sampler, automatic extension) with 2 chains.
#
#   Rscript bench/kernel.R [replicates] [n ...] [--densities=bimodal,separated,claw]
#                          [--diagnose]
#
# --diagnose fits the common variance only, under its defaults and beside
# them with K fixed at the truth (prior = "mfm" with all the prior's mass
# on the true K), with alpha ~ gamma(2, rate 8) in place of rate 4, and with
# kappa0 = 0.1 and 0.001 in place of 0.01: per fit the posterior mean and
# P(K = the truth) and the posterior mean of the shared standard deviation,
# and over the replicates each variant's ISE split into integrated squared
# bias and variance of its posterior mean density (the bias part keeps the
# Monte Carlo error of the mean over the replicates).
#
# Replicates share nothing but the method, so the ratio of mean ISEs to
# mclust's is given with a 90 % percentile bootstrap interval over the
# replicates (each replicate's fits resampled together), and the mean
# paired difference of ISE with its standard error.
#
# mclust and loo are needed here only; the package does not depend on them.
suppressPackageStartupMessages({
  library(quenfold)
  library(mclust)
  library(loo)
})
args <- commandArgs(trailingOnly = TRUE)
chosen <- c("bimodal", "separated", "claw")
named <- grepl("^--densities=", args)
if (any(named)) chosen <- strsplit(sub("^--densities=", "", args[named][[1]]), ",")[[1]]
diagnose <- "--diagnose" %in% args
args <- args[!named & args != "--diagnose"]
reps <- if (length(args) >= 1L) as.integer(args[[1]]) else 5L
ns <- if (length(args) >= 2L) as.integer(args[-1]) else c(200L, 1000L)

mixture <- function(w, m, s) {
  list(w = w, density = function(y) rowSums(vapply(seq_along(w), function(k)
         w[k] * dnorm(y, m[k], s[k]), numeric(length(y)))),
       draw = function(n) {
         g <- sample(length(w), n, replace = TRUE, prob = w)
         rnorm(n, m[g], s[g])
       })
}
densities <- list(
  bimodal = mixture(c(0.5, 0.5), c(-1, 1), c(2 / 3, 2 / 3)),
  separated = mixture(c(0.5, 0.5), c(-1.5, 1.5), c(0.5, 0.5)),
  claw = mixture(c(0.5, rep(0.1, 5)), c(0, (0:4) / 2 - 1), c(1, rep(0.1, 5))),
  trimodal = mixture(c(0.3, 0.4, 0.3), c(-2, 0, 2), rep(0.6, 3)),
  normal = mixture(1, 0, 1))
stopifnot(all(chosen %in% names(densities)))

grid <- seq(-4, 4, length.out = 2001)
step <- diff(grid[1:2])
ise <- function(f, truth) sum((f - truth)^2) * step

rows <- list()
curves <- list()
for (name in chosen) for (n in ns) for (r in seq_len(reps)) {
  d <- densities[[name]]
  set.seed(100 * r + n)
  x <- d$draw(n)
  truth <- d$density(grid)
  out <- data.frame(density = name, n = n, rep = r)
  elpd <- list()
  variants <- list(ls = list(kernel = "location-scale", prior = "dp"),
                   loc = list(kernel = "location", prior = "dp"),
                   locmfm = list(kernel = "location", prior = "mfm"))
  truek <- length(d$w)
  if (diagnose) {
    variants <- list(loc = list(kernel = "location"),
                     known = list(kernel = "location", prior = "mfm",
                                  k_prior = replace(numeric(truek), truek, 1)),
                     alpha8 = list(kernel = "location", balpha = 8),
                     kappa0.1 = list(kernel = "location", kappa0 = 0.1),
                     kappa0.001 = list(kernel = "location", kappa0 = 0.001))
  }
  for (key in names(variants)) {
    v <- variants[[key]]
    set.seed(7 * r + n)
    t0 <- proc.time()[["elapsed"]]
    fit <- suppressWarnings(do.call(dpmix, c(list(x, chains = 2, cores = 2, progress = FALSE),
                                             v)))
    f <- predict(fit, grid)
    out[[paste0("ise_", key)]] <- ise(f, truth)
    out[[paste0("sec_", key)]] <- proc.time()[["elapsed"]] - t0
    ncl <- unlist(lapply(fit$draws, `[[`, "ncl"))
    out[[paste0("k_", key)]] <- mean(ncl)
    if (diagnose) {
      out[[paste0("pk_", key)]] <- mean(ncl == truek)
      # every cluster of a draw records the shared variance
      s2 <- unlist(lapply(fit$draws, function(dr) dr$s2[cumsum(dr$ncl)]))
      out[[paste0("sd_", key)]] <- fit$scale * mean(sqrt(s2))
      curves[[paste(name, n, key, sep = "/")]] <- rbind(curves[[paste(name, n, key, sep = "/")]], f)
      next
    }
    ll <- log_lik(fit)
    lo <- suppressWarnings(loo::loo(ll, r_eff = NA))
    elpd[[key]] <- lo
    out[[paste0("elpd_", key)]] <- lo$estimates["elpd_loo", "Estimate"]
    out[[paste0("waic_", key)]] <- quenfold::waic(fit)$waic
  }
  if (diagnose) {
    mc <- densityMclust(x, verbose = FALSE, plot = FALSE)
    out$ise_mclust <- ise(predict(mc, grid), truth)
    out$sd_mclust <- sqrt(mean(mc$parameters$variance$sigmasq))
    print(out, row.names = FALSE, digits = 4)
    rows[[length(rows) + 1L]] <- out
    next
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
out_file <- file.path(tempdir(), sprintf("bench-kernel-%s.rds", paste(chosen, collapse = "-")))
saveRDS(all, out_file)
cat("replicates saved in", out_file, "\n")

spread <- function(a, b, boot = 2000L) {
  set.seed(1)
  r <- replicate(boot, {
    i <- sample(length(a), replace = TRUE)
    sum(a[i]) / sum(b[i])
  })
  d <- 1000 * (a - b)
  c(ratio = sum(a) / sum(b), lo = unname(quantile(r, 0.05)), hi = unname(quantile(r, 0.95)),
    diff = mean(d), diff_se = if (length(d) > 1L) sd(d) / sqrt(length(d)) else NA)
}

if (diagnose) {
  cat("\nISE x 1000 = bias^2 + variance; ratio to mclust's with its 90 % bootstrap interval;",
      "mean K, P(K = truth), mean shared sd:\n")
  for (g in split(all, list(all$density, all$n), drop = TRUE)) {
    name <- g$density[[1]]
    n <- g$n[[1]]
    truth <- densities[[name]]$density(grid)
    for (key in sub("^ise_", "", grep("^ise_", names(g), value = TRUE))) {
      s <- spread(g[[paste0("ise_", key)]], g$ise_mclust)
      m <- curves[[paste(name, n, key, sep = "/")]]
      parts <- if (is.null(m)) c(NA, NA) else {
        fbar <- colMeans(m)
        1000 * c(ise(fbar, truth), mean(rowSums(sweep(m, 2L, fbar)^2)) * step)
      }
      cat(sprintf("%-9s %5d %-10s %6.3f = %5.3f + %6.3f  %5.2f [%4.2f, %4.2f]  %s\n", name, n,
                  key, 1000 * mean(g[[paste0("ise_", key)]]), parts[1], parts[2], s[["ratio"]],
                  s[["lo"]], s[["hi"]],
                  if (key == "mclust") sprintf("sd %.3f", mean(g$sd_mclust)) else sprintf("K %.2f  P %.2f  sd %.3f",
                    mean(g[[paste0("k_", key)]]), mean(g[[paste0("pk_", key)]]),
                    mean(g[[paste0("sd_", key)]]))))
    }
  }
  quit(save = "no")
}
agg <- aggregate(cbind(ise_ls, ise_loc, ise_locmfm, ise_mclust, elpd_diff, elpd_diff_se,
                       sec_ls, sec_loc, k_loc, k_locmfm) ~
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

# The ratio of mean ISEs to mclust's with its bootstrap interval, and the
# mean paired difference (x 1000) with its standard error.
cat("\nISE / mclust's ISE, 90 % bootstrap interval over the replicates, paired difference x 1000:\n")
for (g in split(all, list(all$density, all$n), drop = TRUE)) {
  for (key in c("ls", "loc", "locmfm")) {
    s <- spread(g[[paste0("ise_", key)]], g$ise_mclust)
    cat(sprintf("%-9s %5d %-7s %5.2f [%4.2f, %4.2f]  %+6.3f (se %5.3f)\n", g$density[[1]],
                g$n[[1]], key, s[["ratio"]], s[["lo"]], s[["hi"]], s[["diff"]], s[["diff_se"]]))
  }
}
