test_that("the memory guard refuses a run by its estimate, before anything runs", {
  # with a limit of 10 kB, 100 kept draws of up to 17 clusters (42 kB) are
  # refused and 20 (8.6 kB) run; a kept draw also holds its b0
  old <- options(quenfold.max_draws_bytes = 1e4)
  on.exit(options(old))
  expect_error(dpmix(sim3$x, niter = 200, progress = FALSE), paste(
    "would need about 42.8 kB ('nsave' = 100 draws x 1 chain x up to 17 clusters), more than",
    "the limit of 10 kB; keep fewer draws"), fixed = TRUE)
  expect_length(unconverged(dpmix(sim3$x, niter = 40, progress = FALSE))$draws[[1]]$ncl,
                20L)
  # thinned draws are dropped as the chain runs, so only the 20 kept count
  thinned <- unconverged(dpmix(sim3$x, niter = 200, nburn = 100, thin = 5,
                               progress = FALSE))
  expect_length(thinned$draws[[1]]$ncl, 20L)
  expect_error(extend(thinned, 500, progress = FALSE), paste(
    "would need about 51.4 kB (the draws kept after extend() = 120 draws x 1 chain"),
    fixed = TRUE)
})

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
    dpmix(x, niter = 100, nburn = 300),
    dpmix(x, niter = 100, thin = 0),
    dpmix(x, niter = 100, nburn = 97, thin = 4),
    dpmix(x, niter = 100, nsave = 30, thin = 4),
    dpmix(x, niter = 100, nburn = 10, nsave = 10, thin = 3),
    dpmix(x, niter = -1e308),
    dpmix(c(-1.7e308, 1.7e308)),
    dpmix(c(5e-324, 0)),
    dpmix(x, niter = 1e9),
    dpmix(x, niter = 2e6, chains = 100),
    dpmix(x, b0 = 0),
    dpmix(x, kappa0 = -1),
    dpmix(x, alpha = NA),
    dpmix(x, m0 = Inf),
    dpmix(x, model = "gibbsdpm", minvar = 0),
    dpmix(x, update_alpha = "yes"),
    dpmix(x, chains = 0),
    dpmix(x, cores = 0),
    dpmix(x, progress = NA),
    dpmix(x, start = "random"),
    dpmix(x, cl = "local"),
    dpmix(x, model = "other"),
    dpmix(x, splitmerge = -1),
    dpmix(x, splitmerge = 2.5),
    dpmix(x, model = "gibbsdpm", splitmerge = 3),
    dpmix(x, splitmerge = c(3, 3, 3)),
    dpmix(x, splitmerge = c(1, -2)),
    dpmix(x, splitmerge = c(3, 1), kernel = "location"),
    dpmix(x, b0_prior = c(1, -1)),
    dpmix(x, b0_prior = "gamma"),
    dpmix(x, model = "gibbsdpm", b0_prior = c(1, 1))
  )
  for (cl in calls) {
    expect_snapshot(error = TRUE, {
      cat(deparse(cl), "\n")
      eval(cl)
    })
  }
  old <- options(quenfold.max_draws_bytes = -1)
  on.exit(options(old))
  expect_error(dpmix(x, niter = 10), "option 'quenfold.max_draws_bytes' must be")
})

test_that("ties at the prior mean that make the b0 posterior improper truncate b0's hyperprior", {
  # the centre is 5; with the default a0 = 2 and shape 0.2 the posterior is
  # improper from m / 2 >= 2.2 tied values on, i.e. m = 5, unless b0 is
  # floored; values taken as exact (whole numbers with ties are taken as
  # rounded by default, which makes the posterior proper by itself)
  tied <- function(m) c(rep(5, m), 1, 9, 2, 8, 3, 7)
  cases <- list(
    list(call = quote(dpmix(tied(5), niter = 200, progress = FALSE, rounding = 0)), floor = TRUE),
    list(call = quote(dpmix(tied(10), niter = 200, b0_prior = c(1, 1), progress = FALSE,
                            rounding = 0)), floor = TRUE),
    list(call = quote(dpmix(tied(4), niter = 20, progress = FALSE, rounding = 0)), floor = FALSE),
    list(call = quote(dpmix(tied(10), niter = 20, b0_prior = FALSE, progress = FALSE,
                            rounding = 0)), floor = FALSE),
    list(call = quote(dpmix(tied(10), niter = 20, m0 = 0.5, progress = FALSE, rounding = 0)),
         floor = FALSE),
    list(call = quote(dpmix(tied(10), niter = 20, a0 = 5, progress = FALSE, rounding = 0)),
         floor = FALSE))
  for (cs in cases) {
    label <- deparse(cs$call)
    set.seed(1)
    fit <- unconverged(suppressMessages(eval(cs$call)))
    expect_true(all(is.finite(fit$draws[[1]]$mu)), label = label)
    floor <- fit$settings$b0_floor
    expect_identical(!is.null(floor), cs$floor, label = label)
    if (!cs$floor) next
    # the least gap of the standardised values is 1 / sd
    z <- quenfold:::dpmix_restandardise(fit)
    expect_equal(floor, (fit$settings$a0 + 1) * min(diff(sort(unique(z))))^2 / 12)
    expect_true(all(fit$draws[[1]]$b0 >= floor), label = label)
    expect_output(print(summary(fit)), "truncated at b0 >=", label = label)
    more <- unconverged(extend(fit, 20, progress = FALSE))
    expect_true(all(more$draws[[1]]$b0 >= floor), label = label)
  }
})

test_that("priors whose scale breaks the arithmetic are refused before any run", {
  x <- sim3$x
  cases <- list(
    list(list(m0 = 1e300), "'m0' is 1e\\+300, beyond"),
    list(list(a0 = 1e300), "'a0' is 1e\\+300, outside"),
    list(list(b0_prior = c(2e299, 3e299)), "'b0_prior\\[1\\]' is 2e\\+299, outside"),
    list(list(b0 = 1e-300, b0_prior = c(0.2, 0.3)), "'b0' is 1e-300, outside"),
    list(list(kappa0 = 1e-200), "'kappa0' is 1e-200, outside"))
  for (cs in cases) {
    err <- expect_error(do.call(dpmix, c(list(x, niter = 10), cs[[1]])), cs[[2]])
    expect_s3_class(err, "quenfold_error")
  }
})

test_that("a data frame or a matrix is refused with the column to pass", {
  err <- expect_error(dpmix(faithful["eruptions"]), "x\\[\\[\"eruptions\"\\]\\]")
  expect_s3_class(err, "quenfold_error")
  expect_error(dpmix(cbind(a = 1:3, b = 4:6)), "'x' must be a numeric vector; ")
})
