# A progress display that cannot write its files (a full or read-only
# temporary directory) loses its updates, never the run: no warning or error
# of a failed write reaches the caller's handlers, in this process or in a
# forked chain.

# Puts `writer` in place of the writer of the progress files and returns the
# one it replaces.  The forked chains inherit the replacement.
swap_progress_writer <- function(writer) {
  old <- get("progress_write", envir = asNamespace("quenfold"))
  utils::assignInNamespace("progress_write", writer, "quenfold")
  old
}

# Every write fails as on a full file system, with R's warning "Problem
# closing connection: No space left on device".
full_disk_writer <- function(text, path) writeLines(text, "/dev/full")

test_that("a failed write of a progress file raises nothing and loses only that update", {
  skip_if_not(file.exists("/dev/full"))
  # the failure is real: the replaced writer warns as a full disk does
  seen <- character(0)
  withCallingHandlers(try(full_disk_writer("1", tempfile()), silent = TRUE),
                      warning = function(w) {
                        seen <<- c(seen, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_match(seen, "No space left on device", all = FALSE)
  old <- swap_progress_writer(full_disk_writer)
  on.exit(swap_progress_writer(old), add = TRUE)
  board <- quenfold:::progress_board(c(10, 10), enabled = TRUE)
  board$inplace <- FALSE
  dir <- quenfold:::progress_dir(board)
  report <- quenfold:::progress_file_reporter(dir, 1L)
  got <- tryCatch({
    report(5)
    "no condition"
  }, condition = function(c) c)
  expect_identical(got, "no condition")
  invisible(capture.output(quenfold:::progress_poll(board)))
  expect_identical(board$done, c(0, 0))
  invisible(capture.output(quenfold:::progress_done(board)))
  expect_false(dir.exists(dir))
})

test_that("forked chains finish under a caller's warning handler when the progress files cannot be written", {
  skip_on_os("windows")
  skip_if_not(file.exists("/dev/full"))
  old <- swap_progress_writer(full_disk_writer)
  on.exit(swap_progress_writer(old), add = TRUE)
  set.seed(5)
  # an exiting handler for plain warnings, as the caller's code would hold; the
  # fit's own convergence warning has a class of its own and is let through
  out <- capture.output(fit <- withCallingHandlers(
    tryCatch(dpmix(sim3$x, niter = 300, chains = 3, cores = 3, progress = TRUE),
             simpleWarning = function(w) w),
    quenfold_convergence_warning = function(w) invokeRestart("muffleWarning")))
  expect_s3_class(fit, "dpmix")
  expect_identical(fit$run$method, "fork")
  expect_length(fit$draws, 3L)
  # the display still ends with every chain done, from the results themselves
  expect_match(out[length(out)], "900 of 900 iterations (100%) in 3 chains, done in",
               fixed = TRUE)
})
