# A long run stops on SIGINT (Ctrl-C) with R's interrupt, and the R process
# goes on.

test_that("an interrupted run raises R's interrupt and leaves the session usable", {
  skip_on_os("windows")
  child <- run_child(c(
    "library(quenfold)",
    "set.seed(1)",
    "x <- rnorm(2000)",
    "system(sprintf('sleep 1; kill -INT %d', Sys.getpid()), wait = FALSE)",
    paste0("r <- tryCatch(.C('gibbsdpm', x = x, lab = integer(2000), csize = 2000L, ",
           "k0 = 1L, n = 2000L, alpha = 1, a0 = 2, b0 = 4, aalpha = 2, balpha = 4, ",
           "minvar = 0.01, upalpha = 1L, niter = 1000000L, nsave = 0L, kmax = 1L, ",
           "nclout = integer(1), wout = double(1), muout = double(1), ",
           "s2out = double(1), PACKAGE = 'quenfold'), ",
           "interrupt = function(e) 'INTERRUPTED')"),
    "cat('\\n<', r, '>\\n')",
    "cat('ALIVE', exists('.Random.seed'), runif(1) < 1, '\\n')"
  ), timeout = 30)
  expect_identical(child$status, 0L)  # 124 would mean the run ignored the signal
  expect_match(child$stdout, "< INTERRUPTED >", fixed = TRUE)
  expect_match(child$stdout, "ALIVE TRUE TRUE", fixed = TRUE)
})
