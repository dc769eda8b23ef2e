# The run draws from R's generator: seeded runs repeat, and .Random.seed moves
# past the draws.

test_that("set.seed makes a run reproducible and .Random.seed advances past it", {
  args <- dpm_args(niter = 40L, nsave = 10L)
  set.seed(42)
  first <- run_dpm(args)
  after_first <- runif(1)
  set.seed(42)
  second <- run_dpm(args)
  expect_identical(second, first)
  expect_identical(runif(1), after_first)

  set.seed(42)
  fresh <- runif(1)
  expect_false(after_first == fresh)  # the run consumed draws

  # A generator state the user restores is the one the next run starts from.
  set.seed(43)
  saved <- .Random.seed
  third <- run_dpm(args)
  assign(".Random.seed", saved, envir = globalenv())
  expect_identical(run_dpm(args), third)
  expect_false(identical(third$muout, first$muout))
})

test_that("a valid call returns in a fresh R process that has drawn no random number", {
  child <- run_child(c(
    "library(quenfold)",
    "cat('seeded before:', exists('.Random.seed', globalenv()), '\\n')",
    paste0("r <- .C('gibbsdpm', x = c(-1, 0.2, 1.1, 1.3), lab = integer(4), ",
           "csize = 4L, k0 = 1L, n = 4L, alpha = 1, a0 = 2, b0 = 4, aalpha = 2, ",
           "balpha = 4, minvar = 0.01, upalpha = 1L, niter = 50L, nsave = 5L, ",
           "kmax = 4L, nclout = integer(5), wout = double(20), muout = double(20), ",
           "s2out = double(20), PACKAGE = 'quenfold')"),
    "cat('\\nreturned', all(r$nclout >= 1L), exists('.Random.seed', globalenv()), '\\n')"
  ), timeout = 60)
  expect_identical(child$status, 0L)
  expect_match(child$stdout, "seeded before: FALSE", fixed = TRUE)
  expect_match(child$stdout, "returned TRUE TRUE", fixed = TRUE)
})

# The arguments of gibbsdpmexact: those of gibbsdpm with m0 and kappa0 after b0.
exact_args <- function(...) {
  a <- dpm_args(...)
  a$minvar <- 0
  append(a, list(m0 = 0, kappa0 = 0.1), after = match("b0", names(a)))
}
run_routine <- function(routine, args) {
  do.call(.C, c(list(routine), args, list(PACKAGE = "quenfold")))
}

test_that("a run that stops with an error leaves .Random.seed past the draws it made", {
  three <- c(0L, 0L, 0L, 0L, 1L, 1L, 1L, 2L, 2L, 2L)
  builders <- list(gibbsdpm = dpm_args, gibbsdpmexact = exact_args)
  for (routine in names(builders)) {
    make <- builders[[routine]]
    # Rejected before the first iteration: no draw made, the state as it was.
    set.seed(31)
    before <- .Random.seed
    expect_error(run_routine(routine, make(lab = three, k0 = 2L, csize = c(4L, 3L))),
                 "'lab' must lie in 0 .. k0 - 1", fixed = TRUE)
    expect_identical(.Random.seed, before, label = paste(routine, "after an argument error"))
    # Stopped at the first kept iteration with more than kmax = 1 clusters,
    # after the draws of every iteration up to it: the state is the one a
    # successful run of as many iterations leaves.
    set.seed(32)
    err <- expect_error(run_routine(routine, make(lab = three, niter = 30L, nsave = 6L,
                                                  kmax = 1L)),
                        "iteration [0-9]+ has [0-9]+ clusters, more than kmax = 1")
    failed_at <- as.integer(sub(".*iteration ([0-9]+) has.*", "\\1", conditionMessage(err)))
    expect_gte(failed_at, 24L)
    after_error <- .Random.seed
    set.seed(32)
    run_routine(routine, make(lab = three, niter = failed_at + 1L, nsave = 0L, kmax = 1L))
    expect_identical(after_error, .Random.seed, label = paste(routine, "after a run error"))
  }
})

