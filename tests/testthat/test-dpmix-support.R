# A variable on part of the line: the mixture is fitted to g(x) and every
# method answers for x by the change of variables.

quietfit <- function(...) {
  suppressWarnings(dpmix(..., progress = FALSE), classes = "quenfold_convergence_warning")
}

# The same fit seen as one of y = g(x) on the whole line.
on_line <- function(fit) {
  fit$support <- NULL
  fit
}

test_that("on every kind of support the density of x is that of g(x) times g'(x)", {
  set.seed(11)
  cases <- list(
    lower = list(support = c(0, Inf), x = rlnorm(120, 0, 0.7),
                 g = log, slope = function(x) 1 / x),
    upper = list(support = c(-Inf, 2), x = 2 - rgamma(120, 3),
                 g = function(x) -log(2 - x), slope = function(x) 1 / (2 - x)),
    both = list(support = c(0, 1), x = rbeta(120, 2, 5),
                g = function(x) log(x) - log(1 - x), slope = function(x) 1 / x + 1 / (1 - x)))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    set.seed(12)
    f <- quietfit(cs$x, support = cs$support, niter = 400)
    expect_identical(f$support, cs$support, label = nm)
    at <- stats::quantile(cs$x, c(0.05, 0.5, 0.95), names = FALSE)
    expect_equal(predict(f, at), predict(on_line(f), cs$g(at)) * cs$slope(at), label = nm)
    ll <- log_lik(f)
    expect_equal(ll, log_lik(on_line(f), newdata = cs$g(cs$x)) +
                   rep(log(cs$slope(cs$x)), each = nrow(ll)), ignore_attr = TRUE, label = nm)
    # nothing outside the support; density() holds the mass on its grid
    ends <- cs$support[is.finite(cs$support)]
    expect_identical(predict(f, ends), numeric(length(ends)), label = nm)
    d <- density(f)
    expect_true(all(d$x >= cs$support[1L] & d$x <= cs$support[2L]), label = nm)
    expect_equal(sum((d$y[-1] + d$y[-length(d$y)]) / 2 * diff(d$x)), 1, tolerance = 0.01,
                 label = nm)
    s <- unlist(simulate(f, 3, seed = 1))
    expect_true(all(s > cs$support[1L] & s < cs$support[2L]), label = nm)
    expect_true(all(summary(f)$modes$location > cs$support[1L] &
                      summary(f)$modes$location < cs$support[2L]), label = nm)
  }
  expect_output(print(f), "Support: \\(0, 1\\); the mixture of normals is fitted to log\\(\\(x - 0\\) / \\(1 - x\\)\\)")
  expect_error(predict(f, c(0.5, 1.5), type = "cluster"), "newdata\\[2\\] is 1.5",
               class = "quenfold_error")
})

test_that("positive censored data are fitted on the log scale unless told otherwise", {
  skip_if_not_installed("survival")
  Surv <- survival::Surv
  set.seed(13)
  y <- rlnorm(200)
  limit <- qlnorm(0.3)
  s <- Surv(pmax(y, limit), y > limit, type = "left")
  expect_message(f <- quietfit(s, niter = 300), "fitted as a mixture of normals of log\\(x\\)")
  expect_identical(f$support, c(0, Inf))
  # the censored observations' latent values stay below the limit: on the
  # standardised scale of log(x), in (-Inf, z(limit)]
  lat <- f$draws[[1]]$state$sampler$latent
  expect_true(all(is.finite(lat) & lat <= quenfold:::dpmix_to_z(f, limit)))
  expect_equal(integrate(function(u) predict(f, u), 0, limit)$value, 0.3, tolerance = 0.08)
  expect_output(print(f), "Support: \\(0, Inf\\)")
  # continued exactly, on the same scale
  set.seed(14)
  whole <- suppressMessages(quietfit(s, niter = 60, nburn = 10))
  set.seed(14)
  cont <- suppressWarnings(extend(suppressMessages(quietfit(s, niter = 40, nburn = 10)), 20,
                                  progress = FALSE),
                           classes = "quenfold_convergence_warning")
  expect_identical(lapply(whole$draws, `[`, c("ncl", "w", "mu", "s2")),
                   lapply(cont$draws, `[`, c("ncl", "w", "mu", "s2")))
  # the whole line on request, and for data that reach 0 or below
  expect_silent(g <- quietfit(s, niter = 50, support = c(-Inf, Inf)))
  expect_null(g$support)
  expect_null(quietfit(Surv(c(-1, y[-1]), c(1, rep(0:1, length.out = 199))),
                       niter = 50)$support)
  # exact data keep the whole line by default
  expect_null(quietfit(y, niter = 50)$support)
})

test_that("values rounded to an end of the support stand inside it", {
  set.seed(16)
  x <- round(rexp(200), 1)
  expect_true(any(x == 0))
  # The zeros are the interval (0, 0.05), (-Inf, log 0.05) on the log scale,
  # so the posterior lets a cluster of them drift far down, held only by the
  # vague prior on its mean; the moves that keep the parameters find such
  # clusters (means near e^-16) within a short run, and no grid resolves
  # their spike at 0.  The change of variables is checked on a chain
  # without them.
  f <- suppressMessages(quietfit(x, support = c(0, Inf), niter = 300, splitmerge = c(3, 0)))
  expect_true(all(f$x > 0))
  expect_identical(f$x[x != 0], x[x != 0])
  expect_equal(unique(f$x[x == 0]), 0.05)
  cl <- clusters(f)
  expect_identical(sum(cl$sizes), 200L)
  d <- density(f)
  expect_equal(sum((d$y[-1] + d$y[-length(d$y)]) / 2 * diff(d$x)), 1, tolerance = 0.01)
  # an interval that covers the whole support says nothing
  expect_error(dpmix(survival::Surv(c(-1, 1, 2, 3), c(Inf, 1, 2, 3), type = "interval2"),
                     support = c(0, Inf)), "observation 1 lies in \\[-1, Inf\\]",
               class = "quenfold_error")
})

test_that("a bad support, or data outside it, is refused with the argument named", {
  x <- c(0.5, 1.2, 2.2, 0.8, 3.1)
  for (bad in list("log", 1, c(1, 1), c(2, 1), c(NA, 1), c(Inf, Inf), c(0, -Inf))) {
    expect_error(dpmix(x, support = bad), "'support' must be", class = "quenfold_error",
                 label = format(bad))
  }
  expect_error(dpmix(x, support = c(1, Inf)), "x\\[1\\] is 0.5", class = "quenfold_error")
  expect_error(dpmix(x, support = c(0, 3)), "x\\[5\\] is 3.1", class = "quenfold_error")
  expect_error(dpmix(x, model = "gibbsdpm", support = c(0, Inf)), "needs model = \"exact\"",
               class = "quenfold_error")
})
