# dpmix() and extend() with the parallel slice sampler: which sampler and how
# many threads a call gets, the same fit however the chains and threads run,
# extend() from such a fit, and the methods on its draws.

test_that("sampler and threads follow the data size, the chains and the cores", {
  choose <- function(sampler, n, threads = NULL, chains = 1L, cores = 4L, cl = NULL,
                     model = "exact", partition = NULL) {
    how <- list(chains = chains, cores = cores, cl = cl)
    unlist(quenfold:::dpmix_choose_sampler(sampler, model, n, threads, how, NULL,
                                           partition = partition))
  }
  py <- function(discount, discount_prior = NULL) {
    list(prior = "py", discount = discount, discount_prior = discount_prior)
  }
  big <- quenfold:::dpmix_slice_min_n
  cases <- list(  # sampler, n, threads, chains, cores -> sampler, threads, processes
    list(list("auto", big - 1), c("sequential", 1, 4)),
    list(list("auto", big, model = "gibbsdpm"), c("sequential", 1, 4)),
    list(list("auto", big), c("slice", 4, 1)),
    # a Pitman-Yor discount the slice sampler mixes slowly at keeps the sweep
    list(list("auto", big, partition = py(0.25)), c("slice", 4, 1)),
    list(list("auto", big, partition = py(0.5)), c("sequential", 1, 4)),
    list(list("auto", big, partition = py(0.25, c(1, 1))), c("sequential", 1, 4)),
    list(list("slice", big, partition = py(0.7)), c("slice", 4, 1)),
    list(list("slice", 10, chains = 2L), c("slice", 2, 2)),
    list(list("slice", 10, chains = 3L), c("slice", 1, 3)),
    list(list("slice", 10, chains = 8L, cores = 2L), c("slice", 1, 2)),
    list(list("slice", 10, threads = 2L, chains = 4L, cores = 5L), c("slice", 2, 2)),
    list(list("slice", 10, threads = 8L, chains = 4L, cores = 4L), c("slice", 8, 1)),
    list(list("slice", 10, chains = 4L, cl = "future"), c("slice", 1, 4)),
    list(list("sequential", big * 10, threads = 1L), c("sequential", 1, 4)))
  for (cs in cases) {
    got <- do.call(choose, cs[[1]])
    expect_identical(unname(got), cs[[2]], label = deparse(cs[[1]]))
  }
  expect_error(dpmix(sim3$x, model = "gibbsdpm", sampler = "slice"),
               "sampler = \"slice\" needs model = \"exact\"")
  expect_error(dpmix(sim3$x, sampler = "sequential", threads = 2),
               "'threads' > 1 needs sampler = \"slice\"")
  expect_error(dpmix(sim3$x, sampler = "slice", threads = 0), "'threads' must be")
  expect_error(dpmix(sim3$x, sampler = "parallel"), "'sampler'")
  expect_error(dpmix(sim3$x, sampler = "slice", splitmerge = 256),
               "'splitmerge' must be at most 255 with sampler = \"slice\"")
  expect_error(dpmix(sim3$x, sampler = "slice", splitmerge = c(3, 256)),
               "'splitmerge' must be at most 255 with sampler = \"slice\", got 256")
  # the slice sampler's mixture of finite mixtures has the collapsed moves only
  expect_error(dpmix(sim3$x, sampler = "slice", prior = "mfm", splitmerge = c(3, 2)),
               "'splitmerge\\[2\\]' must be 0 with")
  fit <- suppressWarnings(dpmix(sim3$x, sampler = "slice", prior = "mfm", niter = 4,
                                progress = FALSE),
                          classes = "quenfold_convergence_warning")
  expect_identical(fit$settings$splitmerge, c(3L, 0L))
  # the slice sampler samples the same model as the sweep: "auto" picks it
  # with the default b0 hyperprior and its split-merge moves, or without them
  old <- options(quenfold.max_draws_bytes = 2^31)
  on.exit(options(old))
  big <- rep_len(sim3$x, quenfold:::dpmix_slice_min_n)
  fit <- suppressWarnings(dpmix(big, niter = 4, progress = FALSE),
                          classes = "quenfold_convergence_warning")
  expect_identical(fit$settings$sampler, "slice")
  expect_identical(fit$settings$b0_prior, c(shape = 0.2, rate = 0.3))
  expect_identical(fit$settings$splitmerge, c(3L, 6L))
  expect_length(fit$draws[[1]]$b0, 2L)
  fit <- suppressWarnings(dpmix(big, niter = 4, b0_prior = FALSE, splitmerge = 0,
                                progress = FALSE),
                          classes = "quenfold_convergence_warning")
  expect_identical(fit$settings$sampler, "slice")
  expect_null(fit$settings$b0_prior)
  expect_null(fit$draws[[1]]$b0)
})

