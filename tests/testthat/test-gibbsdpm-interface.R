# The .C interface as existing callers use it: what the routine writes back.

test_that("nsave is clamped in the caller's vector; without rows nothing is written", {
  cases <- data.frame(
    niter = c(10L, 10L, 10L, 10L, 10L, 10L, 0L, 0L, -5L, -5L),
    nsave = c(4L, 9L, 10L, 11L, -1L, 0L, 3L, 0L, 0L, 2L),
    want = c(4L, 9L, 10L, 10L, 10L, 0L, 0L, 0L, -5L, -5L)
  )
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    label <- sprintf("niter = %d, nsave = %d", cs$niter, cs$nsave)
    args <- dpm_args(niter = cs$niter, nsave = cs$nsave)
    res <- run_dpm(args)
    expect_identical(res$nsave, cs$want, label = label)
    if (cs$want <= 0L) {
      # No kept iteration: every output array is as the caller left it.
      for (out in c("nclout", "wout", "muout", "s2out")) {
        expect_identical(res[[out]], args[[out]], label = paste(label, out))
      }
    } else {
      expect_true(all(res$nclout >= 1L), label = label)
    }
  }
})

test_that("the routine writes only nsave and the output arrays", {
  set.seed(11)
  args <- dpm_args(niter = 30L, nsave = 40L)
  res <- run_dpm(args)
  inputs <- setdiff(names(args), c("nsave", "nclout", "wout", "muout", "s2out"))
  expect_identical(res[inputs], args[inputs])  # alpha too, though it was redrawn
})

test_that("row r holds iteration r + nburn, and unused slots keep the caller's values", {
  niter <- 30L
  kmax <- length(dpm_x)
  set.seed(5)
  full <- run_dpm(dpm_args(niter = niter, nsave = niter))
  fullrows <- list(ncl = full$nclout, w = dpm_rows(full$wout, kmax),
                   mu = dpm_rows(full$muout, kmax), s2 = dpm_rows(full$s2out, kmax))
  # Slots from ncl + 1 on are untouched; the others are written.
  unused <- col(fullrows$w) > fullrows$ncl
  for (m in fullrows[c("w", "mu", "s2")]) {
    expect_true(all(m[unused] == -7))
    expect_true(all(m[!unused] != -7))
  }
  expect_true(all(fullrows$s2[!unused] >= 0.01))
  expect_equal(rowSums(ifelse(unused, 0, fullrows$w)), rep(1, niter))

  for (nsave in c(niter - 1L, 7L, 1L)) {
    set.seed(5)
    part <- run_dpm(dpm_args(niter = niter, nsave = nsave))
    kept <- seq.int(niter - nsave + 1L, niter)
    expect_identical(part$nclout, fullrows$ncl[kept], label = paste("nsave", nsave))
    expect_identical(dpm_rows(part$wout, kmax), fullrows$w[kept, , drop = FALSE])
    expect_identical(dpm_rows(part$muout, kmax), fullrows$mu[kept, , drop = FALSE])
    expect_identical(dpm_rows(part$s2out, kmax), fullrows$s2[kept, , drop = FALSE])
  }

  # kmax equal to the largest cluster count fills those rows completely and
  # changes nothing but the row length.
  kfit <- max(fullrows$ncl)
  set.seed(5)
  tight <- run_dpm(dpm_args(niter = niter, kmax = kfit))
  expect_identical(tight$nclout, fullrows$ncl)
  expect_identical(dpm_rows(tight$muout, kfit), fullrows$mu[, seq_len(kfit)])
})

test_that("a run under CBoundsCheck writes inside its arrays", {
  old <- options(CBoundsCheck = TRUE)
  on.exit(options(old))
  set.seed(3)
  checked <- run_dpm(dpm_args(niter = 25L, nsave = 10L))
  options(old)
  set.seed(3)
  plain <- run_dpm(dpm_args(niter = 25L, nsave = 10L))
  expect_identical(checked, plain)
})

test_that("testprint cannot be reached from R", {
  expect_error(.C("testprint", integer(4), PACKAGE = "quenfold"), "testprint")
  expect_false(is.loaded("testprint", PACKAGE = "quenfold"))
  expect_true(is.loaded("gibbsdpm", PACKAGE = "quenfold"))
})
