# The ways of running chains give the same draws; a cluster that an earlier
# call left busy, a worker that dies and a stopped cluster are handled and
# named.

test_that("chains give the same draws in this session, forked, on a cluster and as futures", {
  skip_on_cran()
  set.seed(3)
  ref <- dpmix(sim3$x, niter = 300, chains = 3, cores = 1, progress = FALSE)
  expect_identical(ref$run$method, "sequential")
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  runs <- list(
    cluster = quote(dpmix(sim3$x, niter = 300, chains = 3, cl = cl, progress = FALSE)),
    future = quote(dpmix(sim3$x, niter = 300, chains = 3, cl = "future", progress = FALSE)),
    fork = quote(dpmix(sim3$x, niter = 300, chains = 3, cores = 2, progress = FALSE)))
  if (.Platform$OS.type != "unix") runs$fork <- NULL
  if (!requireNamespace("future", quietly = TRUE)) runs$future <- NULL
  if (!is.null(runs$future)) {
    old <- future::plan("multisession", workers = 2)
    on.exit(future::plan(old), add = TRUE)
  }
  for (how in names(runs)) {
    set.seed(3)
    fit <- eval(runs[[how]])
    expect_identical(fit$run$method, how)
    expect_identical(without_run(fit), without_run(ref), label = how)
  }
  # cores follows getOption("mc.cores", 2L)
  skip_on_os("windows")
  withr_mc <- options(mc.cores = 1L)
  on.exit(options(withr_mc), add = TRUE)
  expect_identical(dpmix(sim3$x, niter = 20, chains = 2, progress = FALSE)$run$method,
                   "sequential")
  options(mc.cores = NULL)
  expect_identical(dpmix(sim3$x, niter = 20, chains = 2, progress = FALSE)$run$workers, 2L)
})

test_that("a stopped cluster is named, and a chain's error names the chain", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(1)
  parallel::stopCluster(cl)
  expect_error(dpmix(sim3$x, niter = 20, cl = cl, progress = FALSE),
               "'cl' cannot be used: the connection to its worker 1 is closed",
               class = "quenfold_error")
  # results are checked: a result of another call is never taken for a chain
  task <- list(id = "this call", chain = 2L, nsave = 1L)
  expect_error(quenfold:::dpmix_check_result(list(id = "other call", chain = 2L), task, "here"),
               "chain 2 here returned no result")
  expect_error(quenfold:::dpmix_check_result(list(id = "this call", chain = 2L,
                                                 error = "boom"), task, "here"),
               "chain 2: boom")
})

test_that("a call on a cluster is immune to the results an interrupted call left on it", {
  skip_on_cran()
  skip_on_os("windows")
  child <- run_child(c(
    "library(quenfold)",
    slow_data_code,
    "cl <- parallel::makePSOCKcluster(2)",
    "flag <- tempfile()",
    # interrupt this process from a background shell, again and again, until
    # the interrupted call has returned
    paste0("system(sprintf('(sleep 2; while [ ! -e %s ]; do kill -INT %d; sleep 1; done) ",
           ">/dev/null 2>&1 &', flag, Sys.getpid()))"),
    paste0("r <- tryCatch(dpmix(big, niter = 20000, chains = 2, cl = cl, progress = FALSE), ",
           "interrupt = function(e) 'INTERRUPTED')"),
    "file.create(flag)",
    "cat('\\n<', if (is.character(r)) r else 'FINISHED', '>\\n')",
    "small <- c(rnorm(40, -3), rnorm(40, 3))",
    "set.seed(2); a <- dpmix(small, niter = 100, chains = 2, cl = cl, progress = FALSE)",
    "set.seed(2); b <- dpmix(small, niter = 100, chains = 2, cores = 1, progress = FALSE)",
    "cat('\\nSAME', length(a$draws), identical(a$draws, b$draws), '\\n')",
    "parallel::stopCluster(cl)"
  ), timeout = 240)
  expect_identical(child$status, 0L)
  expect_match(child$stdout, "< INTERRUPTED >", fixed = TRUE)
  expect_match(child$stdout, "SAME 2 TRUE", fixed = TRUE)
})

