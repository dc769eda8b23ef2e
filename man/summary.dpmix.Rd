\name{summary.dpmix}
\alias{summary.dpmix}
\alias{print.dpmix}
\alias{print.summary.dpmix}
\title{Summaries and convergence diagnostics of a dpmix fit}
\description{
  \code{print} shows the posterior of the number of clusters \eqn{K}, the
  modes of the posterior mean density, whether the chains pass the
  convergence checks, and the run time; \code{summary} adds the priors, the
  prior of \eqn{K} at the data's \eqn{n} that they imply (the exact model,
  up to \eqn{n = 10^5}), the
  diagnostics of every label-free summary (rank-normalised split
  \eqn{\hat R}{R-hat}, bulk and tail effective sample sizes) and a line per
  chain.
}
\usage{
\method{print}{dpmix}(x, ...)
\method{summary}{dpmix}(object, at = NULL, ...)
\method{print}{summary.dpmix}(x, digits = 3L, ...)
}
\arguments{
  \item{x, object}{a fit made by \code{\link{dpmix}}, or its summary.}
  \item{at}{points at which the density ordinates are monitored; default
    the 10, 25, 50, 75 and 90 \% quantiles of the data.}
  \item{digits}{decimals of the probabilities of \eqn{K}.}
  \item{...}{not used; \code{summary} stops on any other argument.}
}
\details{
  The posterior of \eqn{K} pools the kept draws of all chains.  The modes
  are the local maxima of the posterior mean density at least 1 \% as high
  as the highest: they are looked for on a grid of 256 points over the
  data's range widened by a tenth on each side, and each is then located
  with all draws to a hundredth of the grid's step.

  Cluster labels switch between draws, so the diagnostics use summaries that
  have no labels: \eqn{K}, the log-likelihood of the data under each draw's
  density, and that density at the points \code{at} (each draw's density
  as described in \code{\link{predict.dpmix}}).  For each of them,
  \itemize{
    \item \eqn{\hat R}{R-hat} is the rank-normalised split
      \eqn{\hat R}{R-hat} of Vehtari et al. (2021): every chain is cut into
      halves, and the larger of the values for the normal scores of the
      pooled ranks (bulk) and for those of the draws folded about their
      median (tail) is reported;
    \item the bulk effective sample size is that of the normal scores of
      the split chains, the tail effective sample size the smaller of those
      of the indicators of lying below the 5 \% and the 95 \% quantiles, both
      from autocorrelations combined over chains with Geyer's initial
      monotone sequence.
  }
  A statistic passes when \eqn{\hat R \le 1.01}{R-hat <= 1.01} and both
  effective sample sizes are at least 100 per chain; a statistic constant
  in every draw is reported as \code{"constant"}, and one constant in some
  chains only as a problem.  With fewer than 4 kept draws per chain no
  statistic can pass (a chain of one draw is constant whatever the
  sampler does): that is reported as the fit's one problem.  Numbers in
  the problems and in the table carry the digits that set them apart from
  their threshold (an \eqn{\hat R}{R-hat} of 1.0104 reads 1.0104, not
  1.010).  Everything is computed in base R, so coda is
  not needed (see \code{\link{as.mcmc.dpmix}} to use it).
}
\value{
  \code{print} methods return their argument invisibly.  \code{summary}
  returns an object of class \code{"summary.dpmix"}, a list with
  \item{k, k_mode, k_mean}{the posterior probabilities of \eqn{K} (named
    by \eqn{K}), its mode and mean.}
  \item{k_prior}{the prior probabilities of \eqn{K = 1, \ldots, 30} (at most
    \eqn{n}) under the call's prior on the partition and its hyperpriors
    (a redrawn \code{alpha} or discount averaged over quantiles of its
    hyperprior); \code{NULL} for the gibbsdpm model and above \eqn{n =
    10^5}.}
  \item{modes}{a data frame of the modes' \code{location} and
    \code{density}.}
  \item{diagnostics}{a data frame with a row per label-free summary:
    \code{statistic}, \code{rhat}, \code{ess_bulk}, \code{ess_tail} and
    \code{status} (\code{"ok"}, \code{"check"} or \code{"constant"}).}
  \item{problems}{a character vector with a sentence per failed check;
    empty when the chains pass.}
  \item{chains}{a data frame with a row per chain: the mean and mode of
    \eqn{K}, its bulk effective sample size, the mean log-likelihood and
    the seconds the chain took.}
  \item{call, header, run}{the fit's call, its settings and how it ran.}
}
\references{
  Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and Bürkner, P.-C.
  (2021) Rank-normalization, folding, and localization: an improved
  \eqn{\hat R}{R-hat} for assessing convergence of MCMC.  \emph{Bayesian
  Analysis}, \bold{16}, 667--718.
}
\seealso{\code{\link{dpmix}}, \code{\link{extend}} for more iterations,
  \code{\link{plot.dpmix}} (\code{type = "trace"}),
  \code{\link{as.mcmc.dpmix}}.}
\examples{
speed <- MASS::galaxies / 1000   # velocities in 1000 km/s
set.seed(1)
fit <- dpmix(speed, chains = 2, cores = 1)
fit
s <- summary(fit)
s
s$diagnostics
s$k_mode

# the density monitored at other points
summary(fit, at = c(10, 20, 33))$diagnostics
}
\keyword{models}
