# Small argument checks shared by the R functions of the package.
#
# Each check takes the value and the name under which the user passed it, stops
# with a message that names that argument when the value is unusable, and
# otherwise returns the value coerced to the storage type the compiled code
# expects (integer or double), so a caller can write `n <- check_count(n, "n")`.
# The error is reported as coming from the function that called the check
# (the `call` argument), not from the check itself.

# TRUE for a single non-missing number (integer or double, not logical).
is_scalar_number <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x)
}

# The observations: a numeric vector of length >= 1 with only finite values.
# Returns it as a plain double vector (names and attributes dropped).
check_data <- function(x, name = "x", call = sys.call(-1L)) {
  # A one-column matrix or a 1-d array is accepted as a vector.
  if (!is.numeric(x) || sum(dim(x) > 1L) > 1L) {
    quenfold_error(sprintf("'%s' must be a numeric vector%s", name, data_hint(x, name)), call)
  }
  if (length(x) < 1L) {
    quenfold_error(sprintf("'%s' must hold at least one observation", name), call)
  }
  bad <- which(!is.finite(x))
  if (length(bad) > 0L) {
    quenfold_error(sprintf("'%s' must be finite, but %s[%d] is %s", name, name, bad[1L],
                           format_value(x[bad[1L]])), call)
  }
  as.double(x)
}

# What to pass instead of data that are not a numeric vector, as the end of
# the message that refuses them: one numeric column of a data frame or of a
# matrix, picked by name where it has one; "" when there is nothing to add.
data_hint <- function(x, name = "x") {
  pick <- function(what, how, cols) {
    num <- cols[vapply(cols, function(j) is.numeric(how(j)), TRUE)]
    if (length(num) == 0L) return(sprintf("; '%s' is %s without a numeric column", name, what))
    first <- num[[1L]]
    sprintf("; '%s' is %s: pass one of its columns, e.g. %s", name, what,
            if (is.character(first)) sprintf("%s[[\"%s\"]]", name, first)
            else sprintf("%s[, %d]", name, first))
  }
  if (is.data.frame(x)) {
    cols <- if (is.null(names(x)) || any(!nzchar(names(x)))) seq_along(x) else names(x)
    return(pick(sprintf("a data frame with %d column%s", ncol(x),
                        if (ncol(x) == 1L) "" else "s"), function(j) x[[j]], as.list(cols)))
  }
  if (is.matrix(x) && ncol(x) > 1L && nrow(x) > 1L) {
    if (!is.numeric(x)) return("")
    return(sprintf("; '%s' is a matrix with %d columns: pass one of them, e.g. %s[, 1]",
                   name, ncol(x), name))
  }
  if (is.list(x)) return(sprintf("; '%s' is a list: pass one numeric element, e.g. %s[[1]]",
                                 name, name))
  if (is.factor(x)) return(sprintf("; '%s' is a factor: as.numeric(as.character(%s)) gives its values",
                                   name, name))
  if (is.character(x)) return(sprintf("; '%s' is text: as.numeric(%s) reads numbers from it",
                                      name, name))
  ""
}

# A single whole number in min .. max (both inclusive), e.g. an iteration
# count.  Returns it as an integer.
check_count <- function(x, name, min = 0, max = .Machine$integer.max,
                        call = sys.call(-1L)) {
  if (!is_scalar_number(x) || !is.finite(x) || x != round(x)) {
    quenfold_error(sprintf("'%s' must be a single whole number", name), call)
  }
  if (x < min || x > max) {
    range <- if (is.finite(max) && max < .Machine$integer.max) {
      sprintf("in %s .. %s", format_value(min), format_value(max))
    } else {
      sprintf(">= %s", format_value(min))
    }
    quenfold_error(sprintf("'%s' must be a whole number %s, got %s", name, range, format_value(x)),
                   call)
  }
  as.integer(x)
}

# A single number at least `low` (above it when strict), finite unless
# finite = FALSE, e.g. a field of a sampler's task.  Returns a double.
check_number <- function(x, name, low = -Inf, strict = FALSE, finite = TRUE,
                         call = sys.call(-1L)) {
  ok <- is_scalar_number(x) && (!finite || is.finite(x)) && (if (strict) x > low else x >= low)
  if (!ok) {
    what <- if (is.finite(low)) sprintf("a single number %s %s", if (strict) ">" else ">=",
                                        format(low)) else "a single finite number"
    quenfold_error(sprintf("'%s' must be %s, got %s", name, what, show_argument(x)), call)
  }
  as.double(x)
}

# How an argument that failed a check is shown in the message.
show_argument <- function(v) {
  if (is.null(v)) return("NULL")
  if (is.function(v)) return("a function")
  if (length(v) != 1L) return(sprintf("a %s of length %d", class(v)[1L], length(v)))
  format(v)
}

