# The conjugate sampler targets the exact posterior: on data sets small enough
# to enumerate every set partition, the frequencies of its kept cluster counts
# match p(K | x), with the one-at-a-time moves alone (splitmerge = 0) and with
# the whole kernel (sweep, split-merge moves, the redraw of the clusters they
# change, alpha), without and with the moves that keep the parameters
# (splitmerge = c(3, 3): both kinds).
#
# Tolerance: the kept draws are autocorrelated, so they are worth fewer
# independent ones.  Batch-means estimates of the integrated autocorrelation
# time of K (and of the indicators of K = k) on these data sets stay below
# about 6, mostly 1 to 3; the tolerance takes 10 (and the test checks that the
# estimate for the run stays below it) and allows 3 times the expected total
# variation distance of a multinomial sample of size N / 10 from p(K | x).
# That is about 9.5 times the expectation for N independent draws: 0.011 to
# 0.019 here, where the sampler's distances are around 0.001 to 0.002 and a
# sampler that compares u with the odds instead of the probability in the
# alpha update lands at 0.04.

nkept <- 200000L
iactbound <- 10

expectmatches <- function(p, k, label) {
  n <- length(p)
  f <- kfrequencies(k, n)
  tol <- 3 * expectedtv(p, nkept / iactbound)
  expect_lt(iact(k), iactbound, label = paste(label, "autocorrelation time"))
  expect_lt(tvdistance(p, f), tol, label = paste(label, "total variation distance"))
}

test_that("the known answer comes from a correct enumeration", {
  # Bell numbers count the set partitions.
  expect_identical(vapply(1:8, function(n) nrow(setpartitions(n)), 0L),
                   c(1L, 2L, 5L, 15L, 52L, 203L, 877L, 4140L))
  expect_false(anyDuplicated(setpartitions(5)) > 0)
  # A single observation's marginal likelihood is the Student-t prior predictive.
  prior <- list(m0 = 1, kappa0 = 3, a0 = 1.5, b0 = 0.5)
  s <- sqrt(prior$b0 * (prior$kappa0 + 1) / (prior$a0 * prior$kappa0))
  expect_equal(exp(nigloglik(4, prior)), dt(3 / s, 3) / s, tolerance = 1e-12)
  # Two observations: p(K = 2) / p(K = 1) = alpha m(x1) m(x2) / m(x1, x2).
  x <- c(0.2, 1.5)
  odds <- 0.7 * exp(nigloglik(x[1], prior) + nigloglik(x[2], prior) - nigloglik(x, prior))
  expect_equal(enumposterior(x, prior, 0.7), c(1, odds) / (1 + odds))
})

datasets <- list(
  separated = list(x = c(-2.1, -1.9, -2.0, 0.05, -0.05, 2.0, 2.1, 1.9),
                   prior = list(m0 = 0, kappa0 = 0.2, a0 = 2, b0 = 0.1), alpha = 1),
  overlapping = list(x = c(-0.9, -0.4, -0.1, 0.2, 0.5, 0.9, 1.4, 2.2),
                     prior = list(m0 = 0.3, kappa0 = 0.5, a0 = 1.5, b0 = 0.4), alpha = 2),
  twopairs = list(x = c(0, 0.3, 3, 3.2),
                  prior = list(m0 = 1, kappa0 = 2, a0 = 3, b0 = 0.5), alpha = 0.5)
)

# The draws' weighted cluster means and variances, sum_k w_k mu_k and
# sum_k w_k sigma2_k, average to their enumerated posterior means within 5
# standard errors (batch means).  This checks the recorded parameters, which
# the cluster counts do not see: parameters that a split or merge left stale
# put the variances 14 standard errors off.
expectparameters <- function(x, prior, alpha, r, label) {
  want <- enumparametermeans(x, prior, alpha)
  draw <- rep(seq_along(r$ncl), r$ncl)
  got <- list(mu = as.vector(tapply(r$w * r$mu, draw, sum)),
              s2 = as.vector(tapply(r$w * r$s2, draw, sum)))
  for (what in names(got)) {
    z <- got[[what]]
    se <- sqrt(iact(z) * var(z) / length(z))
    expect_lt(abs(mean(z) - want[[what]]), 5 * se,
              label = paste(label, "mean weighted", what, "minus its posterior mean"))
  }
}

test_that("fixed alpha: the cluster counts and parameters follow the enumerated posterior", {
  set.seed(20240611)
  for (sm in list(0L, 3L, c(3L, 3L))) for (name in names(datasets)) {
    d <- datasets[[name]]
    r <- runexact(d$x, d$prior, d$alpha, niter = nkept + 1000L, nsave = nkept,
                  splitmerge = sm, full = TRUE)
    label <- paste(name, "splitmerge", toString(sm))
    expectmatches(enumposterior(d$x, d$prior, d$alpha), r$ncl, label)
    expectparameters(d$x, d$prior, d$alpha, r, label)
  }
})

