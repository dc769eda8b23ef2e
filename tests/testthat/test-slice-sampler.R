# The parallel slice sampler: it targets the conjugate model's exact
# posterior, its draws depend on the seed only (not on the number of
# threads, nor on where a run was cut and continued), and it reports bad
# tasks as errors of class quenfold_error.

test_that("the kept cluster counts and parameters follow the enumerated posterior", {
  # Tolerance as in test-exact-enumeration.R: 3 times the expected total
  # variation distance of a multinomial sample of N / iact from p(K | x).
  # Batch-means autocorrelation times of K run from 7 to 17 here (the slice
  # sampler moves K and alpha less per iteration than the collapsed sweep);
  # each case bounds its own.  The distances come out at 0.002 to 0.005
  # against tolerances of 0.010 to 0.036; label swaps accepted without their
  # test land at 0.25 and more, stick draws that ignore the labels above j
  # at 0.38, allocation weights without the 1 / xi_j factor at 0.44, and
  # weight-level slices that hold the lowest labels instead of the largest
  # weights 0.07 to 0.23 above their tolerances.
  d <- list(
    six = list(x = c(-0.9, -0.4, -0.1, 0.2, 0.5, 0.9),
               prior = list(m0 = 0.3, kappa0 = 0.5, a0 = 1.5, b0 = 0.4)),
    twopairs = list(x = c(0, 0.3, 3, 3.2),
                    prior = list(m0 = 1, kappa0 = 2, a0 = 3, b0 = 0.5)),
    separated = list(x = c(-2.1, -1.9, -2.0, 0.05, 2.0, 2.1),
                     prior = list(m0 = 0, kappa0 = 0.2, a0 = 2, b0 = 0.1)))
  cases <- list(
    list(d = d$six, alpha = 2, iact = 20),
    list(d = d$twopairs, alpha = 0.5, iact = 20),
    list(d = d$separated, alpha = 1, iact = 20),
    list(d = d$six, aalpha = 2, balpha = 2, iact = 40),
    list(d = d$twopairs, aalpha = 3, balpha = 0.5, iact = 80))
  nkept <- 200000L
  set.seed(20240702)
  for (cs in cases) {
    fixed <- is.null(cs$aalpha)
    p <- if (fixed) enumposterior(cs$d$x, cs$d$prior, cs$alpha) else
      enumposterioralpha(cs$d$x, cs$d$prior, cs$aalpha, cs$balpha)
    r <- runslice(z = cs$d$x, a0 = cs$d$prior$a0, b0 = cs$d$prior$b0, m0 = cs$d$prior$m0,
                  kappa0 = cs$d$prior$kappa0, alpha = if (fixed) cs$alpha else 1,
                  upalpha = !fixed, aalpha = if (fixed) 1 else cs$aalpha,
                  balpha = if (fixed) 1 else cs$balpha, niter = nkept + 1000L,
                  nsave = nkept)
    label <- paste(length(cs$d$x), "points,",
                   if (fixed) paste("alpha", cs$alpha) else
                     paste("alpha ~ gamma", cs$aalpha, cs$balpha))
    f <- kfrequencies(r$ncl, length(cs$d$x))
    expect_lt(iact(r$ncl), cs$iact, label = paste(label, "autocorrelation time"))
    expect_lt(tvdistance(p, f), 3 * expectedtv(p, nkept / cs$iact),
              label = paste(label, "total variation distance"))
    if (!fixed) next
    # the weighted cluster means and variances of the draws, within 5
    # standard errors of their posterior means
    want <- enumparametermeans(cs$d$x, cs$d$prior, cs$alpha)
    draw <- rep(seq_along(r$ncl), r$ncl)
    for (what in c("mu", "s2")) {
      z <- as.vector(tapply(r$w * r[[what]], draw, sum))
      se <- sqrt(iact(z) * var(z) / length(z))
      expect_lt(abs(mean(z) - want[[what]]), 5 * se,
                label = paste(label, "mean weighted", what, "minus its posterior mean"))
    }
  }
})

