# dpmix(k_mean = ): the parameter it sets gives the prior mean of K asked
# for, checked against means computed another way: the exact law of K of
# fixed parameters (the recursion over observations that summary() prints,
# and the mixture of finite mixtures' V_n(t) C_n(t)), averaged over many
# quantiles of a redrawn parameter's prior.

# The prior mean of K at n of the settings s, from dpmix_prior_k()'s exact
# law for fixed parameters; a redrawn alpha (alpha + d under Pitman-Yor) and
# d are averaged over ng midpoint quantiles of their priors.
prior_k_mean_by_law <- function(s, n, ng = 200L) {
  lawmean <- function(s) {
    p <- quenfold:::dpmix_prior_k(list(settings = s, n = n, model = "exact"), kmax = n)
    sum(seq_along(p) * p)
  }
  q <- (seq_len(ng) - 0.5) / ng
  d <- if (identical(s$prior, "py")) s$discount else 0
  if (!is.null(s$discount_prior)) {
    d <- stats::qbeta((seq_len(40) - 0.5) / 40, s$discount_prior[[1]], s$discount_prior[[2]])
  }
  fixed <- s
  fixed$update_alpha <- FALSE
  fixed$discount_prior <- NULL
  mean(vapply(d, function(dv) {
    fixed$discount <- dv
    if (!isTRUE(s$update_alpha)) return(lawmean(fixed))
    shifted <- stats::qgamma(q, s$aalpha, s$balpha)
    mean(vapply(shifted - dv, function(a) { fixed$alpha <- a; lawmean(fixed) }, 0))
  }, 0))
}

test_that("k_mean sets the prior's free parameter so that the prior mean of K is k_mean", {
  x <- sim3$x[1:120]
  n <- length(x)
  cases <- list(
    list(name = "dp, alpha fixed", args = list(update_alpha = FALSE), k = 4, set = "alpha"),
    list(name = "dp, alpha redrawn", args = list(), k = 6, set = "balpha"),
    list(name = "dp, shape 0.5", args = list(aalpha = 0.5), k = 3, set = "balpha"),
    list(name = "py, alpha fixed", args = list(prior = "py", discount = 0.3, update_alpha = FALSE),
         k = 5, set = "alpha"),
    list(name = "py, alpha fixed below 0", args = list(prior = "py", discount = 0.5,
                                                        update_alpha = FALSE),
         k = 2, set = "alpha"),
    list(name = "py, alpha redrawn", args = list(prior = "py", discount = 0.25), k = 8,
         set = "balpha"),
    list(name = "py, both redrawn", args = list(prior = "py", discount = 0.2,
                                                 discount_prior = c(2, 8)),
         k = 5, set = "balpha"),
    list(name = "mfm", args = list(prior = "mfm", gamma = 0.5), k = 3, set = "lambda"))
  for (cs in cases) {
    fit <- unconverged(do.call(dpmix, c(list(x, niter = 2, nburn = 1, progress = FALSE,
                                             k_mean = cs$k), cs$args)))
    s <- fit$settings
    got <- if (cs$set == "lambda") prior_k_mean_by_law(s, n, ng = 1L)
           else prior_k_mean_by_law(s, n)
    expect_equal(got, cs$k, tolerance = 0.01, label = paste(cs$name, "prior mean of K"))
    # nothing but the one parameter moved from the call's
    plain <- unconverged(do.call(dpmix, c(list(x, niter = 2, nburn = 1, progress = FALSE),
                                          cs$args)))$settings
    moved <- names(which(!mapply(identical, s[names(plain)], plain)))
    expect_identical(moved, if (cs$set == "lambda") "k_prior" else cs$set, label = cs$name)
  }
  # under "py" with alpha fixed the call's alpha may be negative, above -d
  expect_gt(unconverged(dpmix(x, prior = "py", discount = 0.5, update_alpha = FALSE,
                              niter = 2, nburn = 1, progress = FALSE,
                              k_mean = 2))$settings$alpha, -0.5)
})

test_that("k_mean outside (1, n) or with a prior on K it cannot set stops, naming it", {
  x <- sim3$x[1:50]
  cases <- list(
    list(list(k_mean = 1), "'k_mean' must be a single number in (1, n) = (1, 50)"),
    list(list(k_mean = 50), "'k_mean' must be a single number in (1, n)"),
    list(list(k_mean = c(2, 3)), "'k_mean' must be a single number"),
    list(list(k_mean = 3, prior = "mfm", k_prior = "geometric"),
         "'k_prior' must be NULL or Poisson"))
  for (cs in cases) {
    err <- expect_error(do.call(dpmix, c(list(x, niter = 2, progress = FALSE), cs[[1]])),
                        cs[[2]], fixed = TRUE)
    expect_s3_class(err, "quenfold_error")
  }
})
