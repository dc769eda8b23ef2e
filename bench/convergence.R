# What a user gets from the default call at large n: dpmix(x, chains = 4)
# with every default (burn-in counted in the time), on mixtures of
# separated and of overlapping normals.  Per data set: the wall time, the
# split R-hat and bulk ESS of K and of the log-likelihood as the package
# computes them, and each chain's mean K.
#
#   Rscript bench/convergence.R [n ...]            (default 20000 100000)
#   QUENFOLD_LIB=/path/to/lib Rscript bench/convergence.R 20000
#   QUENFOLD_ARGS='prior = "mfm"' QUENFOLD_SETS=separated Rscript bench/convergence.R 1e6
#
# QUENFOLD_ARGS adds arguments to every dpmix() call; QUENFOLD_SETS picks
# the data sets (comma-separated names).
# QUENFOLD_LIB runs an installed copy of another build (e.g. an earlier
# commit) for a before/after table in one run.
args <- commandArgs(TRUE)
ns <- if (length(args)) as.numeric(args) else c(2e4, 1e5)
lib <- Sys.getenv("QUENFOLD_LIB")
suppressMessages(library(quenfold, lib.loc = if (nzchar(lib)) lib else NULL))
sets <- list(
  separated = list(p = c(0.5, 0.3, 0.2), m = c(-4, 0, 5), s = c(1, 0.7, 1)),
  overlapping = list(p = c(0.3, 0.3, 0.2, 0.2), m = c(-3, -1, 1.5, 4),
                     s = c(1, 0.6, 0.8, 1)))
pick <- Sys.getenv("QUENFOLD_SETS")
if (nzchar(pick)) sets <- sets[strsplit(pick, ",")[[1]]]
rows <- list()
for (n in ns) for (nm in names(sets)) {
  d <- sets[[nm]]
  set.seed(7)
  g <- sample(length(d$p), n, TRUE, d$p)
  x <- rnorm(n, d$m[g], d$s[g])
  set.seed(1)
  warned <- FALSE
  extra <- eval(parse(text = paste0("list(", Sys.getenv("QUENFOLD_ARGS"), ")")))
  t <- system.time(fit <- withCallingHandlers(do.call(dpmix, c(list(x, chains = 4, progress = FALSE), extra)),
    warning = function(w) {
      warned <<- TRUE
      invokeRestart("muffleWarning")
    }))[["elapsed"]]
  tab <- quenfold:::dpmix_diagnostics(quenfold:::dpmix_label_free(fit))
  k <- tab[tab$statistic == "K", ]
  ll <- tab[tab$statistic == "loglik", ]
  rows[[length(rows) + 1L]] <- data.frame(
    data = nm, n = n, seconds = round(t, 1), warned = warned,
    extended = if (is.null(fit$run$extended)) 0L else fit$run$extended,
    rhat_K = round(k$rhat, 3), ess_K = round(k$ess_bulk), rhat_loglik = round(ll$rhat, 3),
    chain_mean_K = paste(vapply(fit$draws, function(d) format(mean(d$ncl), digits = 3), ""),
                         collapse = " / "))
  print(rows[[length(rows)]], row.names = FALSE)
}
print(do.call(rbind, rows), row.names = FALSE)
