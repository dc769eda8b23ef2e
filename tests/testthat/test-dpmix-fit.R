test_that("set.seed() makes dpmix() reproducible and the session's generator is kept", {
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(7)
  start <- .Random.seed
  a <- unconverged(dpmix(sim3$x, niter = 300, chains = 2, cores = 1, progress = FALSE))
  after_a <- runif(1)
  set.seed(7)
  b <- unconverged(dpmix(sim3$x, niter = 300, chains = 2, cores = 1, progress = FALSE))
  expect_identical(without_run(a), without_run(b))
  expect_identical(RNGkind(), c("Mersenne-Twister", "Inversion", "Rejection"))
  # the call advanced the session's generator by one draw, reproducibly
  expect_identical(runif(1), after_a)
  expect_identical(a$seed$random_seed, start)
  # a second call without set.seed gives other draws; chains differ
  again <- unconverged(dpmix(sim3$x, niter = 300, chains = 2, cores = 1, progress = FALSE))
  expect_false(identical(a$draws, again$draws))
  expect_false(identical(a$draws[[1]], a$draws[[2]]))
  expect_identical(a$seed$streams[[2]], parallel::nextRNGStream(a$seed$streams[[1]]))
})

test_that("the fit has the documented layout, draws on the standardised scale", {
  fit <- sim3_fit()
  expect_s3_class(fit, "dpmix")
  expect_silent(quenfold:::check_fit(fit))
  expect_named(fit, c("x", "n", "centre", "scale", "model", "ndropped", "draws",
                      "settings", "seed", "run", "call", "xname"))
  expect_identical(fit$xname, "x")  # sim3$x is not a plain name
  s <- fit$settings
  expect_identical(unlist(s[c("niter", "nburn", "nsave", "chains")]),
                   c(niter = 1200L, nburn = 600L, nsave = 600L, chains = 2L))
  expect_null(s$kmax)
  expect_named(fit$run, c("method", "workers", "elapsed", "chain_elapsed"))
  for (d in fit$draws) {
    expect_type(d$ncl, "integer")
    expect_length(d$ncl, 600L)
    expect_length(d$alpha, 600L)
    expect_length(d$b0, 600L)  # the default redraws b0
    expect_true(all(d$b0 > 0))
    for (v in d[c("w", "mu", "s2")]) expect_length(v, sum(d$ncl))
    idx <- quenfold:::draws_index(d)
    expect_equal(as.vector(rowsum(d$w, idx)), rep(1, 600), tolerance = 1e-12)
    expect_equal(d$w * fit$n, round(d$w * fit$n), tolerance = 1e-12)
    expect_true(all(d$s2 > 0))
    expect_named(d$state, c("sampler", "rng"))
  }
  expect_equal(c(fit$centre, fit$scale), c(mean(sim3$x), sd(sim3$x)), tolerance = 1e-15)
  # the three groups are found: never merged, and they are the point partition (with
  # b0 redrawn, small extra clusters in the narrow groups come and go: P(K = 3) is
  # about 0.4)
  k <- unlist(lapply(fit$draws, `[[`, "ncl"))
  expect_true(all(k >= 3))
  expect_identical(clusters(fit)$label, sim3$group)
  big <- sim3$x
  expect_identical(unconverged(dpmix(big, niter = 10, progress = FALSE))$xname, "big")
  expect_identical(unconverged(lapply(list(big), dpmix, niter = 10, progress = FALSE))[[1]]$xname,
                   "x")
})

test_that("fits are equivariant under a power-of-two scale and a shift", {
  # the draws are kept on the standardised scale, which both data share
  y <- round(sim3$x * 64) / 64
  set.seed(9)
  a <- unconverged(dpmix(y, niter = 300, progress = FALSE))
  set.seed(9)
  b <- unconverged(dpmix(4 * y - 32, niter = 300, progress = FALSE))
  da <- a$draws[[1]]
  db <- b$draws[[1]]
  expect_identical(db$ncl, da$ncl)
  expect_equal(db$w, da$w, tolerance = 1e-8)
  expect_equal(b$centre + b$scale * db$mu, 4 * (a$centre + a$scale * da$mu) - 32,
               tolerance = 1e-8)
  expect_equal(b$scale^2 * db$s2, 16 * a$scale^2 * da$s2, tolerance = 1e-8)
  grid <- seq(-10, 10, length.out = 7)
  expect_equal(predict(b, 4 * grid - 32), predict(a, grid) / 4, tolerance = 1e-8)
})

