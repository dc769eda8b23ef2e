# The generics of R that a density fit answers briefly: nobs(), and coef(),
# fitted() and residuals(), which refuse with a pointer to what to use.

nobs.dpmix <- function(object, ...) {
  check_fit(object, "object")
  dpmix_no_dots(match.call(expand.dots = FALSE)$..., "nobs")
  as.integer(object$n)
}

# A dpmix fit has no coefficients, fitted values or residuals: the number of
# clusters changes from draw to draw.  These say where to look instead of
# returning NULL.
coef.dpmix <- function(object, ...) {
  check_fit(object, "object")
  quenfold_error(paste("a dpmix fit has no fixed coefficients, because the number of",
                       "clusters varies between draws: see summary(fit) for the",
                       "posterior of K, clusters(fit) for groups with their means,",
                       "and predict(fit) for the density"))
}

fitted.dpmix <- function(object, ...) {
  check_fit(object, "object")
  quenfold_error(paste("a dpmix fit is a density, not a regression: use predict(fit)",
                       "for the posterior mean density at the data, or clusters(fit)",
                       "for the group of every observation"))
}

residuals.dpmix <- function(object, ...) {
  check_fit(object, "object")
  quenfold_error(paste("a dpmix fit is a density, not a regression, and has no",
                       "residuals: use predict(fit) for the density at the data"))
}
