# The chain routine dpmixchain as R reaches it, through dpmix_sampler() and
# .Call() directly: reproducibility from a seed, the compact draws and the
# state, and the rejection of bad arguments; and gibbsdpm's own check of x.

exact_task <- function(...) {
  modifyList(list(model = "exact", z = c(-1.2, -1, -0.8, 0.9, 1.1, 1.3), alpha = 1, a0 = 2,
                  b0 = 0.5, m0 = 0, kappa0 = 0.5, aalpha = 1, balpha = 1, minvar = 0,
                  upalpha = TRUE, splitmerge = 0L, niter = 50L, nsave = 20L, labels = NULL,
                  state = NULL, progress = NULL),
             list(...))
}
run_task <- function(...) quenfold:::dpmix_sampler(exact_task(...))

test_that("a run from a seed is reproducible and continues R's stream", {
  set.seed(7)
  a <- run_task()
  after <- .Random.seed
  set.seed(7)
  b <- run_task()
  expect_identical(a, b)
  expect_identical(.Random.seed, after)
  expect_false(identical(run_task(), a))  # the stream went on
})

test_that("each kept draw holds its clusters' weights, means and variances", {
  set.seed(8)
  n <- 6
  r <- run_task(niter = 30L, nsave = 25L, alpha = 0.7)
  expect_length(r$ncl, 25L)
  expect_length(r$alpha, 25L)
  expect_true(all(r$ncl >= 1L))
  for (v in r[c("w", "mu", "s2")]) expect_length(v, sum(r$ncl))
  draw <- rep(seq_along(r$ncl), r$ncl)
  expect_equal(as.vector(tapply(r$w, draw, sum)), rep(1, 25))
  expect_identical(r$w * n, round(r$w * n))
  expect_true(all(r$s2 > 0))
  # the state: labels and one mean per cluster of the last draw
  last <- draw == 25L
  expect_identical(length(unique(r$state$labels)), r$ncl[25])
  expect_identical(r$state$means, r$mu[last])
  expect_identical(r$state$alpha, r$alpha[25])
  expect_identical(r$state$iterations, 30)
  # alpha stays where it started when it is not redrawn
  expect_identical(unique(run_task(upalpha = FALSE, alpha = 0.7)$alpha), 0.7)
})

test_that("a positive minvar floors every variance; none by default", {
  set.seed(9)
  s2 <- run_task(minvar = 0.3, b0 = 0.01, kappa0 = 0.01, niter = 40L, nsave = 40L)$s2
  expect_true(all(s2 >= 0.3))
  expect_true(any(s2 == 0.3))
  set.seed(9)
  s2 <- run_task(b0 = 0.01, kappa0 = 0.01, niter = 40L, nsave = 40L)$s2
  expect_true(any(s2 < 0.3))
})

