test_that("print and summary show K, modes, settings and diagnostics", {
  fit <- sim3_fit()
  expect_snapshot(print(fit), transform = hide_time)
  expect_snapshot(print(summary(fit)), transform = hide_time)
  s <- summary(fit)
  # the mode of K is the most probable count shown, and at least the three
  # groups (with the b0 hyperprior small extra clusters come and go)
  k <- unlist(lapply(fit$draws, `[[`, "ncl"))
  expect_identical(s$k_mode, as.integer(names(which.max(table(k)))))
  expect_gte(s$k_mode, 3L)
  expect_equal(sort(s$modes$location), c(-6, 0, 7), tolerance = 0.1)
  expect_true(all(s$diagnostics$rhat < 1.1))
})

test_that("the posterior mean density integrates to 1 and is close to the truth", {
  fit <- sim3_fit()
  y <- seq(-15, 16, length.out = 2001)
  f <- predict(fit, y)
  h <- diff(y[1:2])
  expect_equal(sum(f) * h, 1, tolerance = 1e-3)
  # L1 distance to the true density; at n = 150 the fit of three normals to
  # the known groups is 0.15 away from it, so the sample allows no closer
  x <- sim3$x
  g <- sim3$group
  oracle <- rowSums(vapply(1:3, function(k) {
    mean(g == k) * dnorm(y, mean(x[g == k]), sd(x[g == k]))
  }, y))
  expect_lt(sum(abs(f - sim3$density(y))) * h, 0.25)
  expect_lt(sum(abs(f - oracle)) * h, 0.2)
  q <- predict(fit, c(-6, 0, 7), quantiles = c(0.05, 0.95))
  expect_identical(colnames(q), c("mean", "5%", "95%"))
  expect_true(all(q[, "5%"] < q[, "mean"] & q[, "mean"] < q[, "95%"]))
})

test_that("plots draw on a file device and return what they drew", {
  fit <- sim3_fit()
  pdf(NULL)
  on.exit(dev.off())
  drawn <- plot(fit)
  expect_equal(drawn$mean, predict(fit, drawn$x))
  expect_equal(unname(t(predict(fit, drawn$x[c(1, 100, 300)], quantiles = c(0.05, 0.95)))),
               unname(t(as.matrix(drawn[c(1, 100, 300), c("mean", "lower", "upper")]))))
  d <- density(fit, n = 64, level = 0.8)
  expect_s3_class(d, "density")
  expect_equal(d$y, predict(fit, d$x))
  expect_equal(sum(plot(fit, type = "k")), 1)
  expect_length(plot(fit, type = "trace"), 2L)
  expect_s3_class(plot(fit, type = "clusters"), "dpmix_clusters")
})

test_that("split R-hat and ESS behave on known series", {
  set.seed(1)
  rhat <- dpmix_rhat
  expect_lt(rhat(list(rnorm(1000), rnorm(1000))), 1.01)
  expect_gt(rhat(list(rnorm(1000), rnorm(1000, 3))), 1.5)
  # a constant statistic has no R-hat or ESS, never R-hat 1
  expect_identical(rhat(list(rep(2, 10), rep(2, 10))), NA_real_)
  expect_identical(quenfold:::dpmix_ess_bulk(list(rep(2, 10))), NA_real_)
  # constant in each chain at different values: the chains disagree for sure
  expect_identical(rhat(list(rep(2, 10), rep(3, 10))), Inf)
  ess <- quenfold:::dpmix_ess_bulk
  expect_equal(ess(list(rnorm(4000))), 4000, tolerance = 0.15)
  ar <- as.numeric(stats::filter(rnorm(4000), 0.9, method = "recursive"))
  # an AR(1) with coefficient 0.9 has ESS about n (1 - 0.9) / (1 + 0.9)
  expect_equal(ess(list(ar)), 4000 * 0.1 / 1.9, tolerance = 0.35)
  # the ESS from the first lags summed directly is the one from all lags of
  # the Fourier transform (maxlag = 0 takes that path), for one chain or
  # several, slow or antithetic ones
  many <- quenfold:::dpmix_ess_many
  for (phi in c(0.95, 0.5, -0.6)) for (chains in c(1, 3)) {
    x <- vapply(seq_len(chains), function(i) {
      as.numeric(stats::filter(rnorm(1001), phi, method = "recursive"))
    }, numeric(1001))
    expect_equal(many(list(x)), many(list(x), maxlag = 0L), tolerance = 1e-12,
                 label = paste("phi", phi, "chains", chains))
  }
})

