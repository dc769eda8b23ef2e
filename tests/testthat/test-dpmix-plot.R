# Each case: a plot type and graphical parameters a user may add.
plot_cases <- list(
  density = list(col = "red", lwd = 3, lty = 2, main = "galaxies", xlab = "velocity",
                 ylab = "f", las = 1, cex.axis = 0.8, xlim = c(0, 40), breaks = 20),
  k = list(col = "red", border = "black", lwd = 2, main = "K", xlab = "k", las = 1,
           cex.names = 0.8),
  trace = list(col = c("red", "blue", "black", "grey"), lwd = 2, lty = 1, main = "traces",
               xlab = "it", ylab = c("a", "b"), las = 1, at = 23),
  clusters = list(col = "red", pch = 1, cex = 0.5, main = "groups", xlab = "v", ylab = "p",
                  las = 1)
)

test_that("every type draws with extra graphical parameters, silently", {
  fit <- galaxies_fit()
  pdf(NULL)
  on.exit(dev.off())
  for (type in names(plot_cases)) {
    expect_silent(do.call(plot, c(list(fit, type = type), plot_cases[[type]])))
    expect_silent(plot(fit, type = type))
  }
  # the band can be left out
  expect_silent(drawn <- plot(fit, level = NULL))
  expect_named(drawn, c("x", "mean"))
})

test_that("plots return what they drew", {
  fit <- galaxies_fit()
  pdf(NULL)
  on.exit(dev.off())
  drawn <- plot(fit, n = 128)
  expect_equal(drawn$mean, predict(fit, drawn$x))
  band <- predict(fit, drawn$x[c(1, 40, 90)], quantiles = c(0.05, 0.95))
  expect_equal(unname(as.matrix(drawn[c(1, 40, 90), c("mean", "lower", "upper")])),
               unname(band))
  expect_equal(range(plot(fit, xlim = c(0, 40))$x), c(0, 40))
  p <- plot(fit, type = "k")
  expect_equal(sum(p), 1)
  expect_equal(p, quenfold:::dpmix_k_table(fit))
  tr <- plot(fit, type = "trace")
  expect_length(tr, 4L)
  expect_identical(rownames(tr[[2]]), as.character(seq(504, 4500, by = 4)))
  expect_identical(unname(tr[[3]][, "K"]), as.numeric(fit$draws[[3]]$ncl))
  cl <- plot(fit, type = "clusters")
  expect_s3_class(cl, "dpmix_clusters")
  expect_identical(cl$label, clusters(fit)$label)
})

test_that("the histogram has Freedman-Diaconis bins unless told otherwise", {
  fit <- galaxies_fit()
  pdf(NULL)
  on.exit(dev.off())
  h <- attr(plot(fit), "histogram")
  expect_identical(h$breaks, hist(fit$x, breaks = "FD", plot = FALSE)$breaks)
  # 14 bins of 2000 km/s, where Sturges' rule gives 6
  expect_length(h$counts, 14L)
  expect_gt(length(attr(plot(fit, breaks = 30), "histogram")$counts), 20L)
})

test_that("chains and groups get legends and colours of their own", {
  fit <- galaxies_fit()
  pdf(NULL)
  on.exit(dev.off())
  args <- c("legend", "col", "pch")
  tr <- calls_of(plot(fit, type = "trace"), args = args)
  expect_length(tr, 1L)
  expect_identical(tr[[1]]$legend, sprintf("chain %d", 1:4))
  expect_length(unique(tr[[1]]$col), 4L)
  one <- fit
  one$draws <- one$draws[1]
  expect_length(calls_of(plot(one, type = "trace")), 0L)

  cl <- clusters(fit)
  lg <- calls_of(plot(fit, type = "clusters", partition = cl), args = args)
  expect_length(lg, 1L)
  expect_identical(lg[[1]]$legend, sprintf("group %d (n = %d)", seq_along(cl$sizes),
                                           as.integer(cl$sizes)))
  # twelve groups: every group has its own colour and symbol pair
  many <- structure(list(label = cut(rank(fit$x, ties.method = "first"), 12,
                                     labels = FALSE),
                         prob = rep(0.9, fit$n)), class = "dpmix_clusters")
  many$sizes <- tabulate(many$label, 12L)
  lg <- calls_of(plot(fit, type = "clusters", partition = many), args = args)
  pairs <- unique(paste(lg[[1]]$col, lg[[1]]$pch))
  expect_length(pairs, 12L)

  dens <- calls_of(plot(fit, level = 0.8))
  expect_identical(dens[[1]]$legend, c("posterior mean", "80% pointwise band", "data"))
  for (type in names(plot_cases)) {
    expect_length(calls_of(plot(fit, type = type, legend = FALSE)), 0L)
  }
})