# A single finite number > 0, e.g. a prior shape or rate.  Returns a double.
check_positive <- function(x, name, call = sys.call(-1L)) {
  if (!is_scalar_number(x) || !is.finite(x) || x <= 0) {
    quenfold_error(sprintf("'%s' must be a single finite number > 0", name), call)
  }
  as.double(x)
}

# A single finite number >= 0, e.g. a lower bound of a variance.  Returns a
# double.
check_nonnegative <- function(x, name, call = sys.call(-1L)) {
  if (!is_scalar_number(x) || !is.finite(x) || x < 0) {
    quenfold_error(sprintf("'%s' must be a single finite number >= 0", name), call)
  }
  as.double(x)
}

# A single TRUE or FALSE.  Returns it as a logical.
check_flag <- function(x, name, call = sys.call(-1L)) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    quenfold_error(sprintf("'%s' must be TRUE or FALSE", name), call)
  }
  x
}

# A starting partition of n observations: whole numbers 0 .. k0 - 1, one per
# observation, with every label in 0 .. k0 - 1 carried by at least one
# observation.  Returns it as an integer vector; k0 is max(lab) + 1 and the
# cluster sizes are tabulate(lab + 1L, k0).
check_labels <- function(lab, n, name = "lab", call = sys.call(-1L)) {
  if (!is.numeric(lab) || length(lab) != n) {
    quenfold_error(sprintf("'%s' must be a numeric vector with one label per observation (%d)",
                           name, n), call)
  }
  bad <- which(!is.finite(lab) | lab != round(lab) | lab < 0 | lab >= n)
  if (length(bad) > 0L) {
    quenfold_error(sprintf("'%s' must hold whole numbers in 0 .. %d, but %s[%d] is %s", name,
                           n - 1L, name, bad[1L], format_value(lab[bad[1L]])), call)
  }
  lab <- as.integer(lab)
  k0 <- max(lab) + 1L
  unused <- which(tabulate(lab + 1L, k0) == 0L)
  if (length(unused) > 0L) {
    quenfold_error(sprintf("'%s' must use every label 0 .. %d, but no observation carries %d",
                           name, k0 - 1L, unused[1L] - 1L), call)
  }
  lab
}

# A number for a message: 7 significant digits at most, and scientific
# notation where it is shorter whatever options(scipen) says, so that -1e308
# reads as -1e+308 and not as 309 digits.
format_value <- function(v) format(v, digits = 7L, scientific = 0L)

# ---- checks shared by dpmix() and gibbsdpm() ---------------------------------

# Resolves niter, nburn and nsave, with every thin-th iteration after the
# burn-in kept: iterations nburn + thin, nburn + 2 thin, ..., so that nsave =
# (niter - nburn) %/% thin.  nburn and nsave say the same thing: give either,
# or both when they agree; NULL means "not given".  With neither, nburn is
# default_burn(niter); with nsave alone, nburn = niter - nsave * thin.
# min_save is the least number of kept iterations (1 for dpmix(), which
# needs a draw; 0 for gibbsdpm()).  Returns list(niter, nburn, nsave, thin)
# as integers.
check_iterations <- function(niter, nburn, nsave, default_burn, min_save = 0L,
                             call = sys.call(-1L), thin = 1L) {
  niter <- check_count(niter, "niter", min = 1, call = call)
  thin <- check_count(thin, "thin", min = 1, call = call)
  if (!is.null(nsave)) nsave <- check_count(nsave, "nsave", min = min_save, max = niter,
                                            call = call)
  if (!is.null(nburn)) {
    nburn <- check_count(nburn, "nburn", min = 0, max = niter, call = call)
    if ((niter - nburn) %/% thin < min_save) {
      quenfold_error(if (thin == 1L) {
        sprintf("'nburn' (%d) must be less than 'niter' (%d) so that a draw is kept",
                nburn, niter)
      } else {
        sprintf(paste("'nburn' (%d) must be at most niter - thin = %d so that a draw is",
                      "kept ('niter' %d, 'thin' %d)"), nburn, niter - thin, niter, thin)
      }, call)
    }
  }
  if (is.null(nburn) && is.null(nsave)) {
    nburn <- as.integer(default_burn(niter))
    if ((niter - nburn) %/% thin < min_save) nburn <- max(0L, niter - thin * min_save)
  }
  if (is.null(nsave)) {
    nsave <- (niter - nburn) %/% thin
  } else if (is.null(nburn)) {
    if (as.double(nsave) * thin > niter) {
      quenfold_error(sprintf(paste("'nsave' (%d) kept draws of every %s iteration need %.0f",
                                   "iterations, more than 'niter' (%d); lower 'thin' or raise",
                                   "'niter'"), nsave, dpmix_ordinal(thin),
                             as.double(nsave) * thin, niter), call)
    }
    nburn <- niter - nsave * thin
  } else if (nsave != (niter - nburn) %/% thin) {
    quenfold_error(if (thin == 1L) {
      sprintf("'nsave' (%d) must equal niter - nburn = %d; give only one of them",
              nsave, niter - nburn)
    } else {
      sprintf("'nsave' (%d) must equal (niter - nburn) %%/%% thin = %d; give only one of them",
              nsave, (niter - nburn) %/% thin)
    }, call)
  }
  list(niter = niter, nburn = nburn, nsave = nsave, thin = thin)
}

