\name{log_lik}
\alias{log_lik}
\alias{log_lik.dpmix}
\alias{waic}
\alias{waic.dpmix}
\alias{print.dpmix_waic}
\title{Pointwise log-likelihood and WAIC of a dpmix fit}
\description{
  The log density of every observation under every kept draw, the input of
  the \pkg{loo} package's PSIS-LOO, and the widely applicable information
  criterion computed from it, to compare fits of one data set with other
  priors, kernels or settings.
}
\usage{
log_lik(object, ...)
\method{log_lik}{dpmix}(object, newdata = NULL, ...)
waic(x, ...)
\method{waic}{dpmix}(x, ...)
}
\arguments{
  \item{object, x}{a fit made by \code{\link{dpmix}}.}
  \item{newdata}{\code{NULL} for the fit's data, or other values on their
    scale.}
  \item{...}{for \code{waic()}, passed to \code{log_lik()}; otherwise not
    used.}
}
\details{
  The density of a draw at \eqn{y} is its mixture with the expected
  weights of its random measure given its partition, the share of new
  clusters included, as \code{\link{predict.dpmix}} weighs it, on the scale
  of the data.  For the fit's own data (\code{newdata = NULL}) an
  interval, rounded, binned or censored observation \eqn{[l, u]} has the
  term \eqn{\log(F(u) - F(l))}, \eqn{F} the draw's mixture cdf: the
  likelihood the fit was drawn under.  It is summed over the mixture's
  components on the log scale from the largest and taken from the tail
  each side lies in, so that it stays finite for an interval far out,
  where the plain difference of probabilities would be 0.  The convergence
  checks' log-likelihood of the data (\code{summary()}) takes these terms
  in the same way.  The
  matrix has one row per kept draw (the chains one after another; the
  attribute \code{"chain"} gives each row's chain) and one column per value;
  it is refused when it would exceed
  \code{getOption("quenfold.max_loglik_cells", 1e8)} cells.  WAIC (Watanabe
  2010) is \eqn{-2} times \eqn{\sum_i \log \bar p(y_i) - p_{waic}}, with
  \eqn{\bar p} the mean over the draws and \eqn{p_{waic}} the summed
  variances over the draws of \eqn{\log p(y_i)}; the standard error comes
  from the spread of the pointwise terms.  A larger \code{elpd_waic} (a
  smaller \code{waic}) is the better predictive fit.
}
\value{
  \code{log_lik()}: a numeric matrix, draws by values, with the attribute
  \code{"chain"}.  \code{waic()}: a list of class \code{"dpmix_waic"} with
  \code{elpd_waic}, \code{p_waic}, \code{waic}, \code{se_elpd_waic} and the
  \code{pointwise} terms.
}
\examples{
set.seed(1)
x <- MASS::galaxies / 1000
dp <- dpmix(x, chains = 2)
mfm <- dpmix(x, chains = 2, prior = "mfm")
waic(dp)
waic(mfm)
\dontrun{
# PSIS-LOO with the loo package
ll <- log_lik(dp)
loo::loo(ll, r_eff = loo::relative_eff(exp(ll), chain_id = attr(ll, "chain")))
}
}