test_that("the normal scores and chain summaries are those of rank(), var() and friends", {
  # the scores of the draws and of their distances from the median come
  # from one sort (the folded ones by a merge about the median); ties, also
  # across the median, get their average rank
  set.seed(2)
  cases <- list(continuous = matrix(rnorm(600), 150), whole = matrix(sample(6, 400, TRUE), 100),
                across_median = matrix(c(1, 2, 2, 3, 3, 4, 9, -5), 4),
                odd = matrix(rnorm(99), 33), one_chain = matrix(rexp(50)))
  for (name in names(cases)) {
    x <- cases[[name]]
    s <- length(x)
    score <- function(v) stats::qnorm((rank(v) - 0.375) / (s + 0.25))
    got <- quenfold:::dpmix_normal_scores(x)
    expect_identical(as.vector(got$z), score(x), label = name)
    expect_identical(as.vector(got$folded), score(abs(x - stats::median(x))), label = name)
    m <- quenfold:::dpmix_chain_moments(x)
    w <- mean(apply(x, 2L, stats::var))
    b <- if (ncol(x) > 1L) stats::var(colMeans(x)) else 0
    expect_equal(c(m$w, m$varplus), c(w, (nrow(x) - 1) / nrow(x) * w + b), tolerance = 1e-14,
                 label = name)
  }
})

test_that("coda conversions hold label-free columns per chain", {
  skip_if_not_installed("coda")
  fit <- sim3_fit()
  draws <- coda::as.mcmc.list(fit, at = c(-6, 0))
  expect_s3_class(draws, "mcmc.list")
  expect_length(draws, 2L)
  expect_identical(colnames(draws[[1]]), c("K", "loglik", "f(-6)", "f(0)"))
  expect_identical(as.integer(draws[[2]][, "K"]), fit$draws[[2]]$ncl)
  expect_equal(stats::start(draws), fit$settings$nburn + 1)
  # each draw's density has Dirichlet weights, whose mean predict() uses
  expect_equal(unname(colMeans(rbind(draws[[1]], draws[[2]])[, 3:4])),
               predict(fit, c(-6, 0)), tolerance = 0.03)
  expect_error(coda::as.mcmc(fit), "use as.mcmc.list")
  expect_s3_class(coda::as.mcmc(fit, chain = 2), "mcmc")
})

test_that("predict() is the mixture of the draw's normals, checked against dnorm", {
  # one draw of N(-2, 0.5^2) and N(3, 2^2) with weights 3/10 and 7/10 of ten
  # observations, alpha so small that the base measure has no weight: the
  # posterior mean density is that mixture exactly
  x <- c(-2.5, -1, 0, 0.5, 1, 1, 1.5, 2, 3, 4.5)
  fit <- hand_fit(x, list(list(list(w = c(0.3, 0.7), mu = c(-2, 3), s2 = c(0.25, 4),
                                    alpha = 1e-300))), alpha = 1e-300)
  y <- c(-4, -2.2, -2, 0, 1, 3, 7.5)
  truth <- 0.3 * dnorm(y, -2, 0.5) + 0.7 * dnorm(y, 3, 2)
  expect_equal(predict(fit, y), truth, tolerance = 1e-12)
  # five points 2.875 apart are too coarse for the sd 0.5 component: the
  # grid keeps them and adds finer ones about it
  d <- density(fit, n = 5, from = -4, to = 7.5)
  expect_true(all(seq(-4, 7.5, length.out = 5) %in% d$x))
  expect_equal(range(d$x), c(-4, 7.5))
  expect_lte(max(diff(d$x[d$x > -5 & d$x < 1])), 0.25 + 1e-12)
  expect_equal(d$y, 0.3 * dnorm(d$x, -2, 0.5) + 0.7 * dnorm(d$x, 3, 2), tolerance = 1e-12)
  expect_equal(density(fit, n = 64, from = -4, to = 7.5)$x, seq(-4, 7.5, length.out = 64))
})