# "2nd", "3rd", "4th", ...: every thin-th iteration in words.
dpmix_ordinal <- function(k) {
  suffix <- if (k %% 100L %in% 11:13) "th"
            else switch(as.character(k %% 10L), "1" = "st", "2" = "nd", "3" = "rd", "th")
  paste0(k, suffix)
}

# The prior settings both samplers share, checked and coerced.  `p` is a named
# list; a0, b0, aalpha, balpha and alpha must be > 0, minvar > 0 when
# minvar_positive and >= 0 otherwise, m0 finite, kappa0 > 0, and each flag
# TRUE or FALSE.  Entries that are absent are left out.
check_priors <- function(p, minvar_positive = TRUE, call = sys.call(-1L)) {
  for (name in intersect(c("alpha", "aalpha", "balpha", "a0", "b0", "kappa0"), names(p))) {
    p[[name]] <- check_positive(p[[name]], name, call = call)
  }
  if ("m0" %in% names(p)) {
    if (!is_scalar_number(p$m0) || !is.finite(p$m0)) {
      quenfold_error("'m0' must be a single finite number", call)
    }
    p$m0 <- as.double(p$m0)
  }
  if ("minvar" %in% names(p)) {
    p$minvar <- if (minvar_positive) check_positive(p$minvar, "minvar", call = call)
                else check_nonnegative(p$minvar, "minvar", call = call)
  }
  for (name in intersect(c("update_alpha", "upalpha"), names(p))) {
    p[[name]] <- check_flag(p[[name]], name, call = call)
  }
  p
}

# The .C routines write nsave rows of kmax slots into arrays indexed by int.
check_slots <- function(nsave, kmax, call = sys.call(-1L)) {
  if (as.double(nsave) * kmax > .Machine$integer.max) {
    quenfold_error(sprintf("'nsave' * 'kmax' = %.0f exceeds the largest integer (%d)",
                           as.double(nsave) * kmax, .Machine$integer.max), call)
  }
  invisible(NULL)
}

# One of the strings `choices` (partial matching allowed, like match.arg());
# the first when x is the whole vector of choices (the default left alone).
check_choice <- function(x, choices, name, call = sys.call(-1L)) {
  if (identical(x, choices)) return(choices[1L])
  i <- if (is.character(x) && length(x) == 1L && !is.na(x)) pmatch(x, choices) else NA
  if (is.na(i)) {
    got <- if (is.character(x) && length(x) == 1L) dQuote(x, FALSE) else
      paste(deparse(x, nlines = 1L), collapse = "")
    quenfold_error(sprintf("'%s' must be one of %s, got %s", name,
                           paste(dQuote(choices, FALSE), collapse = ", "), got), call)
  }
  choices[i]
}

# ---- checks of the methods' arguments ----------------------------------------

# Stops when a method got arguments it does not know; `dots` is
# match.call(expand.dots = FALSE)$... of the method.
dpmix_no_dots <- function(dots, fun) {
  if (length(dots) == 0L) return(invisible(NULL))
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  shown <- ifelse(nzchar(nm), sprintf("'%s'", nm),
                  vapply(dots, function(a) sprintf("'%s'", deparse1(a, width.cutoff = 40L)),
                         ""))
  quenfold_error(sprintf("%s() does not take the argument%s %s", fun,
                         if (length(dots) == 1L) "" else "s",
                         paste(shown, collapse = ", ")))
}

dpmix_check_points <- function(y, name) {
  if (!is.numeric(y) || length(y) == 0L || any(!is.finite(y))) {
    quenfold_error(sprintf("'%s' must be a non-empty vector of finite numbers", name))
  }
  as.double(y)
}

dpmix_check_probs <- function(probs, name) {
  if (is.null(probs)) return(NULL)
  if (!is.numeric(probs) || length(probs) == 0L || any(!is.finite(probs)) ||
      any(probs < 0 | probs > 1)) {
    quenfold_error(sprintf("'%s' must be probabilities in [0, 1]", name))
  }
  as.double(probs)
}
