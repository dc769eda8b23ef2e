test_that("co-clustering and the point partition find the three groups", {
  fit <- sim3_fit()
  cl <- clusters(fit, coclustering = TRUE)
  x <- sim3$x
  pi <- cl$coclustering
  # neighbours in the middle group versus observations of different groups (the
  # default's redrawn b0 lets small extra clusters come and go, so neighbours
  # share a cluster in about 96 % of the draws)
  mid <- order(abs(x))[1:2]
  expect_gt(pi[mid[1], mid[2]], 0.9)
  expect_lt(max(pi[sim3$group == 1, sim3$group == 3]), 0.01)
  expect_lt(max(pi[sim3$group == 1, sim3$group == 2]), 0.05)
  expect_identical(cl$label, sim3$group)
  expect_true(all(cl$prob > 0.75 & cl$prob <= 1))
  expect_identical(clusters(fit, loss = "VI")$label, sim3$group)
  expect_snapshot(print(cl))
})

test_that("the run search finds the best partition into runs", {
  # every partition of m units into runs, against the dynamic programme
  set.seed(11)
  m <- 7
  runs <- expand.grid(rep(list(0:1), m - 1))
  # memberships drawn at random make every pair probability near 1/3, where
  # all singletons is Binder's optimum; cases 4 and 5 have groups of units
  # (1-3, 4-5, 6-7) that share a component with probability near 0.6, and
  # a neighbour that sits between two of them, so that the best partition
  # is neither all singletons nor one group
  grouped <- rbind(c(8, 1, 1), c(8, 1, 1), c(5, 4, 1), c(1, 8, 1), c(1, 7, 2),
                   c(1, 2, 7), c(1, 1, 8))
  for (case in 1:5) {
    p <- if (case <= 3) matrix(runif(m * 3), m) else grouped + matrix(runif(m * 3), m)
    p <- p / rowSums(p)
    pi <- tcrossprod(p)
    mult <- if (case %in% c(3, 5)) c(1, 3, 1, 2, 1, 1, 2) else rep(1, m)
    # pair sums per pair of units; within a unit over its ordered pairs
    q <- pi * outer(mult, mult)
    diag(q) <- mult * (mult - 1) * diag(pi)
    binder <- function(lab) {
      e <- rep(seq_len(m), mult)
      pp <- pi[e, e]
      same <- outer(lab[e], lab[e], "==")
      up <- upper.tri(pp)
      sum((same * (1 - pp) + (!same) * pp)[up])
    }
    vi <- function(lab) {
      e <- rep(seq_len(m), mult)
      pp <- pi[e, e]
      diag(pp) <- 1
      same <- outer(lab[e], lab[e], "==")
      mean(log2(rowSums(same)) - 2 * log2(rowSums(same * pp)) + log2(rowSums(pp)))
    }
    labs <- apply(runs, 1, function(b) cumsum(c(1, b)))
    for (loss in c("binder", "vi")) {
      f <- if (loss == "binder") binder else vi
      values <- apply(labs, 2, f)
      dp <- if (loss == "binder") quenfold:::dpmix_binder_runs(q, mult) else
        quenfold:::dpmix_vi_runs(q, mult)
      # Binder's loss is reported per pair of observations
      per <- if (loss == "binder") choose(sum(mult), 2) else 1
      expect_equal(dp$value * per, min(values))
      expect_equal(f(dp$label), min(values))
      if (case >= 4) {
        best <- labs[, which.min(values)]
        expect_true(max(best) > 1 && max(best) < m, label = paste(loss, "case", case))
      }
    }
  }
})

test_that("many distinct values are binned and ties stay together", {
  fit <- sim3_fit()
  expect_message(cl <- clusters(fit, maxn = 40), "grouped into 40 bins")
  expect_true(cl$binned)
  expect_identical(dim(cl$coclustering), rep(nrow(cl$units), 2L))
  expect_identical(cl$label, sim3$group)
  tied <- fit
  tied$x <- round(fit$x)
  ct <- clusters(tied)
  expect_true(all(tapply(ct$label, tied$x, function(l) length(unique(l))) == 1))
  expect_identical(dim(ct$coclustering), rep(length(unique(tied$x)), 2L))
  expect_identical(dim(clusters(tied, coclustering = TRUE)$coclustering),
                   c(length(fit$x), length(fit$x)))
})