test_that("both models run; non-finite values can be dropped", {
  set.seed(1)
  old <- unconverged(dpmix(sim3$x, model = "gibbsdpm", niter = 200, progress = FALSE))
  expect_identical(old$model, "gibbsdpm")
  expect_identical(old$settings$minvar, 0.01)
  expect_true(all(old$draws[[1]]$s2 >= 0.01 * (1 - 1e-12)))
  set.seed(1)
  expect_message(fit <- unconverged(dpmix(c(NA, sim3$x, Inf, NaN), niter = 200, na.rm = TRUE,
                                          progress = FALSE)),
                 "dropped 3 non-finite values")
  set.seed(1)
  expect_identical(fit$draws, unconverged(dpmix(sim3$x, niter = 200, progress = FALSE))$draws)
  expect_identical(fit$ndropped, 3L)
})

test_that("a run too short for the checks warns, split-merge moves or not", {
  for (sm in list(NULL, 0L, 20L)) {
    set.seed(3)
    expect_warning(dpmix(sim3$x, niter = 10, chains = 2, cores = 1, splitmerge = sm,
                         progress = FALSE),
                   class = "quenfold_convergence_warning", info = deparse(sm))
  }
})

test_that("dispersed starts: chains start from different partitions drawn from their streams", {
  z <- (sim3$x - mean(sim3$x)) / sd(sim3$x)
  n <- length(z)
  kcap <- quenfold:::dpmix_start_kmax(n)
  expect_identical(kcap, as.integer(ceiling(2 * log(n))))
  expect_identical(quenfold:::dpmix_start_kmax(1e6, "slice"), as.integer(ceiling(log(1e6) / 2)))
  starts <- quenfold:::dpmix_start_labels
  cases <- list(  # chain, chains, start, k0
    list(1L, 1L, "dispersed", 1L), list(1L, 4L, "dispersed", 1L),
    list(4L, 4L, "dispersed", kcap), list(2L, 3L, "dispersed", 1L + round((kcap - 1) / 2)),
    list(3L, 4L, "one", 1L))
  for (cs in cases) {
    set.seed(cs[[1]])
    lab <- starts(z, cs[[1]], cs[[2]], cs[[3]])
    label <- paste(unlist(cs), collapse = " ")
    expect_identical(max(lab) + 1L, as.integer(cs[[4]]), label = label)
    expect_true(all(tabulate(lab + 1L) > 0), label = label)
    # each starting cluster is a run of neighbouring values
    expect_false(is.unsorted(lab[order(z)]), label = label)
  }
  set.seed(5)
  a <- starts(z, 4L, 4L, "dispersed")
  set.seed(5)
  expect_identical(starts(z, 4L, 4L, "dispersed"), a)
  # chain 1 starts in one cluster either way and draws nothing for it
  set.seed(11)
  d <- unconverged(dpmix(sim3$x, niter = 50, nburn = 0, chains = 2, cores = 1, progress = FALSE))
  set.seed(11)
  o <- unconverged(dpmix(sim3$x, niter = 50, nburn = 0, chains = 2, cores = 1, start = "one",
                         progress = FALSE))
  expect_identical(d$draws[[1]], o$draws[[1]])
  expect_false(identical(d$draws[[2]]$ncl, o$draws[[2]]$ncl))
  expect_identical(o$settings$start, "one")
})

test_that("the convergence warning's advice fits the call that drew it", {
  msg <- function(chains) quenfold:::dpmix_convergence_message("R-hat of K is 1.2", chains)
  expect_match(msg(1L), "more chains ('chains = 4')", fixed = TRUE)
  expect_match(msg(3L), "more chains", fixed = TRUE)
  for (ch in c(4L, 8L)) {
    expect_no_match(msg(ch), "more chains")
    expect_match(msg(ch), "extend(fit, niter)", fixed = TRUE)
  }
  expect_null(quenfold:::dpmix_convergence_message(character(0), 4L))
  expect_no_match(msg(4L), "mfm")
  expect_match(quenfold:::dpmix_convergence_message("R-hat of K is 1.2", 4L, suggest_mfm = TRUE),
               "prior = \"mfm\"", fixed = TRUE)
  # which fits it is offered to: Dirichlet-process fits by the parallel sampler
  z <- slice_data(300)
  warned <- function(...) {
    w <- NULL
    withCallingHandlers(dpmix(z, niter = 20, progress = FALSE, ...),
                        quenfold_convergence_warning = function(cnd) {
                          w <<- conditionMessage(cnd)
                          invokeRestart("muffleWarning")
                        })
    w
  }
  expect_match(warned(sampler = "slice"), "prior = \"mfm\"", fixed = TRUE)
  expect_no_match(warned(sampler = "slice", prior = "mfm"), "prior = \"mfm\"", fixed = TRUE)
  expect_no_match(warned(), "prior = \"mfm\"", fixed = TRUE)
})