test_that("the base measure's t density is stats::dt's, far in the tails too", {
  # the routine of the density methods takes powers of 1 + z^2 / df (or
  # exp and log1p); beyond 1e100 z * z would overflow and it switches to
  # logarithms.  A draw with no cluster and all its weight on the base
  # measure (location 0, scale 1) gives the t density itself.
  z <- c(0, 1e-8, -0.5, 3, 50, 1e5, 1e99, 1e101, -1e200, 1e307, Inf)
  base_only <- function(df) list(ncl = 0L, lw = numeric(0), mu = numeric(0), isd = numeric(0),
                                 p0 = 1, base = list(kind = "t", loc = 0, sc = 1, df = df))
  for (df in c(1, 4, 4.5, 100)) {
    comp <- base_only(df)
    got <- vapply(z, function(v) quenfold:::dpmix_mixture_eval(comp, v, "loglik", 1), 0)
    expect_equal(got, stats::dt(z, df, log = TRUE), tolerance = 1e-14,
                 label = paste("log, df", df))
    expect_equal(drop(quenfold:::dpmix_mixture_eval(comp, z, "draws")), stats::dt(z, df),
                 tolerance = 1e-13, label = paste("df", df))
  }
})

test_that("the densities of a chain's draws are sums of dnorm and dt terms", {
  # three draws of one, two and three clusters; an odd number of points,
  # some so far out that every term underflows and the log density is
  # summed on the log scale (the base measure's tiny weight in draw 3
  # leaves its t term the largest there)
  comp <- list(ncl = c(1L, 2L, 3L), w = c(0.97, 0.5, 0.45, 0.2, 0.3, 0.45),
               mu = c(0, -1, 1.5, -2, 0.1, 2), sd = c(1, 0.3, 0.8, 0.5, 1.2, 0.05),
               p0 = c(0.03, 0.05, 1e-290))
  comp$lw <- log(comp$w) - log(comp$sd) - 0.5 * log(2 * pi)
  comp$isd <- 1 / comp$sd
  u <- c(-2.5, -0.3, 0, 0.7, 2, 45, -60)
  terms <- function(comp, r) {
    s <- sum(comp$ncl[seq_len(r - 1L)]) + seq_len(comp$ncl[r])
    lapply(s, function(k) list(w = comp$w[k], mu = comp$mu[k], sd = comp$sd[k]))
  }
  truth <- function(comp, log) {
    t(vapply(seq_along(comp$ncl), function(r) {
      lt <- vapply(terms(comp, r), function(k) {
        log(k$w) + stats::dnorm(u, k$mu, k$sd, log = TRUE)
      }, u)
      b <- comp$base
      if (b$kind == "t") {
        sc <- rep_len(b$sc, length(comp$ncl))[r]
        lt <- cbind(lt, log(comp$p0[r]) + stats::dt((u - b$loc) / sc, b$df, log = TRUE) -
                      log(sc))
      } else if (b$kind == "normal") {
        lt <- cbind(lt, log(comp$p0[r]) + stats::dnorm(u, b$mu[r], b$sd[r], log = TRUE))
      }
      top <- apply(lt, 1L, max)
      l <- top + log(rowSums(exp(lt - top)))
      if (log) l else exp(l)
    }, u))
  }
  bases <- list(
    t_per_draw = list(kind = "t", loc = 0.2, sc = c(1.1, 0.6, 2), df = 4),
    t_one_scale = list(kind = "t", loc = -0.1, sc = 0.9, df = 5.5),
    normal = list(kind = "normal", mu = c(0, 0, 0), sd = c(1.5, 1.2, 2.3)))
  weights <- list(equal = rep(1, length(u)), unequal = c(1, 3, 2, 1, 5, 1, 2))
  for (b in names(bases)) {
    comp$base <- bases[[b]]
    f <- truth(comp, log = FALSE)
    expect_equal(quenfold:::dpmix_mixture_eval(comp, u, "draws"), f, tolerance = 1e-12,
                 label = b)
    expect_equal(quenfold:::dpmix_mixture_eval(comp, u, "total"), colSums(f),
                 tolerance = 1e-12, label = b)
    logf <- truth(comp, log = TRUE)
    expect_true(all(is.finite(logf)))
    for (wt in names(weights)) {
      expect_equal(quenfold:::dpmix_mixture_eval(comp, u, "loglik", weights[[wt]]),
                   drop(logf %*% weights[[wt]]), tolerance = 1e-12,
                   label = paste(b, wt))
    }
  }
})

