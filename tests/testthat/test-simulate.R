# Data sets from the random measure of a kept draw (R/simulate-measure.R),
# on hand-made draws whose distributions are known.

# An exact-model fit on the data's own scale (centre 0, scale 1) with one
# draw of the clusters (w, mu, s2).
measure_fit <- function(n, w, mu, s2, alpha = 1, a0 = 2, b0 = 0.5, m0 = 0, kappa0 = 0.25,
                        model = "exact", centre = 0, scale = 1) {
  d <- list(ncl = length(w), alpha = alpha, w = w, mu = mu, s2 = s2, state = NULL)
  structure(list(x = seq_len(n) / n, n = n, centre = centre, scale = scale, model = model,
                 ndropped = 0L, draws = list(d),
                 settings = list(nsave = 1L, chains = 1L, alpha = alpha, a0 = a0, b0 = b0,
                                 m0 = m0, kappa0 = kappa0)),
            class = "dpmix")
}

# Dirichlet weights given by hand: p for the clusters, p0 for the base.
weights_of <- function(p, p0) list(list(p = p, p0 = p0))

test_that("a cluster's values have its variance and a new value the base t, with its scale", {
  set.seed(21)
  # a cluster of variance 4 (sd 2) on the data's scale of 3 around 10
  fit <- measure_fit(5000, w = 1, mu = 1, s2 = 4, centre = 10, scale = 3)
  y <- quenfold:::dpmix_simulate_draw(fit, 1, 1, weights_of(1, 0))
  expect_length(y, 5000)
  expect_identical(attr(y, "cluster"), rep(1L, 5000))
  expect_gt(stats::ks.test(as.vector(y), "pnorm", 10 + 3 * 1, 3 * 2)$p.value, 0.001)
  # the base share alone, with so large an alpha that every value opens its
  # own cluster: each value follows the base predictive, a t with 2 a0
  # degrees of freedom, location m0 and scale sqrt(b0 (1 + 1 / kappa0) / a0)
  a0 <- 2
  b0 <- 8
  kappa0 <- 0.25
  m0 <- -1
  base <- measure_fit(4000, w = 1, mu = 0, s2 = 1, alpha = 1e9, a0 = a0, b0 = b0,
                      kappa0 = kappa0, m0 = m0)
  z <- quenfold:::dpmix_simulate_draw(base, 1, 1, weights_of(0, 1))
  expect_identical(length(unique(attr(z, "cluster"))), 4000L)
  sc <- sqrt(b0 * (1 + 1 / kappa0) / a0)
  expect_gt(stats::ks.test((as.vector(z) - m0) / sc, "pt", 2 * a0)$p.value, 0.001)
  # the gibbsdpm model's new cluster: normal, mean 0, variance 1 + the largest
  g <- measure_fit(4000, w = c(0.5, 0.5), mu = c(-1, 1), s2 = c(0.5, 3), alpha = 1e9,
                   model = "gibbsdpm")
  v <- quenfold:::dpmix_simulate_draw(g, 1, 1, weights_of(c(0, 0), 1))
  expect_gt(stats::ks.test(as.vector(v), "pnorm", 0, 2)$p.value, 0.001)
})

test_that("new values share new clusters as the Polya urn says", {
  set.seed(22)
  # E(number of clusters of m values) = sum over j < m of alpha / (alpha + j)
  alpha <- 0.7
  m <- 300
  fit <- measure_fit(m, w = 1, mu = 0, s2 = 1, alpha = alpha)
  counts <- replicate(400, {
    y <- quenfold:::dpmix_simulate_draw(fit, 1, 1, weights_of(0, 1))
    length(unique(attr(y, "cluster")))
  })
  expect_lt(abs(mean(counts) - sum(alpha / (alpha + 0:(m - 1)))),
            4 * stats::sd(counts) / sqrt(length(counts)))
  # the values of one new cluster lie around its own mean: with tight
  # clusters (variances near b0 / a0 = 0.01) and means spread by kappa0, the
  # spread within the clusters is a small part of the whole
  tight <- measure_fit(m, w = 1, mu = 0, s2 = 1, alpha = alpha, a0 = 50, b0 = 0.5,
                       kappa0 = 0.01)
  y <- quenfold:::dpmix_simulate_draw(tight, 1, 1, weights_of(0, 1))
  cl <- attr(y, "cluster")
  within <- sum(tapply(as.vector(y), cl, function(v) sum((v - mean(v))^2)))
  expect_lt(within / sum((y - mean(y))^2), 0.2 + (length(unique(cl)) == 1L))
  expect_lt(within / (m - length(unique(cl))), 0.02)
  # a mix of old and new clusters: the draw's clusters are 1 .. K, new ones after
  mixed <- quenfold:::dpmix_simulate_draw(measure_fit(1000, w = c(0.5, 0.5), mu = c(-5, 5),
                                                      s2 = c(1, 1)),
                                          1, 1, weights_of(c(0.45, 0.45), 0.1))
  cl <- attr(mixed, "cluster")
  expect_true(all(cl >= 1L))
  expect_true(all(mixed[cl == 1L] < 0) && all(mixed[cl == 2L] > 0))
  expect_identical(sort(unique(cl[cl > 2L])), seq_len(max(cl) - 2L) + 2L)
})

