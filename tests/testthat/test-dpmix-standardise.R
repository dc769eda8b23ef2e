# Standardisation over the whole range of doubles.

test_that("standardising is exact under powers of two anywhere in the accepted range", {
  std <- quenfold:::standardise
  x <- c(1, 2, 3, 2.5, 2.6)
  ref <- std(x)
  expect_equal(ref$z, (x - mean(x)) / sd(x), tolerance = 1e-15)
  # 2^-480 .. 2^480: the scale of the result stays in 2^-500 .. 2^500
  for (e in c(-480, -300, -60, 60, 300, 480)) {
    s <- std(x * 2^e)
    expect_identical(s$z, ref$z, label = e)
    expect_identical(s$centre, ref$centre * 2^e, label = e)
    expect_identical(s$scale, ref$scale * 2^e, label = e)
  }
  # powers of ten near the limits: relative errors of rounding only
  for (f in c(1e-140, 1e140)) {
    s <- std(x * f)
    expect_equal(s$z, ref$z, tolerance = 1e-14)
    expect_equal(s$scale / f, ref$scale, tolerance = 1e-14)
  }
  # a centre far beyond the spread, which lies just inside the accepted range
  big <- 2^540 + c(0, 1, 2, 3) * 2^495
  s <- std(big)
  expect_true(all(is.finite(s$z)) && is.finite(s$scale) && is.finite(s$centre))
  expect_equal(s$z, std(c(0, 1, 2, 3))$z, tolerance = 1e-6)
  # a fit's means and variances map back without overflow
  set.seed(1)
  fit <- dpmix(sim3$x * 1e140, niter = 50, progress = FALSE)
  d <- fit$draws[[1]]
  expect_true(all(is.finite(d$mu)) && all(is.finite(d$s2)) && all(d$s2 > 0))
})

test_that("data whose variances cannot be represented are refused with the reason", {
  cases <- list(
    list(c(1e307, 2e307, 3e307, 2.5e307, 2.6e307), "about 7.7e\\+306, too large"),
    list(c(-1e308, 1e308, 0), "about 1e\\+308, too large.*fit x \\* 1e-308"),
    list(c(1, 2, 3, 2.5) * 1e-308, "about 8.5e-309, too small.*fit x \\* 1e\\+308"),
    list(c(1, 2, 3, 2.5, 2.6) * 1e-160, "about 7.7e-161, too small"),
    list(c(5e-324, 0), "too small"),
    list(rep(-1e308, 3), "at least two distinct values"))
  for (cs in cases) {
    expect_error(dpmix(cs[[1]], niter = 10, progress = FALSE), cs[[2]],
                 label = paste(format(cs[[1]], digits = 3), collapse = " "))
  }
})
