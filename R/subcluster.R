# The chain runner of the parallel sampler for large data (src/subcluster.h):
# the slice sampler of Walker (2007) and Kalli, Griffin and Walker (2011)
# with label swaps, for the conjugate ("exact") model, whose allocation step
# runs on task$threads threads.
#
# dpmix_subcluster_sampler(task) has the contract of dpmix_sampler (see
# DESIGN.md) plus task$threads, an integer >= 1.  A new chain takes the key
# of its own counter-based generator from two draws of R's current stream;
# a continuation (task$state from an earlier call) draws nothing from R and
# goes on exactly where that call stopped.  The draws do not depend on the
# number of threads.

subcluster_error <- function(msg) {
  stop(structure(class = c("quenfold_error", "error", "condition"),
                 list(message = msg, call = NULL)))
}

subcluster_number <- function(v, name, low = -Inf, strict = FALSE, finite = TRUE) {
  ok <- is.numeric(v) && length(v) == 1L && !is.na(v) && (!finite || is.finite(v)) &&
    (if (strict) v > low else v >= low)
  if (!ok) {
    what <- if (is.finite(low)) sprintf("a single number %s %s", if (strict) ">" else ">=",
                                        format(low)) else "a single finite number"
    subcluster_error(sprintf("'task$%s' must be %s, got %s", name, what,
                             subcluster_show(v)))
  }
  as.double(v)
}

subcluster_count <- function(v, name, low = 0L, high = .Machine$integer.max) {
  ok <- is.numeric(v) && length(v) == 1L && !is.na(v) && v == round(v) && v >= low &&
    v <= high
  if (!ok) {
    subcluster_error(sprintf("'task$%s' must be a whole number in %d .. %d, got %s", name,
                             as.integer(low), as.integer(high), subcluster_show(v)))
  }
  as.integer(v)
}

subcluster_show <- function(v) {
  if (is.null(v)) return("NULL")
  if (is.function(v)) return("a function")
  if (length(v) != 1L) return(sprintf("a %s of length %d", class(v)[1L], length(v)))
  format(v)
}

subcluster_flag <- function(v, name) {
  if (is.logical(v) && length(v) == 1L && !is.na(v)) return(v)
  if (is.numeric(v) && length(v) == 1L && v %in% c(0, 1)) return(v == 1)
  subcluster_error(sprintf("'task$%s' must be TRUE or FALSE, got %s", name,
                           subcluster_show(v)))
}

# The state returned by an earlier call, checked against the data.
subcluster_check_state <- function(state, n) {
  bad <- function(why) subcluster_error(sprintf("'task$state' %s", why))
  if (!is.list(state) || !all(c("labels", "alpha", "key", "position", "stats") %in%
                              names(state))) {
    bad("must be the state returned by dpmix_subcluster_sampler()")
  }
  if (!is.integer(state$labels) || length(state$labels) != n) {
    bad(sprintf("has %d labels for %d observations", length(state$labels), n))
  }
  if (!is.double(state$key) || length(state$key) != 2L || any(is.na(state$key)) ||
      !is.double(state$position) || length(state$position) != 2L ||
      any(is.na(state$position)) || any(state$position < 0)) {
    bad("has an invalid generator key or position")
  }
  j <- length(state$stats) %/% 5L
  if (!is.double(state$stats) || j < 1L || length(state$stats) != 5L * j ||
      anyNA(state$stats) || any(state$labels < 0L) || any(state$labels >= j)) {
    bad("has label summaries that do not match its labels")
  }
  counts <- tabulate(state$labels + 1L, nbins = j)
  if (!identical(as.double(counts), state$stats[seq_len(j)])) {
    bad("has label summaries that do not match its labels")
  }
  if (!is.double(state$alpha) || length(state$alpha) != 1L || !(state$alpha > 0)) {
    bad("has an invalid alpha")
  }
  state
}

dpmix_subcluster_sampler <- function(task) {
  if (!is.list(task)) subcluster_error("'task' must be a list")
  model <- if (is.null(task$model)) "exact" else task$model
  if (!identical(model, "exact")) {
    subcluster_error(sprintf("'task$model' must be \"exact\" for this sampler, got %s",
                             subcluster_show(model)))
  }
  z <- task$z
  if (!is.double(z) || length(z) < 1L || anyNA(z) || any(!is.finite(z))) {
    subcluster_error("'task$z' must be a non-empty vector of finite doubles")
  }
  n <- length(z)
  if (n > .Machine$integer.max) subcluster_error("'task$z' is too long for the sampler")
  a0 <- subcluster_number(task$a0, "a0", 0, strict = TRUE)
  b0 <- subcluster_number(task$b0, "b0", 0, strict = TRUE)
  m0 <- subcluster_number(task$m0, "m0")
  kappa0 <- subcluster_number(task$kappa0, "kappa0", 0, strict = TRUE)
  minvar <- if (is.null(task$minvar)) 0 else subcluster_number(task$minvar, "minvar", 0)
  upalpha <- subcluster_flag(task$upalpha, "upalpha")
  aalpha <- bal <- 1
  if (upalpha) {
    aalpha <- subcluster_number(task$aalpha, "aalpha", 0, strict = TRUE)
    bal <- subcluster_number(task$balpha, "balpha", 0, strict = TRUE)
  }
  niter <- subcluster_count(task$niter, "niter")
  nsave <- subcluster_count(task$nsave, "nsave", 0L, niter)
  threads <- if (is.null(task$threads)) 1L else subcluster_count(task$threads, "threads", 1L,
                                                                  1024L)
  progress <- task$progress
  if (!is.null(progress) && !is.function(progress)) {
    subcluster_error(sprintf("'task$progress' must be NULL or a function, got %s",
                             subcluster_show(progress)))
  }
  state <- task$state
  if (is.null(state)) {
    alpha <- subcluster_number(task$alpha, "alpha", 0, strict = TRUE)
    labels <- task$labels
    if (is.null(labels)) {
      labels <- integer(n)
    } else {
      if (!is.numeric(labels) || length(labels) != n || anyNA(labels) ||
          any(labels != round(labels))) {
        subcluster_error(sprintf("'task$labels' must be NULL or %d whole numbers", n))
      }
      labels <- as.integer(labels)
      k0 <- max(labels) + 1L
      if (min(labels) < 0L || any(tabulate(labels + 1L, nbins = k0) == 0L)) {
        subcluster_error(sprintf(
          "'task$labels' must use every label 0 .. %d (0-based), got %s .. %s with gaps",
          k0 - 1L, min(labels), max(labels)))
      }
    }
    key <- position <- stats <- NULL
  } else {
    state <- subcluster_check_state(state, n)
    alpha <- state$alpha
    labels <- state$labels
    key <- state$key
    position <- state$position
    stats <- state$stats
  }
  prior <- c(a0, b0, m0, kappa0, aalpha, bal, minvar)
  counts <- c(as.integer(upalpha), niter, nsave, threads)
  out <- .Call(C_dpmixsubcluster, z, labels, as.double(alpha), prior, counts, key, position,
               stats, progress)
  if (!identical(out$status, "ok")) subcluster_error(paste0("subcluster sampler: ",
                                                            out$message))
  out$status <- NULL
  out$message <- NULL
  out$state$sampler <- "subcluster"
  out
}
