# The common-variance kernel (kernel = "location") targets its exact
# posterior: on six points, every set partition enumerated (helper-location.R),
# the kept cluster counts follow p(K | x), and the recorded variances and
# means (every cluster's variance the shared sigma2) average to their
# posterior means.  Tolerances as in test-exact-enumeration.R.

loc_kept <- 100000L

# A tight group and two spread points, where the two kernels disagree on
# p(K | x) by a total variation distance of 0.095.
loc_data <- list(x = c(-0.3, -0.25, -0.2, -2, 1.5, 3),
                 prior = list(m0 = 0, kappa0 = 0.3, a0 = 2, b0 = 0.3))

expectlocation <- function(want, r, label, n = 6L) {
  f <- kfrequencies(r$ncl, n)
  expect_lt(iact(r$ncl), 10, label = paste(label, "autocorrelation time"))
  expect_lt(tvdistance(want$p, f), 3 * expectedtv(want$p, length(r$ncl) / 10),
            label = paste(label, "total variation distance"))
  draw <- rep(seq_along(r$ncl), r$ncl)
  first <- cumsum(r$ncl) - r$ncl + 1L
  expect_true(all(r$s2 == r$s2[first][draw]), label = paste(label, "one variance per draw"))
  got <- list(s2 = r$s2[first], mu = as.vector(tapply(r$w * r$mu, draw, sum)))
  if (!is.null(r$b0)) got$b0 <- r$b0
  for (what in names(got)) {
    z <- got[[what]]
    se <- sqrt(iact(z) * var(z) / length(z))
    expect_lt(abs(mean(z) - want[[what]]), 5 * se,
              label = paste(label, "mean", what, "minus its posterior mean"))
  }
}

loc_partition <- function(prior = "dp", ...) list(prior = prior, kernel = "location", ...)

test_that("the enumeration of the common-variance kernel is right on two points", {
  # Two points: K = 2 against K = 1 by the closed form, checked against a
  # numerical integral over sigma2 of the two normal-normal marginals.
  pr <- list(m0 = 0.2, kappa0 = 0.5, a0 = 1.5, b0 = 0.4)
  x <- c(-0.5, 1.1)
  marg <- function(y, s2) {
    m <- length(y)
    s <- sum((y - mean(y))^2) + pr$kappa0 * m * (mean(y) - pr$m0)^2 / (pr$kappa0 + m)
    (2 * pi * s2)^(-m / 2) * sqrt(pr$kappa0 / (pr$kappa0 + m)) * exp(-s / (2 * s2))
  }
  dig <- function(s2) pr$b0^pr$a0 / gamma(pr$a0) * s2^(-pr$a0 - 1) * exp(-pr$b0 / s2)
  one <- integrate(function(s) dig(s) * marg(x, s), 0, Inf)$value
  two <- integrate(function(s) dig(s) * marg(x[1], s) * marg(x[2], s), 0, Inf)$value
  alpha <- 0.7
  want <- c(one, alpha * two) / (one + alpha * two)
  expect_equal(enumlocation(x, pr, alpha)$p, want, tolerance = 1e-6)
})

test_that("the sequential sampler's common-variance kernel follows the enumerated posterior", {
  d <- loc_data
  n <- length(d$x)
  cases <- list(
    list(label = "alpha fixed, sweep only", sm = 0L, want = enumlocation(d$x, d$prior, 1)),
    list(label = "alpha fixed, split-merge", sm = 3L, want = enumlocation(d$x, d$prior, 1)),
    list(label = "alpha redrawn", sm = 2L, upalpha = 1L, aalpha = 2, balpha = 2,
         want = enumlocation(d$x, d$prior, aalpha = 2, balpha = 2)),
    list(label = "b0 redrawn", sm = 2L, b0_prior = c(2, 4),
         want = enumlocation(d$x, d$prior, 1, b0_prior = c(2, 4))),
    list(label = "Pitman-Yor", sm = 2L, alpha = 0.5,
         partition = loc_partition("py", discount = 0.3),
         want = enumlocation(d$x, d$prior, logeppf = function(s) logeppfpy(s, 0.5, 0.3))),
    list(label = "mixture of finite mixtures", sm = 2L,
         partition = loc_partition("mfm", k_prior = list(type = "poisson", lambda = 1),
                                   gamma = 1),
         want = enumlocation(d$x, d$prior, logeppf = function(s)
           logeppfmfm(s, 1, function(k) dpois(k - 1, 1, log = TRUE))))
  )
  set.seed(20270102)
  for (cs in cases) {
    r <- runexact(d$x, d$prior, if (is.null(cs$alpha)) 1 else cs$alpha,
                  niter = loc_kept + 1000L, nsave = loc_kept,
                  upalpha = if (is.null(cs$upalpha)) 0L else cs$upalpha,
                  aalpha = if (is.null(cs$aalpha)) 1 else cs$aalpha,
                  balpha = if (is.null(cs$balpha)) 1 else cs$balpha,
                  splitmerge = cs$sm, b0_prior = cs$b0_prior, full = TRUE,
                  partition = if (is.null(cs$partition)) loc_partition() else cs$partition)
    expectlocation(cs$want, r, cs$label)
  }
})

