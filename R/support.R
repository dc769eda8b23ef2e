# A variable that lives on part of the line: the mixture of normals is
# fitted to y = g(x), with g a smooth increasing map of the support (a, b)
# onto the whole line, and every method answers for x itself by the change
# of variables f_X(x) = f_Y(g(x)) g'(x):
#   (a, Inf)   y = log(x - a)
#   (-Inf, b)  y = -log(b - x)
#   (a, b)     y = log(x - a) - log(b - x)
# A normal mixture on the whole line puts some of its mass where such a
# variable cannot be, most of all where the data say little about the
# density's shape: below a detection limit, or near 0 for times.  The fit
# keeps the support in fit$support; dpmix_to_z() and dpmix_from_z() carry
# points between x and the standardised scale of y, so the draws, the
# partition and the intervals' masses are those of y, unchanged.

# "auto", or the support c(a, b) as given (NULL for the whole line).
dpmix_check_support <- function(support, call) {
  if (identical(support, "auto")) return("auto")
  if (!is.numeric(support) || length(support) != 2L || anyNA(support) ||
      !(support[1L] < support[2L]) || support[1L] == Inf || support[2L] == -Inf) {
    quenfold_error(paste("'support' must be \"auto\" or two numbers c(lower, upper) with",
                         "lower < upper, either of them infinite (c(0, Inf) for a positive",
                         "variable, c(-Inf, Inf) for the whole line)"), call)
  }
  if (all(is.infinite(support))) return(NULL)
  as.double(support)
}

# The support a call fits on: as given, or for "auto" the positive half-line
# when the data are a Surv object with censored observations (an open end)
# of a variable that is positive (every exact value above 0 and no finite
# bound below it), said in one message; else NULL.  Finite intervals alone
# (rounded or binned values) keep the whole line, as the same data given as
# bins do.  model = "gibbsdpm" takes the whole
# line only.  Observations must lie in the
# support: exact values strictly inside it, intervals overlapping it.
dpmix_choose_support <- function(support, measured, x, model, call) {
  support <- dpmix_check_support(support, call)
  if (model != "exact") {
    if (is.character(support) || is.null(support)) return(NULL)
    quenfold_error(sprintf("model = \"%s\" fits the whole line; 'support' needs model = \"exact\"",
                           model), call)
  }
  lower <- if (is.null(measured$lower)) x else measured$lower
  upper <- if (is.null(measured$upper)) x else measured$upper
  if (identical(support, "auto")) {
    if (!identical(measured$source, "censored") || !any(lower == -Inf | upper == Inf)) {
      return(NULL)
    }
    exact <- lower == upper
    positive <- all(x[exact] > 0) && all(lower[!exact] >= 0 | lower[!exact] == -Inf) &&
      all(upper[!exact] > 0)
    if (!positive) return(NULL)
    message(paste("dpmix: the censored variable is positive: its density is fitted as a",
                  "mixture of normals of log(x), support (0, Inf); support = c(-Inf, Inf)",
                  "fits x itself"))
    return(c(0, Inf))
  }
  if (is.null(support)) return(NULL)
  a <- support[1L]
  b <- support[2L]
  exact <- lower == upper
  out <- exact & !(lower > a & lower < b) | !exact & !(lower < b & upper > a) |
    !exact & lower <= a & upper >= b
  if (any(out)) {
    i <- which(out)[1L]
    what <- if (exact[i]) sprintf("x[%d] is %s", i, format_value(lower[i])) else
      sprintf("observation %d lies in [%s, %s]", i, format_value(lower[i]),
              format_value(upper[i]))
    quenfold_error(sprintf(paste("every observation must lie inside 'support' (%s, %s), an",
                                 "interval one within part of it, but %s"),
                           format_value(a), format_value(b), what), call)
  }
  support
}

# g(x); bounds at or beyond the support's ends go to -Inf or Inf.
dpmix_support_map <- function(support, x) {
  a <- support[1L]
  b <- support[2L]
  if (b == Inf) return(log(pmax(x - a, 0)))
  if (a == -Inf) return(-log(pmax(b - x, 0)))
  log(pmax(x - a, 0)) - log(pmax(b - x, 0))
}

