# The ways of running chains give the same draws; a cluster that an earlier
# call left busy, a worker that dies and a stopped cluster are handled and
# named.

test_that("chains give the same draws in this session, forked, on a cluster and as futures", {
  skip_on_cran()
  set.seed(3)
  ref <- unconverged(dpmix(sim3$x, niter = 300, chains = 3, cores = 1, progress = FALSE))
  expect_identical(ref$run$method, "sequential")
  cl <- test_cluster(2)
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
    fit <- unconverged(eval(runs[[how]]))
    expect_identical(fit$run$method, how)
    expect_identical(without_run(fit), without_run(ref), label = how)
  }
  # cores follows getOption("mc.cores", 2L)
  skip_on_os("windows")
  withr_mc <- options(mc.cores = 1L)
  on.exit(options(withr_mc), add = TRUE)
  expect_identical(unconverged(dpmix(sim3$x, niter = 20, chains = 2, progress = FALSE))$run$method,
                   "sequential")
  options(mc.cores = NULL)
  expect_identical(unconverged(dpmix(sim3$x, niter = 20, chains = 2, progress = FALSE))$run$workers,
                   2L)
})

test_that("a stopped cluster is named, and a chain's error names the chain", {
  skip_on_cran()
  cl <- test_cluster(1)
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

# The signalled runs below come from signal_child() (helper-interrupt.R): the
# signal goes out from a background shell once the call prints its first
# progress line, and again every half second until the call has ended.  No
# wait is read from a clock; a call that ignored the signal would meet the
# child's generous timeout (status 124).  `dpmix_long_call` runs chains that
# take far longer than that timeout; the kept draws are few, so memory stays
# small.
dpmix_long_call <- function(how) {
  sprintf("dpmix(big, niter = 5e6, nsave = 100, chains = %s, progress = TRUE)", how)
}

test_that("a call on a cluster is immune to the results an interrupted call left on it", {
  skip_on_cran()
  skip_on_os("windows")
  # The interrupted call leaves both workers busy with its chains (of some
  # seconds); their results reach the sockets during the next call, which
  # must discard them and return its own chains, draw for draw.
  child <- signal_child(
    setup = c("library(quenfold)", slow_data_code, test_cluster_code, "cl <- test_cluster(2)"),
    call = "dpmix(big, niter = 40000, nsave = 100, chains = 2, cl = cl, progress = TRUE)",
    after = c(
      "cat('\\n<', if (caught) 'INTERRUPTED' else 'FINISHED', '>\\n')",
      "small <- c(rnorm(40, -3), rnorm(40, 3))",
      "set.seed(2); a <- dpmix(small, niter = 100, chains = 2, cl = cl, progress = FALSE)",
      "set.seed(2); b <- dpmix(small, niter = 100, chains = 2, cores = 1, progress = FALSE)",
      "cat('\\nSAME', length(a$draws), identical(a$draws, b$draws), '\\n')",
      "parallel::stopCluster(cl)"),
    ready = "^dpmix: ", timeout = 300)
  expect_identical(child$status, 0L)
  expect_gte(child$sent, 1L)
  expect_match(child$stdout, "< INTERRUPTED >", fixed = TRUE)
  expect_match(child$stdout, "SAME 2 TRUE", fixed = TRUE)
})

test_that("a killed cluster worker fails the call at once, naming its chain and worker", {
  skip_on_cran()
  skip_on_os("windows")
  # Worker 2 runs chain 2 and is killed with SIGKILL; the chains would run
  # for much longer than the timeout, so an ending call shows that the loss
  # was noticed while worker 1 was still busy.
  child <- signal_child(
    setup = c("library(quenfold)", slow_data_code, test_cluster_code, "cl <- test_cluster(2)",
              "pids <- unlist(parallel::clusterCall(cl, Sys.getpid))"),
    call = sprintf("tryCatch(%s, error = function(e) conditionMessage(e))",
                   dpmix_long_call("4, cl = cl")),
    after = c("cat('\\n<', result, '>\\n')",
              "cat('\\nWORKER1', tools::pskill(pids[1], 0L), '\\n')",
              "tools::pskill(pids[1], tools::SIGKILL)"),
    ready = "^dpmix: ", signal = "KILL", target = "pids[2]", timeout = 300)
  expect_identical(child$status, 0L)
  expect_gte(child$sent, 1L)
  expect_match(child$stdout, "< chain 2 was lost: worker 2 of 'cl' stopped", fixed = TRUE)
  expect_match(child$stdout, "stop it with parallel::stopCluster()", fixed = TRUE)
  # as documented, the other worker goes on with its chain in the background
  expect_match(child$stdout, "WORKER1 TRUE", fixed = TRUE)
})

test_that("a forked chain whose process dies is named", {
  skip_on_cran()
  skip_on_os("windows")
  child <- signal_child(
    setup = c("library(quenfold)", slow_data_code),
    call = sprintf("tryCatch(%s, error = function(e) conditionMessage(e))",
                   dpmix_long_call("2, cores = 2")),
    after = "cat('\\n<', result, '>\\n')",
    ready = "^dpmix: ", signal = "KILL", target = "children", timeout = 300)
  expect_identical(child$status, 0L)
  expect_gte(child$sent, 1L)
  expect_match(child$stdout,
               "< chain [12]: its forked process \\(pid [0-9]+\\) ended without a result")
})

test_that("an interrupt during forked chains ends the children and leaves the session usable", {
  skip_on_cran()
  skip_on_os("windows")
  child <- signal_child(
    setup = c("library(quenfold)", slow_data_code),
    call = dpmix_long_call("2, cores = 2"),
    after = c(count_children_code,
              "cat('\\n<', if (caught) 'INTERRUPTED' else 'FINISHED', kids, '>\\n')",
              "set.seed(2); a <- dpmix(big[1:80], niter = 50, chains = 2, cores = 2, progress = FALSE)",
              "cat('\\nALIVE', length(a$draws), '\\n')"),
    ready = "^dpmix: ", timeout = 300)
  expect_identical(child$status, 0L)
  expect_gte(child$sent, 1L)
  expect_match(child$stdout, "< INTERRUPTED 0 >", fixed = TRUE)
  expect_match(child$stdout, "ALIVE 2", fixed = TRUE)
})