test_that("simulate() gives data sets of the fit's size, reproducibly from a seed", {
  fit <- sim3_fit()
  set.seed(3)
  before <- .Random.seed
  a <- simulate(fit, nsim = 3, seed = 11)
  expect_identical(.Random.seed, before)
  expect_identical(dim(a), c(length(sim3$x), 3L))
  expect_identical(names(a), paste0("sim_", 1:3))
  expect_identical(simulate(fit, nsim = 3, seed = 11), a)
  expect_identical(nrow(attr(a, "draw")), 3L)
  # the data sets look like the data: three groups around -6, 0 and 7
  expect_true(all(vapply(a, function(v) mean(v > 3), 0) > 0.15))
  expect_error(simulate(fit, nsim = 0), "'nsim' must be a whole number >= 1")
})

test_that("simulate(rounded = TRUE) measures the values as the data were measured", {
  skip_if_not_installed("survival")
  Surv <- survival::Surv
  quiet <- function(...) {
    suppressMessages(suppressWarnings(dpmix(..., niter = 40, progress = FALSE),
                                      classes = "quenfold_convergence_warning"))
  }
  set.seed(31)
  y <- rnorm(200, 2)
  # rounded to 0.1 on a grid shifted by 0.05: the same grid
  r <- quiet(round(y, 1) + 0.05, rounding = 0.1)
  raw <- simulate(r, 2, seed = 1)
  s <- simulate(r, 2, seed = 1, rounded = TRUE)
  expect_true(all(abs((s$sim_1 - 0.05) * 10 - round((s$sim_1 - 0.05) * 10)) < 1e-6))
  expect_true(all(abs(s$sim_1 - raw$sim_1) <= 0.05 + 1e-9))
  # binned: the midpoint of the bin of each value, NA outside the breaks,
  # empty outer bins included
  b <- c(-1, 0, 1.5, 2, 3, 6)
  h <- quiet(breaks = b, counts = c(0, 60, 50, 60, 30))
  raw <- simulate(h, 1, seed = 2)[[1]]
  mid <- simulate(h, 1, seed = 2, rounded = TRUE)[[1]]
  expect_identical(mid, ((b[-6] + b[-1]) / 2)[cut(raw, b, labels = FALSE)])
  expect_true(all(is.na(mid) == (raw <= -1 | raw > 6)))
  # a detection limit censors every value below it; the counts follow the
  # fit's mass below the limit
  lim <- 1.5
  f <- quiet(Surv(pmax(y, lim), y > lim, type = "left"))
  sims <- simulate(f, 20, seed = 3, rounded = TRUE)
  expect_s3_class(sims$sim_1, "Surv")
  raw <- simulate(f, 20, seed = 3)
  for (j in c(1, 20)) {
    m <- unclass(sims[[j]])
    below <- raw[[j]] <= lim
    expect_identical(m[, "status"] == 2, below)
    expect_equal(m[below, "time1"], rep(lim, sum(below)))
    expect_equal(m[!below, "time1"], raw[[j]][!below])
  }
  below <- mean(vapply(raw, function(v) mean(v <= lim), 0))
  expect_lt(abs(below - mean(predict(f, seq(-6, lim, by = 0.001))) * (lim + 6)), 0.05)
  # right-censoring at each observation's own time
  g <- quiet(Surv(c(1, 2, 3, 4, 5, 6), c(1, 0, 1, 0, 1, 1)))
  m <- unclass(simulate(g, 1, seed = 4, rounded = TRUE)[[1]])
  v <- simulate(g, 1, seed = 4)[[1]]
  expect_identical(m[, "status"] == 0, c(FALSE, v[2] >= 2, FALSE, v[4] >= 4, FALSE, FALSE))
  expect_error(simulate(quiet(rnorm(30)), rounded = TRUE),
               "'rounded' = TRUE needs a fit of rounded, binned or censored data",
               class = "quenfold_error")
})
