# Small argument checks shared by the R functions of the package.
#
# Each check takes the value and the name under which the user passed it, stops
# with a message that names that argument when the value is unusable, and
# otherwise returns the value coerced to the storage type the compiled code
# expects (integer or double), so a caller can write `n <- check_count(n, "n")`.
# The error is reported as coming from the function that called the check
# (the `call` argument), not from the check itself.

# Stops with `msg` on behalf of `call`.
arg_error <- function(msg, call) {
  stop(simpleError(msg, call))
}

# TRUE for a single non-missing number (integer or double, not logical).
is_scalar_number <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x)
}

# The observations: a numeric vector of length >= 1 with only finite values.
# Returns it as a plain double vector (names and attributes dropped).
check_data <- function(x, name = "x", call = sys.call(-1L)) {
  # A one-column matrix or a 1-d array is accepted as a vector.
  if (!is.numeric(x) || sum(dim(x) > 1L) > 1L) {
    arg_error(sprintf("'%s' must be a numeric vector", name), call)
  }
  if (length(x) < 1L) {
    arg_error(sprintf("'%s' must hold at least one observation", name), call)
  }
  bad <- which(!is.finite(x))
  if (length(bad) > 0L) {
    arg_error(sprintf("'%s' must be finite, but %s[%d] is %s", name, name, bad[1L],
                      format(x[bad[1L]])), call)
  }
  as.double(x)
}

# A single whole number in min .. max (both inclusive), e.g. an iteration
# count.  Returns it as an integer.
check_count <- function(x, name, min = 0, max = .Machine$integer.max,
                        call = sys.call(-1L)) {
  if (!is_scalar_number(x) || !is.finite(x) || x != round(x)) {
    arg_error(sprintf("'%s' must be a single whole number", name), call)
  }
  if (x < min || x > max) {
    range <- if (is.finite(max) && max < .Machine$integer.max) {
      sprintf("in %s .. %s", format(min), format(max))
    } else {
      sprintf(">= %s", format(min))
    }
    arg_error(sprintf("'%s' must be a whole number %s, got %s", name, range, format(x)),
              call)
  }
  as.integer(x)
}

# A single finite number > 0, e.g. a prior shape or rate.  Returns a double.
check_positive <- function(x, name, call = sys.call(-1L)) {
  if (!is_scalar_number(x) || !is.finite(x) || x <= 0) {
    arg_error(sprintf("'%s' must be a single finite number > 0", name), call)
  }
  as.double(x)
}

# A single finite number >= 0, e.g. a lower bound of a variance.  Returns a
# double.
check_nonnegative <- function(x, name, call = sys.call(-1L)) {
  if (!is_scalar_number(x) || !is.finite(x) || x < 0) {
    arg_error(sprintf("'%s' must be a single finite number >= 0", name), call)
  }
  as.double(x)
}

# A single TRUE or FALSE.  Returns it as a logical.
check_flag <- function(x, name, call = sys.call(-1L)) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    arg_error(sprintf("'%s' must be TRUE or FALSE", name), call)
  }
  x
}

# A starting partition of n observations: whole numbers 0 .. k0 - 1, one per
# observation, with every label in 0 .. k0 - 1 carried by at least one
# observation.  Returns it as an integer vector; k0 is max(lab) + 1 and the
# cluster sizes are tabulate(lab + 1L, k0).
check_labels <- function(lab, n, name = "lab", call = sys.call(-1L)) {
  if (!is.numeric(lab) || length(lab) != n) {
    arg_error(sprintf("'%s' must be a numeric vector with one label per observation (%d)",
                      name, n), call)
  }
  bad <- which(!is.finite(lab) | lab != round(lab) | lab < 0 | lab >= n)
  if (length(bad) > 0L) {
    arg_error(sprintf("'%s' must hold whole numbers in 0 .. %d, but %s[%d] is %s", name,
                      n - 1L, name, bad[1L], format(lab[bad[1L]])), call)
  }
  lab <- as.integer(lab)
  k0 <- max(lab) + 1L
  unused <- which(tabulate(lab + 1L, k0) == 0L)
  if (length(unused) > 0L) {
    arg_error(sprintf("'%s' must use every label 0 .. %d, but no observation carries %d",
                      name, k0 - 1L, unused[1L] - 1L), call)
  }
  lab
}
