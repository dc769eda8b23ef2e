# Data as they are measured: values on a grid taken as the intervals of
# their rounding, censored observations given as survival::Surv, binned
# data and frequency weights; the fits' latent values stay in their
# intervals and continue exactly; continuous data take the unchanged path.

quietfit <- function(...) {
  suppressWarnings(dpmix(..., progress = FALSE), classes = "quenfold_convergence_warning")
}

test_that("rounding = \"auto\" finds rounded data and leaves continuous data alone", {
  set.seed(11)
  cases <- list(
    list(x = MASS::galaxies, unit = NULL),
    list(x = faithful$eruptions, unit = NULL),
    list(x = round(rnorm(500), 1), unit = 0.1),
    list(x = round(rnorm(500, 10, 2)), unit = 1),
    list(x = sample(1:7, 300, TRUE, prob = c(1, 2, 4, 6, 4, 2, 1)), unit = 1),
    list(x = rpois(200, 3), unit = 1),
    list(x = round(rnorm(300), 2), unit = NULL),
    # few values with few digits lie on a grid by chance
    list(x = c(1, 2, 3, 2.5), unit = NULL),
    list(x = round(rnorm(40, 0, 3)) + 0.5, unit = 1))
  for (cs in cases) {
    label <- paste(format(head(cs$x, 3)), collapse = " ")
    expect_identical(quenfold:::dpmix_detect_rounding(cs$x), cs$unit, label = label)
  }
  set.seed(1)
  expect_message(f <- quietfit(round(rnorm(200), 1), niter = 20),
                 "grid of 0.1 with many ties: each is taken as the interval of its rounding; rounding = 0")
  expect_identical(f$measured[c("unit", "source", "ninterval")],
                   list(unit = 0.1, source = "rounded", ninterval = 200L))
  expect_output(print(f), "Measured: 200 rounded \\(intervals\\) of 200 observations; rounding unit 0.1")
  expect_true(all(abs(simulate(f, 2, seed = 3, rounded = TRUE)[[1]] * 10 -
                      round(simulate(f, 2, seed = 3, rounded = TRUE)[[1]] * 10)) < 1e-9))
  # no message, the unchanged path: the draws of rounding = 0
  for (x in list(MASS::galaxies, faithful$eruptions)) {
    set.seed(2)
    expect_silent(a <- quietfit(x, niter = 30))
    set.seed(2)
    b <- quietfit(x, niter = 30, rounding = 0)
    expect_identical(a$draws, b$draws)
    expect_null(a$measured)
  }
  # a unit given, and values taken as exact
  set.seed(3)
  g <- quietfit(c(1, 2, 2, 3, 3, 3, 4, 4, 5), rounding = 0.5, niter = 20)
  expect_identical(g$measured$unit, 0.5)
  expect_true(all(g$measured$upper - g$measured$lower == 0.5))
  expect_null(quietfit(round(rnorm(100), 1), rounding = 0, niter = 20)$measured)
})

test_that("Surv data of every type become intervals and censored observations", {
  skip_if_not_installed("survival")
  Surv <- survival::Surv
  t <- c(0.5, 1.2, 2.0, 0.8, 1.7, 2.4, 0.3, 1.1)
  ev <- c(1, 0, 1, 1, 0, 1, 1, 0)
  lo <- c(0.4, NA, 1.0, 2.0, 0.2, 1.5, 0.9, 0.6)
  hi <- c(0.4, 0.9, NA, 3.0, 0.2, NA, 0.9, 1.4)
  cases <- list(
    right = list(s = Surv(t, ev), nleft = 0L, nright = 3L, nint = 0L),
    left = list(s = Surv(t, ev, type = "left"), nleft = 3L, nright = 0L, nint = 0L),
    interval2 = list(s = Surv(lo, hi, type = "interval2"), nleft = 1L, nright = 2L, nint = 2L),
    interval = list(s = Surv(c(1, 2, 3, 4, 5, 6), c(1, 2, 4, 4, 7, 6), c(1, 0, 3, 2, 3, 1),
                             type = "interval"), nleft = 1L, nright = 1L, nint = 2L))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    set.seed(4)
    f <- quietfit(cs$s, niter = 30)
    m <- f$measured
    expect_identical(c(m$nleft, m$nright, m$ninterval), c(cs$nleft, cs$nright, cs$nint),
                     label = nm)
    for (d in f$draws) {
      lat <- d$state$sampler$latent
      expect_true(all(lat >= quenfold:::dpmix_to_z(f, m$lower) &
                        lat <= quenfold:::dpmix_to_z(f, m$upper)), label = nm)
    }
  }
  expect_output(print(quietfit(cases$interval2$s, niter = 20)),
                "Measured: 2 intervals, 1 left-censored, 2 right-censored of 8 observations")
})

