# dpmix(prior = ): the settings of the Pitman-Yor and mixture-of-finite-mixtures
# priors, their checks, extend(), and the prior of K that summary() prints.

test_that("bad prior settings stop before the run, naming the argument", {
  x <- sim3$x
  cases <- list(
    list(quote(dpmix(x, prior = "beta")), "'prior' must be one of \"dp\", \"py\", \"mfm\""),
    list(quote(dpmix(x, model = "gibbsdpm", prior = "py")), "needs model = \"exact\""),
    list(quote(dpmix(x, discount = 0.5)), "'discount' is for prior = \"py\", not prior = \"dp\""),
    list(quote(dpmix(x, prior = "py", gamma = 2)), "'gamma' is for prior = \"mfm\""),
    list(quote(dpmix(x, prior = "mfm", discount_prior = c(1, 1))),
         "'discount_prior' is for prior = \"py\""),
    list(quote(dpmix(x, prior = "py", discount = 1)), "'discount' must be a single number in [0, 1)"),
    list(quote(dpmix(x, prior = "py", discount = 0, discount_prior = c(1, 1))),
         "'discount' must lie in (0, 1) when it is redrawn"),
    list(quote(dpmix(x, prior = "py", discount_prior = c(1, -1))), "'discount_prior' must be NULL or c(a, b)"),
    list(quote(dpmix(x, prior = "py", discount = 0.3, alpha = -0.3)),
         "'alpha' must be a single finite number > -discount = -0.3"),
    list(quote(dpmix(x, prior = "mfm", k_prior = "uniform")), "'k_prior' must be NULL"),
    list(quote(dpmix(x, prior = "mfm", k_prior = list(type = "geometric", p = 0))),
         "'k_prior$p' must be a single number in [1e-4, 1]"),
    list(quote(dpmix(x, prior = "mfm", k_prior = c(0, 0))), "'k_prior' must be NULL"),
    list(quote(dpmix(x, prior = "mfm", gamma = 0)), "'gamma' must be a single finite number > 0"))
  for (c in cases) expect_error(eval(c[[1]]), c[[2]], fixed = TRUE)
})

test_that("the settings live in the fit and extend() continues them draw for draw", {
  # with either sampler
  for (smp in c("sequential", "slice")) {
    set.seed(31)
    args <- list(sim3$x, prior = "py", discount = 0.2, discount_prior = c(2, 2), chains = 2,
                 cores = 1, niter = 300, nburn = 150, thin = 1, progress = FALSE,
                 sampler = smp)
    long <- unconverged(do.call(dpmix, modifyList(args, list(niter = 500))))
    set.seed(31)
    short <- unconverged(do.call(dpmix, args))
    s <- short$settings
    expect_identical(s[c("prior", "discount", "discount_prior", "sampler")],
                     list(prior = "py", discount = 0.2, discount_prior = c(a = 2, b = 2),
                          sampler = smp))
    expect_length(short$draws[[1]]$discount, 150L)
    expect_false(any(short$draws[[1]]$discount == 0.2), label = smp)  # redrawn
    more <- unconverged(extend(short, 200, progress = FALSE))
    for (i in 1:2) for (what in c("ncl", "alpha", "discount", "mu")) {
      expect_identical(more$draws[[i]][[what]], long$draws[[i]][[what]], label = paste(smp, what))
    }
    e <- quenfold:::dpmix_expected_weights(short, short$draws[[1]])
    expect_equal(as.vector(rowsum(e$p, rep(seq_along(short$draws[[1]]$ncl),
                                           short$draws[[1]]$ncl))) + e$p0,
                 rep(1, 150L), label = smp)
  }
  set.seed(32)
  m <- unconverged(dpmix(sim3$x, prior = "mfm", k_prior = c(1, 1, 1, 1), niter = 200,
                         progress = FALSE))
  expect_identical(m$settings$k_prior, list(type = "table", p = rep(0.25, 4)))
  expect_false(m$settings$update_alpha)
  expect_true(all(m$draws[[1]]$ncl <= 4L))
  # the density summaries' weights of a draw sum to 1 under either prior
  for (f in list(short, m)) {
    d <- f$draws[[1]]
    e <- quenfold:::dpmix_expected_weights(f, d)
    expect_equal(as.vector(rowsum(e$p, rep(seq_along(d$ncl), d$ncl))) + e$p0,
                 rep(1, length(d$ncl)))
  }
})

test_that("the prior of K that summary() prints is the enumerated one", {
  # Summed over the set partitions of 6 items by their number of blocks,
  # each EPPF gives the prior of K; dpmix_prior_k() gets it by recursion.
  rgs <- setpartitions(6)
  sizes <- lapply(seq_len(nrow(rgs)), function(r) tabulate(rgs[r, ]))
  k <- vapply(sizes, length, 0L)
  byk <- function(f) {
    p <- exp(vapply(sizes, f, 0))
    vapply(1:6, function(kk) sum(p[k == kk]), 0)
  }
  fit <- function(s) list(model = "exact", n = 6, settings = c(s, list(update_alpha = FALSE)))
  pk <- quenfold:::dpmix_prior_k
  expect_equal(pk(fit(list(prior = "dp", alpha = 0.7))),
               byk(function(s) logeppfpy(s, 0.7, 0)))
  expect_equal(pk(fit(list(prior = "py", alpha = -0.1, discount = 0.6))),
               byk(function(s) logeppfpy(s, -0.1, 0.6)))
  expect_equal(pk(fit(list(prior = "mfm", gamma = 0.5,
                           k_prior = list(type = "geometric", p = 0.4)))),
               byk(function(s) logeppfmfm(s, 0.5, function(k) dgeom(k - 1, 0.4, log = TRUE))))
  set.seed(33)
  out <- capture.output(print(summary(unconverged(
    dpmix(sim3$x, prior = "mfm", niter = 200, progress = FALSE)))))
  expect_true(any(grepl("Prior of K implied by the call at n = 150", out, fixed = TRUE)))
  expect_true(any(grepl("mixture of finite mixtures: K - 1 ~ Poisson(0.5)", out, fixed = TRUE)))
})
