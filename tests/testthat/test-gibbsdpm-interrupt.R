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

test_that("an interrupt inside one long iteration ends the call soon", {
  # The interrupt is looked for inside an iteration's sweep over the
  # observations only in builds that poll there; set QUENFOLD_SWEEP_INTERRUPT
  # to run this test against such a build.
  skip_if(Sys.getenv("QUENFOLD_SWEEP_INTERRUPT") == "", "QUENFOLD_SWEEP_INTERRUPT is not set")
  skip_on_os("windows")
  # 10^6 observations that start in 500 clusters: one sweep costs about
  # 5 * 10^8 density terms, half a minute or more.  The first signal goes out
  # half a second after the banner, inside the first sweep; a poll between
  # iterations only would let the call run on to the end of that sweep.
  child <- interrupt_child(
    setup = c("library(quenfold)", "set.seed(2)", "x <- rnorm(1e6)",
              "lab <- rep_len(0:499, length(x))"),
    call = long_gibbsdpm_call(niter = "1000L"),
    after = "cat(sprintf('\\n<%s after %.1f s>\\n', if (caught) 'INTERRUPTED' else 'FINISHED', seconds))",
    ready = "^Processing", timeout = 600)
  expect_identical(child$status, 0L)
  expect_match(child$stdout, "<INTERRUPTED after", fixed = TRUE)
  took <- as.numeric(sub(".*<INTERRUPTED after ([0-9.]+) s>.*", "\\1", child$stdout))
  expect_lt(took, 10)
})
