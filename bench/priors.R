# The posterior of the number of clusters K under the Dirichlet process and
# the mixture of finite mixtures (its default K - 1 ~ Poisson(1/2), gamma = 1), the
# sequential sampler with its defaults (4 chains):
#   - one normal sample of n = 1e4: P(K = 1);
#   - three well-separated equal normal groups (means -4, 0, 4, sd 1), n =
#     300: P(K = 3);
# on fresh data sets drawn from the replicate's seed.
#
#   Rscript bench/priors.R [replicates of the large case] [replicates of the small]
#
# Prints one line per fit and the means over the replicates.
suppressPackageStartupMessages(library(quenfold))
args <- commandArgs(trailingOnly = TRUE)
rep_large <- if (length(args) >= 1L) as.integer(args[[1]]) else 3L
rep_small <- if (length(args) >= 2L) as.integer(args[[2]]) else 10L

pk <- function(fit, k) {
  ncl <- unlist(lapply(fit$draws, `[[`, "ncl"))
  c(p = mean(ncl == k), mean = mean(ncl))
}

run <- function(name, make, k, reps) {
  out <- NULL
  for (r in seq_len(reps)) {
    set.seed(1000 + r)
    x <- make()
    for (prior in c("dp", "mfm")) {
      set.seed(2000 + r)
      t0 <- proc.time()[["elapsed"]]
      fit <- suppressWarnings(dpmix(x, prior = prior, chains = 4, cores = 2,
                                    sampler = "sequential", progress = FALSE))
      s <- pk(fit, k)
      el <- proc.time()[["elapsed"]] - t0
      cat(sprintf("%-22s rep %2d %-3s P(K = %d) = %.3f  mean K = %.2f  (%.1f s)\n", name, r,
                  prior, k, s[["p"]], s[["mean"]], el))
      out <- rbind(out, data.frame(case = name, prior = prior, rep = r, p = s[["p"]],
                                   meanK = s[["mean"]]))
    }
  }
  out
}

res <- rbind(
  run("one normal, n = 1e4", function() rnorm(10000), 1L, rep_large),
  run("three groups, n = 300", function() rnorm(300, rep(c(-4, 0, 4), each = 100)), 3L,
      rep_small))
cat("\nMeans over the replicates:\n")
print(aggregate(cbind(p, meanK) ~ case + prior, data = res, FUN = mean), digits = 3,
      row.names = FALSE)
