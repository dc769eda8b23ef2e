# The chains of a dpmix() run: their random streams, their starting
# partitions, the function that runs one chain in whichever process, and the
# ways of dispatching them (in this process, in forked children, on a cluster
# of worker processes, through the future framework).  Every chain's draws
# depend only on its task, so the way it ran does not change them.

# ---- random streams ------------------------------------------------------------

# One L'Ecuyer-CMRG stream per chain.  The streams start from a seed drawn
# with the caller's generator, so that set.seed() fixes them and a second
# call without set.seed() gets new ones; the caller's generator kind and
# state (advanced by that one draw) are restored afterwards.
dpmix_streams <- function(chains) {
  genv <- globalenv()
  if (!exists(".Random.seed", envir = genv, inherits = FALSE)) stats::runif(1L)
  random_seed <- get(".Random.seed", envir = genv, inherits = FALSE)
  start <- sample.int(.Machine$integer.max, 1L)
  user <- get(".Random.seed", envir = genv, inherits = FALSE)
  # Putting the state back also puts back the caller's generator kinds, which
  # R reads from .Random.seed before its next draw.
  on.exit(assign(".Random.seed", user, envir = genv))
  # The streams do not depend on the caller's normal or sample kinds.
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  set.seed(start)
  streams <- vector("list", chains)
  streams[[1L]] <- get(".Random.seed", envir = genv, inherits = FALSE)
  for (i in seq_len(chains - 1L)) streams[[i + 1L]] <- parallel::nextRNGStream(streams[[i]])
  list(random_seed = random_seed, streams = streams)
}

# ---- starting partitions ----------------------------------------------------------

# Largest number of starting clusters of a dispersed start: 2 log n for the
# sequential sweep; log(n) / 2 for the parallel sampler, whose chains at
# large n do not leave a start of many runs of the sorted data within a
# default run (each run is then a narrow cluster that a merge with its
# neighbour only makes worse), while starts of a few clusters still differ
# enough for the checks to flag a chain that stayed where it began.
dpmix_start_kmax <- function(n, sampler = "sequential") {
  k <- if (identical(sampler, "slice")) log(n) / 2 else 2 * log(n)
  as.integer(min(n, max(2, ceiling(k))))
}

# The starting partition (0-based labels) of chain `chain` of `chains`.
# "one": every observation in one cluster.  "dispersed": chain i starts with
# k0 clusters, k0 spread evenly from 1 (chain 1) to dpmix_start_kmax() (the
# last chain), each cluster a run of neighbouring values of the sorted data
# with the k0 - 1 cut points drawn from the chain's own stream; a single
# chain starts in one cluster.
dpmix_start_labels <- function(z, chain, chains, start, sampler = "sequential") {
  n <- length(z)
  if (start == "one" || chains == 1L) return(integer(n))
  k0 <- 1L + as.integer(round((chain - 1) * (dpmix_start_kmax(n, sampler) - 1) /
                                (chains - 1)))
  if (k0 <= 1L) return(integer(n))
  cuts <- sort(sample.int(n - 1L, k0 - 1L))
  sizes <- diff(c(0L, cuts, n))
  labels <- integer(n)
  labels[order(z)] <- rep.int(seq_len(k0) - 1L, sizes)
  labels
}

# ---- one chain ---------------------------------------------------------------------

# The fields of a task that dpmix_sampler() reads.
dpmix_sampler_fields <- c("model", "z", "alpha", "a0", "b0", "m0", "kappa0", "aalpha",
                          "balpha", "minvar", "upalpha", "splitmerge", "niter", "nsave",
                          "labels", "state", "sampler", "threads", "b0_prior", "keep",
                          "partition", "intervals", "b0_floor")