test_that("co-clustering of hand-made draws is exact: ties, neighbours and a lone value", {
  # one draw of two equal components at -5 and 5: a value at 0 lies in
  # either with probability 1/2, so two observations tied at 0 share a
  # component with probability 1/4 + 1/4 (an observation paired with itself
  # would count 1), and either shares one with the value at -5 with
  # probability 1/2
  fit <- made_fit(c(-5, 0, 0, 5), list(list(w = c(0.5, 0.5), mu = c(-5, 5), sd = c(1, 1))))
  cl <- clusters(fit)
  expect_identical(dim(cl$coclustering), c(3L, 3L))
  expect_equal(cl$coclustering[2, 2], 0.5, tolerance = 1e-12)
  expect_equal(cl$coclustering[1, 2], 0.5, tolerance = 1e-12)
  expect_equal(cl$coclustering[1, 3], 0, tolerance = 1e-12)
  full <- clusters(fit, coclustering = TRUE)$coclustering
  expect_equal(full[2, 3], 0.5, tolerance = 1e-12)
  expect_identical(diag(full), rep(1, 4))

  # three draws, the value at -5 in a component of its own in two of them:
  # it shares one with the others with probability 1/3, so it is a group of
  # its own with probability 2/3, and the others are always together
  apart <- list(w = c(0.25, 0.75), mu = c(-5, 5), sd = c(1, 1))
  fit <- made_fit(c(-5, 4.9, 5, 5.1),
                  list(apart, apart, list(w = 1, mu = 1, sd = 6)))
  cl <- clusters(fit)
  expect_identical(cl$label, c(1L, 2L, 2L, 2L))
  expect_equal(cl$prob, c(2 / 3, 1, 1, 1), tolerance = 1e-12)
  expect_equal(cl$groups$prob, c(2 / 3, 1), tolerance = 1e-12)
})

test_that("clusters() of many observations with few values stays small", {
  # n = 10^5 observations of 2 values: the co-clustering is 2 x 2 and the
  # result holds a few numbers per observation, never the n x n matrix
  # (80 GB) unless asked for, which is refused before any work
  n <- 1e5
  fit <- made_fit(rep(c(0, 1), each = n / 2),
                  list(list(w = c(0.5, 0.5), mu = c(0, 1), sd = c(0.2, 0.2))))
  cl <- clusters(fit)
  expect_identical(dim(cl$coclustering), c(2L, 2L))
  expect_identical(cl$sizes, c(50000L, 50000L))
  expect_lt(as.numeric(utils::object.size(cl)), 40 * n)
  expect_error(clusters(fit, coclustering = TRUE), "needs an n x n matrix of 74.5 GB")
})

test_that("co-clustering leaves the new-cluster mass out of every cluster", {
  # given a draw, a value joins cluster k with probability proportional to
  # n w_k N(v | mu_k, sd_k) and a new cluster with probability proportional
  # to alpha times the base predictive t (2 a0 degrees of freedom, location
  # m0, squared scale b0 (kappa0 + 1) / (a0 kappa0), on the standardised
  # scale: here the data less their mean)
  x <- c(-1, 1, 2.5, 2.5, 40)
  draw <- list(w = c(0.4, 0.6), mu = c(-1, 1.5), sd = c(0.5, 1))
  alpha <- 2
  fit <- made_fit(x, list(draw), alpha = alpha)
  cl <- clusters(fit, coclustering = TRUE)
  n <- length(x)
  sc <- sqrt(1 * 2 / 2)  # b0 = 1, kappa0 = 1, a0 = 2
  member <- function(v) {
    clus <- n * draw$w * dnorm(v, draw$mu, draw$sd)
    new <- alpha * dt((v - mean(x)) / sc, 4) / sc
    clus / (sum(clus) + new)
  }
  expect_equal(cl$coclustering[3, 4], sum(member(2.5)^2), tolerance = 1e-12)
  expect_equal(cl$coclustering[1, 3], sum(member(-1) * member(2.5)), tolerance = 1e-12)
  # the value far out is a new cluster of its own, not the nearest cluster's
  expect_lt(max(cl$coclustering[5, 1:4]), 1e-6)
  expect_identical(cl$label[5], max(cl$label))
  expect_false(any(cl$label[1:4] == cl$label[5]))
})

