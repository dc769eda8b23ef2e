# With observations known only by an interval (rounded, or censored on
# either side), both samplers target the posterior in which each such
# observation's latent value is integrated over its interval: on data sets
# small enough to enumerate every partition the kept cluster counts (and b0,
# when it is redrawn) match it, with alpha fixed or redrawn and with the
# split-merge moves.  Tolerances as in test-exact-enumeration.R: 3 times the
# expected total variation distance of a multinomial sample of N / iact.

intervalsets <- list(
  # a value rounded to [-0.25, 0.25] and one censored on the right at 1.5
  right = list(lower = c(-1.1, -0.9, -0.25, 0.8, 1.0, 1.5),
               upper = c(-1.1, -0.9, 0.25, 0.8, 1.0, Inf),
               prior = list(m0 = 0, kappa0 = 0.5, a0 = 2, b0 = 0.3)),
  # one censored on the left at -1.5 and an interval between exact values
  left = list(lower = c(-Inf, -1.2, 0, 0.3, 0.9),
              upper = c(-1.5, -1.2, 0, 0.3, 1.2),
              prior = list(m0 = 0.2, kappa0 = 0.3, a0 = 1.5, b0 = 0.4)))

intervalcases <- list(
  list(d = "right", alpha = 1, sm = 0L),
  list(d = "left", aalpha = 2, balpha = 2, sm = 0L),
  list(d = "left", alpha = 0.7, sm = 3L),
  list(d = "right", alpha = 1, sm = 3L, b0 = c(2, 3)),
  # with the moves that keep the cluster parameters too
  list(d = "left", aalpha = 2, balpha = 2, sm = c(3L, 3L), b0 = c(2, 3)))

test_that("the enumeration with intervals is the exact one as an interval shrinks, and integrate()'s", {
  d <- intervalsets$right
  x <- c(-1.1, -0.9, 0.1, 0.8, 1.0)
  lo <- up <- x
  lo[3] <- 0.1 - 1e-4
  up[3] <- 0.1 + 1e-4
  expect_equal(intervalposterior(lo, up, d$prior, alpha = 1)$p,
               enumposterior(x, d$prior, 1), tolerance = 1e-6)
  b <- intervalposterior(lo, up, d$prior, alpha = 1, g = 2, h = 3)
  want <- enumposteriorb0(x, d$prior, 2, 3, alpha = 1)
  expect_equal(b$p, want$p, tolerance = 1e-5)
  expect_equal(b$b0, want$b0, tolerance = 1e-5)
  # one block of four with a rounded and a right-censored value, by integrate()
  lo <- c(-1.1, -0.25, 0.8, 1.5)
  up <- c(-1.1, 0.25, 0.8, Inf)
  inner <- function(s) vapply(s, function(t3) integrate(function(t4) vapply(t4, function(v)
    exp(nigloglik(c(-1.1, t3, 0.8, v), d$prior)), 0), 1.5, Inf)$value, 0)
  expect_equal(intervalenumlogs(lo, up, d$prior)$logs[1],
               log(integrate(inner, -0.25, 0.25)$value) + lfactorial(3), tolerance = 1e-6)
})

runintervalcase <- function(cs, nkept, slice) {
  d <- intervalsets[[cs$d]]
  fixed <- is.null(cs$aalpha)
  tk <- intervaltask(d$lower, d$upper)
  task <- list(model = "exact", z = tk$z, intervals = tk$intervals,
               alpha = if (fixed) cs$alpha else 1, a0 = d$prior$a0, b0 = d$prior$b0,
               m0 = d$prior$m0, kappa0 = d$prior$kappa0,
               aalpha = if (fixed) 1 else cs$aalpha, balpha = if (fixed) 1 else cs$balpha,
               minvar = 0, upalpha = !fixed, splitmerge = cs$sm, b0_prior = cs$b0,
               niter = nkept + 1000L, nsave = nkept, labels = NULL, state = NULL,
               progress = NULL, threads = 2L)
  if (slice) quenfold:::dpmix_slice_sampler(task) else quenfold:::dpmix_sampler(task)
}

for (slice in c(FALSE, TRUE)) {
  test_that(sprintf("%s sampler: cluster counts and b0 follow the posterior integrated over the intervals",
                    if (slice) "slice" else "sequential"), {
    nkept <- 100000L
    set.seed(if (slice) 20270103 else 20270102)
    for (cs in intervalcases) {
      d <- intervalsets[[cs$d]]
      want <- intervalposterior(d$lower, d$upper, d$prior, alpha = cs$alpha,
                                aalpha = cs$aalpha, balpha = cs$balpha,
                                g = cs$b0[1], h = cs$b0[2])
      r <- runintervalcase(cs, nkept, slice)
      label <- paste(cs$d, if (is.null(cs$alpha)) "alpha redrawn" else "alpha fixed",
                     paste(cs$sm, collapse = " + "), "proposals", if (is.null(cs$b0)) "b0 fixed" else "b0 redrawn")
      f <- kfrequencies(r$ncl, length(d$lower))
      expect_lt(tvdistance(want$p, f), 3 * expectedtv(want$p, nkept / max(1, iact(r$ncl))),
                label = paste(label, "total variation distance"))
      lat <- r$state$latent
      iv <- intervaltask(d$lower, d$upper)$intervals
      expect_true(all(lat >= iv$lower & lat <= iv$upper), label = paste(label, "latent values"))
      if (is.null(cs$b0)) next
      se <- sqrt(iact(r$b0) * var(r$b0) / nkept)
      expect_lt(abs(mean(r$b0) - want$b0), 5 * se, label = paste(label, "mean b0"))
    }
  })
}