test_that("the draws depend on the seed only: not on the threads, nor on a cut", {
  z <- slice_data(5500)  # six blocks of observations, the last one short
  set.seed(11)
  one <- runslice(z = z, niter = 40L, nsave = 40L, threads = 1L)
  for (th in c(2L, 3L, 4L, 7L)) {
    set.seed(11)
    expect_identical(runslice(z = z, niter = 40L, nsave = 40L, threads = th), one,
                     label = paste(th, "threads"))
  }
  # the key takes two draws of R's stream; a continuation draws none
  set.seed(11)
  stats::runif(2)
  expect_identical(.Random.seed, {
    set.seed(11)
    runslice(z = z, niter = 3L, nsave = 1L)
    .Random.seed
  })
  set.seed(11)
  first <- runslice(z = z, niter = 25L, nsave = 25L, threads = 2L)
  seed <- .Random.seed
  rest <- runslice(z = z, niter = 15L, nsave = 15L, threads = 4L, state = first$state)
  expect_identical(.Random.seed, seed)
  for (v in c("ncl", "alpha", "w", "mu", "s2")) {
    expect_identical(c(first[[v]], rest[[v]]), one[[v]], label = v)
  }
  expect_identical(rest$state, one$state)
  set.seed(12)
  expect_false(identical(runslice(z = z, niter = 40L, nsave = 40L)$ncl, one$ncl) &&
                 identical(runslice(z = z, niter = 40L, nsave = 40L)$w, one$w))
})

test_that("each kept draw holds its clusters; the state matches the last one", {
  z <- slice_data(3000)
  set.seed(13)
  lab <- as.integer(cut(z, 5)) - 1L
  r <- runslice(z = z, labels = lab, niter = 30L, nsave = 10L, threads = 2L)
  expect_length(r$ncl, 10L)
  expect_length(r$alpha, 10L)
  for (v in r[c("w", "mu", "s2")]) expect_length(v, sum(r$ncl))
  draw <- rep(seq_along(r$ncl), r$ncl)
  expect_equal(as.vector(tapply(r$w, draw, sum)), rep(1, 10))
  expect_equal(r$w * 3000, round(r$w * 3000), tolerance = 1e-12)
  expect_true(all(r$s2 > 0))
  counts <- tabulate(r$state$labels + 1L)
  expect_equal(sort(counts[counts > 0] / 3000), sort(r$w[draw == 10L]))
  expect_identical(r$state$alpha, r$alpha[10])
  expect_identical(r$state$sampler, "slice")
  expect_identical(unique(runslice(z = z, upalpha = FALSE, alpha = 0.7)$alpha), 0.7)
  s2 <- runslice(z = z, minvar = 0.3, niter = 20L, nsave = 20L)$s2
  expect_true(all(s2 >= 0.3))
})

test_that("bad tasks are rejected with the field named", {
  good <- runslice(niter = 5L, nsave = 5L)
  cases <- list(
    list(list(threads = 0L), "'task\\$threads' must be a whole number in 1 \\.\\. 1024"),
    list(list(model = "gibbsdpm"), "'task\\$model' must be \"exact\""),
    list(list(z = c(1, NA)), "'task\\$z' must be a non-empty vector of finite doubles"),
    list(list(b0 = -1), "'task\\$b0' must be a single number > 0"),
    list(list(nsave = 60L), "'task\\$nsave' must be a whole number in 0 \\.\\. 50"),
    list(list(labels = c(0L, 0L, 2L, 2L, 2L, 2L)), "must use every label 0 \\.\\. 2"),
    list(list(state = good$state, z = 1:7 / 7), "has 6 labels for 7 observations"),
    list(list(state = modifyList(good$state, list(stats = good$state$stats[-1]))),
         "label summaries that do not match"))
  for (cs in cases) {
    err <- expect_error(do.call(runslice, cs[[1]]), cs[[2]])
    expect_s3_class(err, "quenfold_error")
  }
})

