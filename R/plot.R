# plot() for "dpmix" fits: the posterior mean density over a histogram of the
# data, the posterior of the number of clusters, per-chain traces and the
# point partition.
#
# Every type draws its frame (axes, titles) with one call that takes the
# user's graphical parameters, so `col`, `main`, `xlab`, `lwd`, `las`, ...
# never meet a value the method set itself.  Colours come from the palette of
# Okabe and Ito, which stays distinguishable under the common forms of colour
# blindness; past its eight colours, groups and chains also differ by symbol
# or line type.

# Okabe, M. and Ito, K. (2008) Color Universal Design (CUD): how to make
# figures and presentations that are friendly to colorblind people.
dpmix_okabe_ito <- c(black = "#000000", orange = "#E69F00", skyblue = "#56B4E9",
                     green = "#009E73", yellow = "#F0E442", blue = "#0072B2",
                     vermillion = "#D55E00", purple = "#CC79A7")

# The order in which groups and chains take the colours: neighbours differ
# strongly, and yellow, faint on white, comes last.
dpmix_palette_order <- c("blue", "orange", "green", "vermillion", "skyblue", "purple",
                         "black", "yellow")

# k colours, recycled past eight.
dpmix_palette <- function(k) {
  unname(dpmix_okabe_ito[dpmix_palette_order])[(seq_len(k) - 1L) %% 8L + 1L]
}

# Point symbols and line types that change with every round of the palette,
# so that the first 40 groups (or chains) differ in colour or in shape.
dpmix_symbols <- function(k) c(19L, 17L, 15L, 18L, 8L)[((seq_len(k) - 1L) %/% 8L) %% 5L + 1L]
dpmix_linetypes <- function(k) c(1L, 2L, 4L, 3L, 5L)[((seq_len(k) - 1L) %/% 8L) %% 5L + 1L]

# The user's arguments `dots` with the defaults added for those not given;
# for do.call().
dpmix_with_defaults <- function(dots, defaults) {
  given <- names(dots)
  if (is.null(given)) given <- character(0)
  c(dots, defaults[setdiff(names(defaults), given)])
}

# A legend in the top margin, above the plot region, in as many columns as
# fit across it.  Returns nothing useful; called after the frame is drawn.
dpmix_margin_legend <- function(labels, ncol, ...) {
  usr <- graphics::par("usr")
  graphics::legend(x = mean(usr[1:2]), y = usr[4], legend = labels, xjust = 0.5, yjust = 0,
                   xpd = NA, bty = "n", ncol = ncol, ...)
}

# Columns and rows of a margin legend of `labels` that fits the width of the
# plot region, from the current device and margins.
dpmix_legend_shape <- function(labels) {
  cex <- graphics::par("cex")
  item <- max(graphics::strwidth(labels, units = "inches", cex = cex)) +
    4 * graphics::par("cin")[1L] * cex
  ncol <- max(1L, min(length(labels), floor(graphics::par("pin")[1L] / item)))
  c(ncol = ncol, rows = ceiling(length(labels) / ncol))
}

# A top margin (in lines) with room for `rows` legend rows under a title.
dpmix_top_margin <- function(rows, title) rows * 1.1 + 0.6 + if (title) 1.6 else 0

