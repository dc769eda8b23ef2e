# A long run stops on SIGINT (Ctrl-C) with R's interrupt, and the R process
# goes on.  The signal comes from interrupt_child() (helper-interrupt.R),
# which holds on a loaded machine.

# A .C call of gibbsdpm on the data `x` of the child, from its starting
# partition `lab` (0-based), that would run for hours if nothing stopped it.
long_gibbsdpm_call <- function(niter = "1000000L") {
  paste0(".C('gibbsdpm', x = x, lab = lab, csize = tabulate(lab + 1L), ",
         "k0 = max(lab) + 1L, n = length(x), alpha = 1, a0 = 2, b0 = 4, aalpha = 2, ",
         "balpha = 4, minvar = 0.01, upalpha = 1L, niter = ", niter, ", nsave = 0L, ",
         "kmax = 1L, nclout = integer(1), wout = double(1), muout = double(1), ",
         "s2out = double(1), PACKAGE = 'quenfold')")
}

test_that("an interrupted run raises R's interrupt and leaves the session usable", {
  skip_on_os("windows")
  child <- interrupt_child(
    setup = c("library(quenfold)", "set.seed(1)", "x <- rnorm(2000)",
              "lab <- integer(length(x))"),
    call = long_gibbsdpm_call(),
    after = c("cat('\\n<', if (caught) 'INTERRUPTED' else 'FINISHED', '>\\n')",
              "cat('ALIVE', exists('.Random.seed'), runif(1) < 1, '\\n')"),
    ready = "^Processing")
  expect_identical(child$status, 0L)  # 124: the run ignored every signal
  expect_gte(child$sent, 1L)
  expect_match(child$stdout, "Processing 1000000 iterations", fixed = TRUE)
  expect_match(child$stdout, "< INTERRUPTED >", fixed = TRUE)
  expect_match(child$stdout, "ALIVE TRUE TRUE", fixed = TRUE)
})

test_that("an interrupt inside the first iteration ends the call before it ends", {
  skip_on_cran()
  skip_on_os("windows")
  # 2 * 10^6 observations in 1000 clusters: one sweep over them costs 2 * 10^9
  # density terms, many seconds.  The first signal goes out once the banner
  # shows, inside the first sweep.  The routine prints a dot after the first
  # iteration, so the output shows whether the call ended inside it (a poll
  # inside the sweep) or only after it (a poll between iterations).
  child <- interrupt_child(
    setup = c("library(quenfold)", "set.seed(2)", "x <- rnorm(2e6)",
              "lab <- rep_len(0:999, length(x))"),
    call = long_gibbsdpm_call(niter = "2L"),
    after = "cat('\\n<', if (caught) 'INTERRUPTED' else 'FINISHED', '>\\n')",
    ready = "^Processing", timeout = 300)
  expect_identical(child$status, 0L)
  expect_match(child$stdout, "'.' = 100 iterations\n\n< INTERRUPTED >", fixed = TRUE)
})

test_that("a chain looks for interrupts every 65536 observations inside the sweep", {
  # The progress function of a chain is called where the interrupt is looked
  # for: at the start, then every 65536 visits of an observation.  In the
  # first iteration (done = 0) of 200000 observations that is four times; a
  # poll between iterations only would give one.
  z <- as.double(scale(rep_len(c(-2, 0, 2), 200000) + sin(seq_len(200000))))
  for (model in c("exact", "gibbsdpm")) {
    calls <- integer(0)
    set.seed(1)
    quenfold:::dpmix_sampler(list(
      model = model, z = z, alpha = 1, a0 = 2, b0 = 0.2, m0 = 0, kappa0 = 0.1, aalpha = 2,
      balpha = 4, minvar = 0.01, upalpha = TRUE, niter = 2L, nsave = 1L, labels = NULL,
      state = NULL, progress = function(done) calls <<- c(calls, done)))
    expect_gte(sum(calls == 0L), 4L)
  }
})