test_that("an interrupted run leaves .Random.seed where its draws ended", {
  skip_on_os("windows")
  # The signal goes out once the progress dots show that iterations have run.
  # The generator state after the interrupt must lie on the stream that
  # set.seed(1) started, past the state before the call: the position of the
  # Mersenne twister gives the number of uniforms drawn modulo 624, and
  # stepping whole blocks of 624 from there finds the count.
  child <- interrupt_child(
    setup = c("library(quenfold)", "RNGkind('Mersenne-Twister', 'Inversion', 'Rejection')",
              "set.seed(1)", "x <- rnorm(2000)", "before <- .Random.seed"),
    call = paste0(".C('gibbsdpm', x = x, lab = integer(2000), csize = 2000L, k0 = 1L, ",
                  "n = 2000L, alpha = 1, a0 = 2, b0 = 4, aalpha = 2, balpha = 4, ",
                  "minvar = 0.01, upalpha = 1L, niter = 1000000L, nsave = 0L, kmax = 1L, ",
                  "nclout = integer(1), wout = double(1), muout = double(1), ",
                  "s2out = double(1), PACKAGE = 'quenfold')"),
    after = c(
      "after <- .Random.seed",
      "assign('.Random.seed', before, envir = globalenv())",
      "drawn <- (after[2] - before[2]) %% 624L",
      "if (drawn > 0) invisible(runif(drawn))",
      "while (!identical(.Random.seed, after) && drawn < 1e9) {",
      "  invisible(runif(624)); drawn <- drawn + 624",
      "}",
      "cat('\\n<', caught, !identical(after, before), identical(.Random.seed, after), '>\\n')",
      "cat('uniforms drawn:', drawn, '\\n')"),
    ready = "^\\.")
  expect_identical(child$status, 0L)
  expect_match(child$stdout, "< TRUE TRUE TRUE >", fixed = TRUE)
})

# 42 whole numbers in three groups with mean 0 and standard deviation 8, so
# that every way of standardising them gives exactly x / 8.
exact_sd8 <- c(-11, -11, -11, -11, -11, -10, -10, -10, -9, -9, -8, -8, -7, -7, -4, -1, -1,
               -1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 4, 7, 7, 8, 8, 9, 9, 10, 10, 10, 11, 11, 11,
               11, 11)

# Cluster weights of a chain in the compact layout (older fits kept a matrix
# of draws by clusters, NA past each draw's K).
compact_w <- function(w) if (is.matrix(w)) t(w)[!is.na(t(w))] else w

# One chain of `fit`'s settings from R's current generator state and one
# starting cluster, by the package's chain runner where it has one, else by
# the .C routine.  Returns its cluster counts and weights.
one_chain <- function(fit) {
  s <- fit$settings
  z <- (fit$x - fit$centre) / fit$scale
  ns <- asNamespace("quenfold")
  if (exists("dpmix_sampler", envir = ns, inherits = FALSE)) {
    r <- get("dpmix_sampler", envir = ns)(list(
      model = fit$model, z = z, alpha = s$alpha, a0 = s$a0, b0 = s$b0, m0 = s$m0,
      kappa0 = s$kappa0, aalpha = s$aalpha, balpha = s$balpha, minvar = s$minvar,
      upalpha = s$update_alpha, niter = s$niter, nsave = s$nsave, labels = NULL,
      state = NULL, progress = NULL))
    return(list(ncl = as.integer(r$ncl), w = r$w))
  }
  n <- length(z)
  args <- exact_args(x = z, niter = as.integer(s$niter), nsave = as.integer(s$nsave),
                     alpha = s$alpha, a0 = s$a0, b0 = s$b0, aalpha = s$aalpha,
                     balpha = s$balpha, upalpha = as.integer(s$update_alpha))
  args$m0 <- s$m0
  args$kappa0 <- s$kappa0
  args$minvar <- s$minvar
  r <- run_routine(if (fit$model == "exact") "gibbsdpmexact" else "gibbsdpm",
                   if (fit$model == "exact") args else args[c(-9L, -10L)])
  w <- dpm_rows(r$wout, n)
  list(ncl = r$nclout, w = compact_w(ifelse(col(w) > r$nclout, NA, w)))
}

test_that("every chain runs from its own stream, and the streams are distinct", {
  skip_on_cran()
  call <- list(exact_sd8, niter = 200, chains = 4)
  # all chains from one cluster, where starting partitions differ by chain
  if ("start" %in% names(formals(dpmix))) call$start <- "one"
  set.seed(17)
  fit <- do.call(dpmix, call)
  streams <- fit$seed$streams
  expect_length(streams, 4L)
  for (i in 2:4) {
    expect_identical(streams[[i]], parallel::nextRNGStream(streams[[i - 1L]]))
  }
  draws <- lapply(fit$draws, function(d) list(ncl = d$ncl, w = compact_w(d$w)))
  for (i in 1:3) for (j in (i + 1L):4) {
    expect_false(identical(draws[[i]], draws[[j]]), label = sprintf("chains %d and %d", i, j))
  }
  old <- .Random.seed
  on.exit(assign(".Random.seed", old, envir = globalenv()))
  for (i in 1:4) {
    assign(".Random.seed", streams[[i]], envir = globalenv())
    expect_identical(one_chain(fit), draws[[i]], label = sprintf("chain %d", i))
  }
})