plot.dpmix <- function(x, type = c("density", "k", "trace", "clusters"), level = 0.9,
                       n = 512, breaks = "FD", at = NULL, partition = NULL, col = NULL,
                       lwd = NULL, lty = NULL, main = NULL, xlab = NULL, ylab = NULL,
                       legend = TRUE, ...) {
  check_fit(x, "x")
  type <- match.arg(type)
  if (!is.logical(legend) || length(legend) != 1L || is.na(legend)) {
    quenfold_error("'legend' must be TRUE or FALSE")
  }
  if (!is.null(main) && !is.character(main) && !is.expression(main)) {
    quenfold_error("'main' must be a character string, an expression or NULL")
  }
  switch(type,
    density = dpmix_plot_density(x, level = level, n = n, breaks = breaks, col = col,
                                 lwd = lwd, lty = lty, main = main, xlab = xlab,
                                 ylab = ylab, legend = legend, ...),
    k = dpmix_plot_k(x, col = col, lwd = lwd, main = main, xlab = xlab, ylab = ylab, ...),
    trace = dpmix_plot_trace(x, at = at, col = col, lwd = lwd, lty = lty, main = main,
                             xlab = xlab, ylab = ylab, legend = legend, ...),
    clusters = dpmix_plot_clusters(x, partition = partition, col = col, main = main,
                                   xlab = xlab, ylab = ylab, legend = legend, ...))
}

# The part of the data's range that the density plot shows: all of it,
# unless a few observations (at most 1 % of them) lie beyond ten
# interquartile ranges from the median and showing them would squeeze the
# rest into a quarter of the width or less.  Returns the limits and the
# observations left out.
dpmix_view <- function(x) {
  full <- range(x)
  q <- stats::quantile(x, c(0.25, 0.5, 0.75), names = FALSE)
  iqr <- q[3L] - q[1L]
  none <- list(limits = NULL, out = numeric(0))
  if (!is.finite(iqr) || iqr <= 0) return(none)
  far <- abs(x - q[2L]) > 10 * iqr
  if (!any(far) || sum(far) > max(1, 0.01 * length(x))) return(none)
  kept <- range(x[!far])
  if (diff(kept) > diff(full) / 4) return(none)
  list(limits = kept + c(-0.1, 0.1) * diff(kept), out = x[far])
}

# The histogram of the observations within xlim (and within the breaks when
# they are given as a vector), its densities scaled by their share of all
# observations, so that the bars and the fit's density, drawn over the same
# range, hold the same mass.  A number of bins or a rule by name is applied
# to those observations, with at most 200 bins, so that no rule meets a
# range it would cut into more bins than it can draw.
dpmix_histogram <- function(x, breaks, xlim, all = length(x)) {
  x <- x[x >= xlim[1L] & x <= xlim[2L]]
  if (is.numeric(breaks) && length(breaks) > 1L) {
    x <- x[x >= min(breaks) & x <= max(breaks)]
  }
  if (length(x) == 0L) return(NULL)
  if (is.character(breaks) && length(breaks) == 1L) {
    rule <- switch(tolower(breaks), sturges = grDevices::nclass.Sturges,
                   fd = , "freedman-diaconis" = grDevices::nclass.FD,
                   scott = grDevices::nclass.scott,
                   quenfold_error(sprintf("'breaks' names an unknown rule %s",
                                          dQuote(breaks, FALSE))))
    breaks <- min(200L, rule(x))
  }
  if (is.numeric(breaks) && length(breaks) == 1L) {
    breaks <- if (diff(range(x)) > 0) pretty(range(x), n = min(200L, breaks), min.n = 1L)
              else x[1L] + c(-0.5, 0.5)
  }
  h <- graphics::hist(x, breaks = breaks, plot = FALSE, warn.unused = FALSE)
  h$density <- h$density * (length(x) / all)
  h
}

# The censored observations of a fit (an open end), as indices of fit$x.
dpmix_censored_index <- function(fit) {
  m <- fit$measured
  if (is.null(m)) return(integer(0))
  m$index[m$lower == -Inf | m$upper == Inf]
}

# The points of the density's grid that set the height of the plot: all of
# them, except, on a bounded end of a support, those within its outermost
# 0.5 % of the mass, where the density can rise steeply within a tiny
# distance of the end (R/support.R) and would flatten the rest of the curve
# (which is drawn in full, cut at the top).
dpmix_plot_shown <- function(fit, d) {
  n <- length(d$x)
  shown <- rep(TRUE, n)
  s <- fit$support
  if (is.null(s) || n < 3L) return(shown)
  mass <- c(0, cumsum((d$y[-1L] + d$y[-n]) / 2 * diff(d$x)))
  if (!(mass[n] > 0)) return(shown)
  mass <- mass / mass[n]
  if (is.finite(s[1L])) shown <- shown & mass >= 0.005
  if (is.finite(s[2L])) shown <- shown & mass <= 0.995
  if (!any(shown)) rep(TRUE, n) else shown
}

