# The banner and progress dots go to the process's standard output, which only
# a separate process can capture.

test_that("banner and dots are printed exactly, with no newline after the dots", {
  cases <- data.frame(niter = c(1000L, 1L, 100L, 101L, 0L, -5L),
                      dots = c(10L, 1L, 1L, 2L, 0L, 0L))
  calls <- sprintf(paste0(
    "invisible(.C('gibbsdpm', x = c(-1, 0.2, 1.1), lab = integer(3), csize = 3L, ",
    "k0 = 1L, n = 3L, alpha = 1, a0 = 2, b0 = 4, aalpha = 2, balpha = 4, ",
    "minvar = 0.01, upalpha = 1L, niter = %dL, nsave = 0L, kmax = 3L, ",
    "nclout = integer(1), wout = double(3), muout = double(3), s2out = double(3), ",
    "PACKAGE = 'quenfold')); cat('|')"), cases$niter)
  child <- run_child(c("library(quenfold)", "set.seed(1)", calls))
  expect_identical(child$status, 0L)
  want <- paste0("Processing ", cases$niter, " iterations:\t '.' = 100 iterations\n",
                 strrep(".", cases$dots), "|", collapse = "")
  expect_identical(child$stdout, want)
})