# The inverse of g, on finite or infinite y.
dpmix_support_unmap <- function(support, y) {
  a <- support[1L]
  b <- support[2L]
  if (b == Inf) return(a + exp(y))
  if (a == -Inf) return(b - exp(-y))
  a + (b - a) * stats::plogis(y)
}

# g'(x), 0 outside the open support (where the density is 0, and at its
# ends, where it tends to 0 for every mixture of normals of y).
dpmix_support_slope <- function(support, x) {
  a <- support[1L]
  b <- support[2L]
  inside <- x > a & x < b
  s <- numeric(length(x))
  s[inside] <- if (b == Inf) 1 / (x[inside] - a) else if (a == -Inf) 1 / (b - x[inside]) else
    1 / (x[inside] - a) + 1 / (b - x[inside])
  s
}

# The density of x from that of the standardised scale: f_Z(z(x)) / scale,
# times g'(x) on a support.  `f` is a vector over the points x or a matrix
# with a column per point.
dpmix_density_of_x <- function(fit, f, x) {
  f <- f / dpmix_scale(fit)
  if (is.null(fit$support)) return(f)
  slope <- dpmix_support_slope(fit$support, x)
  if (is.matrix(f)) f * rep(slope, each = nrow(f)) else f * slope
}

# sum over the points x (with weights) of log g'(x): what the log-likelihood
# of x adds to that of y.  0 without a support.
dpmix_log_slope <- function(fit, x, weight = rep(1, length(x))) {
  if (is.null(fit$support)) return(0)
  sum(weight * log(dpmix_support_slope(fit$support, x)))
}

# The data of dpmix() on a support: standardised from g of the values, each
# interval observation at its interval's midpoint on the scale of y (its
# finite end when censored), so that the centre and scale describe y.  An
# interval observation whose value (its midpoint on the scale of x) lies at
# or beyond an end of the support, such as a value rounded to 0, takes the
# x of that stand-in as its value, so that every value of fit$x lies inside.
dpmix_support_data <- function(data, measured, support) {
  if (is.null(support)) return(data)
  y <- dpmix_support_map(support, data$x)
  if (!is.null(measured$lower)) {
    lo <- dpmix_support_map(support, measured$lower)
    up <- dpmix_support_map(support, measured$upper)
    iv <- lo < up
    y[iv] <- ifelse(is.finite(lo[iv]) & is.finite(up[iv]), lo[iv] / 2 + up[iv] / 2,
                    ifelse(is.finite(lo[iv]), lo[iv], up[iv]))
    end <- iv & !(dpmix_support_slope(support, data$x) > 0)
    data$x[end] <- dpmix_support_unmap(support, y[end])
  }
  s <- standardise(y, "x", call = NULL)
  data$centre <- s$centre
  data$scale <- s$scale
  data$support <- support
  data$z <- dpmix_support_z(data, data$x)
  data
}

# The standardised values of the observations of a fit on a support, as
# dpmix() and extend() compute them; a value at an end of the support (an
# interval observation's stand-in, whose latent value replaces it) is 0.
dpmix_support_z <- function(fit, x) {
  z <- dpmix_to_z(fit, x)
  z[!is.finite(z)] <- 0
  z
}

# One line on the support for print() and summary(), or NULL.
dpmix_support_line <- function(fit) {
  s <- fit$support
  if (is.null(s)) return(NULL)
  g <- if (s[2L] == Inf) {
    if (s[1L] == 0) "log(x)" else sprintf("log(x - %s)", format_value(s[1L]))
  } else if (s[1L] == -Inf) {
    sprintf("-log(%s - x)", format_value(s[2L]))
  } else {
    sprintf("log((x - %s) / (%s - x))", format_value(s[1L]), format_value(s[2L]))
  }
  sprintf("Support: (%s, %s); the mixture of normals is fitted to %s",
          format_value(s[1L]), format_value(s[2L]), g)
}