# Histogram of the data (Freedman-Diaconis bins by default), the posterior
# mean density and its pointwise band.  When a few observations lie far from
# the rest the plot shows the rest and says how many it left out.  The
# legend goes into the top corner where the drawing is lower.
dpmix_plot_density <- function(x, level, n, breaks, col, lwd, lty, main, xlab, ylab,
                               legend, xlim = NULL, ylim = NULL, ...) {
  if (!is.null(xlim) && (!is.numeric(xlim) || length(xlim) != 2L || any(!is.finite(xlim)) ||
                         xlim[1L] == xlim[2L])) {
    quenfold_error("'xlim' must be two different finite numbers")
  }
  view <- if (is.null(xlim)) dpmix_view(x$x) else list(limits = sort(xlim), out = numeric(0))
  if (is.null(xlim) && length(view$out) == 0L) {
    d <- density.dpmix(x, n = n, level = level)
  } else {
    d <- density.dpmix(x, n = n, from = view$limits[1L], to = view$limits[2L], level = level)
  }
  if (is.null(xlim)) xlim <- range(d$x)
  band <- !is.null(level)
  # a censored observation's value is only a bound of it: the bars show the
  # others, with the share of all observations they hold
  cens <- dpmix_censored_index(x)
  h <- dpmix_histogram(if (length(cens) > 0L) x$x[-cens] else x$x, breaks, range(xlim),
                       all = x$n)
  if (is.null(h)) h <- list(breaks = range(xlim), density = 0)
  if (is.null(col)) col <- dpmix_okabe_ito[["blue"]]
  if (is.null(lwd)) lwd <- 2
  if (is.null(lty)) lty <- 1
  fill <- grDevices::adjustcolor(col[1L], alpha.f = 0.3)
  shown <- dpmix_plot_shown(x, d)
  top <- max(h$density, d$y[shown], if (band) d$upper[shown])
  if (is.null(ylim)) ylim <- c(0, 1.04 * top)
  frame <- dpmix_with_defaults(list(...), list(
    main = if (is.null(main)) "Posterior mean density" else main,
    xlab = if (is.null(xlab)) dpmix_data_name(x) else xlab,
    ylab = if (is.null(ylab)) "density" else ylab))
  do.call(graphics::plot.default, c(list(x = NA_real_, type = "n", xlim = xlim, ylim = ylim),
                                    frame))
  nb <- length(h$breaks)
  graphics::rect(h$breaks[-nb], 0, h$breaks[-1L], h$density, col = "grey90",
                 border = "grey60")
  if (band) {
    graphics::polygon(c(d$x, rev(d$x)), c(d$lower, rev(d$upper)), col = fill, border = NA)
  }
  graphics::lines(d$x, d$y, col = col[1L], lwd = lwd[1L], lty = lty[1L])
  if (legend) {
    # the corner above the lower of the outer thirds of the drawing
    third <- diff(xlim) / 3
    height <- function(lo, hi) {
      inside <- d$x >= lo & d$x <= hi
      bars <- h$breaks[-1L] >= lo & h$breaks[-nb] <= hi
      max(0, d$y[inside], if (band) d$upper[inside], h$density[bars])
    }
    left <- height(xlim[1L], xlim[1L] + third)
    right <- height(xlim[2L] - third, xlim[2L])
    where <- if (left < right) "topleft" else "topright"
    labels <- c("posterior mean", if (band) sprintf("%g%% pointwise band", 100 * level),
                "data")
    graphics::legend(where, legend = labels, bty = "n", inset = 0.01,
                     col = c(col[1L], if (band) fill, "grey60"),
                     lwd = c(lwd[1L], if (band) 8, NA), lty = c(lty[1L], if (band) 1, NA),
                     pch = c(NA, if (band) NA, 22), pt.bg = c(NA, if (band) NA, "grey90"),
                     pt.cex = 2)
  }
  notes <- character(0)
  if (length(view$out) > 0L) {
    shown <- dpmix_format(sort(view$out)[seq_len(min(3L, length(view$out)))])
    notes <- sprintf("%d observation%s out of view: %s%s", length(view$out),
                     if (length(view$out) == 1L) "" else "s", paste(shown, collapse = ", "),
                     if (length(view$out) > 3L) ", ..." else "")
  }
  if (length(cens) > 0L) {
    notes <- c(notes, sprintf("%d censored observation%s not in the bars", length(cens),
                              if (length(cens) == 1L) "" else "s"))
  }
  if (length(notes) > 0L) {
    graphics::mtext(paste(notes, collapse = "; "), side = 3, line = 0.25,
                    cex = 0.8 * graphics::par("cex"))
  }
  out <- data.frame(x = d$x, mean = d$y)
  if (band) {
    out$lower <- d$lower
    out$upper <- d$upper
  }
  attr(out, "histogram") <- h
  attr(out, "out_of_view") <- view$out
  invisible(out)
}