# Runs one chain in the current process: its generator state (task$rng, the
# chain's stream or where it stopped) becomes R's, the starting partition is
# drawn (a new chain only), the sampler runs, and the generator state that
# was there before comes back.  Returns the sampler's result (the draws at
# the task's kept positions, task$keep) with the chain's
# generator state after it (rng), the task's id and chain, and the elapsed
# time; an error of the sampler comes back as list(id, chain, error = message)
# so that every dispatcher reports it alike.  `progress` is the reporter of a
# chain that runs in the calling process; other processes report through the
# task's progress directory.
dpmix_chain <- function(task, progress = NULL) {
  genv <- globalenv()
  had <- exists(".Random.seed", envir = genv, inherits = FALSE)
  if (had) old <- get(".Random.seed", envir = genv, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = genv)
          else if (exists(".Random.seed", envir = genv, inherits = FALSE))
            rm(".Random.seed", envir = genv))
  assign(".Random.seed", task$rng, envir = genv)
  started <- proc.time()[["elapsed"]]
  out <- tryCatch({
    if (is.null(task$state) && dpmix_warm_wanted(task)) {
      warm <- dpmix_warm_start(task)
      task$labels <- warm$labels
      task$alpha <- warm$alpha
      task$b0 <- warm$b0
    } else if (is.null(task$state)) {
      task$labels <- dpmix_start_labels(task$z, task$chain, task$chains, task$start,
                                        task$sampler)
    }
    if (is.null(progress)) progress <- progress_file_reporter(task$progress_dir, task$chain)
    run <- task[intersect(dpmix_sampler_fields, names(task))]
    run["progress"] <- list(progress)
    if (identical(run$sampler, "slice")) {
      dpmix_slice_sampler(run)
    } else {
      run$sampler <- run$threads <- NULL
      dpmix_sampler(run)
    }
  }, error = function(e) e)
  if (inherits(out, "error")) {
    return(list(id = task$id, chain = task$chain, error = conditionMessage(out)))
  }
  out$rng <- get(".Random.seed", envir = genv, inherits = FALSE)
  out$id <- task$id
  out$chain <- task$chain
  out$elapsed <- proc.time()[["elapsed"]] - started
  out
}

# Stops unless `r` is the complete result of the chain of `task`; names the
# chain otherwise.
dpmix_check_result <- function(r, task, where) {
  chain <- task$chain
  if (!is.list(r) || !identical(r$id, task$id) || !identical(r$chain, chain)) {
    dpmix_run_error(sprintf("chain %d %s returned no result", chain, where))
  }
  if (!is.null(r$error)) dpmix_run_error(sprintf("chain %d: %s", chain, r$error))
  need <- c("ncl", "alpha", "w", "mu", "s2", "state", "rng")
  miss <- setdiff(need, names(r))
  kept <- if (is.null(task$keep)) task$nsave else length(task$keep)
  if (length(miss) > 0L || length(r$ncl) != kept ||
      length(r$w) != sum(r$ncl)) {
    dpmix_run_error(sprintf("chain %d %s returned an incomplete result", chain, where))
  }
  r
}

dpmix_run_error <- function(msg) quenfold_error(msg)

# A new id for the tasks of one call, drawn without R's generator.
dpmix_call_id <- local({
  count <- 0
  function() {
    count <<- count + 1
    sprintf("%d-%.0f-%.0f", Sys.getpid(), as.numeric(Sys.time()) * 1e6, count)
  }
})

# ---- dispatch ----------------------------------------------------------------------

# Runs the tasks and returns list(results (in task order, each checked),
# method, workers).  `how` is list(cl, cores) as dpmix() checked them.
dpmix_dispatch <- function(tasks, how, board) {
  id <- dpmix_call_id()
  for (i in seq_along(tasks)) tasks[[i]]$id <- id
  on.exit(progress_done(board))
  cl <- how$cl
  if (identical(cl, "future")) return(dpmix_run_future(tasks, board))
  if (!is.null(cl)) {
    return(list(results = dpmix_run_cluster(tasks, cl, board), method = "cluster",
                workers = length(cl)))
  }
  cores <- min(how$cores, length(tasks))
  if (cores <= 1L) {
    results <- lapply(tasks, function(t) {
      r <- dpmix_chain(t, progress = function(done) progress_set(board, t$chain, done))
      progress_set(board, t$chain, t$niter)
      dpmix_check_result(r, t, "in this session")
    })
    return(list(results = results, method = "sequential", workers = 1L))
  }
  if (.Platform$OS.type == "unix") {
    return(list(results = dpmix_run_fork(tasks, cores, board), method = "fork",
                workers = cores))
  }
  local <- parallel::makePSOCKcluster(cores)
  on.exit(parallel::stopCluster(local), add = TRUE)
  list(results = dpmix_run_cluster(tasks, local, board, name = "the local cluster"),
       method = "psock", workers = cores)
}

