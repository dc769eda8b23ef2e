test_that("bad arguments stop before the run with a message naming them", {
  x <- sim3$x
  calls <- alist(
    dpmix("a"),
    dpmix(matrix(1:4, 2)),
    dpmix(numeric(0)),
    dpmix(c(1, NA, 3)),
    dpmix(c(1, Inf, 3)),
    dpmix(c(NA, NaN), na.rm = TRUE),
    dpmix(rep(2.5, 10)),
    dpmix(x, niter = 100.5),
    dpmix(x, niter = 0),
    dpmix(x, niter = 100, nburn = 100),
    dpmix(x, niter = 100, nsave = 0),
    dpmix(x, niter = 100, nburn = 10, nsave = 10),
    dpmix(x, b0 = 0),
    dpmix(x, kappa0 = -1),
    dpmix(x, alpha = NA),
    dpmix(x, m0 = Inf),
    dpmix(x, model = "gibbsdpm", minvar = 0),
    dpmix(x, update_alpha = "yes"),
    dpmix(x, chains = 0),
    dpmix(x, cl = "local"),
    dpmix(x, model = "other")
  )
  for (cl in calls) {
    expect_snapshot(error = TRUE, {
      cat(deparse(cl), "\n")
      eval(cl)
    })
  }
})
