# The raw sampler: one call of the compiled gibbsdpm routine with R-level
# argument checks (shared with dpmix(), R/checks.R), defaults and result
# shapes.

gibbsdpm <- function(x, niter = 1000, nburn = niter %/% 5, nsave = niter - nburn,
                     alpha = 1, a0 = 2, b0 = 4, aalpha = 2, balpha = 4, minvar = 0.01,
                     upalpha = TRUE, lab = NULL, kmax = min(length(x), 100)) {
  call <- match.call()
  here <- sys.call()
  x <- check_data(x, call = here)
  n <- length(x)
  if (n > .Machine$integer.max) quenfold_error("'x' is too long for the sampler", here)
  # nburn's default is used only when nsave is not given either
  iter <- check_iterations(niter, if (!missing(nburn)) nburn,
                           if (!missing(nsave)) nsave,
                           default_burn = function(n) n %/% 5L, min_save = 0L, call = here)
  p <- check_priors(list(alpha = alpha, a0 = a0, b0 = b0, aalpha = aalpha, balpha = balpha,
                         minvar = minvar, upalpha = upalpha), minvar_positive = TRUE,
                    call = here)
  kmax <- check_count(kmax, "kmax", min = 1, call = here)
  check_slots(iter$nsave, kmax, call = here)
  lab <- if (is.null(lab)) integer(n) else check_labels(lab, n, call = here)
  k0 <- max(lab) + 1L
  nsave <- iter$nsave

  cells <- nsave * kmax
  out <- .C(C_gibbsdpm, x = x, lab = lab, csize = tabulate(lab + 1L, k0), k0 = k0, n = n,
            alpha = p$alpha, a0 = p$a0, b0 = p$b0, aalpha = p$aalpha, balpha = p$balpha,
            minvar = p$minvar, upalpha = as.integer(p$upalpha), niter = iter$niter,
            nsave = nsave, kmax = kmax, nclout = integer(nsave), wout = double(cells),
            muout = double(cells), s2out = double(cells))

  # Row r (iteration nburn + r) is kmax consecutive slots, the clusters in
  # ascending label order; slots from nclout[r] + 1 on are unused.
  ncl <- out$nclout
  structure(list(ncl = ncl, w = slot_rows(out$wout, ncl, kmax),
                 mu = slot_rows(out$muout, ncl, kmax), s2 = slot_rows(out$s2out, ncl, kmax),
                 niter = iter$niter, nburn = iter$nburn, nsave = nsave, kmax = kmax, n = n,
                 settings = c(p, list(k0 = k0)), call = call),
            class = "gibbsdpm")
}

print.gibbsdpm <- function(x, ...) {
  cat(sprintf("gibbsdpm run on %d observations: %d iterations, %d kept after %d burn-in",
              x$n, x$niter, x$nsave, x$nburn), "\n", sep = "")
  if (x$nsave > 0L) {
    cat("Number of clusters in the kept iterations (proportion):\n")
    print(round(table(x$ncl) / x$nsave, 3), ...)
  }
  invisible(x)
}