# Bar plot of the posterior of the number of clusters.
dpmix_plot_k <- function(x, col, lwd, main, xlab, ylab, ...) {
  p <- dpmix_k_table(x)
  args <- dpmix_with_defaults(list(...), list(
    border = NA, ylim = c(0, 1.08 * max(p)),
    main = if (is.null(main)) "Posterior of the number of clusters" else main,
    xlab = if (is.null(xlab)) "number of clusters K" else xlab,
    ylab = if (is.null(ylab)) "posterior probability" else ylab))
  args$col <- if (is.null(col)) dpmix_okabe_ito[["blue"]] else col
  if (!is.null(lwd)) args$lwd <- lwd
  do.call(graphics::barplot, c(list(height = p), args))
  invisible(p)
}

# Two panels, one line per chain: the number of clusters of every kept draw,
# and the mixture density of every kept draw at one point (by default the
# data's median).  Neither depends on how the clusters are labelled.
dpmix_plot_trace <- function(x, at, col, lwd, lty, main, xlab, ylab, legend, ...) {
  if (is.null(at)) at <- stats::median(x$x)
  if (!is.numeric(at) || length(at) != 1L || !is.finite(at)) {
    quenfold_error("'at' must be a single finite number")
  }
  lf <- dpmix_label_free(x, at)
  chains <- length(lf)
  kept <- nrow(lf[[1L]])
  iter <- dpmix_kept_iterations(x)
  for (i in seq_len(chains)) rownames(lf[[i]]) <- iter
  cols <- rep_len(if (is.null(col)) dpmix_palette(chains) else col, chains)
  ltys <- rep_len(if (is.null(lty)) dpmix_linetypes(chains) else lty, chains)
  lwds <- rep_len(if (is.null(lwd)) 1 else lwd, chains)
  ylabs <- rep_len(if (is.null(ylab)) {
    c("K", sprintf("density at %s", format(signif(at, 4))))
  } else ylab, 2L)
  titled <- !is.null(main) && length(main) > 0L && !identical(main, "")
  labels <- sprintf("chain %d", seq_len(chains))
  show <- legend && chains > 1L

  old <- graphics::par(c("mfrow", "mar", "oma"))
  on.exit(graphics::par(old))
  mar <- old$mar
  graphics::par(mfrow = c(2L, 1L), oma = c(0, 0, 0, 0))
  shape <- if (show) dpmix_legend_shape(labels) else c(ncol = 1, rows = 0)
  graphics::par(mar = c(2.5, mar[2L], max(1, dpmix_top_margin(shape[["rows"]], titled)),
                        mar[4L]))
  dots <- list(...)
  panel <- function(column, xl, yl, step) {
    series <- vapply(lf, function(m) m[, column], numeric(kept))
    series <- matrix(series, nrow = kept)
    frame <- dpmix_with_defaults(dots, list(xlab = xl, ylab = yl, main = ""))
    do.call(graphics::plot.default,
            c(list(x = NA_real_, type = "n", xlim = range(iter), ylim = range(series)),
              frame))
    for (i in seq_len(chains)) {
      graphics::lines(iter, series[, i], type = step, col = cols[i], lty = ltys[i],
                      lwd = lwds[i])
    }
  }
  panel("K", "", ylabs[1L], "s")
  if (show) {
    dpmix_margin_legend(labels, ncol = shape[["ncol"]], col = cols, lty = ltys,
                        lwd = pmax(lwds, 2))
  }
  if (titled) {
    graphics::title(main = main, line = shape[["rows"]] * 1.1 + 0.6)
  }
  graphics::par(mar = c(mar[1L], mar[2L], 1, mar[4L]))
  panel(3L, if (is.null(xlab)) "iteration" else xlab, ylabs[2L], "l")
  invisible(lf)
}