test_that("an interrupt stops a run between iterations and the session goes on", {
  skip_on_os("windows")
  # The progress function prints once a fiftieth of the iterations is done
  # (a second or so here), and the signal goes out after that, while the
  # threads run: 49 times as long again remain.
  child <- interrupt_child(
    setup = c("library(quenfold)", "set.seed(3)", "z <- rnorm(1e5)"),
    call = paste0("quenfold:::dpmix_slice_sampler(list(model = 'exact', z = z, alpha = 1, ",
                  "a0 = 2, b0 = 0.2, m0 = 0, kappa0 = 0.1, upalpha = TRUE, aalpha = 2, ",
                  "balpha = 4, niter = 50000L, nsave = 0L, threads = 2L, ",
                  "progress = function(done) cat('RUNNING', done, '\\n')))"),
    after = c("cat('\\n<', if (caught) 'INTERRUPTED' else 'FINISHED', '>\\n')",
              "cat('ALIVE', runif(1) < 1, '\\n')"),
    ready = "^RUNNING", timeout = 300)
  expect_identical(child$status, 0L)  # 124: the run ignored every signal
  expect_match(child$stdout, "< INTERRUPTED >", fixed = TRUE)
  expect_match(child$stdout, "ALIVE TRUE", fixed = TRUE)
})

test_that("split-merge moves and a redrawn b0 keep the enumerated posterior", {
  # Tolerances as in the first test.  Without the mirror image of the
  # allocation in the ratio the distances reach 0.02 to 0.05; with the free
  # labels counted in one direction only, 0.03.
  six <- list(x = c(-0.9, -0.4, -0.1, 0.2, 0.5, 0.9),
              prior = list(m0 = 0.3, kappa0 = 0.5, a0 = 1.5, b0 = 0.4))
  separated <- list(x = c(-2.1, -1.9, -2.0, 0.05, 2.0, 2.1),
                    prior = list(m0 = 0, kappa0 = 0.2, a0 = 2, b0 = 0.1))
  cases <- list(
    list(d = six, alpha = 2, sm = 20L),
    list(d = separated, alpha = 1, sm = 3L),
    list(d = separated, alpha = 1, sm = 3L, b0 = c(2, 3)),
    list(d = six, aalpha = 2, balpha = 2, sm = 3L, b0 = c(2, 3)),
    # the moves that keep the cluster parameters, alone and after the
    # collapsed ones; without the count of the labels a split may give its
    # new cluster in their ratio the distances reach 0.019 to 0.072
    list(d = six, alpha = 2, sm = c(0L, 6L)),
    list(d = separated, alpha = 1, sm = c(0L, 6L)),
    list(d = separated, alpha = 1, sm = c(3L, 3L), b0 = c(2, 3)),
    list(d = six, aalpha = 2, balpha = 2, sm = c(0L, 6L), b0 = c(2, 3)))
  nkept <- 100000L
  set.seed(20270101)
  for (cs in cases) {
    fixed <- is.null(cs$aalpha)
    pr <- cs$d$prior
    want <- if (!is.null(cs$b0)) {
      enumposteriorb0(cs$d$x, pr, cs$b0[1], cs$b0[2], alpha = cs$alpha,
                      aalpha = cs$aalpha, balpha = cs$balpha)
    } else {
      list(p = enumposterior(cs$d$x, pr, cs$alpha))
    }
    r <- runslice(z = cs$d$x, a0 = pr$a0, b0 = pr$b0, m0 = pr$m0, kappa0 = pr$kappa0,
                  alpha = if (fixed) cs$alpha else 1, upalpha = !fixed,
                  aalpha = if (fixed) 1 else cs$aalpha, balpha = if (fixed) 1 else cs$balpha,
                  niter = nkept + 1000L, nsave = nkept, splitmerge = cs$sm,
                  b0_prior = cs$b0)
    label <- paste(length(cs$d$x), "points,", paste(cs$sm, collapse = " + "), "proposals,",
                   if (fixed) paste("alpha", cs$alpha) else "alpha redrawn",
                   if (!is.null(cs$b0)) "b0 redrawn" else "b0 fixed")
    f <- kfrequencies(r$ncl, length(cs$d$x))
    expect_lt(tvdistance(want$p, f), 3 * expectedtv(want$p, nkept / max(1, iact(r$ncl))),
              label = paste(label, "total variation distance"))
    if (is.null(cs$b0)) next
    expect_length(r$b0, nkept)
    se <- sqrt(iact(r$b0) * var(r$b0) / nkept)
    expect_lt(abs(mean(r$b0) - want$b0), 5 * se, label = paste(label, "mean b0"))
  }
})