test_that("bad arguments are rejected with the argument named, before any draw", {
  cases <- list(
    list(list(z = c(1, NA, 3, NaN, 5, 6)), "'z' must be finite, but z[2] is NA"),
    list(list(z = c(1, 2, 3, 4, 5, -Inf)), "'z' must be finite, but z[6] is -Inf"),
    list(list(z = c(0, NaN)), "'z' must be finite, but z[2] is NaN"),
    list(list(a0 = 0), "'a0' must be a positive finite number, got 0"),
    list(list(b0 = -1), "'b0' must be a positive finite number, got -1"),
    list(list(kappa0 = Inf), "'kappa0' must be a positive finite number, got Inf"),
    list(list(m0 = NaN), "'m0' must be finite, got NaN"),
    list(list(alpha = -1), "'alpha' must be a finite number >= 0, got -1"),
    list(list(aalpha = 0), "'aalpha' must be a positive finite number, got 0"),
    list(list(minvar = NA_real_), "'minvar' must be a finite number >= 0, got NA"),
    list(list(nsave = 60L), "'nsave' must lie in 0 .. niter = 50, got 60"),
    list(list(niter = 2.5), "'niter' must be a whole number in 0 .. 2147483647, got 2.5"),
    list(list(model = "other"), "'model' must be \"exact\" or \"gibbsdpm\", got \"other\""),
    list(list(splitmerge = -1L),
         "'splitmerge' must be a whole number in 0 .. 2147483647, got -1"),
    list(list(model = "gibbsdpm", splitmerge = 2L),
         "'splitmerge' must be 0 for the model \"gibbsdpm\", got 2"),
    list(list(b0_prior = c(0, 1)), "'b0prior[1]' must be a positive finite number, got 0"),
    list(list(b0_prior = c(1, Inf)), "'b0prior[2]' must be a positive finite number, got Inf"),
    list(list(model = "gibbsdpm", b0_prior = c(1, 1)),
         "'b0prior' must be NULL for the model \"gibbsdpm\", which keeps b0 fixed"),
    list(list(labels = c(0L, 0L, 1L)),
         "'labels' must be an integer vector of length 6, got a vector of type integer and length 3"),
    list(list(labels = c(0L, 0L, 2L, 2L, 2L, 2L)),
         "'labels' must use every label 0 .. 2, but no observation carries 1"),
    list(list(labels = c(0L, 0L, 0L, 0L, 0L, 6L)),
         "'labels' must lie in 0 .. 5, but labels[6] is 6"),
    list(list(state = list(model = "exact", labels = integer(6), alpha = 1, means = c(0, 1))),
         "'state$means' must be a double vector of length 1 (one per cluster)"),
    list(list(state = list(model = "gibbsdpm", labels = integer(6), alpha = 1, means = 0)),
         "'state' must come from a run of the model \"exact\""))
  set.seed(10)
  before <- .Random.seed
  for (c in cases) {
    err <- expect_error(do.call(run_task, c[[1]]), c[[2]], fixed = TRUE,
                        class = "quenfold_error")
    expect_identical(.Random.seed, before)
  }
  # Types reach the routine only from .Call() itself (dpmix_sampler coerces).
  call <- function(...) {
    a <- modifyList(exact_task(prior = "dp", discount = 0, discount_prior = NULL,
                               kprior = "poisson", kparam = 1, gamma = 1), list(...))
    .Call(quenfold:::C_dpmixchain, a$model, a$z, a$labels, a$alpha, a$a0, a$b0, a$m0,
          a$kappa0, a$aalpha, a$balpha, a$minvar, a$upalpha, a$splitmerge, a$b0_prior,
          a$niter, a$nsave, a$keep, a$state, a$progress, environment(), a$prior,
          a$discount, a$discount_prior, a$kprior, a$kparam, a$gamma, a$intervals,
          "location-scale")
  }
  typecases <- list(
    list(list(z = 1:6),
         "'z' must be a double vector of length 1 .. 2147483647, got a vector of type integer and length 6"),
    list(list(z = double(0)),
         "'z' must be a double vector of length 1 .. 2147483647, got a vector of type double and length 0"),
    list(list(labels = as.double(integer(6))),
         "'labels' must be an integer vector of length 6, got a vector of type double and length 6"),
    list(list(alpha = c(1, 2)), "'alpha' must be a single double, got a vector of type double and length 2"),
    list(list(niter = "50"),
         "'niter' must be a single whole number, got a vector of type character and length 1"),
    list(list(upalpha = NA), "'upalpha' must be TRUE or FALSE"),
    list(list(keep = c(0L, 0L)),
         "'keep' must be NULL or integer (first, every) with first >= 0 and every >= 1"),
    list(list(progress = 1), "'progress' must be NULL or a function"),
    list(list(b0_prior = 1),
         "'b0prior' must be NULL or a double vector (shape, rate) or (shape, rate, floor), got a vector of type double and length 1"),
    # the prior on the partition: types, lengths and ranges, and arguments
    # that are no vectors at all
    list(list(prior = NULL),
         "'prior' must be \"dp\", \"py\" or \"mfm\", got a vector of type NULL and length 0"),
    list(list(prior = "pitman"), "'prior' must be \"dp\", \"py\" or \"mfm\", got \"pitman\""),
    list(list(prior = "py", discount = sum),
         "'discount' must be a single double, got a function"),
    list(list(prior = "py", discount = 1), "'discount' must lie in [0, 1), got 1"),
    list(list(prior = "py", discount = 0, discount_prior = c(1, 1)),
         "'discount' must lie in (0, 1) when it is redrawn, got 0"),
    list(list(prior = "py", discount = 0.5, discount_prior = new.env()),
         "'discountprior' must be NULL or a double vector (a, b), got a vector of type environment and length 0"),
    list(list(prior = "py", discount = 0.5, discount_prior = c(1, 0)),
         "'discountprior[2]' must be a positive finite number, got 0"),
    list(list(prior = "py", discount = 0.5, alpha = -0.5),
         "'alpha' must be a finite number above -discount = -0.5, got -0.5"),
    list(list(prior = "mfm", gamma = NULL),
         "'gamma' must be a single double, got NULL"),
    list(list(prior = "mfm", gamma = -1), "'gamma' must be a positive finite number, got -1"),
    list(list(prior = "mfm", kprior = function() 1),
         "'kprior' must be \"poisson\", \"geometric\" or \"table\", got a vector of type closure and length 1"),
    list(list(prior = "mfm", kprior = "uniform"),
         "'kprior' must be \"poisson\", \"geometric\" or \"table\", got \"uniform\""),
    list(list(prior = "mfm", kparam = NULL),
         "'kparam' must be a double vector of length >= 1, got a vector of type NULL and length 0"),
    list(list(prior = "mfm", kparam = c(1, 2)),
         "'kparam' must be a single double for kprior \"poisson\", got length 2"),
    list(list(prior = "mfm", kprior = "geometric", kparam = 0),
         "'kparam' must lie in [1e-4, 1] for kprior \"geometric\", got 0"),
    list(list(prior = "mfm", kprior = "table", kparam = c(0.5, NA)),
         "'kparam' must hold finite probabilities >= 0, but kparam[2] is NA"),
    list(list(prior = "mfm", kprior = "table", kparam = c(0, 0)),
         "'kparam' must give some K a positive probability"),
    list(list(model = "gibbsdpm", prior = "mfm"),
         "'prior' must be \"dp\" for the model \"gibbsdpm\""))
  for (c in typecases) {
    out <- do.call(call, c[[1]])
    expect_identical(out, list(status = 1L, message = c[[2]]))
  }
  expect_identical(.Random.seed, before)
})

test_that("gibbsdpm rejects a non-finite x, naming it and the first bad index", {
  cases <- list(list(c(1, 2, NA, NaN), "'x' must be finite, but x[3] is NA"),
                list(c(NaN, 1, 2, 3), "'x' must be finite, but x[1] is NaN"),
                list(c(1, 2, 3, Inf), "'x' must be finite, but x[4] is Inf"))
  set.seed(11)
  before <- .Random.seed
  for (c in cases) {
    args <- dpm_args(x = c[[1]], niter = 5L)
    expect_error(do.call(.C, c(list("gibbsdpm"), args, list(NAOK = TRUE, PACKAGE = "quenfold"))),
                 paste("gibbsdpm:", c[[2]]), fixed = TRUE)
    expect_identical(.Random.seed, before)
  }
})
