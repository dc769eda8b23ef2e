# dpmix(kernel = "location"): the common-variance kernel through the user's
# interface: its settings, extend(), the methods, and the arguments it
# refuses.  sim3's groups have unequal spreads, which the common variance
# fits with extra clusters that the short runs here do not mix over: their
# convergence warnings are expected.

quiet_fit <- function(...) suppressWarnings(dpmix(...))

test_that("a common-variance fit records one variance per draw and extends exactly", {
  for (sampler in c("sequential", "slice")) {
    set.seed(31)
    long <- quiet_fit(sim3$x, kernel = "location", sampler = sampler, niter = 160, nburn = 60,
                  chains = 2, cores = 1, progress = FALSE)
    expect_identical(long$settings$kernel, "location")
    for (d in long$draws) expect_true(all(d$s2 == rep(d$s2[cumsum(d$ncl)], d$ncl)))
    set.seed(31)
    short <- quiet_fit(sim3$x, kernel = "location", sampler = sampler, niter = 100, nburn = 60,
                   chains = 2, cores = 1, progress = FALSE)
    expect_identical(without_run(suppressWarnings(extend(short, 60, cores = 1, progress = FALSE))),
                     without_run(long), label = sampler)
  }
  # the default kernel is named in the settings, and its draws differ
  set.seed(31)
  ls <- quiet_fit(sim3$x, niter = 160, nburn = 60, chains = 2, cores = 1, progress = FALSE)
  expect_identical(ls$settings$kernel, "location-scale")
  expect_false(identical(ls$draws[[1]]$s2, long$draws[[1]]$s2))
})

test_that("the methods work on a common-variance fit, with its own new-cluster predictive", {
  set.seed(32)
  fit <- quiet_fit(sim3$x, kernel = "location", niter = 400, chains = 2, cores = 1,
               progress = FALSE, b0_prior = c(0.2, 0.3))
  expect_output(print(fit), "Kernel: location (one variance shared by all clusters)",
                fixed = TRUE)
  expect_output(print(summary(fit)), "Kernel: location", fixed = TRUE)
  # the new-cluster mass is N(m0, sigma2 (1 + 1 / kappa0)) given each draw's variance
  d <- fit$draws[[1]]
  base <- quenfold:::dpmix_base(fit, d)
  expect_identical(base$kind, "normal")
  expect_equal(base$sd, sqrt(d$s2[cumsum(d$ncl)] * (1 + 1 / fit$settings$kappa0)))
  # the mean density integrates to one and the pointwise log-likelihood is finite
  grid <- seq(-15, 15, length.out = 2001)
  dens <- predict(fit, grid)
  f <- if (is.list(dens)) dens$density else dens
  expect_equal(sum(f) * diff(grid[1:2]), 1, tolerance = 1e-3)
  ll <- log_lik(fit)
  expect_true(all(is.finite(ll)))
  expect_equal(dim(ll), c(sum(lengths(lapply(fit$draws, `[[`, "ncl"))), length(sim3$x)))
})

test_that("interval data and every prior run on the common-variance kernel", {
  x <- round(sim3$x, 1)
  for (sampler in c("sequential", "slice")) {
    set.seed(33)
    fit <- quiet_fit(x, kernel = "location", rounding = 0.1, niter = 60, sampler = sampler,
                     progress = FALSE)
    expect_identical(fit$settings$kernel, "location")
    expect_false(is.null(fit$measured))
    for (prior in c("py", "mfm")) {
      set.seed(33)
      f <- quiet_fit(sim3$x, kernel = "location", prior = prior, niter = 60,
                     sampler = sampler, progress = FALSE)
      expect_identical(f$settings$prior, prior)
      d <- f$draws[[1]]
      expect_true(all(d$s2 == rep(d$s2[cumsum(d$ncl)], d$ncl)), label = paste(sampler, prior))
    }
  }
})

test_that("the kernel argument is checked, and gibbsdpm refuses the common variance", {
  cases <- list(
    list(list(kernel = "scale"), "'kernel' must be"),
    list(list(kernel = "location", model = "gibbsdpm"), "kernel = \"location\" needs model = \"exact\""),
    list(list(kernel = NA_character_), "'kernel' must be"))
  for (cs in cases) {
    err <- expect_error(do.call(dpmix, c(list(sim3$x, niter = 10, progress = FALSE), cs[[1]])),
                        cs[[2]], fixed = TRUE)
    expect_s3_class(err, "quenfold_error")
  }
  # the compiled sequential routine names a bad kernel too
  err <- expect_error(quenfold:::dpmix_sampler(list(
    model = "exact", z = c(-1, 0, 1), alpha = 1, a0 = 2, b0 = 0.5, m0 = 0, kappa0 = 0.5,
    aalpha = 1, balpha = 1, minvar = 0, upalpha = FALSE, niter = 2L, nsave = 1L,
    partition = list(prior = "dp", kernel = "scale"))), "'kernel' must be")
  expect_s3_class(err, "quenfold_error")
})
