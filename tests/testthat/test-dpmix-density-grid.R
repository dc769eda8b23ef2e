# The grids of density(), plot() and summary() hold the mass of narrow peaks
# and of data far from the rest.

trapezoid <- function(x, y) sum(diff(x) * (head(y, -1L) + tail(y, -1L)) / 2)

grid_cache <- new.env()

# Data that a grid of evenly spaced points over their range cannot show:
# one far outlier, a second digit's rounding, a seven-point scale.  The
# rounded values are taken as exact (rounding = 0), so that the fits have the
# narrow peaks at the grid's values that these tests are about.
grid_fits <- function() {
  if (is.null(grid_cache$fits)) {
    set.seed(11)
    data <- list(outlier = c(rnorm(100), 1e6), rounded = round(rnorm(1000), 1),
                 likert = sample(1:7, 300, TRUE, prob = c(1, 2, 4, 6, 4, 2, 1)))
    grid_cache$fits <- lapply(data, function(x) {
      unconverged(dpmix(x, niter = 1000, chains = 2, cores = 1, progress = FALSE,
                        rounding = 0))
    })
  }
  grid_cache$fits
}

test_that("density() integrates to 1 with narrow components and far outliers", {
  for (name in names(grid_fits())) {
    fit <- grid_fits()[[name]]
    d <- density(fit)
    expect_equal(trapezoid(d$x, d$y), 1, tolerance = 0.01, label = name)
    expect_gte(length(d$x), 512L)
    expect_false(is.unsorted(d$x, strictly = TRUE), label = name)
    expect_equal(d$y, predict(fit, d$x), label = name)
    expect_true(all(fit$x >= min(d$x) & fit$x <= max(d$x)), label = name)
    # the peaks summary() reports are found on such grids too: the highest
    # is the grid's highest point or above it
    m <- summary(fit)$modes
    expect_gte(max(m$density), max(d$y) * (1 - 1e-6), label = name)
  }
})

test_that("a smooth fit's grid is the evenly spaced one", {
  fit <- sim3_fit()
  d <- density(fit)
  expect_identical(d$x, seq(min(d$x), max(d$x), length.out = 512))
  expect_equal(trapezoid(d$x, d$y), 1, tolerance = 0.002)
})

test_that("the density plot shows the bulk, says what it left out, and does not warn", {
  pdf(NULL)
  on.exit(dev.off())
  fit <- grid_fits()$outlier
  told <- calls_of(expect_silent(drawn <- plot(fit)), "mtext", "text")
  expect_identical(attr(drawn, "out_of_view"), 1e6)
  expect_lt(max(drawn$x), 10)
  expect_match(told[[1]]$text, "1 observation out of view: 1e\\+06")
  expect_lt(max(diff(attr(drawn, "histogram")$breaks)), 1)
  # nothing is left out of the galaxies, nor when the user sets the limits
  expect_length(attr(plot(galaxies_fit()), "out_of_view"), 0L)
  expect_length(attr(plot(fit, xlim = c(-3, 3)), "out_of_view"), 0L)
  for (name in c("rounded", "likert")) {
    expect_silent(drawn <- plot(grid_fits()[[name]]))
    expect_length(attr(drawn, "out_of_view"), 0L)
  }
})

test_that("print(density(fit)) and plot(density(fit)) show no bandwidth", {
  fit <- sim3_fit()
  d <- density(fit, level = 0.9)
  expect_s3_class(d, c("dpmix_density", "density"))
  shown <- capture.output(print(d))
  expect_false(any(grepl("Bandwidth|bw", shown)))
  expect_match(shown, "grid of 512 points, 90% pointwise band", all = FALSE)
  pdf(NULL)
  on.exit(dev.off())
  told <- calls_of(plot(d), "plot.default", c("xlab", "main"))
  expect_false(any(grepl("Bandwidth", unlist(told))))
})