test_that("the slice sampler's common-variance kernel follows the enumerated posterior", {
  # The slice sampler's draws are more autocorrelated (test-slice-sampler.R):
  # the tolerance takes the run's own autocorrelation time of K.
  d <- loc_data
  cases <- list(
    list(label = "alpha fixed", sm = 0L, want = enumlocation(d$x, d$prior, 1)),
    list(label = "alpha fixed, split-merge", sm = 3L, want = enumlocation(d$x, d$prior, 1)),
    list(label = "alpha redrawn, b0 redrawn", sm = 3L, aalpha = 2, balpha = 2,
         b0_prior = c(2, 4),
         want = enumlocation(d$x, d$prior, aalpha = 2, balpha = 2, b0_prior = c(2, 4))),
    list(label = "Pitman-Yor", sm = 3L, alpha = 0.5,
         partition = loc_partition("py", discount = 0.3),
         want = enumlocation(d$x, d$prior, logeppf = function(s) logeppfpy(s, 0.5, 0.3))),
    list(label = "mixture of finite mixtures, no moves", sm = 0L, mfm = TRUE,
         partition = loc_partition("mfm", gamma = 1,
                                   k_prior = list(type = "poisson", lambda = 1)),
         want = enumlocation(d$x, d$prior, logeppf = function(s)
           logeppfmfm(s, 1, function(k) dpois(k - 1, 1, log = TRUE)))),
    list(label = "mixture of finite mixtures, moves, b0 redrawn", sm = 3L, mfm = TRUE,
         b0_prior = c(2, 4),
         partition = loc_partition("mfm", gamma = 0.5,
                                   k_prior = list(type = "geometric", p = 0.3)),
         want = enumlocation(d$x, d$prior, b0_prior = c(2, 4), logeppf = function(s)
           logeppfmfm(s, 0.5, function(k) dgeom(k - 1, 0.3, log = TRUE)))))
  set.seed(20270103)
  for (cs in cases) {
    fixed <- is.null(cs$aalpha)
    pr <- d$prior
    r <- runslice(z = d$x, a0 = pr$a0, b0 = pr$b0, m0 = pr$m0, kappa0 = pr$kappa0,
                  alpha = if (is.null(cs$alpha)) 1 else cs$alpha,
                  upalpha = !fixed && !isTRUE(cs$mfm),
                  aalpha = if (fixed) 1 else cs$aalpha, balpha = if (fixed) 1 else cs$balpha,
                  niter = loc_kept + 1000L, nsave = loc_kept, splitmerge = cs$sm,
                  b0_prior = cs$b0_prior,
                  partition = if (is.null(cs$partition)) loc_partition() else cs$partition)
    f <- kfrequencies(r$ncl, length(d$x))
    tau <- max(1, iact(r$ncl))
    expect_lt(tau, 40, label = paste(cs$label, "autocorrelation time"))
    expect_lt(tvdistance(cs$want$p, f), 3 * expectedtv(cs$want$p, loc_kept / tau),
              label = paste("slice,", cs$label, "total variation distance"))
    draw <- rep(seq_along(r$ncl), r$ncl)
    first <- cumsum(r$ncl) - r$ncl + 1L
    expect_true(all(r$s2 == r$s2[first][draw]), label = paste(cs$label, "one variance"))
    got <- list(s2 = r$s2[first], mu = as.vector(tapply(r$w * r$mu, draw, sum)))
    if (!is.null(cs$b0_prior)) got$b0 <- r$b0
    for (what in names(got)) {
      z <- got[[what]]
      se <- sqrt(iact(z) * var(z) / length(z))
      expect_lt(abs(mean(z) - cs$want[[what]]), 5 * se,
                label = paste("slice,", cs$label, "mean", what, "minus its posterior mean"))
    }
  }
})

test_that("the slice sampler's common-variance draws ignore the threads and a cut", {
  z <- slice_data(12000)
  run <- function(th, niter = 24L, ...) {
    runslice(z = z, niter = niter, nsave = niter, threads = th, splitmerge = 4L,
             b0_prior = c(0.2, 0.3), partition = loc_partition(), ...)
  }
  one <- expect_thread_free(run, seed = 21, niter = 24L, cut = 10L)
  expect_true(all(one$s2 == rep(one$s2[cumsum(one$ncl)], one$ncl)))
  # the Pitman-Yor process and the mixture of finite mixtures on the same kernel
  other <- function(th, partition) {
    set.seed(22)
    runslice(z = z, niter = 12L, nsave = 12L, threads = th, splitmerge = 2L, alpha = 0.5,
             upalpha = FALSE, partition = partition)
  }
  for (part in list(loc_partition("py", discount = 0.2),
                    loc_partition("mfm", gamma = 1, k_prior = list(type = "poisson", lambda = 1)))) {
    one <- other(1L, part)
    for (th in c(3L, 8L)) expect_identical(other(th, part), one, label = paste(part$prior, th))
  }
})
