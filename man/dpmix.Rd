\name{dpmix}
\alias{dpmix}
\title{Fit a Dirichlet-process mixture of normals to a numeric vector}
\description{
  Runs one or more Gibbs-sampler chains for a Dirichlet-process mixture of
  one-dimensional normal distributions and returns the kept draws (number of
  clusters, weights, means and variances, on the scale of the data) as an
  object of class \code{"dpmix"}, with \code{print}, \code{summary},
  \code{plot}, \code{predict}, \code{density}, \code{simulate} and
  \code{nobs} methods, \code{\link{clusters}} for a point partition,
  \code{\link{extend}} to continue the chains, and \code{as.mcmc} /
  \code{as.mcmc.list} for coda.
}
\usage{
dpmix(x, model = c("exact", "gibbsdpm"), niter = NULL, nburn = NULL,
      nsave = NULL, thin = NULL, alpha = 1, update_alpha = TRUE, aalpha = 2, balpha = 4,
      a0 = NULL, b0 = NULL, m0 = NULL, kappa0 = NULL, minvar = NULL,
      chains = 1, cores = NULL, cl = NULL, na.rm = FALSE,
      start = c("dispersed", "one"), progress = interactive(),
      splitmerge = NULL, b0_prior = NULL,
      sampler = c("auto", "sequential", "slice"), threads = NULL,
      prior = c("dp", "py", "mfm"), discount = NULL, discount_prior = NULL,
      k_prior = NULL, gamma = NULL, autoextend = NULL, k_mean = NULL,
      rounding = "auto", weights = NULL, breaks = NULL, counts = NULL,
      kernel = c("location-scale", "location"), support = "auto")
}
\arguments{
  \item{x}{a numeric vector with at least two distinct values (see
    \sQuote{Standardisation} for the range of values it may span); or
    censored data as a \code{survival::Surv} object of type
    \code{"right"}, \code{"left"}, \code{"interval"} or
    \code{"interval2"} (\code{Surv(lower, upper, type = "interval2")} with
    \code{NA} for an open end); or binned data as a \code{"histogram"}
    object (its \code{breaks} and \code{counts}).  See \sQuote{Data as
    they are measured}.}
  \item{model}{\code{"exact"} (the default) for the sampler whose every step
    is an exact Gibbs step, or \code{"gibbsdpm"} for the original sampler of
    \code{\link{gibbsdpm}}; see Details.}
  \item{niter}{number of iterations per chain.  By default 4500 for the
    exact model's sequential sampler (the number of clusters \eqn{K}, its
    slowest statistic, needs about that many on small data sets to pass
    the convergence checks, see \sQuote{Split-merge moves}) and 2000 for
    the slice sampler and for \code{model = "gibbsdpm"}.}
  \item{nburn, nsave}{number of leading iterations discarded (burn-in), or
    number of draws kept; give at most one of them (or both, when
    \code{nsave == (niter - nburn) \%/\% thin}).  With \code{nsave} alone
    the burn-in is \code{niter - nsave * thin}.  By default the first half
    of the iterations is burn-in, except in the default run of the exact
    model's sequential sampler (\code{niter} not given), whose burn-in is
    500 of its 4500 iterations.}
  \item{thin}{keep every \code{thin}-th iteration after the burn-in:
    iterations \code{nburn + thin}, \code{nburn + 2 * thin}, \ldots.  By
    default 1 (every iteration is kept), except in the default run of the
    exact model's sequential sampler (neither \code{niter} nor
    \code{nsave} given), which keeps every 4th: 1000 draws per chain of
    4500 iterations.  The autocorrelation of that sampler's summaries spans
    about ten iterations on small data sets, so these draws hold nearly all
    the information of all 4000 after the burn-in, at a quarter of the
    memory and of the time of every summary.}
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
  \item{chains}{number of independent chains (at most 10000); four or more
    make the convergence diagnostics of \code{\link{summary.dpmix}}
    meaningful.}
  \item{cores}{number of local processes for the chains (at most
    \code{chains} are used); default \code{getOption("mc.cores", 2L)}.
    \code{cores = 1} runs the chains one after another in this session.}
  \item{cl}{optional: a socket cluster of worker processes made by
    \code{parallel::makeCluster()} (possibly spanning machines) on which the
    chains run, the workers needing quenfold installed; or
    \code{"future"} to run the chains as futures on the plan the user set
    with \code{future::plan()}.  \code{cores} is then not used.  See
    \sQuote{Running on a cluster}.}
  \item{na.rm}{drop \code{NA}, \code{NaN} and infinite values of \code{x}
    (with a message) instead of stopping.}
  \item{start}{how each chain starts: \code{"dispersed"} (the default)
    from partitions that differ between chains, or \code{"one"} with every
    observation in one cluster; see Details.}
  \item{progress}{show one progress line for all chains while they run
    (\code{TRUE} in an interactive session); \code{FALSE} shows nothing.
    See Details.}
  \item{splitmerge}{split-merge proposals per iteration, whole numbers
    \eqn{\ge 0}.  Both samplers of the exact model have two kinds of
    moves: one number gives that many proposals of each, and
    \code{c(collapsed, parameter)} sets them apart (in the sequential
    sampler the collapsed moves after the sweep and the moves that keep
    the cluster parameters before it, in the slice sampler both after the
    allocation, at most 255 of each; the second count must be 0 with
    \code{kernel = "location"}, a positive \code{minvar} or, in the slice
    sampler, \code{prior = "mfm"}, which have only the first kind).
    \code{NULL} gives \code{c(3, 6)} (\code{c(3, 0)} where the second
    kind does not apply) and 0 for \code{"gibbsdpm"}, which has no such
    moves (any other value is an error there).  0 runs the allocation
    alone.
    See \sQuote{Split-merge moves} and \sQuote{Large data}.}
  \item{b0_prior}{the exact model's hyperprior on \code{b0}:
    \code{c(shape, rate)} of a gamma distribution, from which \code{b0} is
    redrawn in every iteration (starting at \code{b0}); \code{FALSE} keeps
    \code{b0} fixed; \code{NULL} takes the model's default, which is
    \code{c(0.2, 0.3)} for the exact model when \code{b0} is not given, and
    keeps \code{b0} fixed when it is given or the model is
    \code{"gibbsdpm"} (which does not accept a hyperprior).  With
    \code{b0} redrawn, \eqn{m} observations tied exactly at the prior mean
    of the cluster means (the data's centre for the default \code{m0 = 0})
    make the posterior improper once \eqn{m / 2} reaches the shape plus
    \code{a0} (5 ties under the defaults): a cluster of them has no spread
    and \code{b0} would fall to 0.  For such data (exact values only:
    interval observations are no ties) the hyperprior is truncated at a
    floor from the data's resolution, \eqn{b_0 \ge (a_0 + 1) d^2 / 12}
    with \eqn{d} the least gap between distinct standardised values (the
    \code{b0} that puts the mode of the cluster variances' base measure at
    the variance of a uniform over one step of the resolution), which
    makes the posterior proper for any data set; \code{print(summary())}
    shows the floor, and \code{fit$settings$b0_floor} holds it.  See
    Details.}
  \item{sampler}{which sampler runs the chains of the exact model:
    \code{"sequential"}, the sweep over the observations one at a time;
    \code{"slice"}, the slice sampler whose allocation step runs in parallel
    over the observations on \code{threads} threads; or \code{"auto"} (the
    default), the slice sampler from 300 000 observations on and the sweep
    below (always the sweep under a Pitman-Yor prior whose \code{discount}
    is redrawn or at least 1/2, where the slice sampler mixes slowly).  Both
    sample the same model (the hyperprior on \code{b0} and the
    prior on the partition included), so the choice changes the speed, not
    the posterior.  See \sQuote{Large data}.}
  \item{k_mean}{\code{NULL} (the default), or the wanted prior mean of the
    number of clusters among the data's \eqn{n} observations (after
    \code{na.rm}), a number in \eqn{(1, n)}.  It sets one parameter of the
    prior on the partition and keeps the others as the call gives them:
    with \code{update_alpha} the rate \code{balpha} of the gamma prior of
    \eqn{\alpha} (of \eqn{\alpha + d} under \code{"py"}; the shape
    \code{aalpha} kept), else \code{alpha} itself (above \eqn{-d} under
    \code{"py"}); under \code{"py"} the discount, fixed or redrawn, is
    kept and averaged over its beta prior when redrawn.  Under \code{"mfm"}
    it sets \eqn{\lambda} of \eqn{K - 1 \sim} Poisson(\eqn{\lambda})
    (\code{k_prior} must be \code{NULL} or Poisson), \code{gamma} kept;
    the mean is then that of the number of occupied components.  The means
    are computed exactly (sums and numerical integrals, not simulation),
    and the chosen values are in the fit's settings; \code{summary()}
    prints the prior of \eqn{K} they imply.}
  \item{autoextend}{whether a run that fails the convergence checks is
    extended, by as many iterations as it has run, until it passes them or
    its budget is spent: at most 8 times the first length and no more than
    \eqn{10^9 / n} iterations in all (so never at \eqn{n = 10^6}, at most
    twice at \eqn{10^5}, three times below \eqn{6 \times 10^4}).  The rule
    reads the draws only, so a seed gives the same fit on every machine.
    \code{NULL} (the default) extends the default run (none of
    \code{niter}, \code{nburn}, \code{nsave} and \code{thin} given) and
    not a run of a given length; \code{print()} says how often
    a fit was extended, and the warning that a fit still fails the checks
    comes after the last extension.}
  \item{threads}{threads per chain of the slice sampler; \code{NULL}
    shares the cores: \code{min(chains, cores)} chains run at a time on
    \code{cores \%/\% min(chains, cores)} threads each.  A given
    \code{threads} runs \code{cores \%/\% threads} chains (at least one) at
    a time.  With \code{cl}, each chain uses \code{threads} (default 1).}
  \item{prior}{the prior on the partition of the exact model (see
    \sQuote{Priors on the partition}): \code{"dp"} (the default), the
    Dirichlet process with concentration \code{alpha}; \code{"py"}, the
    Pitman-Yor process with strength \code{alpha} and \code{discount};
    \code{"mfm"}, a mixture of finite mixtures with a prior
    \code{k_prior} on the number of components and Dirichlet weights with
    parameter \code{gamma}.  The model \code{"gibbsdpm"} has \code{"dp"}
    only; both samplers of the exact model have all three.  The slice
    sampler keeps the Pitman-Yor sticks in plain label order, where a
    cluster's label has a tail \eqn{P(\textrm{label} > J)} of order
    \eqn{J^{1 - 1/d}}: its chains mix more slowly as the discount grows,
    and from discounts near 1/2 on small clusters sit on labels far up, so
    that an iteration may need more than the million sticks it may
    instantiate (the run then stops with an error); the sequential sampler
    has no such limit.  At large \eqn{n} the chains of \code{"mfm"} agree
    far sooner than those of \code{"dp"} (see \sQuote{Large data}).}
  \item{discount}{\code{prior = "py"} only: the discount \eqn{d} in
    \eqn{[0, 1)} (default 0.25), the starting value when it is redrawn.
    \code{alpha} must then exceed \eqn{-d}; with \code{update_alpha} the
    gamma(\code{aalpha}, rate \code{balpha}) prior is that of
    \eqn{\alpha + d}.}
  \item{discount_prior}{\code{prior = "py"} only: \code{NULL} (the
    default) keeps the discount fixed; \code{c(a, b)} redraws it in every
    iteration from its full conditional under a beta(a, b) hyperprior
    (\code{discount} then in \eqn{(0, 1)}).}
  \item{k_prior}{\code{prior = "mfm"} only: the prior on the number of
    components \eqn{K}: \code{"poisson"} (the default,
    \eqn{K - 1 \sim} Poisson(1/2), prior mean 1.5: each component beyond
    those the data need costs about a factor of 6 in prior odds), \code{"geometric"} (\eqn{P(K = k) =
    p (1 - p)^{k - 1}} with \eqn{p = 1/2}), \code{list(type = "poisson",
    lambda = )}, \code{list(type = "geometric", p = )} (\eqn{p} in
    \eqn{[10^{-4}, 1]}), or a vector of probabilities of \eqn{K = 1, 2,
    \ldots} (normalised to sum 1; \eqn{K} above its length has probability
    0).}
  \item{gamma}{\code{prior = "mfm"} only: the parameter \eqn{\gamma} of the
    symmetric Dirichlet prior of the component weights (default 1).}
  \item{rounding}{how values on a grid are read (a numeric \code{x} and
    the exact values of a \code{Surv}): \code{"auto"} (the default) takes
    them as rounded when all of them are whole multiples of one unit (up
    to a shift) and the rounding matters (at least 3 observations per
    distinct value on average, or a unit of at least a quarter of the
    standard deviation with at least 10 values and as many as grid
    points in their range), says so in one message and takes each value \eqn{x} as the
    interval \eqn{[x - u/2, x + u/2]} of its rounding to the unit
    \eqn{u}; a positive number is the unit, so taken without a check;
    \code{0} takes the values as exact.  \code{"auto"} leaves continuous
    data (such as \code{MASS::galaxies} or \code{faithful$eruptions})
    alone, and runs exactly the code and draws of \code{rounding = 0} on
    them.  The model \code{"gibbsdpm"} takes exact values only:
    \code{"auto"} reads its data as exact and interval data are refused.
    With \code{b0} redrawn (the default), data with finite intervals
    (rounded or binned) truncate the hyperprior of \code{b0} at
    \eqn{b_0 \ge (a_0 + 1) w^2}, \eqn{w} the rounding unit (the least
    width of the intervals) on the standardised scale, which puts the mode
    of the cluster variances' prior at \eqn{w^2}: a cluster narrower than
    the unit inside one interval gives each of its members a likelihood of
    about 1, so without the floor a spike at every value fits coarse data
    (a Likert scale, small counts) as well as a smooth density, and K
    wanders.  With the floor a cluster of standard deviation \eqn{w / 2}
    or less has prior probability below \eqn{10^{-4}} (at
    \code{a0 = 2}); the floor is a prior, so the samplers stay exact, and
    \code{fit$settings$b0_floor} holds it.  Give \code{b0} (fixed) or
    \code{rounding = 0} to do without it.}
  \item{weights}{\code{NULL}, or frequency weights: one whole number
    \eqn{\ge 0} per observation, which then counts that many times
    (the fit is that of the replicated data).}
  \item{breaks, counts}{binned data, in place of \code{x}: the increasing
    bin limits and the number of observations in each bin, each taken as
    an interval observation of its bin.}
  \item{kernel}{the exact model's kernel (see \sQuote{Kernels}):
    \code{"location-scale"} (the default), every cluster its own mean and
    variance; \code{"location"}, one variance shared by all clusters,
    each with its own mean.  The model \code{"gibbsdpm"} has
    \code{"location-scale"} only.}
  \item{support}{the interval the variable lives on (see
    \sQuote{Support}): \code{c(lower, upper)}, either end infinite, such
    as \code{c(0, Inf)} for a positive variable or \code{c(0, 1)} for a
    proportion; \code{c(-Inf, Inf)} for the whole line.  \code{"auto"}
    (the default) takes \code{c(0, Inf)} for a \code{Surv} object with
    censored observations (an open end) whose exact values are all above
    0 and whose finite bounds are all at least 0, and says so in one
    message; every other \code{x} keeps the whole line.  The model
    \code{"gibbsdpm"} fits the whole line only.}
}
\details{
  \strong{Data as they are measured.}  Each observation is an exact
  value, an interval \eqn{[l, u]} (rounded, binned or interval-censored),
  or censored on the left (\eqn{(-\infty, u]}) or on the right
  (\eqn{[l, \infty)}).  The likelihood of an interval observation is the
  probability its cluster's normal gives the interval.  The samplers add
  a latent value inside each such interval to the chain's state; once per
  iteration, right after the cluster parameters are drawn given the
  allocation, each latent value is drawn from its cluster's normal
  truncated to its interval (by inversion on the log scale, accurate far
  in the tails), and every other step takes the latent values as data.
  This is an exact Gibbs step of the joint posterior, so the chains target
  the posterior of the interval likelihood; in the slice sampler the draws
  come from streams of the blocks of observations, so that they do not
  depend on the threads.  A rounded data set thus fits the density of the
  variable before rounding: no spike at each repeated value.  The methods
  answer for that variable: \code{density()}, \code{predict()} and
  \code{plot()} show its density, \code{clusters()} groups the
  observations as given (the midpoints of intervals, the finite end of a
  censored one, which \code{fit$x} holds), \code{simulate()} draws it
  (\code{rounded = TRUE} rounds the values to the data's unit),
  \code{print()} and \code{summary()} say how many observations were
  intervals or censored and the rounding unit, and \code{extend()}
  continues from the latent values where the chains left them.  Exact
  observations cost nothing extra; an interval observation costs one
  truncated-normal draw per iteration.

  \strong{Support.}  On a support \eqn{(a, b)} other than the whole line
  the mixture of normals is fitted to \eqn{y = g(x)}: \eqn{\log(x - a)}
  for \eqn{(a, \infty)}, \eqn{-\log(b - x)} for \eqn{(-\infty, b)},
  \eqn{\log(x - a) - \log(b - x)} for \eqn{(a, b)}; an interval or
  censored observation becomes the interval of \eqn{y} it maps to, cut at
  the support (a value left-censored at \eqn{u} of a positive variable lies
  in \eqn{(0, u]}).  Every method answers for \eqn{x}: the density is
  \eqn{f_Y(g(x))\, g'(x)}, 0 outside the support; \code{log_lik()} and
  \code{waic()} are those of \eqn{x}; \code{simulate()} draws \eqn{x};
  \code{clusters()} groups the observations as given.  A normal mixture of
  the whole line puts some of its mass where such a variable cannot be,
  most where the data say little about the shape: below a detection limit
  it spreads the censored mass across 0.  Near a bounded end the posterior
  mean density can rise steeply within a tiny distance of it (a cluster
  wide on the scale of \eqn{y}); \code{density()} then starts its grid at
  the end, where the density is 0.  \code{fit$support} holds the support
  (\code{NULL} for the whole line), \code{fit$x} the values as given, and
  \code{fit$centre} and \code{fit$scale} standardise \eqn{g(x)}.

  \strong{Kernels.}  With \code{kernel = "location-scale"} (the default)
  cluster \eqn{k} has its own \eqn{(\mu_k, \sigma^2_k)} from the
  normal-inverse-gamma base measure, \eqn{\sigma^2_k \sim} IG(\code{a0},
  \code{b0}) and \eqn{\mu_k \mid \sigma^2_k \sim N(m_0, \sigma^2_k /
  \kappa_0)}.  With \code{kernel = "location"} all clusters share one
  variance, \eqn{\sigma^2 \sim} IG(\code{a0}, \code{b0}), and the means
  are independent given it, \eqn{\mu_k \mid \sigma^2 \sim N(m_0, \sigma^2
  / \kappa_0)}: the model of groups that differ in location only (as
  mclust's equal-variance models), which needs fewer clusters for such
  data and no cluster per spread.  Given the partition, \eqn{\sigma^2}
  and the means integrate out in closed form.  The sequential sampler
  draws \eqn{\sigma^2} given the partition, the means given it, the
  allocation by the sweep given \eqn{\sigma^2} (a new cluster weighs the
  predictive \eqn{N(m_0, \sigma^2 (1 + 1/\kappa_0))}), split-merge moves
  given \eqn{\sigma^2} with the means integrated out, and a redrawn
  \code{b0} given the partition with \eqn{\sigma^2} and the means
  integrated out; the slice sampler draws \eqn{\sigma^2} given the
  allocation with the sticks (or the finite mixture's weights), and its
  split-merge moves are given \eqn{\sigma^2} too; under \code{prior =
  "mfm"} its reversible-jump moves split a component's weight and mean
  into two by two auxiliary variables (both beta(2, 2)), keeping the
  weight and the weighted mean, the variance shared.  Every prior on the
  partition works with both kernels on both samplers.  Every
  draw records the shared variance as each cluster's variance, so that
  every method reads the fit as it reads one of the default kernel; the
  new-cluster share of \code{density()} and \code{predict()} is the
  normal above given each draw's \eqn{\sigma^2}.  \code{fit$settings$kernel}
  names the kernel, \code{print()} and \code{summary()} name the common
  variance, and \code{extend()} continues it.  \code{log_lik()} and
  \code{waic()} compare fits of the two kernels.

  \strong{Priors on the partition.}  All three priors assign a partition of
  the \eqn{n} observations into \eqn{t} clusters of sizes \eqn{n_1, \ldots,
  n_t} a probability of the form \eqn{V_n(t) \prod_j W(n_j)}, so the
  sequential sampler's sweep and split-merge moves serve each of them: an
  observation joins cluster \eqn{k} with weight \eqn{n_k + c} times its
  density there and opens a new cluster with the prior's new-cluster weight
  times the prior predictive density.  Dirichlet process: \eqn{c = 0},
  new weight \eqn{\alpha}.  Pitman-Yor: \eqn{c = -d}, new weight
  \eqn{\alpha + t d}; the number of clusters grows like \eqn{n^d}.
  Mixture of finite mixtures (Miller and Harrison 2018): \eqn{K \sim}
  \code{k_prior}, weights \eqn{\sim} Dirichlet(\eqn{\gamma, \ldots,
  \gamma}) and \eqn{t \le K} of the components occupied; \eqn{c =
  \gamma}, new weight \eqn{\gamma V_n(t + 1) / V_n(t)} with \eqn{V_n(t) =
  \sum_{k \ge t} k (k - 1) \cdots (k - t + 1) p(k) / (\gamma k (\gamma k + 1)
  \cdots (\gamma k + n - 1))}, computed in log space.  Its posterior of the
  number of clusters concentrates on the number of groups as \eqn{n}
  grows, where the Dirichlet process's keeps adding small clusters.  The
  Pitman-Yor parameters are redrawn given the partition by slice sampling
  on \eqn{\log(\alpha + d)} and \eqn{\mathrm{logit}(d)}; the mixture of
  finite mixtures has no \code{alpha} (\code{update_alpha} is then taken
  as \code{FALSE}).  For the density summaries a draw's weights are
  Dirichlet\eqn{(n_1 + c, \ldots, n_t + c, w_0)} with \eqn{w_0} the new
  weight (for the mixture of finite mixtures at \eqn{n + 1}).

  \strong{Standardisation.}  Both samplers expect data centred at 0 with unit
  scale, so \code{x} is standardised with its mean and standard deviation
  (kept as \code{centre} and \code{scale} in the result) before the run.
  The draws are kept on that scale; on the data's scale a mean \eqn{\mu}
  and a variance \eqn{\sigma^2} read \code{centre + scale * mu} and
  \code{scale^2 * s2}, which every method applies.  The priors below apply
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

  \strong{Split-merge moves.}  One-at-a-time allocation moves a cluster's
  members only one by one, so two groups in one cluster, or a cluster
  spread over two groups, can persist for many iterations (or for ever,
  when opening a cluster for a single observation is very unlikely).  After
  every sweep the exact model therefore makes \code{splitmerge} proposals
  of Dahl's sequentially allocated merge-split move, with the cluster
  parameters integrated out: two observations are picked at random; if
  they share a cluster, a split of it is proposed, its other members
  allocated one by one to the two parts, otherwise the merge of their two
  clusters; a Metropolis-Hastings step accepts or rejects it, and the
  parameters of the clusters it changed are then drawn from their full
  conditional.  The draws stay draws from the posterior.  The moves are
  exact for \code{minvar = 0}, the default of the exact model: with a
  positive \code{minvar} the sampler floors the variances it draws, which
  the moves' marginal likelihoods (the unfloored prior integrated out) do
  not take into account, so they are then an approximation; use
  \code{splitmerge = 0} for the sweep alone.

  The second kind keeps the cluster parameters in the state and moves
  them with the partition (reversible-jump moves in the manner of
  Richardson and Green, 1997), before every sweep: a split draws the new
  parameters near those of the cluster it splits, a weight \eqn{\rho},
  and each member's side independently, with the probability of a
  two-component normal mixture; a merge pairs a cluster with a near
  neighbour.  Half of them keep the parameters of the cluster split or
  merged into (suited to a small cluster beside a large one), half match
  the merged cluster's first two moments to its two parts' (suited to a
  group cut into two comparable slices).  Because the sides are drawn
  independently given the parameters, the probability of the split drawn
  does not shrink with the number of members the way a sequential
  allocation's does, so these moves still change the number of clusters
  when the clusters hold tens of thousands of points, where the collapsed
  moves are almost never accepted.  They are exact for \code{minvar = 0}
  and cost one pass over the members of the clusters involved.  Their
  default, 6 per sweep, was chosen at \eqn{n = 200000}
  (\file{bench/samplers.R}, \file{bench/README.md}): there they took the
  default four-chain call's split R-hat of \eqn{K} on separated mixtures
  from 1.039--1.043 to 1.002--1.006, at about 1.5 times the time; on
  galaxies they raise the bulk ESS of \eqn{K} a little (about 1140 to
  1270) at a fifth more time.

  The default of the collapsed kind, 3 proposals per sweep, was chosen by
  effective sample size per second of the whole default call without the
  second kind (\file{bench/mixing.R} in the sources; 4 chains, default
  priors).  On the galaxies data (82 points),
  in runs of 2000 iterations with the second half kept, the bulk ESS of
  \eqn{K} rises from about 85 without moves to about 250, 315 and 520
  with 2, 5 and 10 proposals, 620 with 20 and 850 with 50; per second of
  the chains it is 1.6 to 2 times the rate without moves from 2 to 10
  proposals and falls beyond (below the rate without moves at 50).
  \eqn{K} is the slowest statistic: under the default priors small
  clusters come and go, and its autocorrelation spans about ten
  iterations, while the log-likelihood and the density at fixed points
  reach thousands.  Hence the default run of this sampler: 4500
  iterations, 500 of them burn-in (the chains leave their dispersed starts
  within a few hundred), every 4th of the rest kept.  Its 4 x 1000 draws
  give a bulk ESS of \eqn{K} of about 1100 on galaxies (median of 8
  seeds; about 980 with 2 proposals, 1270 with 5 at a fifth more time).
  On \eqn{10^4} points
  from a four-component mixture the moves help the slowest statistic (the
  density between two components) at 2 to 10 proposals, and a proposal
  costs about a tenth of a sweep (a third on galaxies).  A proposal's cost
  grows with the size of the clusters involved, as a sweep's grows with
  \eqn{n}, so a fixed number per sweep does not take a growing share of
  the run as \eqn{n} grows.  More proposals buy a larger effective sample
  per iteration at a higher cost per iteration.

  \strong{Default priors.}  For the exact model \code{a0 = 2},
  \code{m0 = 0}, \code{kappa0 = 0.01}, and \code{b0} is not fixed: it has a
  gamma(shape 0.2, rate 0.3) hyperprior (\code{b0_prior = c(0.2, 0.3)}), as
  in Richardson and Green (1997), whose rate 0.3 is their
  \eqn{10 / R^2} for a standardised range \eqn{R} of about 6, and it starts
  at \code{b0 = 0.2}.  A \code{b0} given in the call is kept fixed
  unless \code{b0_prior} is given too (then it is the starting value).
  In every iteration, first, \code{b0} is drawn given the partition alone,
  with the cluster means and variances integrated out (its conditional is
  log-concave in \eqn{\log b_0}, and a slice sampler on \eqn{\log b_0}
  draws from it), and then the cluster parameters given the partition and
  the new \code{b0}.  Against drawing \code{b0} given the cluster
  variances, gamma(\eqn{0.2 + K a_0}, rate \eqn{0.3 + \sum_k
  1/\sigma^2_k}), which has to wait for the variances to follow it, this
  about doubles the ESS of \code{b0} on the galaxies data (4 chains of 4000
  iterations); the ESS of K, which the partition holds back, gains about
  10\%.  The new value enters the
  prior predictive of new clusters, so every kept draw records its
  \code{b0} (\code{fit$draws[[i]]$b0}, standardised scale), and
  \code{predict()}, \code{simulate()} and the other methods use each
  draw's own.  With \code{a0 = 2} the inverse-gamma prior of a cluster
  variance has mean \code{b0}, so \code{b0} is the typical cluster variance,
  and the data choose it: small when the density has narrow features
  (Marron and Wand's claw or strongly skewed densities, where a fixed
  \code{b0 = 0.2} inflated the narrow components' variances), about 1 for a
  single normal.  \code{kappa0 = 0.01} lets a cluster mean lie about
  \eqn{\pm 10} cluster standard deviations from the data's centre a
  priori, so that narrow clusters away from the centre (Marron and Wand's
  combs) are not held back.
  The prior predictive density of a new cluster is a Student t with
  \code{2 a0} = 4 degrees of freedom and scale
  \eqn{\sqrt{b0 (kappa0 + 1) / (a0 kappa0)}}.

  The defaults were chosen by \file{bench/accuracy.R} (in the package
  sources): the integrated squared error (ISE) of the posterior mean
  density against \code{mclust::densityMclust()} at its defaults, on
  Marron and Wand's (1992) fifteen normal mixtures, 10 samples per density
  at \eqn{n = 200} and \eqn{n = 1000}, two chains of 2000 iterations.  The
  geometric mean over the densities of the ratio of mean ISEs
  (dpmix / mclust) was, with the former defaults (\code{b0 = 0.2} fixed,
  \code{kappa0 = 0.1}), 1.02 at \eqn{n = 200} and 1.12 at \eqn{n = 1000},
  worst 2.08 (kurtotic at 200, strongly skewed at 1000).  No fixed
  \code{b0} (0.02 to 0.4), \code{a0}, \code{kappa0} or alpha prior did
  better than 1.01 at both sizes: a small \code{b0} helps the narrow
  densities and hurts the smooth ones.  The b0 hyperprior alone gave 0.94
  and 0.96 (worst 1.29 and 1.60); with \code{kappa0 = 0.03} 0.91 and
  0.92, and with \code{kappa0 = 0.01}, the default, 0.90 and 0.88.  Its
  ratios range from 0.55 (skewed) to 1.35 (bimodal) at \eqn{n = 200} and
  from 0.48 (asymmetric claw) to 1.66 (separated bimodal) at
  \eqn{n = 1000}: where mclust's fit of two or three normals is the true
  model, it stays ahead.  On the bimodal densities that fit has equal
  variances; the model of a variance per component, fitted by mclust with
  the true number of components, is itself 1.13--1.47 times mclust's ISE
  there (20 samples), so the gap is the price of a variance per cluster.  The same default keeps the 90 \% pointwise band
  of \code{predict(fit, quantiles = c(0.05, 0.95))} at 0.86--0.92
  coverage at tails, modes and valleys of a three-component mixture
  (\file{bench/coverage.R}, 100 data sets of \eqn{n = 300}).  The price
  is in the number of clusters: on well separated groups small extra
  clusters come and go (three groups of 45, 60 and 45 observations:
  P(K = 3) about 0.4 instead of 0.66, and K mixes more slowly), while the
  point partition of \code{\link{clusters}} still finds the groups.  For
  the former model use \code{b0_prior = FALSE, kappa0 = 0.1}.

  For \code{"gibbsdpm"} the defaults are those of \code{\link{gibbsdpm}}
  (\code{a0 = 2}, \code{b0 = 4}, \code{minvar = 0.01}).

  Standardising needs the data's mean and standard deviation, which
  overflow or lose their digits when computed from values near the largest
  double or from tiny ones.  \code{dpmix()} multiplies the data by a power
  of two (an exact step) that brings the largest magnitude to 1 before it
  computes them, so any finite data are standardised to full precision.  The
  fit keeps its draws on the standardised scale and every method forms its
  densities there, so data near the largest double or the smallest ones,
  whose cluster variances no double could hold, fit like any others; data
  and data times a power of two give the same draws.  Only the standard
  deviation itself must be a double: below \eqn{2^{1024}} (about
  \code{1.8e308}) and, as a subnormal number, with at least 42 of its 53
  bits (from \eqn{2^{-1033}}, about \code{1.1e-311}); outside that range
  \code{dpmix()} stops, saying by which power of ten to rescale the data.
  Values the methods return on the data's scale can still overflow (the
  density of data spread over \code{1e-308} exceeds the largest double).

  \strong{Memory.}  The kept draws take, per draw, the number of clusters,
  alpha, and weight, mean and variance of every cluster.  Before anything
  runs, \code{dpmix()} estimates their size as \code{nsave * chains} draws
  of up to three times the prior mean of the number of clusters (at least
  10, at most \eqn{n}), and stops with the estimate and what to change when
  it exceeds \code{getOption("quenfold.max_draws_bytes")} (2 GiB by
  default; set the option to allow more).

  \strong{Starting partitions.}  With \code{start = "dispersed"} chain
  \eqn{i} of \eqn{C} starts with \eqn{k_0} clusters, \eqn{k_0} spread
  evenly from 1 (chain 1) to \eqn{\min(n, \lceil 2 \log n \rceil)} (chain
  \eqn{C}); each starting cluster is a run of neighbouring values of the
  sorted data, the \eqn{k_0 - 1} cut points drawn at random from the
  chain's own stream.  Chains that start far apart and do not meet show up
  in the rank-normalised split R-hat of \code{\link{summary.dpmix}}.  A single chain starts
  in one cluster, as all chains do with \code{start = "one"}.  A new
  chain of the exact model on more than 5,000 observations starts so on a
  random subsample of 5,000 of them (the sweep's dispersed start), runs
  500 sweeps of the sequential sampler there, and then grows the
  subsample fourfold at a time, running 200 iterations of its own sampler
  (the sweep or the slice sampler) at each size, each added observation joining a cluster
  drawn with chance proportional to \eqn{n_k N(x; m_k, v_k)} (posterior
  means of the cluster's mean and variance), until all observations are
  allocated: it starts from that
  partition (with its alpha and \code{b0} when they are redrawn).  At large
  \eqn{n} the moves change the number of clusters slowly, and a chain
  started far from the posterior spends most of a run getting there; on
  the subsample it gets there within a few hundred sweeps from any start.
  This chooses the starting state only: the run (and its burn-in) that
  follows is the same exact sampler, its time includes the warm start's.
  The starts are part of each chain's stream, so \code{set.seed()}
  reproduces them, for any number of threads.

  \strong{Large data.}  The sequential sweep visits the observations one
  after another, so its time per iteration grows with \eqn{n} times the
  number of clusters on one core.  The slice sampler (\code{sampler =
  "slice"}) targets the same posterior of the exact model: it is the
  slice-efficient sampler of Kalli, Griffin and Walker (2011), its
  iterations alternating between fixed slice levels \eqn{2^{-(j+1)}} (in
  which the stick weights enter the allocation, so redundant clusters
  empty into larger ones) and the weights themselves as levels (in which an
  observation weighs every cluster of a weight above its slice variable at
  once, so the clusters' shares and parameters move faster: on
  \code{bench/large.R}'s three groups about twice the effective draws of
  the log density per iteration and as many of \eqn{K}; on 20,000 draws
  of one normal or of a t distribution 0.7 and 0.9 times those of the
  log density and more of \eqn{K}), with the label-switching moves of
  Papaspiliopoulos and Roberts (2008), the stick-breaking weights, the
  cluster parameters and alpha drawn given the partition, and then every
  observation allocated independently of the others given those, in
  parallel over blocks of 1024 observations.  Its draws come from the
  package's own generators (Philox4x32-10 for the cluster-level draws,
  xoshiro256++ streams per block of observations), keyed by two draws of
  the chain's stream, so they depend on the seed only: the same for any
  number of threads, and \code{extend()} continues them exactly.  On
  data sets of a few points it mixes more slowly per iteration than the
  sweep (autocorrelation times of \eqn{K} several times longer); from
  about \eqn{10^4} observations on an iteration costs less than half of
  the sweep's on one thread, and it shares out over threads, but the
  sweep's chains still agree far sooner on \eqn{K} on mixtures of normals
  and give more effective draws of it per second up to about \eqn{2
  \times 10^5} observations, at less than twice the time (on skewed or
  heavy-tailed data, whose posteriors hold many clusters, the sweep costs
  3 to 5 times the slice sampler's time there and mixes no better;
  \file{bench/README.md} in the sources), hence the choice of
  \code{sampler = "auto"}; \code{bench/large.R} measures the
  cost of both.  After every allocation it makes
  \code{splitmerge} split-merge proposals, exact Metropolis-Hastings moves
  on the partition (the sticks and parameters integrated out): a split
  draws the sides of a cluster's members by a two-component normal mixture
  fitted to them, by a cut at a rank of their values or at random, a merge
  pairs a cluster with one of its near neighbours by their means; their
  passes over the members run in parallel too, with draws that do not
  depend on the threads.  The moves that keep the cluster parameters
  follow them (the second count of \code{splitmerge}): the parameters are
  drawn given the allocation, the moves of \sQuote{Split-merge moves} act
  on the labelled allocation under the stick-breaking prior (a split gives
  its new cluster one of the empty labels or the one above the last), and
  their passes run in parallel as well.  On separated mixtures at
  \eqn{n = 300000} and \eqn{500000} they took the default four-chain
  call's split R-hat of \eqn{K} from 1.70 and 1.33 to 1.11 and 1.03, at
  1.3 to 1.6 times the time; at \eqn{10^6}, and on overlapping
  mixtures, the chains still disagree on \eqn{K}
  (\file{bench/README.md}).  \code{b0} is redrawn given the partition as in
  the sweep.  With \code{prior = "mfm"} an iteration draws \eqn{K}, the
  Dirichlet weights and all \eqn{K} components given the partition,
  allocates every observation among them in parallel, and then makes
  Richardson and Green's (1997) reversible-jump split and merge moves of
  components with adjacent means before the moves on the partition.
  Under the Dirichlet process the posterior of \eqn{K} at large \eqn{n}
  holds many small clusters that come and go slowly (and, beside a large
  component, a "shoulder" of a few hundred observations whose size drifts),
  so chains from different starts can stay apart for many iterations even
  after the warm start; the convergence checks then say so.  The
  sequential sampler's moves that keep the cluster parameters (see
  \sQuote{Split-merge moves}) add and remove such clusters: with them its
  default four-chain call passes its checks on separated mixtures of
  \eqn{2 \times 10^5} observations, while on overlapping ones the split
  R-hat of \eqn{K} stays at about 1.01 to 1.03 (at \eqn{10^5} on
  overlapping ones they did not help).  Under \code{prior = "mfm"} the chains
  agree far sooner (\code{bench/convergence.R} in the sources).  Only the
  exact model has the slice sampler.

  \strong{Progress.}  With \code{progress = TRUE} one line reports the
  iterations done by all chains together and an estimate of the time left,
  rewritten in place in a terminal or an interactive session (in a file, a
  new line at most every 10 seconds).  It is written to R's console, so
  \code{sink()} and \code{capture.output()} see it.  Chains in other
  processes on the same machine (forks, local cluster workers, local
  futures) report through small files in this session's temporary
  directory; a worker on another machine reports when its chain is done.

  \strong{Random numbers and chains.}  The chains run on L'Ecuyer-CMRG
  streams (\code{parallel::nextRNGStream}) that start from a seed drawn with
  the session's generator, so \code{set.seed()} before \code{dpmix()} makes
  the result reproducible, and a second call without it gives new draws.
  The session's generator kind and state (advanced by that one draw) are
  restored afterwards.  Chain \eqn{i} always uses stream \eqn{i}, so the
  draws are identical whether the chains ran one after another, in forked
  processes (\code{parallel::mcparallel}, the default on unix with
  \code{cores > 1}), in a local PSOCK cluster (the default elsewhere), on \code{cl} or
  as futures: the chains set their own generator state, so future's own
  seeding is not used and does not change them.

  \strong{Running on a cluster.}  Every chain sent to \code{cl} carries the
  id of its call, and results of other calls are discarded: a call after an
  interrupted one waits until the workers have finished the chains of the
  interrupted call (they cannot be stopped from here) and then runs its own,
  without mixing them up.  A stopped cluster is refused before anything is
  sent.  If a worker dies (its connection breaks), the call stops at once
  with an error that names the chain and the worker.  \code{cl} is then
  left as it was, except that the dead worker cannot be used and the other
  workers finish the chains they had in the background (their results are
  discarded by the next call); stop it with \code{parallel::stopCluster()}
  and make a new one.  When a chain fails in any way the call stops; it
  never returns a fit that lacks a chain.
}
\value{
  An object of class \code{"dpmix"}, a list with
  \item{x}{the data used (after dropping non-finite values).}
  \item{n, centre, scale}{number of observations and the standardisation.}
  \item{model}{the model used.}
  \item{ndropped}{number of values dropped by \code{na.rm}.}
  \item{measured}{for data with interval or censored observations: a
    list of their indices (\code{index}), bounds (\code{lower},
    \code{upper}), the rounding unit (\code{unit}, or \code{NULL}), the
    \code{source} (\code{"rounded"}, \code{"censored"}, \code{"bins"})
    and the counts \code{ninterval}, \code{nleft}, \code{nright};
    absent for exact data.}
  \item{draws}{one list per chain: \code{ncl} (the number of clusters of
    each kept draw), \code{alpha} (the concentration parameter of each kept
    draw), \code{w}, \code{mu} and \code{s2} (weights, and means and
    variances on the standardised scale: on the data's scale a mean is
    \code{centre + scale * mu} and a variance \code{scale^2 * s2};
    \code{sum(ncl)} values each, the clusters of each draw one after the
    other in ascending label order), \code{b0} (the \code{b0} of each kept
    draw, standardised scale, when it is redrawn), \code{discount} (the
    Pitman-Yor discount of each kept draw, when it is redrawn), and \code{state},
    the chain's last state for \code{\link{extend}}: the sampler's
    \code{sampler} state and \code{rng}, the chain's \code{.Random.seed}
    when it stopped.}
  \item{settings}{the iteration counts \code{niter}, \code{nburn},
    \code{nsave}, \code{thin}, \code{chains}, the priors (standardised scale),
    \code{start} and \code{splitmerge} (the numbers used: two for the
    exact model), \code{sampler},
    and the prior on the partition: \code{prior} and, as that prior uses
    them, \code{discount}, \code{discount_prior}, \code{k_prior} (as a
    list) and \code{gamma}.}
  \item{seed}{\code{random_seed}, the session's \code{.Random.seed} before
    the call, and \code{streams}, the \code{.Random.seed} each chain
    started from.}
  \item{run}{how the chains ran (\code{method}, \code{workers}) and the
    elapsed seconds, in total and per chain.}
  \item{call}{the matched call.}
  \item{xname}{the name of the data argument when it is a plain name,
    \code{"x"} otherwise (e.g. for \code{X[[i]]} under \code{lapply}).}
}
\references{
  Kalli, M., Griffin, J. E. and Walker, S. G. (2011) Slice sampling
  mixture models.  \emph{Statistics and Computing} \bold{21}, 93--105.

  Papaspiliopoulos, O. and Roberts, G. O. (2008) Retrospective Markov chain
  Monte Carlo methods for Dirichlet process hierarchical models.
  \emph{Biometrika} \bold{95}, 169--186.

  Dahl, D. B. (2003) An improved merge-split sampler for conjugate
  Dirichlet process mixture models.  Technical Report 1086, Department of
  Statistics, University of Wisconsin-Madison.

  Escobar, M. D. and West, M. (1995) Bayesian density estimation and
  inference using mixtures.  \emph{Journal of the American Statistical
  Association}, \bold{90}, 577--588.

  Marron, J. S. and Wand, M. P. (1992) Exact mean integrated squared error.
  \emph{The Annals of Statistics}, \bold{20}, 712--736.

  Richardson, S. and Green, P. J. (1997) On Bayesian analysis of mixtures
  with an unknown number of components (with discussion).  \emph{Journal
  of the Royal Statistical Society, Series B}, \bold{59}, 731--792.

  Neal, R. M. (2000) Markov chain sampling methods for Dirichlet process
  mixture models.  \emph{Journal of Computational and Graphical
  Statistics}, \bold{9}, 249--265.
}
\seealso{
  \code{\link{summary.dpmix}}, \code{\link{plot.dpmix}},
  \code{\link{predict.dpmix}}, \code{\link{simulate.dpmix}},
  \code{\link{nobs.dpmix}}, \code{\link{clusters}},
  \code{\link{as.mcmc.dpmix}}, \code{\link{extend}} for more iterations,
  \code{\link{gibbsdpm}} for the raw sampler.
}
\examples{
speed <- MASS::galaxies / 1000   # velocities in 1000 km/s
set.seed(1)
fit <- dpmix(speed)
fit
nobs(fit)
plot(fit)
predict(fit, c(10, 20, 33))

# four chains, two at a time in parallel by default (getOption("mc.cores", 2))
set.seed(2)
fit4 <- dpmix(speed, chains = 4)
summary(fit4)$diagnostics
fit4$run$method

# 1000 more iterations of every chain, all kept
fit4 <- extend(fit4, 1000)
fit4$settings[c("niter", "nburn", "nsave")]

# the same chains as futures, on the plan the user chose
if (requireNamespace("future", quietly = TRUE)) {
  old <- future::plan(future::sequential)  # or multisession, cluster, ...
  set.seed(2)
  fut <- dpmix(speed, chains = 4, cl = "future")
  future::plan(old)
  set.seed(2)
  print(identical(fut$draws, dpmix(speed, chains = 4)$draws))
}

# concentrations below a detection limit of 0.5: left-censored, positive,
# so fitted on the log scale; the density is that of the concentration
if (requireNamespace("survival", quietly = TRUE)) {
  set.seed(3)
  conc <- rlnorm(150)
  cens <- survival::Surv(pmax(conc, 0.5), conc > 0.5, type = "left")
  fitc <- dpmix(cens)
  fitc$support
  predict(fitc, c(0.1, 0.5, 2))
}
}
\keyword{models}
\keyword{cluster}
