# The raw sampler: one call of the compiled gibbsdpm routine with R-level
# argument checks, defaults and result shapes.

gibbsdpm <- function(x, niter = 1000, nburn = niter %/% 5, nsave = niter - nburn,
                     alpha = 1, a0 = 2, b0 = 4, aalpha = 2, balpha = 4, minvar = 0.01,
                     upalpha = TRUE, lab = NULL, kmax = min(length(x), 100)) {
  call <- match.call()
  here <- sys.call()
  x <- check_data(x, call = here)
  n <- length(x)
  if (n > .Machine$integer.max) arg_error("'x' is too long for the sampler", here)
  niter <- check_count(niter, "niter", min = 1, call = here)
  # nburn and nsave say the same thing; either may be given, both only when
  # they agree.
  if (missing(nburn) && !missing(nsave)) {
    nsave <- check_count(nsave, "nsave", min = 0, max = niter, call = here)
    nburn <- niter - nsave
  } else {
    nburn <- check_count(nburn, "nburn", min = 0, max = niter, call = here)
    if (missing(nsave)) {
      nsave <- niter - nburn
    } else {
      nsave <- check_count(nsave, "nsave", min = 0, max = niter, call = here)
      if (nsave != niter - nburn) {
        arg_error(sprintf(
          "'nsave' (%d) must equal niter - nburn = %d; give only one of them",
          nsave, niter - nburn), here)
      }
    }
  }
  alpha <- check_positive(alpha, "alpha", call = here)
  a0 <- check_positive(a0, "a0", call = here)
  b0 <- check_positive(b0, "b0", call = here)
  aalpha <- check_positive(aalpha, "aalpha", call = here)
  balpha <- check_positive(balpha, "balpha", call = here)
  minvar <- check_positive(minvar, "minvar", call = here)
  upalpha <- check_flag(upalpha, "upalpha", call = here)
  kmax <- check_count(kmax, "kmax", min = 1, call = here)
  if (as.double(nsave) * kmax > .Machine$integer.max) {
    arg_error(sprintf("'nsave' * 'kmax' = %.0f exceeds the largest integer (%d)",
                      as.double(nsave) * kmax, .Machine$integer.max), here)
  }
  lab <- if (is.null(lab)) integer(n) else check_labels(lab, n, call = here)
  k0 <- max(lab) + 1L
  csize <- tabulate(lab + 1L, k0)

  cells <- nsave * kmax
  out <- .C(C_gibbsdpm, x = x, lab = lab, csize = csize, k0 = k0, n = n,
            alpha = alpha, a0 = a0, b0 = b0, aalpha = aalpha, balpha = balpha,
            minvar = minvar, upalpha = as.integer(upalpha), niter = niter,
            nsave = nsave, kmax = kmax, nclout = integer(nsave), wout = double(cells),
            muout = double(cells), s2out = double(cells))

  # The core writes row r (iteration nburn + r) as kmax consecutive slots, the
  # clusters in ascending label order; slots from nclout[r] + 1 on are unused.
  ncl <- out$nclout
  rows <- function(v) {
    m <- matrix(v, nrow = nsave, ncol = kmax, byrow = TRUE)
    m[col(m) > ncl] <- NA_real_
    m
  }
  structure(list(ncl = ncl, w = rows(out$wout), mu = rows(out$muout),
                 s2 = rows(out$s2out), niter = niter, nburn = nburn, nsave = nsave,
                 kmax = kmax, n = n,
                 settings = list(alpha = alpha, a0 = a0, b0 = b0, aalpha = aalpha,
                                 balpha = balpha, minvar = minvar, upalpha = upalpha,
                                 k0 = k0),
                 call = call),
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