test_that("the x label is the fit's name for its data, not an expression of the call", {
  fit <- galaxies_fit()
  pdf(NULL)
  on.exit(dev.off())
  xlab_of <- function(f, ...) {
    labs <- calls_of(plot(f, ...), fun = "title", args = "xlab")
    labs <- unlist(lapply(labs, `[[`, "xlab"))
    labs[nzchar(labs)]
  }
  expect_identical(xlab_of(fit), "speed")
  expect_identical(xlab_of(fit, type = "clusters"), "speed")
  expect_identical(xlab_of(fit, xlab = "velocity (1000 km/s)"), "velocity (1000 km/s)")
  nameless <- fit
  nameless$xname <- NULL
  expect_identical(xlab_of(nameless), "x")
})

test_that("bad arguments are named", {
  fit <- galaxies_fit()
  pdf(NULL)
  on.exit(dev.off())
  cases <- list(
    list(list(type = "histogram"), "'arg' should be one of"),
    list(list(legend = NA), "'legend' must be TRUE or FALSE"),
    list(list(type = "trace", at = c(1, 2)), "'at' must be a single finite number"),
    list(list(type = "clusters", partition = list(label = 1)), "'partition' must be"),
    list(list(xlim = c(1, 1)), "'xlim' must be two different finite numbers"),
    list(list(level = 2), "'level'")
  )
  for (case in cases) expect_error(do.call(plot, c(list(fit), case[[1]])), case[[2]])
  broken <- fit
  broken$draws[[2]]$w <- broken$draws[[2]]$w[-1]
  expect_error(plot(broken), "'x' is not a valid dpmix fit")
})

test_that("traces of thinned and extended fits are labelled with their iterations", {
  set.seed(3)
  fit <- unconverged(dpmix(sim3$x, niter = 220, nburn = 20, thin = 4, chains = 2,
                           cores = 1, progress = FALSE))
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(rownames(plot(fit, type = "trace")[[1]]),
                   as.character(seq(24, 220, by = 4)))
  longer <- unconverged(extend(fit, 40))
  expect_identical(rownames(plot(longer, type = "trace")[[2]]),
                   as.character(seq(24, 260, by = 4)))
  skip_if_not_installed("coda")
  expect_identical(as.numeric(stats::time(coda::as.mcmc(longer, chain = 1))),
                   as.numeric(seq(24, 260, by = 4)))
})

test_that("the default partition is searched once per fit", {
  fit <- galaxies_fit()
  pdf(NULL)
  on.exit(dev.off())
  searches <- new.env()
  searches$n <- 0
  # forget the partition earlier tests had this fit's search keep
  assign("key", NULL, envir = quenfold:::dpmix_partition_cache)
  suppressMessages(trace("clusters", tracer = bquote(assign("n", get("n", .(searches)) + 1, .(searches))),
                         where = asNamespace("quenfold"), print = FALSE))
  on.exit(suppressMessages(untrace("clusters", where = asNamespace("quenfold"))), add = TRUE)
  drawn <- plot(fit, type = "clusters")
  predict(fit, c(10, 20), type = "cluster")
  plot(fit, type = "clusters")
  expect_identical(searches$n, 1)
  # a fit with other draws is searched anew
  other <- fit
  other$draws[[1]]$mu[1] <- other$draws[[1]]$mu[1] + 1e-3
  plot(other, type = "clusters")
  expect_identical(searches$n, 2)
  expect_identical(drawn$label, clusters(fit)$label)
})

test_that("the bars leave out censored observations, whose values are only bounds, and say so", {
  skip_if_not_installed("survival")
  set.seed(15)
  y <- rlnorm(120)
  limit <- qlnorm(0.3)
  fit <- suppressMessages(suppressWarnings(
    dpmix(survival::Surv(pmax(y, limit), y > limit, type = "left"), niter = 300,
          progress = FALSE), classes = "quenfold_convergence_warning"))
  pdf(NULL)
  on.exit(dev.off())
  notes <- calls_of(h <- attr(plot(fit), "histogram"), fun = "mtext", args = "text")
  cens <- sum(y <= limit)
  expect_identical(sum(h$counts), 120L - cens)
  # the bars hold the share of all observations that they show
  expect_equal(sum(h$density * diff(h$breaks)), (120 - cens) / 120)
  expect_match(vapply(notes, `[[`, "", "text"),
               sprintf("%d censored observations not in the bars", cens), all = FALSE)
})