test_that("a killed cluster worker fails the call at once, naming its chain and worker", {
  skip_on_cran()
  skip_on_os("windows")
  child <- run_child(c(
    "library(quenfold)",
    slow_data_code,
    "cl <- parallel::makePSOCKcluster(2)",
    "pids <- unlist(parallel::clusterCall(cl, Sys.getpid))",
    # kill worker 2 from a background shell, again until it is gone
    paste0("system(sprintf('(sleep 3; while kill -9 %d; do sleep 1; done) >/dev/null 2>&1 &', ",
           "pids[2]))"),
    "t0 <- proc.time()[[3]]",
    paste0("r <- tryCatch(dpmix(big, niter = 20000, chains = 4, cl = cl, progress = FALSE), ",
           "error = function(e) conditionMessage(e))"),
    "took <- proc.time()[[3]] - t0",
    # a chain of this size takes far longer than the wait for the kill
    "t1 <- proc.time()[[3]]",
    "invisible(dpmix(big, niter = 20000, chains = 1, cores = 1, progress = FALSE))",
    "full <- proc.time()[[3]] - t1",
    "cat('\\n<', r, '>\\n')",
    "cat('\\nPROMPT', took < 3 + full / 2, '\\n')",
    "tools::pskill(pids[1], tools::SIGKILL)"
  ), timeout = 300)
  expect_identical(child$status, 0L)
  expect_match(child$stdout, "< chain 2 was lost: worker 2 of 'cl' stopped", fixed = TRUE)
  expect_match(child$stdout, "stop it with parallel::stopCluster()", fixed = TRUE)
  expect_match(child$stdout, "PROMPT TRUE", fixed = TRUE)
})

test_that("a forked chain whose process dies is named", {
  skip_on_cran()
  skip_on_os("windows")
  child <- run_child(c(
    "library(quenfold)",
    slow_data_code,
    # kill this process's children (the forked chains) from a background shell
    paste0("system(sprintf('(sleep 3; for p in $(pgrep -P %d); do kill -9 $p; done) ",
           ">/dev/null 2>&1 &', Sys.getpid()))"),
    paste0("r <- tryCatch(dpmix(big, niter = 20000, chains = 2, cores = 2, progress = FALSE), ",
           "error = function(e) conditionMessage(e))"),
    "cat('\\n<', r, '>\\n')"
  ), timeout = 240)
  expect_identical(child$status, 0L)
  expect_match(child$stdout, "< chain [12]: its forked process \\(pid [0-9]+\\) ended without a result")
})

test_that("an interrupt during forked chains ends the children and leaves the session usable", {
  skip_on_cran()
  skip_on_os("windows")
  child <- run_child(c(
    "library(quenfold)",
    slow_data_code,
    "flag <- tempfile()",
    paste0("system(sprintf('(sleep 3; while [ ! -e %s ]; do kill -INT %d; sleep 1; done) ",
           ">/dev/null 2>&1 &', flag, Sys.getpid()))"),
    paste0("r <- tryCatch(dpmix(big, niter = 20000, chains = 2, cores = 2, progress = TRUE), ",
           "interrupt = function(e) 'INTERRUPTED')"),
    "file.create(flag)",
    # children read from /proc: a shell started to look would count itself
    paste0("kids <- Filter(function(f) { s <- tryCatch(readLines(f, warn = FALSE), ",
           "error = function(e) character(0)); length(s) == 1L && ",
           "strsplit(sub('.*\\\\) ', '', s), ' ')[[1L]][2L] == Sys.getpid() }, ",
           "Sys.glob('/proc/[0-9]*/stat'))"),
    "cat('\\n<', if (is.character(r)) r else 'FINISHED', length(kids), '>\\n')",
    "set.seed(2); a <- dpmix(big[1:80], niter = 50, chains = 2, cores = 2, progress = FALSE)",
    "cat('\\nALIVE', length(a$draws), '\\n')"
  ), timeout = 240)
  expect_identical(child$status, 0L)
  expect_match(child$stdout, "< INTERRUPTED 0 >", fixed = TRUE)
  expect_match(child$stdout, "ALIVE 2", fixed = TRUE)
})
