# Fixtures for the tests of the gibbsdpm routine as existing callers use it:
# .C("gibbsdpm", ..., PACKAGE = "quenfold") on plain R vectors.

# Ten observations in three well separated groups.
dpm_x <- c(-1.6, -1.4, -1.5, -1.45, 0.1, -0.1, 0, 1.4, 1.6, 1.5)

# The 19 arguments of one call, in order and by name.  One starting cluster
# unless lab is given; csize and k0 follow lab unless given.  The output
# arrays get `rows` rows of kmax slots (default: as many as the clamped nsave,
# at least one), prefilled with `fill` so that untouched slots show.
dpm_args <- function(x = dpm_x, niter = 20L, nsave = niter, kmax = length(x),
                     lab = integer(length(x)), k0 = max(lab) + 1L,
                     csize = tabulate(lab + 1L, max(k0, 1L)), n = length(x),
                     alpha = 1, a0 = 2, b0 = 4, aalpha = 2, balpha = 4, minvar = 0.01,
                     upalpha = 1L, rows = max(1L, clamped_nsave(nsave, niter)),
                     fill = -7) {
  cells <- rows * kmax
  list(x = as.double(x), lab = as.integer(lab), csize = csize, k0 = as.integer(k0),
       n = as.integer(n), alpha = alpha, a0 = a0, b0 = b0, aalpha = aalpha,
       balpha = balpha, minvar = minvar, upalpha = as.integer(upalpha),
       niter = as.integer(niter), nsave = as.integer(nsave), kmax = as.integer(kmax),
       nclout = rep(as.integer(fill), rows), wout = rep(fill, cells),
       muout = rep(fill, cells), s2out = rep(fill, cells))
}

# nsave as the routine writes it back: niter when nsave is negative or above
# niter.
clamped_nsave <- function(nsave, niter) if (nsave > niter || nsave < 0) niter else nsave

# Calls the routine the way an existing caller does and returns .C's list.
run_dpm <- function(args) {
  do.call(.C, c(list("gibbsdpm"), args, list(PACKAGE = "quenfold")))
}

# Row r (1-based) of an output array as the caller reads it: kmax slots.
dpm_rows <- function(v, kmax) matrix(v, ncol = kmax, byrow = TRUE)

# Runs R code in a fresh R process (no profile, no saved workspace) that sees
# the library this package was loaded from.  Returns the exit status and the
# exact bytes the process wrote to stdout and stderr.
run_child <- function(code, timeout = 60) {
  script <- tempfile(fileext = ".R")
  out <- tempfile()
  err <- tempfile()
  on.exit(unlink(c(script, out, err)))
  libs <- unique(c(dirname(find.package("quenfold")), .libPaths()))
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(libs), collapse = "")), code),
             script)
  status <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                     c("--vanilla", shQuote(script)), stdout = out,
                                     stderr = err, timeout = timeout))
  slurp <- function(f) {
    size <- file.size(f)
    if (is.na(size) || size == 0) "" else readChar(f, size, useBytes = TRUE)
  }
  list(status = status, stdout = slurp(out), stderr = slurp(err))
}
