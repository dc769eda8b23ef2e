# The run draws from R's generator: seeded runs repeat, and .Random.seed moves
# past the draws.

test_that("set.seed makes a run reproducible and .Random.seed advances past it", {
  args <- dpm_args(niter = 40L, nsave = 10L)
  set.seed(42)
  first <- run_dpm(args)
  after_first <- runif(1)
  set.seed(42)
  second <- run_dpm(args)
  expect_identical(second, first)
  expect_identical(runif(1), after_first)

  set.seed(42)
  fresh <- runif(1)
  expect_false(after_first == fresh)  # the run consumed draws

  # A generator state the user restores is the one the next run starts from.
  set.seed(43)
  saved <- .Random.seed
  third <- run_dpm(args)
  assign(".Random.seed", saved, envir = globalenv())
  expect_identical(run_dpm(args), third)
  expect_false(identical(third$muout, first$muout))
})

test_that("a valid call returns in a fresh R process that has drawn no random number", {
  child <- run_child(c(
    "library(quenfold)",
    "cat('seeded before:', exists('.Random.seed', globalenv()), '\\n')",
    paste0("r <- .C('gibbsdpm', x = c(-1, 0.2, 1.1, 1.3), lab = integer(4), ",
           "csize = 4L, k0 = 1L, n = 4L, alpha = 1, a0 = 2, b0 = 4, aalpha = 2, ",
           "balpha = 4, minvar = 0.01, upalpha = 1L, niter = 50L, nsave = 5L, ",
           "kmax = 4L, nclout = integer(5), wout = double(20), muout = double(20), ",
           "s2out = double(20), PACKAGE = 'quenfold')"),
    "cat('\\nreturned', all(r$nclout >= 1L), exists('.Random.seed', globalenv()), '\\n')"
  ), timeout = 60)
  expect_identical(child$status, 0L)
  expect_match(child$stdout, "seeded before: FALSE", fixed = TRUE)
  expect_match(child$stdout, "returned TRUE TRUE", fixed = TRUE)
})

test_that("a run that stops with an error leaves .Random.seed past the draws it made", {
  three <- c(0L, 0L, 0L, 0L, 1L, 1L, 1L, 2L, 2L, 2L)
  # Rejected before the first iteration: no draw made, the state as it was.
  set.seed(31)
  before <- .Random.seed
  expect_error(run_dpm(dpm_args(lab = three, k0 = 2L, csize = c(4L, 3L))),
               "'lab' must lie in 0 .. k0 - 1", fixed = TRUE)
  expect_identical(.Random.seed, before, label = "after an argument error")
  # Stopped at the first kept iteration with more than kmax = 1 clusters,
  # after the draws of every iteration up to it: the state is the one a
  # successful run of as many iterations leaves.
  set.seed(32)
  err <- expect_error(run_dpm(dpm_args(lab = three, niter = 30L, nsave = 6L, kmax = 1L)),
                      "iteration [0-9]+ has [0-9]+ clusters, more than kmax = 1")
  failed_at <- as.integer(sub(".*iteration ([0-9]+) has.*", "\\1", conditionMessage(err)))
  expect_gte(failed_at, 24L)
  after_error <- .Random.seed
  set.seed(32)
  run_dpm(dpm_args(lab = three, niter = failed_at + 1L, nsave = 0L, kmax = 1L))
  expect_identical(after_error, .Random.seed, label = "after a run error")
})

test_that("the chain routine's progress function sees, and an error in it keeps, the stream", {
  # The progress function runs before the first iteration and then every
  # 65536 observation visits; at its second call it notes .Random.seed and
  # fails.  The seed it saw is past the draws made so far, and it is the one
  # the failed chain leaves.
  for (model in c("exact", "gibbsdpm")) {
    seen <- NULL
    progress <- function(done) {
      if (done > 0) {
        seen <<- get(".Random.seed", envir = globalenv())
        stop("stopped by progress")
      }
    }
    set.seed(33)
    before <- .Random.seed
    expect_error(quenfold:::dpmix_sampler(list(
      model = model, z = dpm_x[1:6], alpha = 1, a0 = 2, b0 = 0.5, aalpha = 1, balpha = 1,
      minvar = 0.01, upalpha = TRUE, niter = 20000L, nsave = 0L, progress = progress)),
      "stopped by progress", fixed = TRUE)
    expect_false(identical(seen, before), label = model)
    expect_identical(.Random.seed, seen, label = model)
  }
})

