test_that("set.seed() makes dpmix() reproducible and the session's generator is kept", {
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(7)
  start <- .Random.seed
  a <- dpmix(sim3$x, niter = 300, chains = 2, cores = 1)
  after_a <- runif(1)
  set.seed(7)
  b <- dpmix(sim3$x, niter = 300, chains = 2, cores = 1)
  expect_identical(without_run(a), without_run(b))
  expect_identical(RNGkind(), c("Mersenne-Twister", "Inversion", "Rejection"))
  # the call advanced the session's generator by one draw, reproducibly
  expect_identical(runif(1), after_a)
  expect_identical(a$seed$random_seed, start)
  # a second call without set.seed gives other draws; chains differ
  expect_false(identical(a$draws, dpmix(sim3$x, niter = 300, chains = 2, cores = 1)$draws))
  expect_false(identical(a$draws[[1]], a$draws[[2]]))
  expect_identical(a$seed$streams[[2]], parallel::nextRNGStream(a$seed$streams[[1]]))
})

test_that("chains give the same draws sequentially, forked and on a PSOCK cluster", {
  skip_on_cran()
  set.seed(3)
  ref <- dpmix(sim3$x, niter = 300, chains = 3, cores = 1)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  set.seed(3)
  on_cluster <- dpmix(sim3$x, niter = 300, chains = 3, cl = cl)
  expect_identical(on_cluster$run$method, "cluster")
  expect_identical(without_run(on_cluster), without_run(ref))
  skip_on_os("windows")
  set.seed(3)
  forked <- dpmix(sim3$x, niter = 300, chains = 3, cores = 2)
  expect_identical(forked$run$method, "fork")
  expect_identical(without_run(forked), without_run(ref))
})

test_that("kept draws are on the data's scale: weights sum to 1, fits are equivariant", {
  fit <- sim3_fit()
  for (d in fit$draws) {
    expect_equal(rowSums(d$w, na.rm = TRUE), rep(1, length(d$ncl)), tolerance = 1e-12)
    expect_equal(rowSums(!is.na(d$w)), d$ncl)
    expect_identical(ncol(d$w), max(d$ncl))
  }
  expect_equal(c(fit$centre, fit$scale), c(mean(sim3$x), sd(sim3$x)))
  # power-of-two scale and a whole shift keep the standardised data nearly
  # bit-identical, so the same seed gives the transformed chain
  y <- round(sim3$x * 64) / 64
  set.seed(9)
  a <- dpmix(y, niter = 300)
  set.seed(9)
  b <- dpmix(4 * y - 32, niter = 300)
  da <- a$draws[[1]]
  db <- b$draws[[1]]
  expect_identical(db$ncl, da$ncl)
  expect_equal(db$w, da$w, tolerance = 1e-8)
  expect_equal(db$mu, 4 * da$mu - 32, tolerance = 1e-8)
  expect_equal(db$s2, 16 * da$s2, tolerance = 1e-8)
})

test_that("a kept iteration above kmax reruns the chain with a larger kmax", {
  set.seed(5)
  expect_message(small <- dpmix(sim3$x, niter = 200, kmax = 1),
                 "more than kmax = 1 clusters; rerunning that chain from the same seed")
  set.seed(5)
  big <- dpmix(sim3$x, niter = 200)
  expect_identical(small$draws, big$draws)
  expect_gt(small$settings$kmax, 1L)
  expect_identical(big$settings$kmax, length(sim3$x))
  # the memory budget caps the automatic choice
  withr_budget <- options(quenfold.kmax_memory = 3 * 8 * 100 * 10)
  on.exit(options(withr_budget))
  set.seed(5)
  expect_identical(dpmix(sim3$x, niter = 200, nsave = 100)$settings$kmax, 10L)
})

test_that("both models run; non-finite values can be dropped", {
  set.seed(1)
  old <- dpmix(sim3$x, model = "gibbsdpm", niter = 200)
  expect_identical(old$model, "gibbsdpm")
  expect_identical(old$settings$minvar, 0.01)
  set.seed(1)
  expect_message(fit <- dpmix(c(NA, sim3$x, Inf, NaN), niter = 200, na.rm = TRUE),
                 "dropped 3 non-finite values")
  set.seed(1)
  expect_identical(fit$draws, dpmix(sim3$x, niter = 200)$draws)
  expect_identical(fit$ndropped, 3L)
})
