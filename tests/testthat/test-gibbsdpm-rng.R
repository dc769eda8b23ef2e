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
