# Fixtures of the dpmix tests: a well separated three-group sample with its
# true density, and fits of it that several tests share (computed once).

sim3 <- local({
  means <- c(-6, 0, 7)
  sds <- c(0.8, 0.6, 1)
  weights <- c(0.3, 0.4, 0.3)
  group <- rep(1:3, c(45, 60, 45))
  # a fixed sample, drawn without touching the session's generator
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  set.seed(20240501)
  x <- stats::rnorm(length(group), means[group], sds[group])
  if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv())
  list(x = x, group = group, density = function(y) {
    rowSums(vapply(1:3, function(k) weights[k] * stats::dnorm(y, means[k], sds[k]),
                   numeric(length(y))))
  })
})

dpmix_cache <- new.env()

# Evaluates expr with the convergence warnings muffled and every other
# warning shown: for the short runs of tests that check the draws, not the
# chains' convergence (which the tests of the checks expect explicitly).
unconverged <- function(expr) {
  suppressWarnings(expr, classes = "quenfold_convergence_warning")
}

# One exact-model fit of sim3 with two chains, made once per test run.
sim3_fit <- function() {
  if (is.null(dpmix_cache$fit)) {
    set.seed(42)
    dpmix_cache$fit <- unconverged(dpmix(sim3$x, niter = 1200, chains = 2, cores = 1,
                                         progress = FALSE))
  }
  dpmix_cache$fit
}

# A fit without the fields that record how and how fast it ran.
without_run <- function(fit) {
  fit$run <- NULL
  fit$call <- NULL
  fit
}

# Run times vary; snapshots show them as <t>.
hide_time <- function(lines) gsub("[0-9]+\\.[0-9]+ s\\b", "<t> s", lines)

# Data on which a chain runs for many seconds, for interrupts and killed
# workers.
slow_data_code <- "set.seed(1); big <- rnorm(3000)"

# A socket cluster of n local workers on a port that is free.  parallel
# takes the port of all clusters of a session from one draw of the session's
# generator when it loads, so two test runs on a machine that seeded alike
# (other worktrees, concurrent checks) may ask for the same port at the same
# moment; then another port is tried.
test_cluster <- function(n) {
  for (attempt in 0:49) {
    port <- 11000L + (Sys.getpid() * 7L + attempt * 389L) %% 1000L
    cl <- tryCatch(parallel::makePSOCKcluster(n, port = port),
                   error = function(e) if (grepl("port", conditionMessage(e))) NULL else stop(e))
    if (!is.null(cl)) return(cl)
  }
  stop("no free port for a socket cluster in 50 attempts")
}

# The same as lines of R for a child process.
test_cluster_code <- paste("test_cluster <-", paste(deparse(test_cluster), collapse = "\n"))
