# The two samplers of the exact model sample one posterior: the sequential
# sweep and the parallel slice sampler on the same data at n = 10,000 (the
# size where sampler = "auto" switches), with the default priors (the b0
# hyperprior included), 4 chains each.  Printed per sampler: the posterior
# mean of K, of b0 and of the density at three points, each with its Monte
# Carlo standard error (from the bulk ESS), the posterior of K, and the
# total variation distance between the two posteriors of K.
#
#   Rscript bench/samemodel.R [niter]      (default 6000)
#   QUENFOLD_ARGS='prior = "mfm"' Rscript bench/samemodel.R
args <- commandArgs(TRUE)
niter <- if (length(args)) as.integer(args[1]) else 6000L
suppressMessages(library(quenfold))
extra <- eval(parse(text = paste0("list(", Sys.getenv("QUENFOLD_ARGS"), ")")))
set.seed(5)
n <- 10000
g <- sample(2, n, TRUE, c(0.6, 0.4))
x <- rnorm(n, c(-1.5, 1.5)[g], c(0.8, 1)[g])
at <- quantile(x, c(0.25, 0.5, 0.75))
res <- list()
for (smp in c("sequential", "slice")) {
  set.seed(2)
  t <- system.time(fit <- suppressWarnings(do.call(dpmix, c(list(x, chains = 4, niter = niter,
    sampler = smp, start = "one", progress = FALSE), extra))))[["elapsed"]]
  k <- unlist(lapply(fit$draws, `[[`, "ncl"))
  kk <- sapply(fit$draws, `[[`, "ncl")
  b0 <- sapply(fit$draws, function(d) if (is.null(d$b0)) rep(NA, length(d$ncl)) else d$b0)
  se <- function(m) {
    m <- as.matrix(m)
    ess <- quenfold:::dpmix_ess_bulk(m)
    c(mean = mean(m), se = sd(as.vector(m)) / sqrt(ess))
  }
  lf <- quenfold:::dpmix_label_free(fit, at = at)
  dens <- lapply(seq_along(at), function(j) se(sapply(lf, function(m) m[, 2L + j])))
  res[[smp]] <- list(k = table(factor(k, levels = 1:40)) / length(k))
  cat(sprintf("%-10s %5.1f s  K %.3f (se %.3f)  b0 %.4f (se %.4f)  f(q1) %.4f (%.4f)  f(med) %.4f (%.4f)  f(q3) %.4f (%.4f)\n",
              smp, t, se(kk)[1], se(kk)[2], se(b0)[1], se(b0)[2], dens[[1]][1], dens[[1]][2],
              dens[[2]][1], dens[[2]][2], dens[[3]][1], dens[[3]][2]))
}
p <- res$sequential$k
q <- res$slice$k
print(rbind(sequential = p[p + q > 0.001], slice = q[p + q > 0.001]), digits = 3)
cat(sprintf("total variation distance of the posteriors of K: %.3f\n", sum(abs(p - q)) / 2))