test_that("an interrupted run leaves .Random.seed where its draws ended", {
  skip_on_os("windows")
  # The signal goes out once the progress dots show that iterations have run.
  # The generator state after the interrupt must lie on the stream that
  # set.seed(1) started, past the state before the call: the position of the
  # Mersenne twister gives the number of uniforms drawn modulo 624, and
  # stepping whole blocks of 624 from there finds the count.
  child <- interrupt_child(
    setup = c("library(quenfold)", "RNGkind('Mersenne-Twister', 'Inversion', 'Rejection')",
              "set.seed(1)", "x <- rnorm(2000)", "before <- .Random.seed"),
    call = paste0(".C('gibbsdpm', x = x, lab = integer(2000), csize = 2000L, k0 = 1L, ",
                  "n = 2000L, alpha = 1, a0 = 2, b0 = 4, aalpha = 2, balpha = 4, ",
                  "minvar = 0.01, upalpha = 1L, niter = 1000000L, nsave = 0L, kmax = 1L, ",
                  "nclout = integer(1), wout = double(1), muout = double(1), ",
                  "s2out = double(1), PACKAGE = 'quenfold')"),
    after = c(
      "after <- .Random.seed",
      "assign('.Random.seed', before, envir = globalenv())",
      "drawn <- (after[2] - before[2]) %% 624L",
      "if (drawn > 0) invisible(runif(drawn))",
      "while (!identical(.Random.seed, after) && drawn < 1e9) {",
      "  invisible(runif(624)); drawn <- drawn + 624",
      "}",
      "cat('\\n<', caught, !identical(after, before), identical(.Random.seed, after), '>\\n')",
      "cat('uniforms drawn:', drawn, '\\n')"),
    ready = "^\\.")
  expect_identical(child$status, 0L)
  expect_match(child$stdout, "< TRUE TRUE TRUE >", fixed = TRUE)
})

# 42 whole numbers in three groups with mean 0 and standard deviation 8, so
# that every way of standardising them gives exactly x / 8.
exact_sd8 <- c(-11, -11, -11, -11, -11, -10, -10, -10, -9, -9, -8, -8, -7, -7, -4, -1, -1,
               -1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 4, 7, 7, 8, 8, 9, 9, 10, 10, 10, 11, 11, 11,
               11, 11)

# One chain of `fit`'s settings from R's current generator state and one
# starting cluster, by the package's chain runner.  Returns its cluster counts
# and weights.
one_chain <- function(fit) {
  s <- fit$settings
  z <- (fit$x - fit$centre) / fit$scale
  r <- quenfold:::dpmix_sampler(list(
    model = fit$model, z = z, alpha = s$alpha, a0 = s$a0, b0 = s$b0, m0 = s$m0,
    kappa0 = s$kappa0, aalpha = s$aalpha, balpha = s$balpha, minvar = s$minvar,
    upalpha = s$update_alpha, splitmerge = s$splitmerge, b0_prior = s$b0_prior,
    niter = s$niter, nsave = s$nsave,
    labels = NULL, state = NULL, progress = NULL))
  list(ncl = as.integer(r$ncl), w = r$w)
}

test_that("every chain runs from its own stream, and the streams are distinct", {
  skip_on_cran()
  set.seed(17)
  # m0 off 0: the six zeros at the prior mean would make b0's posterior
  # improper (dpmix() refuses that), and the streams are what counts here
  fit <- unconverged(dpmix(exact_sd8, niter = 200, chains = 4, start = "one", m0 = 0.1))
  streams <- fit$seed$streams
  expect_length(streams, 4L)
  for (i in 2:4) {
    expect_identical(streams[[i]], parallel::nextRNGStream(streams[[i - 1L]]))
  }
  draws <- lapply(fit$draws, function(d) list(ncl = d$ncl, w = d$w))
  for (i in 1:3) for (j in (i + 1L):4) {
    expect_false(identical(draws[[i]], draws[[j]]), label = sprintf("chains %d and %d", i, j))
  }
  old <- .Random.seed
  on.exit(assign(".Random.seed", old, envir = globalenv()))
  for (i in 1:4) {
    assign(".Random.seed", streams[[i]], envir = globalenv())
    expect_identical(one_chain(fit), draws[[i]], label = sprintf("chain %d", i))
  }
})

test_that("an interrupted chain leaves .Random.seed past its last draw", {
  skip_on_os("windows")
  # The chain's progress function sees the stream at the start and then
  # every 65536 observation visits, and an interrupt is taken where it is
  # called, after the draws of the visits since the last call.  So the state
  # after the interrupt must lie past the last one the function saw; it can
  # be that state only when the interrupt was taken inside the function
  # itself (`inside`), with no draw in between.
  child <- interrupt_child(
    setup = c("library(quenfold)", "set.seed(1)", "z <- as.double(scale(rnorm(2000)))",
              "seen <- NULL", "inside <- FALSE",
              "progress <- function(done) {",
              "  inside <<- TRUE",
              "  if (is.null(seen)) cat('RUNNING\\n')",
              "  seen <<- get('.Random.seed', envir = globalenv())",
              "  inside <<- FALSE",
              "}",
              "before <- .Random.seed"),
    call = paste0("quenfold:::dpmix_sampler(list(model = 'exact', z = z, alpha = 1, a0 = 2, ",
                  "b0 = 0.2, m0 = 0, kappa0 = 0.1, aalpha = 2, balpha = 4, minvar = 0, ",
                  "upalpha = TRUE, niter = 10000000L, nsave = 0L, labels = NULL, ",
                  "state = NULL, progress = progress))"),
    after = paste("cat('\\n<', caught, inside, identical(.Random.seed, seen),",
                  "identical(.Random.seed, before), '>\\n')"),
    ready = "^RUNNING")
  expect_identical(child$status, 0L)
  expect_match(child$stdout, "< TRUE (FALSE FALSE|TRUE TRUE) FALSE >")
})
