# The chain runner of the parallel sampler for large data (src/slicesampler.h):
# the slice-efficient sampler of Kalli, Griffin and Walker (2011), fixed and
# weight slice levels in turn, with label swaps, for the conjugate ("exact")
# model, whose allocation step
# runs on task$threads threads.
#
# dpmix_slice_sampler(task) has the contract of dpmix_sampler (R/sampler.R)
# plus task$threads, an integer >= 1; task$splitmerge (split-merge
# proposals per iteration, NULL for 0: one count, the collapsed moves', or
# two, those and the moves' that keep the cluster parameters) and task$b0_prior (NULL, or c(shape,
# rate) of the gamma hyperprior of b0, which is then redrawn every
# iteration, starting from task$b0 or the state's b0) and task$partition
# (the Dirichlet process, Pitman-Yor or the mixture of finite mixtures) as
# dpmix_sampler reads them; with a redrawn discount the result holds it per
# kept draw, and every state its current discount.  A new chain takes the key
# of its own counter-based generator from two draws of R's current stream;
# a continuation (task$state from an earlier call) draws nothing from R and
# goes on exactly where that call stopped.  The draws do not depend on the
# number of threads.  task$intervals (or the attribute "intervals" of
# task$z) as dpmix_sampler reads it: the latent values of the interval
# observations are part of the chain's state (state$latent).

slice_error <- function(msg, class = NULL) quenfold_error(msg, class = class)

# The task's fields are checked by the package's rules, named as task$field.
slice_number <- function(v, name, low = -Inf, strict = FALSE, finite = TRUE) {
  check_number(v, paste0("task$", name), low = low, strict = strict, finite = finite,
               call = NULL)
}

slice_count <- function(v, name, low = 0L, high = .Machine$integer.max) {
  ok <- is_scalar_number(v) && v == round(v) && v >= low && v <= high
  if (!ok) {
    slice_error(sprintf("'task$%s' must be a whole number in %d .. %d, got %s", name,
                        as.integer(low), as.integer(high), show_argument(v)))
  }
  as.integer(v)
}

slice_show <- show_argument

slice_flag <- function(v, name) {
  if (is.logical(v) && length(v) == 1L && !is.na(v)) return(v)
  if (is.numeric(v) && length(v) == 1L && v %in% c(0, 1)) return(v == 1)
  slice_error(sprintf("'task$%s' must be TRUE or FALSE, got %s", name,
                           slice_show(v)))
}

# The state returned by an earlier call, checked against the data: every
# field, so that a damaged or edited state is refused instead of continuing
# on another stream or from an impossible point.
slice_check_state <- function(state, n, discount = 0) {
  bad <- function(why) slice_error(sprintf("'task$state' %s", why))
  if (!is.list(state) || !all(c("labels", "alpha", "key", "position", "stats") %in%
                              names(state))) {
    bad("must be the state returned by dpmix_slice_sampler()")
  }
  if (!is.integer(state$labels) || length(state$labels) != n) {
    bad(sprintf("has %d labels for %d observations", length(state$labels), n))
  }
  whole <- function(v, high) is.double(v) && !anyNA(v) && all(v >= 0) && all(v <= high) &&
    all(v == floor(v))
  if (length(state$key) != 2L || !whole(state$key, 2^32 - 1) ||
      length(state$position) != 2L || !whole(state$position, 2^53)) {
    bad("has an invalid generator key or position")
  }
  j <- length(state$stats) %/% 5L
  if (!is.double(state$stats) || j < 1L || length(state$stats) != 5L * j ||
      any(!is.finite(state$stats)) || any(state$labels < 0L) || any(state$labels >= j)) {
    bad("has label summaries that do not match its labels")
  }
  counts <- tabulate(state$labels + 1L, nbins = j)
  umin <- state$stats[4L * j + seq_len(j)]
  if (!identical(as.double(counts), state$stats[seq_len(j)]) || counts[j] == 0L ||
      any(!(umin > 0 & umin <= 1))) {
    bad("has label summaries that do not match its labels")
  }
  if (!is.null(state$discount) && (!is.double(state$discount) || length(state$discount) != 1L ||
                                   !(state$discount >= 0 && state$discount < 1))) {
    bad("has an invalid discount")
  }
  d <- if (is.null(state$discount)) discount else state$discount
  if (!is.double(state$alpha) || length(state$alpha) != 1L || !is.finite(state$alpha) ||
      !(state$alpha > -d) || !(state$alpha > 0 || d > 0)) {
    bad("has an invalid alpha")
  }
  if (!is.null(state$b0) && (!is.double(state$b0) || length(state$b0) != 1L ||
                             !is.finite(state$b0) || !(state$b0 > 0))) {
    bad("has an invalid b0")
  }
  state
}

