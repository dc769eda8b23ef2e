# extend() continues every chain where it stopped: with the same seed, a run
# of a iterations extended by b equals one run of a + b iterations.

test_that("extend() equals one longer run, draw for draw, however the chains run", {
  set.seed(5)
  long <- unconverged(dpmix(sim3$x, niter = 250, nburn = 100, chains = 2, cores = 1,
                            progress = FALSE))
  cases <- list(  # how the first part and the extension run
    list(first = list(cores = 1), more = list(cores = 1)),
    list(first = list(cores = 1), more = list(cores = 2)),
    list(first = list(cores = 2), more = list(cores = 1)))
  if (.Platform$OS.type != "unix") cases <- cases[1L]
  for (cs in cases) {
    set.seed(5)
    short <- unconverged(do.call(dpmix, c(list(sim3$x, niter = 150, nburn = 100, chains = 2,
                                               progress = FALSE), cs$first)))
    ext <- unconverged(do.call(extend, c(list(short, 100, progress = FALSE), cs$more)))
    expect_identical(without_run(ext), without_run(long), label = deparse(cs))
  }
  # twice in small steps, and from a fit whose burn-in was the default
  set.seed(5)
  steps <- unconverged(extend(extend(dpmix(sim3$x, niter = 120, nburn = 100, chains = 2,
                                           cores = 1, progress = FALSE),
                                     30, cores = 1, progress = FALSE),
                              100, cores = 1, progress = FALSE))
  expect_identical(without_run(steps), without_run(long))
  expect_identical(steps$call, long$call)
  set.seed(6)
  half <- unconverged(extend(dpmix(sim3$x, niter = 100, progress = FALSE), 60,
                             progress = FALSE))
  expect_identical(unlist(half$settings[c("niter", "nburn", "nsave")]),
                   c(niter = 160L, nburn = 50L, nsave = 110L))
  set.seed(6)
  expect_identical(without_run(half), without_run(unconverged(eval(half$call))))
})

test_that("the default run thins; a run of a given length keeps every draw", {
  set.seed(9)
  fit <- unconverged(dpmix(sim3$x, progress = FALSE))
  expect_identical(unlist(fit$settings[c("niter", "nburn", "nsave", "thin")]),
                   c(niter = 4500L, nburn = 500L, nsave = 1000L, thin = 4L))
  expect_length(fit$draws[[1L]]$ncl, 1000L)
  expect_output(print(fit), "every 4th of iterations 501 .. 4500", fixed = TRUE)
  cases <- list(  # the call, and the niter, nburn, nsave and thin it runs with
    list(quote(dpmix(sim3$x, niter = 300, progress = FALSE)), c(300L, 150L, 150L, 1L)),
    list(quote(dpmix(sim3$x, nsave = 300, progress = FALSE)), c(4500L, 4200L, 300L, 1L)),
    list(quote(dpmix(sim3$x, niter = 3, progress = FALSE)), c(3L, 1L, 2L, 1L)))
  for (cs in cases) {
    set.seed(9)
    s <- unconverged(eval(cs[[1L]]))$settings
    expect_identical(unname(unlist(s[c("niter", "nburn", "nsave", "thin")])), cs[[2L]],
                     label = deparse(cs[[1L]]))
  }
})

