\name{gibbsdpm}
\alias{gibbsdpm}
\alias{print.gibbsdpm}
\title{Gibbs Sampler for a Dirichlet-Process Mixture of Normals}
\description{
  Runs the compiled Gibbs sampler of the package once over a numeric vector
  and returns, for every kept iteration, the number of clusters and each
  cluster's weight, mean and variance.  This is the low-level interface to
  the sampler: it checks its arguments, fills in the starting partition and
  the output storage, and reshapes the results.
}
\usage{
gibbsdpm(x, niter = 1000, nburn = niter \%/\% 5, nsave = niter - nburn,
         alpha = 1, a0 = 2, b0 = 4, aalpha = 2, balpha = 4, minvar = 0.01,
         upalpha = TRUE, lab = NULL, kmax = min(length(x), 100))

\method{print}{gibbsdpm}(x, \dots)
}
\arguments{
  \item{x}{numeric vector of observations, all finite, at least one.  The
    defaults of the priors suit data scaled to mean 0 and standard
    deviation 1, e.g. \code{as.numeric(scale(y))}.  For \code{print}, a
    result of \code{gibbsdpm}.}
  \item{niter}{number of iterations, a whole number \eqn{\ge 1}.}
  \item{nburn}{number of leading iterations that are not kept, in
    \code{0 .. niter}.}
  \item{nsave}{number of final iterations kept, \code{niter - nburn}.  Give
    \code{nburn} or \code{nsave}; giving both is allowed only when they
    agree.}
  \item{alpha}{starting value of the concentration parameter, \eqn{> 0}.}
  \item{a0, b0}{shape and rate of the gamma prior on the cluster precisions,
    both \eqn{> 0}.}
  \item{aalpha, balpha}{shape and rate of the gamma prior on \code{alpha},
    both \eqn{> 0}; used only when \code{upalpha} is \code{TRUE}.}
  \item{minvar}{lower bound of every cluster variance, \eqn{> 0}.}
  \item{upalpha}{\code{TRUE} to redraw \code{alpha} in every iteration,
    \code{FALSE} to keep it at its starting value.}
  \item{lab}{starting partition: one label per observation, whole numbers
    \code{0 .. k0 - 1} with every one of them used.  The number of starting
    clusters \code{k0} and their sizes are derived from it.  \code{NULL}
    starts with one cluster holding every observation.}
  \item{kmax}{largest number of clusters that a kept iteration may have: the
    number of columns of the result matrices.  \code{nsave * kmax} must not
    exceed \code{.Machine$integer.max}.}
  \item{\dots}{passed on to \code{print} for the table of cluster counts.}
}
\details{
  Defaults: \code{niter = 1000} with the first fifth discarded as burn-in
  (\code{nburn = niter \%/\% 5}) is enough for a look at data of a few hundred
  observations; \code{alpha = 1} is the usual neutral start.
  \code{aalpha = 2, balpha = 4} is the gamma prior of Escobar and West
  (1995), which puts most mass on a handful of clusters.  The precision of a
  cluster is drawn from a gamma distribution with shape \code{a0 + n/2} (n the
  number of all observations) and rate \code{b0} plus half the squared
  deviations of the cluster's members, so \code{b0} acts as a prior sum of
  squares; \code{a0 = 2, b0 = 4} keep small clusters from becoming too narrow
  on scaled data.  \code{minvar = 0.01} keeps every cluster's standard
  deviation at least a tenth of the data's.  \code{kmax = min(n, 100)}: no
  iteration can have more than n clusters, and 100 is far above what the
  default priors produce while keeping the result matrices small.

  A kept iteration with more than \code{kmax} clusters stops the run with an
  error that names the iteration (counted from 0), the cluster count and
  \code{kmax}; rerun with a larger \code{kmax}.  A run can be interrupted
  with Ctrl-C.

  Random numbers come from R's generator, so \code{\link{set.seed}} makes a
  run reproducible, and \code{.Random.seed} has moved past the run's draws
  afterwards.

  Console output: the sampler itself prints a banner line
  \samp{Processing <niter> iterations:\\t '.' = 100 iterations} and then a dot
  after iterations 0, 100, 200, \ldots, with no newline after the last dot.
  It writes through R's console (and flushes it after every write), so
  \code{\link{sink}} and \code{\link{capture.output}} see it, graphical
  front ends show it, and under \command{Rscript} or R in a terminal it is
  the process's standard output.  \code{gibbsdpm} itself prints nothing
  more; \code{\link{dpmix}} runs the same sampler silently, with its own
  progress display.

  The compiled routine can also be called directly, as
  \code{.C("gibbsdpm", x, lab, csize, k0, n, alpha, a0, b0, aalpha, balpha,
  minvar, upalpha, niter, nsave, kmax, nclout, wout, muout, s2out,
  PACKAGE = "quenfold")}, with integer vectors for \code{lab}, \code{csize},
  \code{k0}, \code{n}, \code{upalpha}, \code{niter}, \code{nsave},
  \code{kmax} and \code{nclout}, and double vectors for the rest.  It checks
  the starting partition and \code{kmax} itself; \code{nsave} outside
  \code{0 .. niter} is set to \code{niter}.  Row \code{r} (from 0) of the
  outputs is the \code{kmax} elements from \code{r * kmax} on.
}
\value{
  An object of class \code{"gibbsdpm"}, a list with
  \item{ncl}{integer vector of length \code{nsave}: the number of clusters
    of each kept iteration.}
  \item{w, mu, s2}{\code{nsave} by \code{kmax} matrices of the clusters'
    weights (share of the observations), means and variances.  Row \code{r}
    is kept iteration \code{r}, i.e. iteration \code{nburn + r} counting the
    first as 1; its first \code{ncl[r]} entries hold the clusters in
    ascending order of their internal labels, the rest are \code{NA}.  The
    weights of a row add up to 1.}
  \item{niter, nburn, nsave, kmax, n}{the run's sizes (\code{n} is the number
    of observations).}
  \item{settings}{list of \code{alpha}, \code{a0}, \code{b0}, \code{aalpha},
    \code{balpha}, \code{minvar}, \code{upalpha} and the number of starting
    clusters \code{k0}.}
  \item{call}{the matched call.}
  The final value of \code{alpha} and the final partition are not returned.
}
\references{
  Escobar, M. D. and West, M. (1995) Bayesian density estimation and
  inference using mixtures.  \emph{Journal of the American Statistical
  Association}, \bold{90}, 577--588.
}
\examples{
x <- as.numeric(scale(MASS::galaxies))
set.seed(42)
fit <- gibbsdpm(x, niter = 200)
fit
# Posterior mean weight of the largest cluster in each kept iteration
mean(apply(fit$w, 1, max, na.rm = TRUE))
}
\keyword{cluster}
\keyword{models}