dpmix_slice_sampler <- function(task) {
  if (!is.list(task)) slice_error("'task' must be a list")
  model <- if (is.null(task$model)) "exact" else task$model
  if (!identical(model, "exact")) {
    slice_error(sprintf("'task$model' must be \"exact\" for this sampler, got %s",
                             slice_show(model)))
  }
  z <- dpmix_task_latent(task)
  if (!is.double(z) || length(z) < 1L || anyNA(z) || any(!is.finite(z))) {
    slice_error("'task$z' must be a non-empty vector of finite doubles")
  }
  n <- length(z)
  if (n > .Machine$integer.max) slice_error("'task$z' is too long for the sampler")
  a0 <- slice_number(task$a0, "a0", 0, strict = TRUE)
  b0 <- slice_number(task$b0, "b0", 0, strict = TRUE)
  m0 <- slice_number(task$m0, "m0")
  kappa0 <- slice_number(task$kappa0, "kappa0", 0, strict = TRUE)
  minvar <- if (is.null(task$minvar)) 0 else slice_number(task$minvar, "minvar", 0)
  upalpha <- slice_flag(task$upalpha, "upalpha")
  aalpha <- bal <- 1
  if (upalpha) {
    aalpha <- slice_number(task$aalpha, "aalpha", 0, strict = TRUE)
    bal <- slice_number(task$balpha, "balpha", 0, strict = TRUE)
  }
  # one count (the collapsed moves) or two (and the moves that keep the
  # cluster parameters)
  moves <- if (is.null(task$splitmerge)) 0L else task$splitmerge
  if (!is.numeric(moves) || !length(moves) %in% 1:2) {
    slice_error(sprintf("'task$splitmerge' must be one or two whole numbers, got %s",
                        slice_show(moves)))
  }
  splitmerge <- slice_count(moves[[1L]], "splitmerge", 0L, 255L)
  parammoves <- if (length(moves) == 2L) slice_count(moves[[2L]], "splitmerge[2]", 0L, 255L)
                else 0L
  b0_prior <- task$b0_prior
  if (!is.null(b0_prior) && (!is.double(b0_prior) || length(b0_prior) != 2L ||
                             any(!is.finite(b0_prior)) || any(b0_prior <= 0))) {
    slice_error("'task$b0_prior' must be NULL or c(shape, rate), both positive and finite")
  }
  niter <- slice_count(task$niter, "niter")
  nsave <- slice_count(task$nsave, "nsave", 0L, niter)
  threads <- if (is.null(task$threads)) 1L else slice_count(task$threads, "threads", 1L,
                                                                  1024L)
  progress <- task$progress
  if (!is.null(progress) && !is.function(progress)) {
    slice_error(sprintf("'task$progress' must be NULL or a function, got %s",
                             slice_show(progress)))
  }
  part <- if (is.null(task$partition)) attr(z, "partition") else task$partition
  kind <- if (is.null(part$prior)) "dp" else part$prior
  if (!kind %in% c("dp", "py", "mfm")) {
    slice_error(sprintf("'task$partition$prior' must be \"dp\", \"py\" or \"mfm\", got %s",
                        slice_show(kind)))
  }
  # the Pitman-Yor discount (its start when redrawn) and its beta hyperprior
  discount <- if (kind == "py" && !is.null(part$discount)) part$discount else 0
  dprior <- if (kind == "py" && !is.null(part$discount_prior))
    as.double(part$discount_prior) else c(0, 0)
  if (!(is.numeric(discount) && length(discount) == 1L && discount >= 0 && discount < 1) ||
      length(dprior) != 2L || !all(is.finite(dprior)) || any(dprior < 0)) {
    slice_error("'task$partition' must hold a discount in [0, 1) and NULL or c(a, b), both positive")
  }
  state <- task$state
  if (is.null(state)) {
    alpha <- slice_number(task$alpha, "alpha", -discount, strict = TRUE)
    labels <- task$labels
    if (is.null(labels)) {
      labels <- integer(n)
    } else {
      if (!is.numeric(labels) || length(labels) != n || anyNA(labels) ||
          any(labels != round(labels))) {
        slice_error(sprintf("'task$labels' must be NULL or %d whole numbers", n))
      }
      labels <- as.integer(labels)
      k0 <- max(labels) + 1L
      if (min(labels) < 0L || any(tabulate(labels + 1L, nbins = k0) == 0L)) {
        slice_error(sprintf(
          "'task$labels' must use every label 0 .. %d (0-based), got %s .. %s with gaps",
          k0 - 1L, min(labels), max(labels)))
      }
    }
    key <- position <- stats <- NULL
  } else {
    state <- slice_check_state(state, n, discount)
    alpha <- state$alpha
    if (kind == "py" && !is.null(state$discount)) discount <- state$discount
    labels <- state$labels
    key <- state$key
    position <- state$position
    stats <- state$stats
    if (!is.null(b0_prior) && !is.null(state$b0)) b0 <- state$b0
  }
  kp <- part$k_prior
  ktype <- if (kind == "mfm" && !is.null(kp)) match(kp$type, c("poisson", "geometric", "table")) - 1L
           else 0L
  if (is.na(ktype)) slice_error("'task$partition$k_prior' has an unknown type")
  kparam <- if (kind == "mfm" && ktype < 2L) dpmix_kprior_param(kp) else 1
  kernel <- if (is.null(part$kernel)) "location-scale" else part$kernel
  if (!(is.character(kernel) && length(kernel) == 1L &&
        kernel %in% c("location-scale", "location"))) {
    slice_error(sprintf("'task$partition$kernel' must be \"location-scale\" or \"location\", got %s",
                        slice_show(kernel)))
  }
  plan <- dpmix_keep_plan(task$keep, nsave)
  settings <- list(
    a0 = a0, b0 = b0, m0 = m0, kappa0 = kappa0, aalpha = aalpha, balpha = bal,
    minvar = minvar,
    b0shape = if (is.null(b0_prior)) 1 else as.double(b0_prior[[1L]]),
    b0rate = if (is.null(b0_prior)) 1 else as.double(b0_prior[[2L]]),
    b0floor = if (!is.null(b0_prior) && !is.null(task$b0_floor)) as.double(task$b0_floor)
              else 0,
    gamma = if (kind == "mfm" && !is.null(part$gamma)) as.double(part$gamma) else 1,
    kparam = as.double(kparam), discount = as.double(discount),
    da = dprior[[1L]], db = dprior[[2L]],
    upalpha = as.integer(upalpha && kind != "mfm"), niter = niter, nsave = nsave,
    threads = threads, keepfirst = plan[[1L]], keepevery = plan[[2L]],
    splitmerge = splitmerge, parammoves = parammoves, upb0 = as.integer(!is.null(b0_prior)), prior = kind,
    kprior = c("poisson", "geometric", "table")[ktype + 1L], kernel = kernel,
    ktable = if (kind == "mfm" && ktype == 2L) as.double(kp$p) else NULL)
  out <- .Call(C_dpmixslice, as.double(z), labels, as.double(alpha), settings, key,
               position, stats, progress, dpmix_task_intervals(task))
  if (!identical(out$status, 0L)) {
    slice_error(paste0("slice sampler: ", out$message),
                class = switch(as.character(out$status), `2` = "quenfold_storage_error",
                               `3` = "quenfold_thread_error", NULL))
  }
  out$status <- NULL
  out$message <- NULL
  if (is.null(b0_prior)) {
    out$b0 <- NULL
    out$state$b0 <- NULL
  }
  if (kind != "py") out$state$discount <- NULL
  out$state$sampler <- "slice"
  out
}
