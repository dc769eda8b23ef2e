# Raw runs of the parallel slice sampler (dpmix_slice_sampler(), the .Call
# routine dpmixslice) for the conjugate model.
slice_task <- function(...) {
  modifyList(list(model = "exact", z = c(-1.2, -1, -0.8, 0.9, 1.1, 1.3), alpha = 1, a0 = 2,
                  b0 = 0.5, m0 = 0, kappa0 = 0.5, aalpha = 1, balpha = 1, minvar = 0,
                  upalpha = TRUE, niter = 50L, nsave = 20L, threads = 1L, labels = NULL,
                  state = NULL, progress = NULL),
             list(...))
}
runslice <- function(...) quenfold:::dpmix_slice_sampler(slice_task(...))

# A fixed sample of n draws from a three-component mixture, made without
# touching the session's generator.
slice_data <- function(n) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(20240701)
  g <- sample(3L, n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  x <- stats::rnorm(n, c(-2, 0.5, 2)[g], c(0.4, 0.5, 0.3)[g])
  (x - mean(x)) / stats::sd(x)
}

# The Pitman-Yor EPPF with alpha fixed and d ~ beta(da, db) integrated out,
# by the midpoint rule on logit d.
logeppfpydiscount <- function(sizes, alpha, da, db, ngrid = 2000L) {
  ve <- seq(-25, 25, length.out = ngrid + 1L)
  v <- (ve[-1] + ve[-length(ve)]) / 2
  d <- plogis(v)
  keep <- alpha > -d
  l <- logeppfpy(sizes, alpha, d[keep]) + dbeta(d[keep], da, db, log = TRUE) +
    log(d[keep]) + log1p(-d[keep]) + log(diff(ve)[1])
  max(l) + log(sum(exp(l - max(l))))
}

# run(threads, niter = , state = ) must give the same draws on 1, 2, 3 and
# 8 threads, and a run cut after `cut` iterations and continued from its
# state on another thread count must give the draws of the whole run.
# Returns the one-thread run.
expect_thread_free <- function(run, seed, niter, cut) {
  set.seed(seed)
  one <- run(1L, niter = niter)
  for (th in c(2L, 3L, 8L)) {
    set.seed(seed)
    expect_identical(run(th, niter = niter), one, label = paste(th, "threads"))
  }
  set.seed(seed)
  first <- run(2L, niter = cut)
  rest <- run(3L, niter = niter - cut, state = first$state)
  for (v in c("ncl", "alpha", "w", "mu", "s2", "b0")) {
    expect_identical(c(first[[v]], rest[[v]]), one[[v]], label = v)
  }
  one
}
