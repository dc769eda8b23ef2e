\name{dpmix}
\alias{dpmix}
\title{Fit a Dirichlet-process mixture of normals to a numeric vector}
\description{
  Runs one or more Gibbs-sampler chains for a Dirichlet-process mixture of
  one-dimensional normal distributions and returns the kept draws (number of
  clusters, weights, means and variances, on the scale of the data) as an
  object of class \code{"dpmix"}, with \code{print}, \code{summary},
  \code{plot}, \code{predict} and \code{density} methods, \code{\link{clusters}}
  for a point partition, and \code{as.mcmc} / \code{as.mcmc.list} for coda.
}
\usage{
dpmix(x, model = c("exact", "gibbsdpm"), niter = 2000, nburn = NULL,
      nsave = NULL, alpha = 1, update_alpha = TRUE, aalpha = 2, balpha = 4,
      a0 = NULL, b0 = NULL, m0 = NULL, kappa0 = NULL, minvar = NULL,
      chains = 1, cores = NULL, cl = NULL, na.rm = FALSE, kmax = NULL)
}
\arguments{
  \item{x}{a numeric vector with at least two distinct values.}
  \item{model}{\code{"exact"} (the default) for the sampler whose every step
    is an exact Gibbs step, or \code{"gibbsdpm"} for the original sampler of
    \code{\link{gibbsdpm}}; see Details.}
  \item{niter}{number of iterations per chain.}
  \item{nburn, nsave}{number of leading iterations discarded, or number of
    final iterations kept; give at most one of them (or both, when
    \code{nburn + nsave == niter}).  By default the second half is kept.}
  \item{alpha}{concentration parameter of the Dirichlet process, or its
    starting value when \code{update_alpha} is \code{TRUE}.}
  \item{update_alpha}{redraw alpha in every iteration from its
    gamma(\code{aalpha}, rate \code{balpha}) prior updated by the data.}
  \item{aalpha, balpha}{shape and rate of the gamma prior of alpha (mean
    \code{aalpha / balpha} = 0.5 by default, as in Escobar and West, 1995).}
  \item{a0, b0, m0, kappa0}{base-measure settings on the standardised data;
    \code{NULL} takes the model's default (see Details).  \code{m0} and
    \code{kappa0} are used by the exact model only.}
  \item{minvar}{lower bound of every cluster variance on the standardised
    scale: \code{NULL} gives 0 (no floor) for the exact model and 0.01 for
    \code{"gibbsdpm"}, which needs a positive one.}
  \item{chains}{number of independent chains.}
  \item{cores}{number of local processes for the chains; default all
    detected cores (at most \code{chains}).  \code{cores = 1} runs the chains
    one after another in this session.}
  \item{cl}{optional cluster of worker processes made by
    \code{parallel::makeCluster()} (possibly spanning machines) on which the
    chains run; the workers need quenfold installed.}
  \item{na.rm}{drop \code{NA}, \code{NaN} and infinite values of \code{x}
    (with a message) instead of stopping.}
  \item{kmax}{number of cluster slots recorded per kept draw; \code{NULL}
    chooses it automatically (see Details).}
}
\details{
  \strong{Standardisation.}  Both samplers expect data centred at 0 with unit
  scale, so \code{x} is standardised with its mean and standard deviation
  (kept as \code{centre} and \code{scale} in the result) before the run, and
  every recorded mean \eqn{\mu} and variance \eqn{\sigma^2} is mapped back as
  \code{centre + scale * mu} and \code{scale^2 * s2}.  The priors below apply
  to the standardised data, so the fit of \code{a * x + b} is the fit of
  \code{x} shifted and scaled.

  \strong{The two models.}  With \code{model = "exact"}, on the standardised
  scale, \eqn{x_i} in cluster \eqn{k} is \eqn{N(\mu_k, \sigma^2_k)}, the
  cluster parameters come from a normal-inverse-gamma base measure,
  \eqn{\sigma^2 \sim} inverse-gamma(\code{a0}, \code{b0}) and
  \eqn{\mu \mid \sigma^2 \sim N(\code{m0}, \sigma^2 / \code{kappa0})}, and every
  step of an iteration draws from its full conditional (Neal's Algorithm 2
  with the prior predictive Student t for new clusters, Escobar and West's
  update of alpha).  Its draws therefore come from the posterior of that
  model.  The \code{"gibbsdpm"} sampler keeps the steps of the original
  interface, which depart from the full conditionals (the precision shape
  uses all \eqn{n} observations for every cluster, a new cluster is weighed
  with a kernel that is not a prior predictive, and the update of alpha uses
  an odds for a probability); it tends to report many clusters with
  variances pressed down to \code{minvar}, increasingly so as \eqn{n} grows.
  Use it to reproduce results of that interface, not for new analyses.

  \strong{Default priors.}  For the exact model \code{a0 = 2},
  \code{b0 = 0.2}, \code{m0 = 0}, \code{kappa0 = 0.1}.  With \code{a0 = 2} the
  inverse-gamma prior of a cluster variance has mean \code{b0 / (a0 - 1)} =
  0.2 (a standard deviation near 0.45 of the data's) and a heavy right tail,
  so clusters narrower or as wide as the whole data are all plausible;
  \code{m0 = 0} and \code{kappa0 = 0.1} put a cluster mean within about
  \eqn{\pm 3} cluster standard deviations of the data's centre a priori.
  Together they make the prior predictive density of a new cluster, a
  Student t with \code{2 a0} = 4 degrees of freedom and scale
  \eqn{\sqrt{b0 (kappa0 + 1) / (a0 kappa0)}} = 1.05, about as wide as the
  standardised data: a wider one (larger \code{b0}) penalises new clusters
  and merges groups, a much narrower one splits them.  For
  \code{"gibbsdpm"} the defaults are those of \code{\link{gibbsdpm}}
  (\code{a0 = 2}, \code{b0 = 4}, \code{minvar = 0.01}).

  \strong{kmax.}  A kept draw can never have more clusters than
  observations, so \code{kmax} defaults to \eqn{n}, unless the three output
  arrays of a chain (\code{3 * nsave * kmax} doubles) would exceed a memory
  budget of 256 MiB per chain (option \code{quenfold.kmax_memory}, in
  bytes); then \code{kmax} is the largest value within it.  If a kept
  iteration still has more than \code{kmax} clusters, that chain is rerun
  from the same random stream with a larger \code{kmax} and a message says
  so; the draws are those the larger \code{kmax} would have given at once.
  Columns beyond the largest number of clusters a chain used are dropped.

  \strong{Random numbers and chains.}  The chains run on L'Ecuyer-CMRG
  streams (\code{parallel::nextRNGStream}) that start from a seed drawn with
  the session's generator, so \code{set.seed()} before \code{dpmix()} makes
  the result reproducible, and a second call without it gives new draws.
  The session's generator kind and state (advanced by that one draw) are
  restored afterwards.  Chain \eqn{i} always uses stream \eqn{i}, so the
  draws are identical whether the chains ran one after another, in forked
  processes (\code{parallel::mclapply}, the default on unix with more than
  one core), in a local PSOCK cluster (the default elsewhere) or on
  \code{cl}.  The sampler prints a progress banner and dots on the process's
  standard output.
}
\value{
  An object of class \code{"dpmix"}, a list with
  \item{x}{the data used (after dropping non-finite values).}
  \item{n, centre, scale}{number of observations and the standardisation.}
  \item{model}{the model used.}
  \item{ndropped}{number of values dropped by \code{na.rm}.}
  \item{draws}{one list per chain with \code{ncl} (number of clusters of
    each kept draw) and matrices \code{w}, \code{mu}, \code{s2} (weights,
    means and variances on the data's scale; one row per kept draw, the
    clusters in the sampler's label order, \code{NA} in unused slots).}
  \item{settings}{the iteration counts, priors (standardised scale),
    \code{chains} and the \code{kmax} used by each chain.}
  \item{seed}{\code{random_seed}, the session's \code{.Random.seed} before
    the call, and \code{streams}, the \code{.Random.seed} each chain
    started from.}
  \item{run}{how the chains ran (\code{method}, \code{workers}) and the
    elapsed seconds, in total and per chain.}
  \item{call}{the matched call.}
}
\references{
  Escobar, M. D. and West, M. (1995) Bayesian density estimation and
  inference using mixtures.  \emph{Journal of the American Statistical
  Association}, \bold{90}, 577--588.

  Neal, R. M. (2000) Markov chain sampling methods for Dirichlet process
  mixture models.  \emph{Journal of Computational and Graphical
  Statistics}, \bold{9}, 249--265.
}
\seealso{
  \code{\link{summary.dpmix}}, \code{\link{plot.dpmix}},
  \code{\link{predict.dpmix}}, \code{\link{clusters}},
  \code{\link{as.mcmc.dpmix}}, \code{\link{gibbsdpm}} for the raw sampler.
}
\examples{
if (requireNamespace("MASS", quietly = TRUE)) {
  speed <- MASS::galaxies / 1000   # velocities in 1000 km/s
  set.seed(1)
  fit <- dpmix(speed, niter = 1000)
  fit
  plot(fit)
  predict(fit, c(10, 20, 33))
  # two chains, one after another here; by default they run in parallel
  fit2 <- dpmix(speed, niter = 1000, chains = 2, cores = 1)
  summary(fit2)
}
}
\keyword{models}
\keyword{cluster}
