# Arguments that break the preconditions of a run are rejected with an R error
# that names them; the session goes on and the caller's vectors are unchanged.

test_that("each rejected call raises an error naming the argument", {
  three <- c(0L, 0L, 0L, 0L, 1L, 1L, 1L, 2L, 2L, 2L)
  cases <- list(
    list("k0 = 0", dpm_args(k0 = 0L, csize = 10L), "'k0' must lie in 1 \\.\\. n"),
    list("k0 > n", dpm_args(k0 = 11L, csize = c(10L, integer(10))),
         "'k0' must lie in 1 \\.\\. n \\(n = 10\\), got 11"),
    list("lab above k0 - 1", dpm_args(lab = replace(three, 3, 5L), k0 = 3L,
                                      csize = c(3L, 3L, 3L)),
         "'lab' must lie in 0 \\.\\. k0 - 1 = 2, but lab\\[3\\] is 5"),
    list("negative lab", dpm_args(lab = replace(three, 1, -1L), k0 = 3L,
                                  csize = c(3L, 3L, 3L)),
         "'lab'.*lab\\[1\\] is -1"),
    list("unused label", dpm_args(lab = c(rep(0L, 5), rep(2L, 5)), k0 = 3L,
                                  csize = c(5L, 0L, 5L)),
         "'lab', but no observation carries 1"),
    list("csize mismatch", dpm_args(lab = three, csize = c(3L, 4L, 3L)),
         "'csize'.*csize\\[1\\] is 3 while 4 observations carry label 0"),
    list("csize mismatch later", dpm_args(lab = three, csize = c(4L, 3L, 2L)),
         "'csize'.*csize\\[3\\] is 2 while 3 observations carry label 2"),
    list("negative kmax", replace(dpm_args(kmax = 1L), "kmax", -1L),
         "'kmax' must not be negative"),
    list("nsave * kmax beyond int",
         replace(dpm_args(niter = 20L, nsave = 2L, kmax = 1L), "kmax",
                 .Machine$integer.max),
         "'nsave' \\* 'kmax' = 4294967294 exceeds the int range"),
    list("negative n", dpm_args(n = -1L), "gibbsdpm: cannot obtain working storage"),
    list("double csize", replace(dpm_args(), "csize", 10), "argument 3"),
    list("kmax below a kept iteration's cluster count",
         dpm_args(lab = three, kmax = 1L, niter = 5L),
         "gibbsdpm: iteration 0 has [2-9] clusters, more than kmax = 1; increase 'kmax'")
  )
  for (cs in cases) {
    args <- cs[[2]]
    before <- args
    set.seed(9)
    expect_error(run_dpm(args), cs[[3]], label = cs[[1]])
    expect_identical(args, before, label = cs[[1]])
  }
  # The session is alive and a valid call still runs.
  res <- run_dpm(dpm_args(lab = three, niter = 5L))
  expect_true(all(res$nclout >= 1L))
})
