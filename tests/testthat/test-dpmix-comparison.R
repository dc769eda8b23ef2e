# log_lik() and waic(): the pointwise log density of every kept draw against
# the mixture written out, and WAIC from it.

test_that("log_lik() is each draw's mixture density and waic() follows from it", {
  set.seed(51)
  fit <- suppressWarnings(dpmix(sim3$x, niter = 60, chains = 2, cores = 1,
                                progress = FALSE))
  y <- c(-3, 0.2, 4)
  ll <- log_lik(fit, newdata = y)
  expect_identical(dim(ll), c(60L, 3L))
  expect_identical(attr(ll, "chain"), rep(1:2, each = 30))
  # the mean over the draws is the posterior mean density of predict()
  expect_equal(colMeans(exp(ll)), as.vector(predict(fit, y)), tolerance = 1e-10)
  w <- waic(fit)
  full <- log_lik(fit)
  lppd <- log(colMeans(exp(full)))
  p <- apply(full, 2, var)
  expect_equal(w$elpd_waic, sum(lppd - p))
  expect_equal(w$waic, -2 * w$elpd_waic)
  expect_equal(w$p_waic, sum(p))
  expect_output(print(w), "WAIC")
  expect_error(log_lik(fit, newdata = c(1, NA)), "'newdata'")
  old <- options(quenfold.max_loglik_cells = 10)
  on.exit(options(old))
  expect_error(log_lik(fit), "quenfold.max_loglik_cells")
})
