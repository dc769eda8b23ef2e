# The density draws behind density(), the credible band and the
# label-free statistics: each draw's mixture weights are a Dirichlet draw
# over its clusters (shapes n_k) and the base measure (shape alpha), and
# the base measure's share is spread by its predictive density.  Checked
# against direct R formulas on hand-made draws.

# An exact-model fit of the data x (on their own scale: centre 0, scale 1)
# whose chain repeats the draw (w, mu, s2) `times` times.
density_fit <- function(x, w, mu, s2, times, alpha = 1, a0 = 2, b0 = 0.5, m0 = 0,
                        kappa0 = 0.25, model = "exact") {
  k <- length(w)
  d <- list(ncl = rep(k, times), alpha = rep(alpha, times), w = rep(w, times),
            mu = rep(mu, times), s2 = rep(s2, times), state = NULL)
  structure(list(x = as.double(x), n = length(x), centre = 0, scale = 1, model = model,
                 ndropped = 0L, draws = list(d),
                 settings = list(nsave = times, chains = 1L, alpha = alpha, a0 = a0, b0 = b0,
                                 m0 = m0, kappa0 = kappa0)),
            class = "dpmix")
}

test_that("the Dirichlet weights divide by a total that includes the base share", {
  g <- c(1, 2, 3, 4,   5, 5,   7)  # draws of 3, 1 and 0 clusters, each with its base share
  ncl <- c(3L, 1L, 0L)
  out <- .Call(quenfold:::C_dpmixdirichletweights, g, ncl)
  expect_equal(out$p, c(1, 2, 3, 5) / c(10, 10, 10, 10), tolerance = 1e-15)
  expect_equal(out$p0, c(4 / 10, 5 / 10, 1), tolerance = 1e-15)
})

test_that("the weights of a draw are Dirichlet(n_1, ..., n_K, alpha)", {
  # two observations in two clusters of one each and alpha = 1: the weights
  # are Dirichlet(1, 1, 1), each with mean 1/3 and variance 1/18; shapes of
  # n_k + 1 would give means 2/5, 2/5, 1/5
  fit <- density_fit(c(-1, 1), w = c(0.5, 0.5), mu = c(-1, 1), s2 = c(0.1, 0.1), times = 6000)
  dir <- quenfold:::dpmix_dirichlet(fit)[[1]]
  p <- cbind(matrix(dir$p, ncol = 2, byrow = TRUE), dir$p0)
  expect_equal(rowSums(p), rep(1, 6000), tolerance = 1e-14)
  se <- sqrt(1 / 18 / 6000)
  expect_true(all(abs(colMeans(p) - 1 / 3) < 4 * se))
  expect_true(all(abs(apply(p, 2, var) - 1 / 18) < 0.006))
  # with alpha = 3 and sizes 1 and 1: means 1/5, 1/5, 3/5
  fit3 <- density_fit(c(-1, 1), w = c(0.5, 0.5), mu = c(-1, 1), s2 = c(0.1, 0.1), times = 6000,
                      alpha = 3)
  dir3 <- quenfold:::dpmix_dirichlet(fit3)[[1]]
  expect_lt(abs(mean(dir3$p0) - 3 / 5), 4 * sqrt(0.6 * 0.4 / 6 / 6000))
  # the same fit gives the same weights, without touching the caller's stream
  set.seed(1)
  before <- .Random.seed
  expect_identical(quenfold:::dpmix_dirichlet(fit), list(dir))
  expect_identical(.Random.seed, before)
})

test_that("each draw's density is its clusters plus the base share on the base predictive", {
  x <- c(-2.1, -1.9, -2, 1.8, 2.2, 2, 2.1, 0.3)
  a0 <- 1.5
  b0 <- 0.7
  m0 <- 0.4
  kappa0 <- 0.2
  fit <- density_fit(x, w = c(3, 5) / 8, mu = c(-2, 2), s2 = c(0.04, 0.09), times = 3,
                     a0 = a0, b0 = b0, m0 = m0, kappa0 = kappa0)
  dir <- quenfold:::dpmix_dirichlet(fit)
  u <- c(-2, 0, 0.4, 2, 9)
  got <- quenfold:::dpmix_draw_density(fit, u, dir)
  # the normal-inverse-gamma base's predictive: a t with 2 a0 degrees of
  # freedom, location m0 and squared scale b0 (1 + 1 / kappa0) / a0
  sc <- sqrt(b0 * (1 + 1 / kappa0) / a0)
  p <- matrix(dir[[1]]$p, ncol = 2, byrow = TRUE)
  want <- t(vapply(1:3, function(r) {
    p[r, 1] * dnorm(u, -2, 0.2) + p[r, 2] * dnorm(u, 2, 0.3) +
      dir[[1]]$p0[r] * dt((u - m0) / sc, 2 * a0) / sc
  }, u))
  expect_equal(got, want, tolerance = 1e-13)
  # the gibbsdpm model opens a new cluster with a normal of mean 0 and
  # variance one more than the draw's largest cluster variance
  fitg <- fit
  fitg$model <- "gibbsdpm"
  dg <- quenfold:::dpmix_draw_density(fitg, u, dir)
  wantg <- t(vapply(1:3, function(r) {
    p[r, 1] * dnorm(u, -2, 0.2) + p[r, 2] * dnorm(u, 2, 0.3) +
      dir[[1]]$p0[r] * dnorm(u, 0, sqrt(1.09))
  }, u))
  expect_equal(dg, wantg, tolerance = 1e-13)
})
