# gibbsdpm(), the R function around the routine: its checks and its result.

test_that("gibbsdpm() rejects bad arguments with a message naming them", {
  x <- dpm_x
  cases <- list(
    list(list(x = letters), "'x' must be a numeric vector"),
    list(list(x = matrix(1:4, 2)), "'x' must be a numeric vector"),
    list(list(x = numeric()), "'x' must hold at least one observation"),
    list(list(x = c(1, NA, 2)), "'x' must be finite, but x\\[2\\] is NA"),
    list(list(x = c(1, 2, Inf)), "'x' must be finite, but x\\[3\\] is Inf"),
    list(list(x = x, niter = 0), "'niter' must be a whole number >= 1, got 0"),
    list(list(x = x, niter = 2.5), "'niter' must be a single whole number"),
    list(list(x = x, niter = NA), "'niter' must be a single whole number"),
    list(list(x = x, niter = "10"), "'niter' must be a single whole number"),
    list(list(x = x, niter = c(10, 20)), "'niter' must be a single whole number"),
    list(list(x = x, niter = 3e9), "'niter' must be a whole number >= 1"),
    list(list(x = x, niter = 10, nburn = -1),
         "'nburn' must be a whole number in 0 \\.\\. 10"),
    list(list(x = x, niter = 10, nburn = 11),
         "'nburn' must be a whole number in 0 \\.\\. 10"),
    list(list(x = x, niter = 10, nsave = 11),
         "'nsave' must be a whole number in 0 \\.\\. 10"),
    list(list(x = x, niter = 10, nburn = 2, nsave = 3),
         "'nsave' \\(3\\) must equal niter - nburn = 8"),
    list(list(x = x, alpha = 0), "'alpha' must be a single finite number > 0"),
    list(list(x = x, alpha = Inf), "'alpha' must be a single finite number > 0"),
    list(list(x = x, a0 = -1), "'a0' must be"),
    list(list(x = x, b0 = NA_real_), "'b0' must be"),
    list(list(x = x, aalpha = "2"), "'aalpha' must be"),
    list(list(x = x, balpha = c(1, 2)), "'balpha' must be"),
    list(list(x = x, minvar = 0), "'minvar' must be"),
    list(list(x = x, upalpha = NA), "'upalpha' must be TRUE or FALSE"),
    list(list(x = x, upalpha = 1), "'upalpha' must be TRUE or FALSE"),
    list(list(x = x, lab = integer(3)), "'lab' must be a numeric vector with one label"),
    list(list(x = x, lab = c(0, 0.5, rep(0, 8))), "'lab'.*lab\\[2\\] is 0\\.5"),
    list(list(x = x, lab = c(rep(0, 9), -1)), "'lab'.*lab\\[10\\] is -1"),
    list(list(x = x, lab = c(rep(0, 5), rep(2, 5))),
         "'lab' must use every label 0 \\.\\. 2, but no observation carries 1"),
    list(list(x = x, kmax = 0), "'kmax' must be a whole number >= 1"),
    list(list(x = x, kmax = 2^31), "'kmax' must be a whole number >= 1"),
    list(list(x = x, niter = 30000, nburn = 0, kmax = 1e5),
         "'nsave' \\* 'kmax' = 3000000000 exceeds the largest integer")
  )
  for (cs in cases) {
    label <- paste(deparse(cs[[1]][-1L]), collapse = "")
    err <- expect_error(do.call("gibbsdpm", cs[[1]]), cs[[2]], label = label)
    expect_identical(deparse(conditionCall(err)[[1]]), "gibbsdpm", label = label)
  }
})

test_that("gibbsdpm() returns nsave x kmax matrices with NA in unused slots", {
  set.seed(21)
  fit <- gibbsdpm(dpm_x, niter = 60, nburn = 15)
  expect_s3_class(fit, "gibbsdpm")
  expect_identical(c(fit$niter, fit$nburn, fit$nsave, fit$kmax), c(60L, 15L, 45L, 10L))
  expect_type(fit$ncl, "integer")
  expect_length(fit$ncl, 45L)
  unused <- matrix(col(fit$w) > fit$ncl, 45L)
  for (m in fit[c("w", "mu", "s2")]) {
    expect_identical(dim(m), c(45L, 10L))
    expect_identical(is.na(m), unused)
  }
  expect_equal(rowSums(fit$w, na.rm = TRUE), rep(1, 45))
  expect_equal(fit$w * 10, round(fit$w * 10))
  expect_true(all(fit$s2 >= 0.01, na.rm = TRUE))
  expect_output(print(fit), "45 kept after 15 burn-in")

  # The matrices are the routine's rows: the same seed through .C gives them.
  set.seed(21)
  raw <- run_dpm(dpm_args(niter = 60L, nsave = 45L, kmax = 10L))
  expect_identical(fit$ncl, raw$nclout)
  expect_identical(fit$mu[!unused], dpm_rows(raw$muout, 10L)[!unused])
  expect_identical(fit$s2[!unused], dpm_rows(raw$s2out, 10L)[!unused])
  expect_identical(fit$w[!unused], dpm_rows(raw$wout, 10L)[!unused])
})

test_that("gibbsdpm() derives the starting partition, nburn and kmax", {
  set.seed(2)
  fit <- gibbsdpm(dpm_x, niter = 10, nsave = 4, lab = c(0, 0, 0, 0, 1, 1, 1, 2, 2, 2),
                  upalpha = FALSE)
  expect_identical(c(fit$nburn, fit$nsave), c(6L, 4L))
  expect_identical(fit$settings$k0, 3L)
  set.seed(2)
  raw <- run_dpm(dpm_args(niter = 10L, nsave = 4L, upalpha = 0L,
                          lab = c(0L, 0L, 0L, 0L, 1L, 1L, 1L, 2L, 2L, 2L)))
  expect_identical(fit$ncl, raw$nclout)

  big <- gibbsdpm(seq(-2, 2, length.out = 150), niter = 5)
  expect_identical(c(big$kmax, big$nburn, big$nsave), c(100L, 1L, 4L))
  none <- gibbsdpm(dpm_x, niter = 5, nburn = 5)
  expect_identical(dim(none$w), c(0L, 10L))
  expect_length(none$ncl, 0L)
})

test_that("too many clusters for kmax stops gibbsdpm() with the routine's error", {
  far <- c(rep(-5, 5), rep(5, 5))
  set.seed(4)
  expect_error(gibbsdpm(far, niter = 5, nburn = 0, kmax = 1, lab = rep(0:1, each = 5)),
               "gibbsdpm: iteration 0 has [2-9] clusters, more than kmax = 1")
})
