# STAND-IN for dpmix_sampler(task), the compiled chain runner of R/sampler.R.
# It exists only until that runner is merged; delete this file then.
#
# It keeps the runner's contract on top of the old .C routines, which start
# from a partition and return nsave rows of kmax slots but neither the final
# partition nor alpha:
#   - the rows are cut to the compact layout of R/draws.R;
#   - alpha of every kept draw is NA (the .C routines do not report it);
#   - `state` records how the chain began (the generator state before its
#     first iteration, its starting labels and alpha) and how many iterations
#     it has run; a call with `state` reruns the chain from that beginning for
#     all iterations so far plus `niter`, and keeps the last `nsave`.  That
#     gives exactly the draws and the final generator state of one longer run,
#     as the contract promises, at the cost of repeating the earlier work;
#   - progress is reported once, when the chain is done.
# Errors are raised with class c("quenfold_error", "error").
dpmix_sampler <- function(task) {
  genv <- globalenv()
  if (!exists(".Random.seed", envir = genv, inherits = FALSE)) stats::runif(1L)
  n <- length(task$z)
  if (is.null(task$state)) {
    begin <- list(rng = get(".Random.seed", envir = genv, inherits = FALSE),
                  labels = if (is.null(task$labels)) integer(n) else as.integer(task$labels),
                  alpha = task$alpha, done = 0L)
  } else {
    begin <- task$state$standin
    assign(".Random.seed", begin$rng, envir = genv)
  }
  total <- begin$done + task$niter
  nsave <- task$nsave
  lab <- begin$labels
  k0 <- max(lab) + 1L
  kmax <- as.integer(max(1L, min(n, floor(.Machine$integer.max / max(1L, nsave)))))
  cells <- max(1L, nsave) * kmax
  args <- list(x = task$z, lab = lab, csize = tabulate(lab + 1L, k0), k0 = k0, n = n,
               alpha = begin$alpha, a0 = task$a0, b0 = task$b0, m0 = task$m0,
               kappa0 = task$kappa0, aalpha = task$aalpha, balpha = task$balpha,
               minvar = task$minvar, upalpha = as.integer(task$upalpha),
               niter = as.integer(total), nsave = as.integer(nsave), kmax = kmax,
               nclout = integer(max(1L, nsave)), wout = double(cells),
               muout = double(cells), s2out = double(cells))
  if (task$model == "gibbsdpm") args[c("m0", "kappa0")] <- NULL
  routine <- if (task$model == "exact") C_gibbsdpmexact else C_gibbsdpm
  out <- tryCatch(do.call(.C, c(list(routine), args)), error = function(e) {
    stop(structure(class = c("quenfold_error", "error", "condition"),
                   list(message = conditionMessage(e), call = NULL)))
  })
  if (is.function(task$progress)) task$progress(task$niter)
  ncl <- out$nclout[seq_len(nsave)]
  begin$done <- total
  list(ncl = ncl, alpha = rep(NA_real_, nsave),
       w = slot_compact(out$wout, ncl, kmax), mu = slot_compact(out$muout, ncl, kmax),
       s2 = slot_compact(out$s2out, ncl, kmax), state = list(standin = begin))
}