test_that("with split-merge moves and b0 redrawn the draws still ignore the threads", {
  z <- slice_data(12000)  # clusters larger than one chunk of members
  run <- function(th, niter = 30L, sm = 4L, ...) {
    runslice(z = z, niter = niter, nsave = niter, threads = th, splitmerge = sm,
             b0_prior = c(0.2, 0.3), ...)
  }
  expect_thread_free(run, seed = 14, niter = 30L, cut = 18L)
  # and with the moves that keep the cluster parameters after them
  expect_thread_free(function(th, ...) run(th, ..., sm = c(2L, 4L)), seed = 16,
                     niter = 30L, cut = 18L)
  # From one cluster of three well separated groups the allocation alone
  # stays in one cluster; the splits find the groups within a few iterations.
  set.seed(15)
  x <- c(rnorm(4000, -4, 0.5), rnorm(4000, 0, 0.5), rnorm(4000, 4, 0.5)) / 3.3
  big <- function(sm) {
    r <- runslice(z = x, niter = 40L, nsave = 30L, splitmerge = sm, threads = 2L,
                  b0_prior = c(0.2, 0.3))
    vapply(split(r$w, rep(seq_along(r$ncl), r$ncl)), function(w) sum(w > 0.05), 0)
  }
  expect_true(all(big(0L) == 1))
  expect_true(all(big(3L) >= 3))
  # the parameter moves alone leave the one cluster too
  expect_true(all(tail(big(c(0L, 6L)), 10L) >= 2))
})

test_that("the compiled routine checks its own arguments and a state's every field", {
  good <- runslice(niter = 5L, nsave = 5L)
  z <- c(-1.2, -1, -0.8, 0.9, 1.1, 1.3)
  settings <- list(a0 = 2, b0 = 0.5, m0 = 0, kappa0 = 0.5, aalpha = 1, balpha = 1,
                   minvar = 0, b0shape = 1, b0rate = 1, b0floor = 0, gamma = 1, kparam = 1,
                   discount = 0, da = 0, db = 0, upalpha = 1L, niter = 5L, nsave = 5L,
                   threads = 1L, keepfirst = 0L, keepevery = 1L, splitmerge = 0L,
                   parammoves = 0L, upb0 = 0L,
                   prior = "dp", kprior = "poisson", kernel = "location-scale", ktable = NULL)
  call <- function(labels = integer(6), alpha = 1, set = list(), drop = NULL, key = NULL,
                   position = NULL, stats = NULL, x = z) {
    s <- modifyList(settings, set)
    s[drop] <- NULL
    .Call(quenfold:::C_dpmixslice, x, labels, alpha, s, key, position, stats, NULL, NULL)
  }
  expect_identical(call()$status, 0L)
  st <- good$state
  cases <- list(
    list(list(labels = integer(5)), "'labels' must be an integer vector"),
    list(list(labels = c(0L, 0L, 0L, 0L, 0L, 9L)), "'labels' must lie in"),
    list(list(x = c(z[-1], NaN)), "'z' must be finite"),
    list(list(alpha = Inf), "'alpha' must be"),
    list(list(drop = "kappa0"), "'settings\\$kappa0' is missing"),
    list(list(set = list(kapa0 = 1)), "'settings\\$kapa0' is not a setting"),
    list(list(set = list(a0 = 2L)), "'settings\\$a0' must be a single finite double"),
    list(list(set = list(b0 = -1)), "'settings\\$b0' must be positive"),
    list(list(set = list(niter = 5)), "'settings\\$niter' must be a single integer"),
    list(list(set = list(discount = 0.3)), "'settings\\$discount' must be 0 but for the Pitman-Yor"),
    list(list(set = list(discount = 1, prior = "py")), "'settings\\$discount' must lie in \\[0, 1\\)"),
    list(list(set = list(discount = 0.3, prior = "py"), alpha = -0.3), "> -discount"),
    list(list(set = list(prior = "pitman")), "'settings\\$prior' must be one of \"dp\" \"py\" \"mfm\""),
    list(list(set = list(kernel = "scale")), "'settings\\$kernel' must be one of"),
    list(list(set = list(ktable = c(0.5, 0.5))), "'settings\\$ktable' must be NULL"),
    list(list(set = list(prior = "mfm", kprior = "table")), "'settings\\$ktable' must be a double"),
    list(list(set = list(b0floor = 1)), "'settings\\$b0floor' must be 0 or a floor"),
    list(list(set = list(threads = 0L)), "'settings\\$threads' must lie in 1 .. 1024"),
    list(list(set = list(parammoves = 256L)), "'settings\\$parammoves' must lie in 0 .. 255"),
    list(list(set = list(parammoves = 2L, prior = "mfm")), "'settings\\$parammoves' must be 0"),
    list(list(set = list(parammoves = 2L, minvar = 0.1)), "'settings\\$parammoves' must be 0"),
    list(list(set = list(nsave = 6L)), "'settings\\$nsave' must lie in 0 .. niter"),
    list(list(key = c(1, 2)), "'position' must hold two whole numbers"),
    list(list(key = c(1, 2), position = c(NaN, 0), stats = st$stats,
              labels = st$labels), "'position' must hold two whole numbers"),
    list(list(key = c(1.5, 2), position = c(5, 0), stats = st$stats,
              labels = st$labels), "'key' must hold two whole numbers"),
    list(list(position = c(0, 0)), "must be NULL for a new chain"))
  for (cs in cases) {
    out <- do.call(call, cs[[1]])
    expect_identical(out$status, 1L, label = cs[[2]])
    expect_match(out$message, cs[[2]])
  }
  j <- length(st$stats) / 5
  tampered <- list(
    list(alpha = Inf), list(alpha = -1), list(position = st$position + c(0.5, 0)),
    list(key = c(-1, 3)), list(stats = replace(st$stats, 4 * j + 1, 0)),
    list(b0 = NaN), list(discount = 1))
  for (t in tampered) {
    err <- expect_error(runslice(niter = 5L, nsave = 5L, state = modifyList(st, t)),
                        "'task\\$state' has")
    expect_s3_class(err, "quenfold_error")
  }
})

