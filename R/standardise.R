# Standardisation of the data, z = (x - centre) / scale, over the whole range
# of doubles.
#
# mean() and sd() of raw data overflow when the values are near the largest
# double (sums and squares exceed it) and lose precision when they are tiny
# (squares become subnormal or zero).  So the data are first multiplied by a
# power of two that brings the largest magnitude into [1, 2): that is exact,
# except that values more than 2^-1022 below the largest lose digits they
# cannot matter for.  Mean and standard deviation come from the scaled values,
# and centre and scale are the scaled results multiplied back.
#
# The fit keeps its draws on the standardised scale (R/draws.R), so only
# centre and scale themselves must be doubles: the scale must not overflow
# (below 2^1024) and, where it is subnormal, keep at least 42 of its 53
# significant bits (from 2^-1033, about 1.1e-311).  Outside that dpmix() says
# so, and by how much to rescale.

# x times 2^e, exactly, for any e (2^e alone may overflow or underflow, so
# the factor is applied in steps that stay inside the range).
times_pow2 <- function(x, e) {
  while (e != 0) {
    step <- max(-1000, min(1000, e))
    x <- x * 2^step
    e <- e - step
  }
  x
}

# Bounds of the scale that dpmix() accepts, as powers of two: from 2^-1033
# up to (not including) 2^1024.
standardise_limits <- c(-1033, 1024)

# 10^l10 as text, e.g. "8.2e+306", without forming the number.
pow10_text <- function(l10) {
  e <- floor(l10)
  sprintf("%se%+d", format(signif(10^(l10 - e), 2)), e)
}

# list(z, centre, scale) for finite data with at least two distinct values;
# stops with a message naming `name` otherwise.
standardise <- function(x, name = "x", call = sys.call(-1L)) {
  if (length(x) < 2L || all(x == x[1L])) {
    quenfold_error(sprintf("'%s' must hold at least two distinct values", name), call)
  }
  top <- max(abs(x))
  # exponent of the largest magnitude: top = f * 2^e with f in [1, 2)
  e <- if (top > 0) floor(log2(top)) else 0
  # log2 of a subnormal or of a value near a power of two can be one off
  y <- times_pow2(x, -e)
  big <- max(abs(y))
  if (big >= 2) {
    e <- e + 1
    y <- times_pow2(x, -e)
  } else if (big < 1) {
    e <- e - 1
    y <- times_pow2(x, -e)
  }
  m <- mean(y)
  s <- stats::sd(y)
  if (!(s > 0)) {
    quenfold_error(sprintf("'%s' must hold at least two distinct values", name), call)
  }
  # scale = s * 2^e; log2 of it without forming it
  lscale <- log2(s) + e
  if (lscale >= standardise_limits[2L] || lscale < standardise_limits[1L]) {
    l10 <- lscale * log10(2)
    quenfold_error(sprintf(paste0(
      "'%s' has a standard deviation of about %s, too %s for the fit: %s; fit %s * 1e%+d ",
      "instead and map the results back"),
      name, pow10_text(l10), if (l10 > 0) "large" else "small",
      if (l10 > 0) "it exceeds the largest double" else
        "as a double it would lose more than 11 of its 53 bits",
      name, -round(l10)), call)
  }
  z <- (y - m) / s
  list(z = z, centre = times_pow2(m, e), scale = times_pow2(s, e))
}

# ---- points to and from the standardised scale --------------------------------

dpmix_centre <- function(fit) if (is.null(fit$centre)) 0 else fit$centre
dpmix_scale <- function(fit) if (is.null(fit$scale)) 1 else fit$scale

# Points y on the standardised scale.  y and the centre are first brought
# near 1 by the power of two of the scale (exact), so that y - centre cannot
# overflow for data that span the whole double range.  A fit on a support
# (R/support.R) standardises g(y).
dpmix_to_z <- function(fit, y) {
  if (!is.null(fit$support)) y <- dpmix_support_map(fit$support, y)
  scale <- dpmix_scale(fit)
  e <- floor(log2(scale))
  (times_pow2(y, -e) - times_pow2(dpmix_centre(fit), -e)) / times_pow2(scale, -e)
}

# Points u of the standardised scale on the data's scale, held within the
# double range.
dpmix_from_z <- function(fit, u) {
  big <- .Machine$double.xmax
  y <- pmin(big, pmax(-big, dpmix_centre(fit) + dpmix_scale(fit) * u))
  if (is.null(fit$support)) return(y)
  pmin(big, pmax(-big, dpmix_support_unmap(fit$support, y)))
}