# Forked children, at most `cores` at a time.  A child that dies is reported
# with its chain as soon as it is gone; on an error or an interrupt the
# children still running are killed and reaped.
dpmix_run_fork <- function(tasks, cores, board) {
  dir <- progress_dir(board)
  results <- vector("list", length(tasks))
  running <- list()
  on.exit({
    for (job in running) tools::pskill(job$pid, tools::SIGKILL)
    if (length(running) > 0L) suppressWarnings(parallel::mccollect(running, wait = TRUE))
  })
  queue <- seq_along(tasks)
  while (length(queue) > 0L || length(running) > 0L) {
    while (length(queue) > 0L && length(running) < cores) {
      i <- queue[1L]
      queue <- queue[-1L]
      task <- tasks[[i]]
      task$progress_dir <- dir
      # A child's warnings never reach this process, and a warning handler of
      # the caller's, copied into the child, must not unwind it: muffled.
      job <- parallel::mcparallel(withCallingHandlers(dpmix_chain(task), warning = function(w)
        invokeRestart("muffleWarning")), mc.set.seed = FALSE, silent = FALSE)
      job$chain <- i
      running[[as.character(job$pid)]] <- job
    }
    got <- parallel::mccollect(running, wait = FALSE, timeout = 0.2)
    progress_poll(board)
    if (is.null(got)) next
    for (pid in names(got)) {
      job <- running[[pid]]
      if (is.null(job)) next
      running[[pid]] <- NULL
      i <- job$chain
      if (is.null(got[[pid]])) {
        dpmix_run_error(sprintf("chain %d: its forked process (pid %s) ended without a result",
                                i, pid))
      }
      if (inherits(got[[pid]], "try-error")) {
        dpmix_run_error(sprintf("chain %d failed in its forked process (pid %s): %s", i, pid,
                                trimws(as.character(got[[pid]]))))
      }
      results[[i]] <- dpmix_check_result(got[[pid]], tasks[[i]], "in its forked process")
      progress_set(board, i, tasks[[i]]$niter)
    }
  }
  results
}

# The function a cluster worker runs: it finds this package in the library
# the caller loaded it from and runs the chain.  Sent without this namespace
# as its environment, so that unpacking it on a worker does not already need
# the package.
dpmix_worker_fun <- function() {
  f <- function(task, libdir) {
    if (dir.exists(libdir) && !(libdir %in% .libPaths())) .libPaths(c(libdir, .libPaths()))
    get("dpmix_chain", envir = asNamespace("quenfold"))(task)
  }
  environment(f) <- baseenv()
  f
}

