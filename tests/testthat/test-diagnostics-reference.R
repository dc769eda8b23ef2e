# The convergence diagnostics against the 'posterior' package, the reference
# implementation of Vehtari et al. (2021), on a table of chains.
#
# R-hat agrees to rounding.  The effective sample sizes use the same
# rank-normalised split chains and Geyer's initial monotone sequence, but
# posterior adds the last positive even-lag autocorrelation to tau and stops
# five lags before the end of short chains; on chains of 50 draws or more
# per half the two agree within a few percent (5 % here), far closer than a
# wrong scale (raw draws in place of normal scores) or the larger of the two
# tail sizes in place of the smaller would come.  Where they differ by design (a constant tail indicator left out here,
# posterior's NA for it; Inf here for chains constant at different values)
# the cases say so.

reference_chains <- local({
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  set.seed(20270101)
  ar <- function(n, m, phi) {
    vapply(seq_len(m), function(j) as.numeric(stats::filter(stats::rnorm(n), phi, "recursive")),
           numeric(n))
  }
  out <- list(
    # name = list(draws x chains, whether ESS is compared)
    short = list(matrix(stats::rnorm(8), 4), FALSE),
    odd_short = list(matrix(stats::rnorm(14), 7), FALSE),
    odd = list(matrix(stats::rnorm(3 * 101), 101), TRUE),
    odd_autocorrelated = list(ar(333, 2, 0.7), TRUE),
    ties = list(matrix(sample(1:6, 600, TRUE), 150), TRUE),
    poisson = list(matrix(stats::rpois(4 * 151, 2), 151), TRUE),
    heavy_tailed = list(matrix(stats::rt(4 * 200, 1), 200), TRUE),
    heavy_tailed_odd = list(matrix(stats::rt(4 * 201, 1.5), 201), TRUE),
    autocorrelated = list(ar(500, 4, 0.9), TRUE),
    skewed = list(exp(ar(400, 4, 0.8)), TRUE),
    # one chain spread three times wider: only the folded R-hat sees it
    wider_chain = list(ar(300, 4, 0.3) * rep(c(1, 1, 1, 3), each = 300), TRUE),
    slow = list(ar(3000, 2, 0.99), TRUE),
    one_chain_constant = list(cbind(rep(1, 60), stats::rnorm(60)), TRUE),
    shifted_chain = list(ar(300, 3, 0.5) + rep(c(0, 0, 1), each = 300), TRUE))
  if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv())
  out
})

test_that("R-hat, bulk and tail ESS agree with the posterior package", {
  skip_if_not_installed("posterior")
  for (name in names(reference_chains)) {
    x <- reference_chains[[name]][[1L]]
    ours <- quenfold:::dpmix_convergence(x)
    expect_equal(ours[["rhat"]], posterior::rhat(x), tolerance = 1e-10, label = name)
    if (!reference_chains[[name]][[2L]]) next
    expect_equal(ours[["bulk"]], posterior::ess_bulk(x), tolerance = 0.05, label = name)
    ref_tail <- posterior::ess_quantile(x, c(0.05, 0.95))
    # a tail indicator that is constant (a quantile at the edge of a discrete
    # statistic's values) is left out here, NA in posterior
    expect_equal(ours[["tail"]], min(ref_tail, na.rm = TRUE), tolerance = 0.05, label = name)
  }
  # the folded R-hat decides the case of the wider chain
  x <- reference_chains$wider_chain[[1L]]
  expect_gt(dpmix_rhat(x), quenfold:::dpmix_rhat_basic(
    quenfold:::dpmix_rank_normalise(quenfold:::dpmix_split_chains(x))) + 0.05)
})

test_that("constant chains give NA, chains constant at different values Inf", {
  skip_if_not_installed("posterior")
  same <- matrix(2, 40, 3)
  expect_identical(unname(quenfold:::dpmix_convergence(same)), rep(NA_real_, 3))
  expect_true(is.na(posterior::rhat(same)))
  apart <- cbind(rep(1, 40), rep(2, 40))
  expect_identical(quenfold:::dpmix_convergence(apart)[["rhat"]], Inf)
})

test_that("the median and type-7 quantiles of sorted draws are those of median() and quantile()", {
  probs <- c(0, 0.05, 0.25, 0.5, 0.95, 1)
  for (v in list(c(3, 1, 2), c(5, 5, 1, 2, 2, 2, 9), (1:101)^2, c(0, 0, 0, 1), 7,
                 stats::rnorm(40))) {
    s <- sort(v)
    expect_identical(quenfold:::dpmix_sorted_median(s), stats::median(v))
    expect_equal(quenfold:::dpmix_sorted_quantile(s, probs),
                 unname(stats::quantile(v, probs, type = 7)), tolerance = 1e-15)
  }
})