test_that("bins, a histogram and frequency weights give the fits of the same observations", {
  b <- c(0, 1, 2, 4, 5)
  k <- c(3, 5, 2, 1)
  set.seed(5)
  a <- quietfit(breaks = b, counts = k, niter = 30)
  set.seed(5)
  h <- quietfit(structure(list(breaks = b, counts = k), class = "histogram"), niter = 30)
  set.seed(5)
  w <- quietfit(survival::Surv(b[-5], b[-1], type = "interval2"), weights = k, niter = 30)
  expect_identical(a$draws, h$draws)
  expect_identical(a$draws, w$draws)
  expect_identical(a$measured$source, "bins")
  # weights of exact values replicate them
  x <- c(-1.3, 0.2, 0.9, 2.4)
  set.seed(6)
  p <- quietfit(x, weights = c(2, 0, 3, 1), niter = 30)
  set.seed(6)
  q <- quietfit(rep(x, c(2, 0, 3, 1)), niter = 30)
  expect_identical(p$draws, q$draws)
})

test_that("fits with intervals continue exactly, and the slice sampler's do not depend on threads", {
  set.seed(7)
  x <- round(rnorm(150, c(-2, 1)), 1)
  for (sampler in c("sequential", "slice")) {
    run <- function(niter, threads = 1L) {
      set.seed(8)
      suppressMessages(quietfit(x, niter = niter, nburn = 10, chains = 2, sampler = sampler,
                                threads = if (sampler == "slice") threads))
    }
    whole <- run(40)
    cont <- suppressWarnings(extend(run(25), 15, progress = FALSE),
                             classes = "quenfold_convergence_warning")
    expect_identical(lapply(whole$draws, `[`, c("ncl", "w", "mu", "s2")),
                     lapply(cont$draws, `[`, c("ncl", "w", "mu", "s2")), label = sampler)
    expect_identical(whole$draws[[1]]$state$sampler$latent,
                     cont$draws[[1]]$state$sampler$latent, label = sampler)
    if (sampler == "slice") expect_identical(run(20, 3L)$draws, run(20, 1L)$draws)
  }
})

test_that("bad measured data are refused with the argument named", {
  skip_if_not_installed("survival")
  Surv <- survival::Surv
  x <- c(0.1, 0.5, 0.7, 1.2, 2.2)
  cases <- list(
    list(quote(dpmix(x, rounding = -1)), "'rounding' must be \"auto\", 0"),
    list(quote(dpmix(x, rounding = "yes")), "'rounding' must be"),
    list(quote(dpmix(x, rounding = c(0.1, 0.2))), "'rounding' must be"),
    list(quote(dpmix(x, weights = c(1, 2))), "'weights' must be 5 whole numbers"),
    list(quote(dpmix(x, weights = c(1, 2, 0.5, 1, 1))), "'weights' must be 5 whole numbers"),
    list(quote(dpmix(x, breaks = 0:3, counts = 1:3)), "either 'x' or 'breaks'"),
    list(quote(dpmix(breaks = c(0, 2, 1), counts = 1:2)), "'breaks' must be increasing"),
    list(quote(dpmix(breaks = 0:3, counts = 1:2)), "'counts' must be 3 whole numbers"),
    list(quote(dpmix(Surv(c(1, 2, 3), c(2, 3, 4), rep(1, 3), type = "counting"))),
         "Surv object of type \"counting\""),
    list(quote(dpmix(Surv(c(1, NA, 3), c(2, NA, 4), type = "interval2"))),
         "observation 2 of 'x' has no usable bounds.*na.rm = TRUE"),
    list(quote(dpmix(Surv(x, c(1, 0, 1, 1, 1)), model = "gibbsdpm")),
         "model = \"gibbsdpm\" takes exact values only"),
    list(quote(dpmix(x, model = "gibbsdpm", rounding = 0.1)),
         "'rounding' > 0 needs model = \"exact\""))
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], class = "quenfold_error",
                 label = deparse(cs[[1]]))
  }
  # gibbsdpm keeps whole numbers exact
  set.seed(9)
  expect_silent(suppressWarnings(dpmix(rpois(50, 4), model = "gibbsdpm", niter = 20,
                                       progress = FALSE)))
  expect_message(f <- quietfit(Surv(c(1, NA, 3, 2, 5), c(2, NA, 4, 2, 6), type = "interval2"),
                               na.rm = TRUE, niter = 20), NA)
  expect_identical(f$n, 4L)
  expect_identical(f$ndropped, 1L)
})

