# Both routines continue R's random stream draw for draw and evaluate their
# arithmetic in a fixed order, so a seeded run has exactly one right output.
# These runs were recorded from the package and guard it against any change
# of the draws or of the floating-point order (a refactor, a compiler flag).
# After a deliberate change of the numbers, record them again with
#   saveRDS(reference_runs(), test_path("fixtures", "reference-outputs.rds"))

reference_runs <- function() {
  dpmix_sampler <- quenfold:::dpmix_sampler
  x <- c(dpm_x, -0.7, 0.6, 2.2, -2.4, 0.35)
  n <- length(x)
  lab <- c(rep(0L, 7), rep(1L, 8))
  # The conjugate sampler's chain through dpmix_sampler(), its compact draws
  # laid out as the .C routine gibbsdpmexact (since retired) returned them:
  # the 21 arguments, the four outputs as rows of kmax = n slots.
  exact <- function(upalpha) {
    r <- dpmix_sampler(list(model = "exact", z = as.double(x), labels = lab, alpha = 0.8,
                            a0 = 2, b0 = 0.2, m0 = 0.1, kappa0 = 0.1, aalpha = 2, balpha = 4,
                            minvar = 0, upalpha = upalpha == 1L, niter = 60L, nsave = 40L,
                            state = NULL, progress = NULL))
    list(as.double(x), lab, tabulate(lab + 1L), 2L, n, 0.8, 2, 0.2, 0.1, 0.1, 2, 4, 0,
         as.integer(upalpha), 60L, 40L, n, r$ncl, compact_rows(r$ncl, r$w, n),
         compact_rows(r$ncl, r$mu, n), compact_rows(r$ncl, r$s2, n))
  }
  runs <- list()
  for (up in 0:1) {
    set.seed(20261222 + up)
    runs[[paste0("gibbsdpm-", up)]] <-
      run_dpm(dpm_args(x = x, lab = lab, niter = 60L, nsave = 40L, alpha = 0.8,
                       upalpha = up))
    set.seed(20261222 + up)
    runs[[paste0("exact-", up)]] <- exact(up)
  }
  runs
}

test_that("seeded runs of both routines reproduce their recorded outputs bit for bit", {
  expect_identical(reference_runs(), readRDS(test_path("fixtures", "reference-outputs.rds")))
})