# Runs the tasks on the socket cluster `cl` (parallel::makeCluster), one task
# per worker at a time, with parallel's worker protocol but our own wait loop:
#   - every task carries the call's id; results with another id are left
#     over from an earlier call that was interrupted and are discarded, so a
#     call is immune to what an earlier one left on the workers;
#   - the loop waits on all busy workers at once, so a worker whose
#     connection breaks (the process died) is reported at once, naming its
#     chain and worker;
#   - every result is checked to be its chain's.
dpmix_run_cluster <- function(tasks, cl, board, name = "'cl'") {
  nodes <- length(cl)
  for (w in seq_len(nodes)) {
    con <- cl[[w]]$con
    ok <- !is.null(con) && inherits(con, "sockconn") &&
      isTRUE(tryCatch(isOpen(con), error = function(e) FALSE))
    if (!ok) {
      dpmix_run_error(sprintf(paste("%s cannot be used: the connection to its worker %d is",
                                    "closed (was the cluster stopped?); make a new one with",
                                    "parallel::makeCluster()"), name, w))
    }
  }
  dir <- progress_dir(board)
  libdir <- dirname(getNamespaceInfo("quenfold", "path"))
  fun <- dpmix_worker_fun()
  results <- vector("list", length(tasks))
  busy <- integer(nodes)  # the task each worker runs, 0 when idle
  queue <- seq_along(tasks)
  send <- function(w, i) {
    task <- tasks[[i]]
    task$progress_dir <- dir
    msg <- list(type = "EXEC", data = list(fun = fun, args = list(task, libdir),
                                           return = TRUE,
                                           tag = list(id = task$id, chain = i)))
    ok <- tryCatch({
      serialize(msg, cl[[w]]$con)
      TRUE
    }, error = function(e) conditionMessage(e))
    if (!isTRUE(ok)) {
      dpmix_run_error(sprintf("chain %d could not be sent to worker %d of %s (%s)", i, w,
                              name, ok))
    }
    busy[w] <<- i
  }
  while (length(queue) > 0L || any(busy > 0L)) {
    for (w in which(busy == 0L)) {
      if (length(queue) == 0L) break
      send(w, queue[1L])
      queue <- queue[-1L]
    }
    active <- which(busy > 0L)
    ready <- socketSelect(lapply(cl[active], `[[`, "con"), timeout = 0.2)
    progress_poll(board)
    for (w in active[ready]) {
      i <- busy[w]
      msg <- tryCatch(unserialize(cl[[w]]$con), error = function(e) e)
      if (inherits(msg, "error")) {
        dpmix_run_error(sprintf(paste(
          "chain %d was lost: worker %d of %s stopped (%s); the other workers finish",
          "their chains in the background, but %s has lost a worker: stop it with",
          "parallel::stopCluster() and make a new one"), i, w, name, conditionMessage(msg),
          name))
      }
      if (!is.list(msg) || !identical(msg$tag$id, tasks[[i]]$id)) next  # stale
      if (!isTRUE(msg$success)) {
        dpmix_run_error(sprintf("chain %d failed on worker %d of %s: %s", i, w, name,
                                trimws(paste(as.character(msg$value), collapse = " "))))
      }
      results[[i]] <- dpmix_check_result(msg$value, tasks[[i]],
                                         sprintf("on worker %d of %s", w, name))
      progress_set(board, i, tasks[[i]]$niter)
      busy[w] <- 0L
    }
  }
  results
}

# Through the future framework on the user's plan.  The chains carry their
# own streams, so future's seeding stays off (seed = FALSE; the chain puts
# the worker's generator state back, which future checks).
dpmix_run_future <- function(tasks, board) {
  if (!requireNamespace("future", quietly = TRUE)) {
    dpmix_run_error("cl = \"future\" needs the package 'future'; install it")
  }
  dir <- progress_dir(board)
  chain <- dpmix_chain
  futures <- lapply(tasks, function(task) {
    task$progress_dir <- dir
    future::future(chain(task), seed = FALSE, packages = "quenfold",
                   globals = list(chain = chain, task = task))
  })
  done <- logical(length(futures))
  results <- vector("list", length(tasks))
  while (!all(done)) {
    for (i in which(!done)) {
      if (!future::resolved(futures[[i]])) next
      done[i] <- TRUE
      r <- tryCatch(future::value(futures[[i]]), error = function(e) e)
      if (inherits(r, "error")) {
        dpmix_run_error(sprintf("chain %d failed under the future plan: %s", i,
                                conditionMessage(r)))
      }
      results[[i]] <- dpmix_check_result(r, tasks[[i]], "under the future plan")
      progress_set(board, i, tasks[[i]]$niter)
    }
    progress_poll(board)
    if (!all(done)) Sys.sleep(0.1)
  }
  list(results = results, method = "future", workers = future::nbrOfWorkers())
}