test_that("the posterior mean density is the average of the draws' expected mixtures", {
  # dpmix_mean_components() joins all draws into one mixture (the base
  # measure with one scale, a scale per draw, or gibbsdpm's new-cluster
  # normals); each draw on its own must give the same average
  set.seed(3)
  short <- function(...) {
    suppressWarnings(dpmix(sim3$x, niter = 200, progress = FALSE, ...),
                     classes = "quenfold_convergence_warning")
  }
  fits <- list(b0_per_draw = sim3_fit(), one_b0 = short(b0_prior = NULL),
               gibbsdpm = short(model = "gibbsdpm"))
  y <- c(-9, -6, -1, 0, 3, 7, 12)
  for (name in names(fits)) {
    fit <- fits[[name]]
    u <- quenfold:::dpmix_to_z(fit, y)
    each <- lapply(fit$draws, function(d) {
      e <- quenfold:::dpmix_expected_weights(fit, d)
      comp <- quenfold:::dpmix_components(fit, d, e$p, e$p0)
      colSums(quenfold:::dpmix_mixture_eval(comp, u, "draws"))
    })
    mean_density <- Reduce(`+`, each) / sum(quenfold:::draws_count(fit)) / fit$scale
    expect_equal(predict(fit, y), mean_density, tolerance = 1e-12, label = name)
  }
})

test_that("the log-likelihood of a draw is that of its normal, also far in the tails", {
  # one cluster N(1, 2^2) holding all data, whose Dirichlet weight is 1; the
  # observation at 80 has a density that underflows and is summed on the log
  # scale
  cases <- list(near = c(-2.5, -1, 0, 0.5, 1, 1, 1.5, 2, 3, 4.5),
                far = c(-2.5, -1, 0, 0.5, 1, 1, 1.5, 2, 3, 80))
  for (name in names(cases)) {
    x <- cases[[name]]
    fit <- hand_fit(x, list(list(list(w = 1, mu = 1, s2 = 4, alpha = 1e-300))),
                    alpha = 1e-300)
    expect_equal(summary(fit)$chains$mean_loglik, sum(dnorm(x, 1, 2, log = TRUE)),
                 tolerance = 1e-12, label = name)
  }
})