# Every partition of 1 .. n as restricted growth strings, one per column.
set_partitions <- function(n) {
  out <- matrix(1L, 1L, 1L)
  for (i in seq_len(n - 1L) + 1L) {
    out <- do.call(cbind, lapply(seq_len(ncol(out)), function(c) {
      top <- max(out[, c])
      vapply(seq_len(top + 1L), function(l) c(out[, c], l), integer(i))
    }))
  }
  out
}

test_that("a narrow group inside a wide one is found, as the search over all partitions finds it", {
  # a sharp component on top of a broad one: the broad group's values lie on
  # both sides of the sharp group's, so no partition into runs holds it
  x <- c(-5, -3, -0.1, 0, 0.05, 0.12, 3, 5)
  sharp <- 3:6
  draws <- list(list(w = c(0.5, 0.5), mu = c(0, 0), sd = c(3, 0.1)),
                list(w = c(0.5, 0.5), mu = c(0.2, 0), sd = c(3.5, 0.12)),
                list(w = c(0.45, 0.55), mu = c(-0.2, 0.02), sd = c(2.5, 0.08)))
  fit <- made_fit(x, draws)
  pi <- clusters(fit, coclustering = TRUE)$coclustering
  parts <- set_partitions(length(x))
  binder <- function(lab) {
    same <- outer(lab, lab, "==")
    up <- upper.tri(pi)
    sum((same * (1 - pi) + (!same) * pi)[up]) / choose(length(x), 2)
  }
  vi <- function(lab) {
    same <- outer(lab, lab, "==")
    mean(log2(rowSums(same)) - 2 * log2(rowSums(same * pi)) + log2(rowSums(pi)))
  }
  for (loss in c("binder", "VI")) {
    f <- if (loss == "binder") binder else vi
    values <- apply(parts, 2L, f)
    best <- parts[, which.min(values)]
    cl <- clusters(fit, loss = loss)
    expect_identical(cl$label, match(best, unique(best)), label = loss)
    expect_equal(cl$expected_loss, min(values), tolerance = 1e-10, label = loss)
    expect_identical(cl$label, ifelse(seq_along(x) %in% sharp, 2L, 1L), label = loss)
    expect_true(all(cl$groups$supported))
  }
  # the run search alone cannot: its best partition costs more
  st <- quenfold:::dpmix_unit_stats(quenfold:::dpmix_draw_parameters(fit, 1000),
                                    quenfold:::dpmix_to_z(fit, x), rep(1, 8),
                                    quenfold:::dpmix_units(1:8, 8L, rep(1, 8)))
  runs <- quenfold:::dpmix_vi_runs(st$q, rep(1, 8))
  expect_gt(runs$value, min(apply(parts, 2L, vi)) + 0.01)
})

test_that("a group the draws do not support is marked and said so", {
  # three values that share a component in 9 of 20 draws and are apart in
  # the others: pairwise co-clustering 0.45, yet the variation of
  # information's bound prefers them together
  together <- list(w = 1, mu = 0, sd = 5)
  apart <- list(w = rep(1 / 3, 3), mu = c(-1, 0, 1), sd = rep(0.01, 3))
  fit <- made_fit(c(-1, 0, 1), c(rep(list(together), 9), rep(list(apart), 11)))
  cl <- clusters(fit)
  expect_identical(cl$label, c(1L, 1L, 1L))
  expect_equal(cl$groups$prob, 0.45, tolerance = 1e-12)
  expect_false(cl$groups$supported)
  expect_output(print(cl), "Not supported by the posterior: group 1 ")
  # Binder's loss takes them apart: each alone with probability 0.55
  cb <- clusters(fit, loss = "binder")
  expect_identical(cb$label, 1:3)
  expect_true(all(cb$groups$supported))
})