test_that("thinning keeps every thin-th draw of the unthinned run, across extend()", {
  fields <- c("ncl", "alpha", "w", "mu", "s2", "b0")
  draws <- function(fit) lapply(fit$draws, function(d) d[intersect(fields, names(d))])
  # the draws of d (compact layout) at the positions keep
  keep_draws <- function(d, keep) {
    slots <- rep.int(seq_along(d$ncl), d$ncl) %in% keep
    out <- c(lapply(d[c("ncl", "alpha", "b0")], `[`, keep),
             lapply(d[c("w", "mu", "s2")], `[`, slots))
    out[intersect(fields, names(d))]
  }
  for (sampler in c("sequential", "slice")) {
    run <- function(niter, thin) {
      set.seed(8)
      dpmix(sim3$x, niter = niter, nburn = 40, thin = thin, chains = 2, cores = 1,
            progress = FALSE, sampler = sampler,
            b0_prior = if (sampler == "sequential") c(0.5, 2) else FALSE)
    }
    full <- unconverged(run(200, 1L))
    for (thin in c(3L, 7L)) {
      label <- sprintf("%s, thin %d", sampler, thin)
      thinned <- unconverged(run(200, thin))
      kept <- seq(thin, 160L, by = thin)
      expect_identical(thinned$settings$nsave, length(kept))
      expect_identical(draws(thinned), lapply(full$draws, keep_draws, kept), label = label)
      expect_identical(dim(coda::as.mcmc.list(thinned)[[1L]]), c(length(kept), 7L))
      # extend() keeps the phase: 101 iterations leave 61 after the burn-in,
      # and the next kept iteration is the one after 40 + thin * (61 %/% thin);
      # 2 more iterations may keep none
      short <- unconverged(run(101, thin))
      ext <- unconverged(extend(short, 99, cores = 1, progress = FALSE))
      expect_identical(draws(ext), draws(thinned), label = label)
      expect_identical(ext$settings, thinned$settings)
      ext2 <- unconverged(extend(short, 2, cores = 1, progress = FALSE))
      expect_identical(ext2$settings$nsave, length(seq(thin, 63L, by = thin)), label = label)
    }
  }
})

test_that("extend() carries b0 on when it is redrawn", {
  run <- function(niter, b0_prior) {
    set.seed(7)
    unconverged(dpmix(sim3$x, niter = niter, nburn = 100, chains = 2, cores = 1,
                      progress = FALSE, b0_prior = b0_prior))
  }
  for (b0_prior in list(FALSE, c(0.5, 2))) {
    long <- run(250, b0_prior)
    ext <- unconverged(extend(run(150, b0_prior), 100, cores = 1, progress = FALSE))
    expect_identical(without_run(ext), without_run(long), label = deparse(b0_prior))
    expect_length(long$draws[[2]]$b0, if (isFALSE(b0_prior)) 0L else 150L)
  }
})

test_that("extend() checks its arguments and the fit", {
  fit <- sim3_fit()
  expect_error(extend(fit), "'niter' \\(the number of iterations to add\\) is missing")
  expect_error(extend(fit, 0), "'niter' must be a whole number >= 1, got 0")
  expect_error(extend(fit, .Machine$integer.max),
               "would take the chains past 2147483647 iterations")
  bare <- fit
  bare$draws[[2]]$state <- NULL
  expect_error(extend(bare, 10), "'object' holds no final state of its chains")
  expect_error(extend(unclass(fit), 10), "no applicable method")
  expect_error(extend(structure(list(), class = "dpmix"), 10), "not a valid dpmix fit")
})

test_that("a default run that fails the checks is extended by the stated rule", {
  rounds <- quenfold:::dpmix_autoextend_rounds
  expect_identical(vapply(c(82, 2e4, 1e5, 2e5, 1e6), rounds, 0L, niter = 2000),
                   c(3L, 3L, 2L, 1L, 0L))
  set.seed(41)
  short <- unconverged(dpmix(sim3$x, niter = 40, chains = 2, cores = 1,
                             progress = FALSE))
  ext <- quenfold:::dpmix_autoextend(short, 2L, cores = 1)
  # each round doubles the iterations, exactly as extend() does
  twice <- unconverged(extend(extend(short, 40, cores = 1, progress = FALSE), 80,
                              cores = 1, progress = FALSE))
  expect_equal(ext$settings$niter, 160)
  expect_identical(ext$draws, twice$draws)
  expect_identical(ext$run$extended, 2L)
  expect_identical(ext$call, short$call)
  expect_output(print(ext), "extended 2 times to 160 iterations")
  # a run that passes is left alone
  set.seed(42)
  fit <- dpmix(sim3$x, chains = 2, cores = 1, progress = FALSE)
  expect_identical(fit$run$extended, 0L)
  expect_identical(fit$settings$niter, 4500L)
  expect_error(dpmix(sim3$x, autoextend = NA), "'autoextend'")
})
