# One progress display for all chains of a run, through R's console.

test_that("parallel chains show one display; progress = FALSE shows nothing", {
  skip_on_cran()
  cl <- test_cluster(2)
  on.exit(parallel::stopCluster(cl))
  runs <- list(
    sequential = quote(dpmix(sim3$x, niter = 400, chains = 4, cores = 1, progress = TRUE)),
    cluster = quote(dpmix(sim3$x, niter = 400, chains = 4, cl = cl, progress = TRUE)),
    fork = quote(dpmix(sim3$x, niter = 400, chains = 4, cores = 4, progress = TRUE)))
  if (.Platform$OS.type != "unix") runs$fork <- NULL
  for (how in names(runs)) {
    out <- capture.output(fit <- unconverged(eval(runs[[how]])))
    expect_identical(fit$run$method, how)
    expect_gte(length(out), 1L)
    expect_true(all(grepl("^dpmix: [0-9]+ of 1600 iterations \\([0-9]+%\\) in 4 chains, ",
                          out)), label = how)
    expect_match(out[length(out)], "1600 of 1600 iterations (100%) in 4 chains, done in",
                 fixed = TRUE, label = how)
  }
  # everything the call prints reaches capture.output(): nothing when silent
  expect_identical(capture.output(f <- unconverged(dpmix(sim3$x, niter = 100, chains = 2,
                                                         cl = cl, progress = FALSE))),
                   character(0))
  expect_identical(capture.output(f <- unconverged(dpmix(sim3$x, niter = 100, progress = FALSE))),
                   character(0))
})

test_that("the display adds the chains' counts, estimates the time left, redraws in place", {
  board <- quenfold:::progress_board(c(100, 100), enabled = TRUE)
  board$inplace <- TRUE
  board$started <- board$started - 10  # as if 10 s had passed
  out <- capture.output({
    quenfold:::progress_set(board, 1, 50)
    board$drawn <- -Inf
    quenfold:::progress_set(board, 2, 150)  # clamped to the chain's total
    quenfold:::progress_done(board)
  })
  text <- paste(out, collapse = "\n")
  expect_match(text, "\rdpmix: 50 of 200 iterations (25%) in 2 chains, about 30 s left",
               fixed = TRUE)
  expect_match(text, "\rdpmix: 150 of 200 iterations (75%) in 2 chains, about 3 s left",
               fixed = TRUE)
  off <- quenfold:::progress_board(10, enabled = FALSE)
  expect_identical(capture.output({
    quenfold:::progress_set(off, 1, 5)
    quenfold:::progress_done(off)
  }), character(0))
  # other processes report through files that the caller polls
  board <- quenfold:::progress_board(c(10, 10), enabled = TRUE)
  board$inplace <- FALSE
  dir <- quenfold:::progress_dir(board)
  report <- quenfold:::progress_file_reporter(dir, 2L)
  report(7)
  invisible(capture.output(quenfold:::progress_poll(board)))
  expect_identical(board$done, c(0, 7))
  expect_null(quenfold:::progress_file_reporter(file.path(dir, "absent"), 1L))
  invisible(capture.output(quenfold:::progress_done(board)))
  expect_false(dir.exists(dir))
})
