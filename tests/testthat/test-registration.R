# The registration table is what R uses to reach the compiled routines, under
# any symbol visibility of the build (tools/run-tests.sh runs this file
# against a -fvisibility=hidden build too): without it R would fall back on
# dynamic lookup and reach routines that are not for R.

test_that("the routines are registered and dynamic lookup is off", {
  dll <- getLoadedDLLs()[["quenfold"]]
  expect_false(dll[["dynamicLookup"]])
  routines <- getDLLRegisteredRoutines(dll)
  expect_setequal(names(routines$.C), "gibbsdpm")
  expect_true(all(c("dpmixchain", "dpmixslice", "dpmixdrawdensity", "dpmixdirichletweights",
                    "dpmixscores", "dpmixmoments", "dpmixess") %in% names(routines$.Call)))
  expect_identical(routines$.C$gibbsdpm$numParameters, 19L)
  # testprint is in the library but not for R
  expect_false(is.loaded("testprint", PACKAGE = "quenfold"))
  expect_error(.C("testprint", integer(4), PACKAGE = "quenfold"), "testprint")
  # a fit runs through the registered routine
  set.seed(1)
  fit <- suppressWarnings(dpmix(c(-2.1, -1.9, -2, 2, 2.2, 1.8), niter = 20, progress = FALSE),
                          classes = "quenfold_convergence_warning")
  expect_length(fit$draws[[1]]$ncl, 10L)
})