test_that("a slice fit is the same however its chains and threads run, and extends", {
  args <- list(sim3$x, niter = 160, nburn = 60, chains = 2, sampler = "slice",
               progress = FALSE)
  set.seed(21)
  fit <- function(...) suppressWarnings(dpmix(...))  # short chains fail the checks
  ref <- do.call(fit, c(args, cores = 1, threads = 1))
  expect_identical(ref$settings$sampler, "slice")
  expect_identical(ref$settings$splitmerge, c(3L, 6L))
  expect_length(ref$draws[[1]]$b0, 100L)
  ways <- list(list(cores = 1, threads = 3), list(cores = 4))
  if (.Platform$OS.type != "unix") ways <- ways[1L]
  for (w in ways) {
    set.seed(21)
    expect_identical(without_run(do.call(fit, c(args, w))), without_run(ref),
                     label = deparse(w))
  }
  set.seed(21)
  short <- do.call(fit, c(modifyList(args, list(niter = 100)), cores = 1))
  ext <- suppressWarnings(extend(short, 60, cores = 2, progress = FALSE))
  expect_identical(ext$run$threads, 1L)
  expect_identical(without_run(ext), without_run(ref))
  # the methods read the same compact draws
  expect_output(print(summary(ref)), "Posterior of the number of clusters")
  p <- predict(ref, c(-6, 0, 7))
  expect_true(all(is.finite(p) & p > 0))
  expect_silent(clusters(ref))
})

test_that("a new chain of the parallel sampler starts from a partition grown on a subsample", {
  sizes <- quenfold:::dpmix_warm_sizes
  m <- quenfold:::dpmix_warm_size
  expect_length(sizes(m), 0L)
  expect_identical(sizes(m + 1), m)
  expect_identical(sizes(1e6), as.integer(m * 4^(0:3)))
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  # each added point joins a cluster drawn by n_k N(x; m_k, v_k): the
  # points near a cluster join it, and where a small narrow cluster sits
  # inside a large one it takes only its share of the points
  task <- list(kappa0 = 0.01, m0 = 0, a0 = 2)
  z <- c(-5.1, -4.9, -5, 5, 5.2, 4.8, 4.9)
  set.seed(3)
  expect_identical(quenfold:::dpmix_warm_assign(z, c(0L, 0L, 0L, 1L, 1L, 1L, 1L),
                                                c(-4, 4.5, -6, 20), task, b0 = 0.2),
                   c(0L, 1L, 0L, 1L))
  z <- c(seq(-2, 2, length.out = 200), seq(0.15, 0.25, length.out = 40))
  labels <- rep(0:1, c(200, 40))
  x <- rep(0.2, 4000)
  picked <- quenfold:::dpmix_warm_assign(z, labels, x, task, b0 = 0.2)
  cl <- split(z, labels)
  chance <- vapply(cl, function(v) {
    kn <- 0.01 + length(v)
    bn <- 0.2 + sum((v - mean(v))^2) / 2 + 0.01 * length(v) * mean(v)^2 / (2 * kn)
    length(v) * dnorm(0.2, sum(v) / kn, sqrt(bn / (2 + length(v) / 2)))
  }, 0)
  p <- chance[[2]] / sum(chance)
  expect_true(p > 0.5)  # the cluster of largest n_k N(x) took them all
  expect_lt(abs(mean(picked == 1L) - p), 4 * sqrt(p * (1 - p) / length(x)))
  set.seed(11)
  x <- c(rnorm(4000, -3, 0.5), rnorm(2000, 3, 0.5))
  fitwith <- function(...) {
    set.seed(5)
    unconverged(dpmix(x, chains = 2, sampler = "slice", niter = 4, progress = FALSE,
                      autoextend = FALSE, ...))
  }
  fit <- fitwith(cores = 1, threads = 1)
  # the dispersed start of the second chain (17 runs of the sorted
  # subsample) is gone: both chains are at the two groups from their first
  # iteration on (besides them, clusters of a few points come and go)
  for (d in fit$draws) {
    expect_true(all(tapply(d$w > 0.05, rep(seq_along(d$ncl), d$ncl), sum) == 2L))
  }
  expect_identical(fitwith(cores = 2, threads = 2)$draws, fit$draws)
  # rounded values (interval observations) are subsampled with their intervals
  x <- round(x, 1)
  expect_message(fitwith(cores = 1), "grid of 0.1")
})