# Each observation at its value against the probability of its assigned
# group, coloured (and, past eight groups, shaped) by group, with the group
# boundaries and a rug per group.
dpmix_plot_clusters <- function(x, partition, col, main, xlab, ylab, legend, pch = NULL,
                                cex = NULL, ...) {
  cp <- if (is.null(partition)) dpmix_default_partition(x) else partition
  if (!inherits(cp, "dpmix_clusters") || length(cp$label) != length(x$x)) {
    quenfold_error("'partition' must be a result of clusters() for this fit, or NULL")
  }
  groups <- length(cp$sizes)
  cols <- rep_len(if (is.null(col)) dpmix_palette(groups) else col, groups)
  pchs <- rep_len(if (is.null(pch)) dpmix_symbols(groups) else pch, groups)
  labels <- sprintf("group %d (n = %d)", seq_len(groups), as.integer(cp$sizes))
  if (is.null(main)) {
    main <- sprintf("Point partition: %d group%s", groups, if (groups == 1L) "" else "s")
  }
  titled <- length(main) > 0L && !identical(main, "")

  mar <- graphics::par("mar")
  old <- graphics::par(mar = mar)
  on.exit(graphics::par(old))
  shape <- if (legend) dpmix_legend_shape(labels) else c(ncol = 1, rows = 0)
  graphics::par(mar = c(mar[1L:2L], max(mar[3L], dpmix_top_margin(shape[["rows"]], titled)),
                        mar[4L]))
  frame <- dpmix_with_defaults(list(...), list(
    xlab = if (is.null(xlab)) dpmix_data_name(x) else xlab,
    ylab = if (is.null(ylab)) "probability of the assigned group" else ylab))
  do.call(graphics::plot.default, c(list(x = NA_real_, type = "n", xlim = range(x$x),
                                         ylim = c(0, 1)), frame))
  xs <- sort(x$x)
  lab <- cp$label[order(x$x)]
  cut <- which(diff(lab) != 0L)
  graphics::abline(v = (xs[cut] + xs[cut + 1L]) / 2, lty = 3, col = "grey40")
  graphics::points(x$x, cp$prob, col = cols[cp$label], pch = pchs[cp$label],
                   cex = if (is.null(cex)) 1 else cex)
  for (g in seq_len(groups)) graphics::rug(x$x[cp$label == g], col = cols[g])
  if (legend) {
    dpmix_margin_legend(labels, ncol = shape[["ncol"]], col = cols, pch = pchs)
  }
  if (titled) graphics::title(main = main, line = shape[["rows"]] * 1.1 + 0.6)
  invisible(cp)
}
