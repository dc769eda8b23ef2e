test_that("print and summary show K, modes, settings and diagnostics", {
  fit <- sim3_fit()
  expect_snapshot(print(fit), transform = hide_time)
  expect_snapshot(print(summary(fit)), transform = hide_time)
  s <- summary(fit)
  expect_identical(s$k_mode, 3L)
  expect_equal(sort(s$modes$location), c(-6, 0, 7), tolerance = 0.1)
  expect_true(all(s$diagnostics$rhat < 1.1))
})

test_that("the posterior mean density integrates to 1 and is close to the truth", {
  fit <- sim3_fit()
  y <- seq(-15, 16, length.out = 2001)
  f <- predict(fit, y)
  h <- diff(y[1:2])
  expect_equal(sum(f) * h, 1, tolerance = 1e-3)
  # L1 distance to the true density; at n = 150 the fit of three normals to
  # the known groups is 0.15 away from it, so the sample allows no closer
  x <- sim3$x
  g <- sim3$group
  oracle <- rowSums(vapply(1:3, function(k) {
    mean(g == k) * dnorm(y, mean(x[g == k]), sd(x[g == k]))
  }, y))
  expect_lt(sum(abs(f - sim3$density(y))) * h, 0.25)
  expect_lt(sum(abs(f - oracle)) * h, 0.2)
  q <- predict(fit, c(-6, 0, 7), quantiles = c(0.05, 0.95))
  expect_identical(colnames(q), c("mean", "5%", "95%"))
  expect_true(all(q[, "5%"] < q[, "mean"] & q[, "mean"] < q[, "95%"]))
})

test_that("plots draw on a file device and return what they drew", {
  fit <- sim3_fit()
  pdf(NULL)
  on.exit(dev.off())
  drawn <- plot(fit)
  expect_equal(drawn$mean, predict(fit, drawn$x))
  expect_equal(unname(t(predict(fit, drawn$x[c(1, 100, 300)], quantiles = c(0.05, 0.95)))),
               unname(t(as.matrix(drawn[c(1, 100, 300), c("mean", "lower", "upper")]))))
  d <- density(fit, n = 64, level = 0.8)
  expect_s3_class(d, "density")
  expect_equal(d$y, predict(fit, d$x))
  expect_equal(sum(plot(fit, type = "k")), 1)
  expect_length(plot(fit, type = "trace"), 2L)
  expect_s3_class(plot(fit, type = "clusters"), "dpmix_clusters")
})

test_that("split R-hat and ESS behave on known series", {
  set.seed(1)
  rhat <- quenfold:::dpmix_rhat
  expect_lt(rhat(list(rnorm(1000), rnorm(1000))), 1.01)
  expect_gt(rhat(list(rnorm(1000), rnorm(1000, 3))), 1.5)
  # a constant statistic has no R-hat or ESS, never R-hat 1
  expect_identical(rhat(list(rep(2, 10), rep(2, 10))), NA_real_)
  expect_identical(quenfold:::dpmix_ess_bulk(list(rep(2, 10))), NA_real_)
  # constant in each chain at different values: the chains disagree for sure
  expect_identical(rhat(list(rep(2, 10), rep(3, 10))), Inf)
  ess <- quenfold:::dpmix_ess_bulk
  expect_equal(ess(list(rnorm(4000))), 4000, tolerance = 0.15)
  ar <- as.numeric(stats::filter(rnorm(4000), 0.9, method = "recursive"))
  # an AR(1) with coefficient 0.9 has ESS about n (1 - 0.9) / (1 + 0.9)
  expect_equal(ess(list(ar)), 4000 * 0.1 / 1.9, tolerance = 0.35)
})

test_that("coda conversions hold label-free columns per chain", {
  skip_if_not_installed("coda")
  fit <- sim3_fit()
  draws <- coda::as.mcmc.list(fit, at = c(-6, 0))
  expect_s3_class(draws, "mcmc.list")
  expect_length(draws, 2L)
  expect_identical(colnames(draws[[1]]), c("K", "loglik", "f(-6)", "f(0)"))
  expect_identical(as.integer(draws[[2]][, "K"]), fit$draws[[2]]$ncl)
  expect_equal(stats::start(draws), fit$settings$nburn + 1)
  # each draw's density has Dirichlet weights, whose mean predict() uses
  expect_equal(unname(colMeans(rbind(draws[[1]], draws[[2]])[, 3:4])),
               predict(fit, c(-6, 0)), tolerance = 0.03)
  expect_error(coda::as.mcmc(fit), "use as.mcmc.list")
  expect_s3_class(coda::as.mcmc(fit, chain = 2), "mcmc")
})