test_that("the mixture of finite mixtures follows its enumerated posterior", {
  pois <- function(lambda) function(k) dpois(k - 1, lambda, log = TRUE)
  six <- list(x = c(-0.9, -0.4, -0.1, 0.2, 0.5, 0.9),
              prior = list(m0 = 0.3, kappa0 = 0.5, a0 = 1.5, b0 = 0.4))
  separated <- list(x = c(-2.1, -1.9, -2.0, 0.05, 2.0, 2.1),
                    prior = list(m0 = 0, kappa0 = 0.2, a0 = 2, b0 = 0.1))
  cases <- list(
    list(d = six, sm = 0L, partition = list(prior = "mfm", gamma = 1,
                                            k_prior = list(type = "poisson", lambda = 1)),
         eppf = function(s) logeppfmfm(s, 1, pois(1))),
    list(d = separated, sm = 3L, partition = list(prior = "mfm", gamma = 0.5,
                                                  k_prior = list(type = "geometric", p = 0.3)),
         eppf = function(s) logeppfmfm(s, 0.5, function(k) dgeom(k - 1, 0.3, log = TRUE))),
    list(d = six, sm = 3L, partition = list(prior = "mfm", gamma = 2,
                                            k_prior = list(type = "table", p = c(0.2, 0.3, 0.5))),
         eppf = function(s) logeppfmfm(s, 2, function(k) log(c(0.2, 0.3, 0.5, 0)[pmin(k, 4)]))),
    list(d = separated, sm = 3L, b0 = c(2, 3),
         partition = list(prior = "mfm", gamma = 1, k_prior = list(type = "poisson", lambda = 1)),
         eppf = function(s) logeppfmfm(s, 1, pois(1))))
  nkept <- 100000L
  set.seed(20270102)
  for (cs in cases) {
    pr <- cs$d$prior
    want <- if (is.null(cs$b0)) list(p = enumposteriorprior(cs$d$x, pr, cs$eppf))
            else enumposteriorpriorb0(cs$d$x, pr, cs$b0[1], cs$b0[2], cs$eppf)
    r <- runslice(z = cs$d$x, a0 = pr$a0, b0 = pr$b0, m0 = pr$m0, kappa0 = pr$kappa0,
                  upalpha = FALSE, niter = nkept + 1000L, nsave = nkept,
                  splitmerge = cs$sm, partition = cs$partition, b0_prior = cs$b0)
    label <- paste(cs$partition$k_prior$type, cs$sm, "proposals",
                   if (is.null(cs$b0)) "b0 fixed" else "b0 redrawn")
    f <- kfrequencies(r$ncl, length(cs$d$x))
    expect_lt(tvdistance(want$p, f), 3 * expectedtv(want$p, nkept / max(1, iact(r$ncl))),
              label = label)
    if (is.null(cs$b0)) next
    se <- sqrt(iact(r$b0) * var(r$b0) / nkept)
    expect_lt(abs(mean(r$b0) - want$b0), 5 * se, label = paste(label, "mean b0"))
  }
})