test_that("alpha redrawn: the cluster counts follow the posterior integrated over alpha", {
  set.seed(20240612)
  cases <- list(
    list(d = datasets$overlapping, aalpha = 2, balpha = 2),
    # Small n and a small rate make r = (aalpha + k - 1) / (n (balpha - log eta))
    # large, where the mixing probability r / (1 + r) and the odds r differ most.
    list(d = list(x = c(0, 0.3, 3, 3.2, 1.1), prior = datasets$twopairs$prior),
         aalpha = 3, balpha = 0.5))
  for (sm in list(0L, 2L, c(2L, 2L))) for (c in cases) {
    k <- runexact(c$d$x, c$d$prior, alpha = 1, niter = nkept + 1000L, nsave = nkept,
                  upalpha = 1L, aalpha = c$aalpha, balpha = c$balpha, splitmerge = sm)
    p <- enumposterioralpha(c$d$x, c$d$prior, c$aalpha, c$balpha)
    expectmatches(p, k, paste("alpha ~ gamma", c$aalpha, c$balpha, "splitmerge", toString(sm)))
  }
})

test_that("split-merge moves leave a start that one-at-a-time moves cannot", {
  # Two tight groups, standardised as dpmix() does, and a prior that wants
  # tight clusters: p(K = 2 | x) is almost 1, but from one cluster a new
  # cluster's weight (alpha times the prior predictive) is about e^-100, so
  # the sweep alone never opens one.
  x <- c(-2.1, -1.9, -2.0, 2.0, 2.1, 1.9)
  z <- (x - mean(x)) / sd(x)
  prior <- list(m0 = 0, kappa0 = 1, a0 = 50, b0 = 0.1)
  p <- enumposterior(z, prior, 1)
  expect_gt(p[2], 0.999)
  set.seed(20240613)
  stuck <- runexact(z, prior, 1, niter = 20000L, nsave = 20000L)
  expect_true(all(stuck == 1L))
  for (sm in c(1L, 5L)) {
    k <- runexact(z, prior, 1, niter = 20000L, nsave = 20000L, splitmerge = sm)
    expect_lt(tvdistance(p, kfrequencies(k, length(z))), 0.05,
              label = paste("splitmerge", sm, "total variation distance"))
  }
})

test_that("dpmix() with its default moves leaves the stuck start", {
  # The data and prior above, through dpmix() with its defaults: chain 1
  # starts in one cluster, which the sweep alone never leaves.
  x <- c(-2.1, -1.9, -2.0, 2.0, 2.1, 1.9)
  prior <- list(m0 = 0, kappa0 = 1, a0 = 50, b0 = 0.1)
  set.seed(20240614)
  fit <- dpmix(x, niter = 20000, chains = 4, a0 = prior$a0, b0 = prior$b0,
               kappa0 = prior$kappa0, update_alpha = FALSE, progress = FALSE)
  p <- enumposterior((x - mean(x)) / sd(x), prior, 1)
  k <- unlist(lapply(fit$draws, `[[`, "ncl"))
  expect_lt(tvdistance(p, kfrequencies(k, length(x))), 0.05)
})

test_that("b0 redrawn: the cluster counts and b0 follow the posterior integrated over b0", {
  # The hyperprior's integral is itself checked: with a hyperprior that pins
  # b0 (shape 1e4, mean 0.1, sd 0.001) it gives about the fixed-b0 answer.
  d <- datasets$separated
  pinned <- enumposteriorb0(d$x, d$prior, 1e4, 1e5, alpha = d$alpha)
  expect_equal(pinned$p, enumposterior(d$x, d$prior, d$alpha), tolerance = 1e-3)
  expect_equal(pinned$b0, 0.1, tolerance = 1e-3)

  set.seed(20240614)
  cases <- list(
    list(name = "separated", d = datasets$separated, b0_prior = c(2, 4)),
    # a vague hyperprior (shape 0.2, as Richardson and Green's), alpha redrawn
    list(name = "overlapping, alpha redrawn", d = datasets$overlapping,
         b0_prior = c(0.2, 0.5), aalpha = 2, balpha = 2))
  for (sm in list(0L, 3L, c(3L, 3L))) for (c in cases) {
    label <- paste(c$name, "b0 ~ gamma", toString(c$b0_prior), "splitmerge", toString(sm))
    up <- !is.null(c$aalpha)
    r <- runexact(c$d$x, c$d$prior, alpha = c$d$alpha, niter = nkept + 1000L, nsave = nkept,
                  upalpha = up, aalpha = if (up) c$aalpha else 1,
                  balpha = if (up) c$balpha else 1, splitmerge = sm,
                  b0_prior = c$b0_prior, full = TRUE)
    want <- if (up) {
      enumposteriorb0(c$d$x, c$d$prior, c$b0_prior[1], c$b0_prior[2], aalpha = c$aalpha,
                      balpha = c$balpha)
    } else {
      enumposteriorb0(c$d$x, c$d$prior, c$b0_prior[1], c$b0_prior[2], alpha = c$d$alpha)
    }
    expectmatches(want$p, r$ncl, label)
    expect_length(r$b0, nkept)
    se <- sqrt(iact(r$b0) * var(r$b0) / nkept)
    expect_lt(abs(mean(r$b0) - want$b0), 5 * se,
              label = paste(label, "mean of b0 minus its posterior mean"))
  }
})