test_that("the chain routines refuse bad intervals and floors, naming them", {
  base <- list(model = "exact", z = c(-1, -0.5, 0.2, 0.9, 1.4), alpha = 1, a0 = 2, b0 = 0.5,
               m0 = 0, kappa0 = 0.5, aalpha = 1, balpha = 1, minvar = 0, upalpha = FALSE,
               niter = 5L, nsave = 5L, labels = NULL, state = NULL, progress = NULL,
               threads = 1L)
  iv <- function(index, lower, upper) list(index = index, lower = lower, upper = upper)
  cases <- list(
    list(iv(3L, 0.5, 0.1), "lower < upper", "lower < upper"),
    list(iv(3L, -Inf, Inf), "at most one end infinite", "at most one end infinite"),
    list(iv(3L, 0.3, 0.4), "z\\[3\\] = 0.2 is outside \\[0.3, 0.4\\]", "inside the intervals"),
    list(iv(c(4L, 3L), c(0, 0), c(1, 1)), "'intervals\\$index' must be ascending",
         "'intervals\\$index' must be ascending"),
    list(iv(6L, 0, 1), "'intervals\\$index' must be ascending in 0 .. 4",
         "'intervals\\$index' must be ascending"),
    list(iv(3L, c(0, 1), 1), "'intervals\\$lower' must be a double vector of length 1",
         "'intervals\\$lower' and 'intervals\\$upper' must be"))
  for (cs in cases) {
    task <- modifyList(base, list(intervals = cs[[1]]))
    expect_error(quenfold:::dpmix_sampler(task), cs[[2]], class = "quenfold_error")
    expect_error(quenfold:::dpmix_slice_sampler(task), cs[[3]], class = "quenfold_error")
  }
  g <- modifyList(base, list(model = "gibbsdpm", intervals = iv(3L, 0, 1)))
  expect_error(quenfold:::dpmix_sampler(g), "'intervals' must be NULL for the model \"gibbsdpm\"")
  floored <- modifyList(base, list(b0_prior = c(1, 1), b0_floor = 0.6))
  expect_error(quenfold:::dpmix_sampler(floored), "'b0' must start at or above the floor")
  expect_error(quenfold:::dpmix_slice_sampler(floored), "floor of b0 >= 0 that b0 lies above")
  expect_error(quenfold:::dpmix_sampler(modifyList(floored, list(b0_floor = -1))),
               "'b0prior\\[3\\]' must be a positive finite number")
})

test_that("log_lik() takes an interval observation's term as the log of its interval's mass", {
  set.seed(10)
  x <- rnorm(60, c(-1, 2))
  f <- quietfit(x, rounding = 1e-4, niter = 30)
  ll <- log_lik(f)
  # a narrow interval's mass is its density times its width
  expect_equal(ll - log_lik(f, newdata = f$x), matrix(log(1e-4), nrow(ll), ncol(ll)),
               tolerance = 1e-6, ignore_attr = TRUE)
  # censored far out: a probability, finite on the log scale
  s <- survival::Surv(c(x, 40), c(rep(1, 60), 0))
  g <- quietfit(s, niter = 30)
  l <- log_lik(g)
  expect_true(all(is.finite(l)))
  expect_true(all(l[, 61] < 0))
  expect_s3_class(waic(g), "dpmix_waic")
})

# The mixture of draw r of chain d with weights p, p0 written out: its
# density at the standardised u, its mass on (lo, up].
mixture_by_hand <- function(fit, d, r, p, p0) {
  sl <- quenfold:::draws_slots(d, r)
  b <- quenfold:::dpmix_base(fit, d)
  sc <- if (length(b$sc) > 1L) b$sc[r] else b$sc
  sd <- sqrt(d$s2[sl])
  list(density = function(u) sum(p[sl] * dnorm(u, d$mu[sl], sd)) +
         p0[r] * dt((u - b$loc) / sc, b$df) / sc,
       mass = function(lo, up) sum(p[sl] * (pnorm(up, d$mu[sl], sd) - pnorm(lo, d$mu[sl], sd))) +
         p0[r] * (pt((up - b$loc) / sc, b$df) - pt((lo - b$loc) / sc, b$df)))
}

