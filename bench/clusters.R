# Cost of clusters() at n = 10^6, and what it finds on the claw.
#
#   Rscript bench/clusters.R            (the installed quenfold)
#
# The claw (Marron and Wand, 1992): half N(0, 1) and five narrow normals
# N(l / 2 - 1, 0.1^2), l = 0 .. 4, a tenth each.  The draws are made by hand
# around the true mixture (weights, means and sds jittered per draw), so
# that the timing is of clusters() alone; a dpmix() fit of 10^6 values is
# bench/large.R's business.  Prints the time of each loss and its groups of
# at least 1 % of the data.
library(quenfold)
claw_fit <- function(n, ndraws, seed = 1) {
  set.seed(seed)
  comp <- sample.int(6, n, replace = TRUE, prob = c(0.5, rep(0.1, 5)))
  mu <- c(0, (0:4) / 2 - 1)
  sd <- c(1, rep(0.1, 5))
  x <- rnorm(n, mu[comp], sd[comp])
  w <- c(0.5, rep(0.1, 5))
  d <- list(ncl = rep(6L, ndraws), alpha = rep(1, ndraws),
            w = as.vector(replicate(ndraws, { v <- w * exp(rnorm(6, 0, 0.02)); v / sum(v) })),
            mu = as.vector(replicate(ndraws, mu + rnorm(6, 0, 0.005))) - mean(x),
            s2 = as.vector(replicate(ndraws, (sd * exp(rnorm(6, 0, 0.02)))^2)), state = NULL)
  structure(list(x = x, n = n, centre = mean(x), scale = 1, model = "exact", ndropped = 0L,
                 draws = list(d),
                 settings = list(nsave = ndraws, chains = 1L, alpha = 1, a0 = 2, b0 = 1,
                                 m0 = 0, kappa0 = 1)),
            class = "dpmix")
}
for (n in c(1e4, 1e6)) {
  fit <- claw_fit(n, 1000)
  for (loss in c("VI", "binder")) {
    t <- system.time(cl <- suppressMessages(clusters(fit, loss = loss)))[["elapsed"]]
    g <- cl$groups
    cat(sprintf("n = %g, %s: %.1f s, %d groups (%d not supported), %d units\n", n, loss, t,
                nrow(g), sum(!g$supported), nrow(cl$units)))
    # the groups of at least 1 % of the data
    print(g[g$size >= n / 100, c("group", "size", "mean", "sd", "from", "to", "prob",
                                 "supported")], digits = 3, row.names = FALSE)
  }
}
