# Standardisation over the whole range of doubles, and fits of data at its
# ends.

test_that("standardising is exact under powers of two over the whole double range", {
  std <- quenfold:::standardise
  x <- c(1, 2, 3, 2.5, 2.6)
  ref <- std(x)
  expect_equal(ref$z, (x - mean(x)) / sd(x), tolerance = 1e-15)
  for (e in c(-1020, -480, -60, 60, 480, 1020)) {
    s <- std(x * 2^e)
    expect_identical(s$z, ref$z, label = e)
    expect_identical(s$centre, ref$centre * 2^e, label = e)
    expect_identical(s$scale, ref$scale * 2^e, label = e)
  }
  # powers of ten: relative errors of rounding only, however large or small
  for (f in c(1e-300, 1e-160, 1e140, 1e307)) {
    s <- std(x * f)
    expect_equal(s$z, ref$z, tolerance = 1e-14, label = f)
    expect_equal(s$scale / f, ref$scale, tolerance = 1e-14, label = f)
  }
  # a centre far beyond the spread
  big <- 2^540 + c(0, 1, 2, 3) * 2^495
  s <- std(big)
  expect_true(all(is.finite(s$z)) && is.finite(s$scale) && is.finite(s$centre))
  expect_equal(s$z, std(c(0, 1, 2, 3))$z, tolerance = 1e-6)
})

test_that("data at the ends of the double range fit like the same data scaled near 1", {
  # The draws are kept on the standardised scale, which data and data times
  # a power of two share exactly: the fits are the same draw for draw, and
  # every summary differs by the scale alone.
  cases <- list(c(1e307, 2e307, 3e307, 2.5e307, 2.6e307), c(-1e308, 1e308, 0),
                c(1, 2, 3, 2.5) * 1e-308, c(1, 2, 3, 2.5, 2.6) * 1e-160)
  quiet <- function(expr) suppressWarnings(expr, classes = "quenfold_convergence_warning")
  for (x in cases) {
    label <- format(x[1L], digits = 3)
    k <- -floor(log2(max(abs(x))))
    near <- x * 2^k
    set.seed(1)
    fit <- quiet(dpmix(x, niter = 100, progress = FALSE))
    set.seed(1)
    ref <- quiet(dpmix(near, niter = 100, progress = FALSE))
    expect_identical(fit$draws, ref$draws, label = label)
    expect_equal(fit$scale * 2^k, ref$scale, tolerance = 1e-15, label = label)
    f <- predict(fit, x, quantiles = 0.5)
    expect_true(all(is.finite(f)), label = label)
    expect_equal(f * fit$scale, predict(ref, near, quantiles = 0.5) * ref$scale,
                 tolerance = 1e-12, label = label)
    expect_equal(summary(fit)$chains$mean_loglik,
                 summary(ref)$chains$mean_loglik + length(x) * k * log(2),
                 tolerance = 1e-12, label = label)
    expect_identical(clusters(fit)$label, clusters(ref)$label, label = label)
    expect_true(all(is.finite(density(fit, n = 16)$x)), label = label)
    expect_output(print(fit), "Modes of the posterior mean density", label = label)
  }
})

test_that("data whose scale a double cannot hold are refused with the reason", {
  cases <- list(
    list(c(-1.7e308, 1.7e308), "about 2.4e\\+308, too large.*largest double.*fit x \\* 1e-308"),
    list(c(5e-324, 0), "about 3.5e-324, too small.*fit x \\* 1e\\+323"),
    list(rep(-1e308, 3), "at least two distinct values"))
  for (cs in cases) {
    expect_error(dpmix(cs[[1]], niter = 10, progress = FALSE), cs[[2]],
                 label = paste(format(cs[[1]], digits = 3), collapse = " "))
  }
})