test_that("a censored fit's log-likelihoods are the interval likelihood written out", {
  skip_if_not_installed("survival")
  set.seed(12)
  y <- round(rlnorm(24), 3)
  limit <- sort(y)[8]
  s <- survival::Surv(pmax(y, limit), y > limit, type = "left")
  f <- quietfit(s, niter = 24, chains = 2, support = c(-Inf, Inf))
  ll <- log_lik(f)
  lf <- quenfold:::dpmix_label_free(f)
  dir <- quenfold:::dpmix_dirichlet(f)
  z <- quenfold:::dpmix_to_z(f, f$x)
  cens <- f$measured$index
  expect_identical(length(cens), 8L)
  lo <- quenfold:::dpmix_to_z(f, f$measured$lower)
  up <- quenfold:::dpmix_to_z(f, f$measured$upper)
  scale <- quenfold:::dpmix_scale(f)
  for (j in 1:2) {
    d <- f$draws[[j]]
    ew <- quenfold:::dpmix_expected_weights(f, d)
    for (r in c(1L, 12L)) {
      # log_lik(): expected weights, one term per observation
      m <- mixture_by_hand(f, d, r, ew$p, ew$p0)
      by_hand <- vapply(seq_along(z), function(i) log(m$density(z[i]) / scale), 0)
      by_hand[cens] <- log(mapply(m$mass, lo, up))
      expect_equal(ll[(j - 1L) * 12L + r, ], by_hand, tolerance = 1e-10)
      # the label-free trace: the draw's Dirichlet weights, summed
      m <- mixture_by_hand(f, d, r, dir[[j]]$p, dir[[j]]$p0)
      total <- sum(vapply(z[-cens], function(u) log(m$density(u) / scale), 0)) +
        sum(log(mapply(m$mass, lo, up)))
      expect_equal(lf[[j]][[r, "loglik"]], total, tolerance = 1e-10)
    }
  }
  # the standardised trace stays n log(scale) above the data's
  st <- quenfold:::dpmix_label_free(f, standardised = TRUE)
  expect_equal(st[[1]][, "loglik"] - lf[[1]][, "loglik"], rep(24 * log(scale), 12))
  expect_true(all(is.finite(ll)))
})

test_that("interval masses far in a tail keep their digits on the log scale", {
  lcdf <- function(q) pnorm(q, log.p = TRUE)
  by_integral <- function(a, b) {
    # the normal density over [a, b] relative to its value at the end nearer 0
    c0 <- if (a > 0) a else -b
    i <- integrate(function(t) exp(dnorm(t, log = TRUE) - dnorm(c0, log = TRUE)), a, b,
                   rel.tol = 1e-12)$value
    log(i) + dnorm(c0, log = TRUE)
  }
  a <- c(40, -41, -0.3, 8, -60.5, 1e-3)
  b <- c(41, -40, 0.2, 8 + 1e-6, -60, 2e-3)
  got <- quenfold:::dpmix_log_mass(a, b, lcdf)
  expect_equal(got, mapply(by_integral, a, b), tolerance = 1e-9)
  # a one-sided interval: the log of the tail
  expect_equal(quenfold:::dpmix_log_mass(c(45, -Inf), c(Inf, -45), lcdf),
               rep(pnorm(-45, log.p = TRUE), 2), tolerance = 1e-12)
  expect_true(all(is.finite(got)))
})

test_that("coarse data keep clusters at least a unit wide: Likert and count data fit one or two groups", {
  set.seed(3000)
  likert <- sample(1:7, 300, TRUE, prob = c(1, 2, 4, 6, 4, 2, 1))
  set.seed(3001)
  counts <- rpois(500, 3)
  set.seed(1)
  f <- suppressMessages(dpmix(likert, chains = 4, progress = FALSE))  # no convergence warning
  expect_equal(f$settings$b0_floor, 3 / f$scale^2)
  k <- unlist(lapply(f$draws, `[[`, "ncl"))
  expect_gt(mean(k <= 2), 0.9)
  expect_identical(nrow(clusters(f)$groups), 1L)
  set.seed(2)
  g <- suppressMessages(dpmix(counts, chains = 4, progress = FALSE))
  expect_lte(nrow(clusters(g)$groups), 2L)
  expect_gt(mean(unlist(lapply(g$draws, `[[`, "ncl")) <= 3), 0.75)
  # the least finite width sets the floor; without finite intervals, or with
  # b0 fixed, there is none
  floor_of <- function(...) suppressMessages(quietfit(..., niter = 10))$settings$b0_floor
  b <- c(0, 0.5, 2, 3, 5)
  h <- suppressMessages(quietfit(breaks = b, counts = c(4, 9, 6, 3), niter = 10))
  expect_equal(h$settings$b0_floor, 3 * (0.5 / h$scale)^2)
  s <- survival::Surv(c(0.3, 0.9, 1.4, 2.2, 0.5, 1.1), c(0, 1, 1, 1, 1, 1), type = "left")
  expect_null(floor_of(s))
  expect_null(floor_of(likert, b0 = 0.5))
  expect_null(floor_of(rnorm(50)))
  # ties at m0 taken as rounded are intervals: the unit's floor, not the ties'
  tied <- c(rep(5, 10), 1, 9, 2, 8, 3, 7)
  r <- suppressMessages(quietfit(tied, niter = 20))
  expect_equal(r$settings$b0_floor, 3 / r$scale^2)
})