# Other priors on the partition: the frequencies of K follow p(K | x) with
# the prior's EPPF in place of the Dirichlet process's, with the sweep alone
# and with split-merge moves, with the parameters fixed and redrawn.
test_that("Pitman-Yor and mixture-of-finite-mixtures priors: K follows the enumerated posterior", {
  pois <- function(lambda) function(k) dpois(k - 1, lambda, log = TRUE)
  cases <- list(
    list(name = "py fixed", d = datasets$overlapping, alpha = 0.5,
         partition = list(prior = "py", discount = 0.3),
         eppf = function(s) logeppfpy(s, 0.5, 0.3)),
    list(name = "py negative alpha", d = datasets$overlapping, alpha = -0.2,
         partition = list(prior = "py", discount = 0.4),
         eppf = function(s) logeppfpy(s, -0.2, 0.4)),
    list(name = "py alpha redrawn", d = datasets$overlapping, alpha = 1, up = TRUE,
         partition = list(prior = "py", discount = 0.3),
         eppf = function(s) logeppfpyhyper(s, 2, 2, d = 0.3)),
    list(name = "py alpha and discount redrawn", d = datasets$twopairs, alpha = 1, up = TRUE,
         partition = list(prior = "py", discount = 0.5, discount_prior = c(2, 3)),
         eppf = function(s) logeppfpyhyper(s, 2, 2, da = 2, db = 3)),
    # the sweep alone moves too slowly between these groups' partitions for
    # the tolerance's autocorrelation bound
    list(name = "mfm poisson", d = datasets$separated, alpha = 1, sms = 3L,
         partition = list(prior = "mfm", gamma = 1, k_prior = list(type = "poisson", lambda = 1)),
         eppf = function(s) logeppfmfm(s, 1, pois(1))),
    list(name = "mfm geometric", d = datasets$overlapping, alpha = 1,
         partition = list(prior = "mfm", gamma = 0.5, k_prior = list(type = "geometric", p = 0.3)),
         eppf = function(s) logeppfmfm(s, 0.5, function(k) dgeom(k - 1, 0.3, log = TRUE))),
    list(name = "mfm table", d = datasets$twopairs, alpha = 1,
         partition = list(prior = "mfm", gamma = 2, k_prior = list(type = "table", p = c(0.2, 0.3, 0.5))),
         eppf = function(s) logeppfmfm(s, 2, function(k) log(c(0.2, 0.3, 0.5, 0)[pmin(k, 4)]))))
  set.seed(20240615)
  for (c in cases) for (sm in if (is.null(c$sms)) c(0L, 3L) else c$sms) {
    up <- isTRUE(c$up)
    k <- runexact(c$d$x, c$d$prior, c$alpha, niter = nkept + 1000L, nsave = nkept,
                  upalpha = up, aalpha = 2, balpha = 2, splitmerge = sm,
                  partition = c$partition)
    expectmatches(enumposteriorprior(c$d$x, c$d$prior, c$eppf), k,
                  paste(c$name, "splitmerge", sm))
  }
})

test_that("the enumerated EPPFs are those of the Dirichlet process at d = 0 and sum to 1", {
  d <- datasets$twopairs
  expect_equal(enumposteriorprior(d$x, d$prior, function(s) logeppfpy(s, 0.7, 0)),
               enumposterior(d$x, d$prior, 0.7))
  # summed over every partition of 5 items, each EPPF is a probability law
  rgs <- setpartitions(5)
  sizes <- lapply(seq_len(nrow(rgs)), function(r) tabulate(rgs[r, ]))
  total <- function(f) sum(exp(vapply(sizes, f, 0)))
  expect_equal(total(function(s) logeppfpy(s, -0.3, 0.6)), 1)
  expect_equal(total(function(s) logeppfmfm(s, 0.7, function(k) dpois(k - 1, 2, log = TRUE))), 1)
  expect_equal(total(function(s) logeppfpyhyper(s, 2, 3, da = 1.5, db = 2)), 1, tolerance = 1e-4)
})