test_that("the Pitman-Yor process follows its enumerated posterior", {
  # Tolerances as in the first test; the distances come out at 0.001 to
  # 0.012 against tolerances of 0.013 to 0.049.  Label moves that ignore the
  # proposal's odds into an empty label land at 0.02 to 0.08, sticks with the
  # Dirichlet process's parameters at 0.04 to 0.3.
  six <- list(x = c(-0.9, -0.4, -0.1, 0.2, 0.5, 0.9),
              prior = list(m0 = 0.3, kappa0 = 0.5, a0 = 1.5, b0 = 0.4))
  separated <- list(x = c(-2.1, -1.9, -2.0, 0.05, 2.0, 2.1),
                    prior = list(m0 = 0, kappa0 = 0.2, a0 = 2, b0 = 0.1))
  py <- function(d, dp = NULL) list(prior = "py", discount = d, discount_prior = dp)
  # alpha + d ~ gamma(2, rate 2) when alpha is redrawn; the beta priors of the
  # discount keep it mostly below 1/2, where the labelled sticks' tail is light
  cases <- list(
    list(name = "fixed", d = six, alpha = 0.5, sm = 0L, partition = py(0.3),
         eppf = function(s) logeppfpy(s, 0.5, 0.3)),
    list(name = "negative alpha", d = six, alpha = -0.2, sm = 3L, partition = py(0.4),
         eppf = function(s) logeppfpy(s, -0.2, 0.4)),
    list(name = "alpha redrawn", d = six, up = TRUE, sm = 0L, partition = py(0.3),
         eppf = function(s) logeppfpyhyper(s, 2, 2, d = 0.3)),
    list(name = "alpha and discount redrawn", d = separated, up = TRUE, sm = 3L,
         partition = py(0.2, c(1.5, 6)),
         eppf = function(s) logeppfpyhyper(s, 2, 2, da = 1.5, db = 6)),
    list(name = "discount redrawn", d = six, alpha = 0.6, sm = 3L, partition = py(0.2, c(2, 8)),
         eppf = function(s) logeppfpydiscount(s, 0.6, 2, 8)),
    list(name = "negative alpha", d = six, alpha = -0.2, sm = c(0L, 6L), partition = py(0.4),
         eppf = function(s) logeppfpy(s, -0.2, 0.4)),
    list(name = "alpha and discount redrawn", d = separated, up = TRUE, sm = c(3L, 3L),
         partition = py(0.2, c(1.5, 6)),
         eppf = function(s) logeppfpyhyper(s, 2, 2, da = 1.5, db = 6)))
  nkept <- 100000L
  set.seed(20270103)
  for (cs in cases) {
    pr <- cs$d$prior
    up <- isTRUE(cs$up)
    p <- enumposteriorprior(cs$d$x, pr, cs$eppf)
    r <- runslice(z = cs$d$x, a0 = pr$a0, b0 = pr$b0, m0 = pr$m0, kappa0 = pr$kappa0,
                  alpha = if (up) 1 else cs$alpha, upalpha = up, aalpha = 2, balpha = 2,
                  niter = nkept + 1000L, nsave = nkept, splitmerge = cs$sm,
                  partition = cs$partition)
    f <- kfrequencies(r$ncl, length(cs$d$x))
    expect_lt(tvdistance(p, f), 3 * expectedtv(p, nkept / max(1, iact(r$ncl))),
              label = paste(cs$name, paste(cs$sm, collapse = " + "), "proposals"))
    expect_length(r$discount, if (is.null(cs$partition$discount_prior)) 0L else nkept)
    expect_identical(r$state$discount, if (is.null(r$discount)) cs$partition$discount
                                       else r$discount[nkept])
  }
})
