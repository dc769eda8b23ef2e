# The compiled chain routine checks its arguments itself, whatever their
# type: every argument given a value of a type no R vector has (NULL, a
# function, an environment) is refused with a message naming it.

chain_arguments <- function() {
  list(model = "exact", z = c(-1.2, -1, -0.8, 0.9, 1.1, 1.3), labels = NULL, alpha = 1,
       a0 = 2, b0 = 0.5, m0 = 0, kappa0 = 0.5, aalpha = 1, balpha = 1, minvar = 0,
       upalpha = TRUE, splitmerge = 0L, b0prior = NULL, niter = 5L, nsave = 2L,
       keep = NULL, state = NULL, progress = NULL, rho = environment(), prior = "dp",
       discount = 0, discountprior = NULL, kprior = "poisson", kparam = 1, gamma = 1,
       kernel = "location-scale")
}

call_chain <- function(a) {
  .Call(quenfold:::C_dpmixchain, a$model, a$z, a$labels, a$alpha, a$a0, a$b0, a$m0,
        a$kappa0, a$aalpha, a$balpha, a$minvar, a$upalpha, a$splitmerge, a$b0prior,
        a$niter, a$nsave, a$keep, a$state, a$progress, a$rho, a$prior, a$discount,
        a$discountprior, a$kprior, a$kparam, a$gamma, a$intervals, a$kernel)
}

test_that("every argument of another type is refused with its name, never R's length error", {
  # the arguments that must be vectors, and where NULL is allowed
  must <- c("model", "z", "alpha", "a0", "b0", "m0", "kappa0", "aalpha", "balpha",
            "minvar", "upalpha", "splitmerge", "niter", "nsave")
  may_be_null <- c("labels", "b0prior", "keep", "state", "progress")
  odd <- list(`NULL` = NULL, `a function` = function(x) x, `an environment` = new.env(),
              `a builtin` = sum, `a symbol` = as.name("x"), `a call` = quote(f(x)),
              `a pairlist` = pairlist(a = 1))
  set.seed(3)
  before <- .Random.seed
  for (arg in c(must, may_be_null, "rho")) {
    for (kind in names(odd)) {
      if (kind == "NULL" && arg %in% may_be_null) next
      if (kind == "an environment" && arg == "rho") next
      if (kind %in% c("a function", "a builtin") && arg == "progress") next
      a <- chain_arguments()
      a[arg] <- list(odd[[kind]])
      out <- call_chain(a)
      label <- sprintf("%s = %s", arg, kind)
      expect_identical(out$status, 1L, label = label)
      shown <- if (arg == "b0prior") "b0prior" else arg
      expect_match(out$message, sprintf("^'%s' must ", shown), label = label)
      if (kind %in% c("NULL", "a function", "an environment") &&
          !(arg %in% c("model", "upalpha", "keep", "progress", "rho", "state"))) {
        expect_match(out$message, paste0("got ", kind, "$"), label = label)
      }
    }
  }
  expect_identical(.Random.seed, before)
})

test_that("a state that lacks a field, or holds one of another type, is refused naming it", {
  good <- list(model = "exact", labels = integer(6), alpha = 1, means = 0)
  cases <- list(
    list(good[c("model", "alpha", "means")],
         "'state$labels' must be an integer vector of length 6, got NULL"),
    list(replace(good, "labels", list(function() 0)),
         "'state$labels' must be an integer vector of length 6, got a function"),
    list(replace(good, "labels", list(new.env())),
         "'state$labels' must be an integer vector of length 6, got an environment"),
    list(good[c("model", "labels", "means")], "'state$alpha' must be a single double, got NULL"),
    list(replace(good, "alpha", list(quote(a))),
         "'state$alpha' must be a single double, got an object of type symbol"),
    list(good[c("model", "labels", "alpha")],
         "'state$means' must be a double vector of length 1 (one per cluster)"),
    list(good[c("labels", "alpha", "means")], "'state' must come from a run of the model \"exact\""),
    list(unname(good), "'state' must come from a run of the model \"exact\""),
    list(new.env(), "'state' must be NULL or the state list of an earlier call, got a environment"))
  for (c in cases) {
    a <- chain_arguments()
    a["state"] <- list(c[[1]])
    expect_identical(call_chain(a), list(status = 1L, message = c[[2]]))
  }
  # the same through the R wrapper: a classed error
  expect_error(quenfold:::dpmix_sampler(c(chain_arguments()[c("model", "z", "alpha", "a0", "b0",
                                                                "aalpha", "balpha", "minvar",
                                                                "upalpha", "niter", "nsave")],
                                          list(state = good[c("model", "alpha", "means")]))),
               "'state$labels' must be an integer vector of length 6, got NULL", fixed = TRUE,
               class = "quenfold_error")
})