test_that("every method refuses a damaged fit and says so", {
  fit <- sim3_fit()
  damaged <- list(empty = structure(list(), class = "dpmix"))
  damaged$cut <- fit
  damaged$cut$draws[[2]]$w <- damaged$cut$draws[[2]]$w[-1]
  damaged$negative_variance <- fit
  damaged$negative_variance$draws[[1]]$s2[5] <- -1
  damaged$no_data <- fit
  damaged$no_data$x <- NULL
  damaged$no_draws <- fit
  damaged$no_draws$draws <- list()
  methods <- list(
    print = print, summary = summary, plot = plot, predict = function(f) predict(f, 0),
    density = density, clusters = clusters, coef = coef, fitted = fitted,
    residuals = residuals, nobs = nobs, simulate = simulate,
    extend = function(f) extend(f, 10))
  if (requireNamespace("coda", quietly = TRUE)) {
    methods$as.mcmc.list <- coda::as.mcmc.list
    methods$as.mcmc <- function(f) coda::as.mcmc(f, chain = 1)
  }
  pdf(NULL)
  on.exit(dev.off())
  for (d in names(damaged)) for (m in names(methods)) {
    expect_error(methods[[m]](damaged[[d]]), "is not a valid dpmix fit: ",
                 label = paste(m, "of", d))
  }
})

test_that("method arguments out of range are named, with readable numbers", {
  fit <- sim3_fit()
  old <- options(scipen = 999)
  on.exit(options(old))
  cases <- list(
    list(quote(density(fit, from = 30, to = 10)),
         "'from' (30) must be less than 'to' (10)"),
    list(quote(density(fit, from = 1e300, to = -1e300)),
         "'from' (1e+300) must be less than 'to' (-1e+300)"),
    list(quote(density(fit, level = 1)), "'level' must be a single number between 0 and 1"),
    list(quote(predict(fit, c(0, Inf))), "'newdata' must be a non-empty vector of finite"),
    list(quote(predict(fit, 0, quantiles = 2)), "'quantiles' must be probabilities"),
    list(quote(summary(fit, digits = 2)), "summary() does not take the argument 'digits'"),
    list(quote(dpmix(sim3$x, niter = -1e308)), "'niter' must be a whole number >= 1, got -1e+308"),
    list(quote(dpmix(sim3$x, chains = 1e308)), "in 1 .. 10000, got 1e+308"))
  for (cs in cases) {
    err <- expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]]))
    expect_lt(nchar(conditionMessage(err)), 200)
  }
})

test_that("too few draws fail the checks, and the digits that decide are shown", {
  x <- sim3$x
  for (niter in 1:2) {
    set.seed(1)
    expect_warning(fit <- dpmix(x, niter = niter, progress = FALSE),
                   "only 1 kept draw per chain, too few", class = "quenfold_convergence_warning")
    shown <- capture.output(print(fit))
    expect_false(any(grepl("passed", shown)))
    expect_match(shown, "only 1 kept draw per chain", all = FALSE)
  }
  shown <- capture.output(print(summary(fit)))
  expect_match(shown, "The chains fail the convergence checks:", all = FALSE)
  expect_match(shown, "Run more iterations (larger 'niter') or more chains", all = FALSE,
               fixed = TRUE)
  fmt <- quenfold:::dpmix_format_stat
  cases <- list(list(1.0104, 3, 1.01, "1.0104"), list(1.0149, 3, 1.01, "1.015"),
                list(99.6, 0, 100, "99.6"), list(99.96, 0, 100, "99.96"),
                list(250.4, 0, 100, "250"), list(Inf, 3, 1.01, "Inf"), list(NA, 0, 100, "NA"))
  for (cs in cases) {
    expect_identical(fmt(cs[[1]], cs[[2]], cs[[3]]), cs[[4]], label = format(cs[[1]]))
  }
})

test_that("data that are not a vector are refused with what to pass instead", {
  hint <- quenfold:::data_hint
  expect_match(hint(faithful["eruptions"]), "pass one of its columns, e.g. x[[\"eruptions\"]]",
               fixed = TRUE)
  expect_match(hint(as.matrix(faithful)), "a matrix with 2 columns: pass one of them, e.g. x[, 1]",
               fixed = TRUE)
  expect_match(hint(data.frame(a = letters)), "without a numeric column")
  expect_identical(hint(1:3), "")
  err <- expect_error(quenfold:::check_data(as.matrix(faithful), "y"), class = "quenfold_error")
  expect_match(conditionMessage(err), "'y' must be a numeric vector; 'y' is a matrix")
})
