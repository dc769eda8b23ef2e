# The gibbsdpmexact routine as R reaches it through .C(): arguments, errors,
# the output layout and reproducibility from a seed.

exactcall <- function(x = c(-1.2, -1, -0.8, 0.9, 1.1, 1.3), lab = rep(0L, length(x)),
                      csize = length(x), k0 = 1L, alpha = 1, a0 = 2, b0 = 0.5, m0 = 0,
                      kappa0 = 0.5, aalpha = 1, balpha = 1, minvar = 0, upalpha = 1L,
                      niter = 50L, nsave = 20L, kmax = length(x), fill = -1) {
  n <- length(x)
  rows <- max(nsave, niter, 0)
  .C("gibbsdpmexact", x = as.double(x), lab = as.integer(lab), csize = as.integer(csize),
     k0 = as.integer(k0), n = as.integer(n), alpha = as.double(alpha), a0 = as.double(a0),
     b0 = as.double(b0), m0 = as.double(m0), kappa0 = as.double(kappa0),
     aalpha = as.double(aalpha), balpha = as.double(balpha), minvar = as.double(minvar),
     upalpha = as.integer(upalpha), niter = as.integer(niter), nsave = as.integer(nsave),
     kmax = as.integer(kmax), nclout = rep(-1L, rows), wout = rep(fill, rows * kmax),
     muout = rep(fill, rows * kmax), s2out = rep(fill, rows * kmax), NAOK = TRUE, PACKAGE = "quenfold")
}

# The values in the used slots of the recorded rows of one output array.
recorded <- function(r, what) {
  m <- matrix(r[[what]], ncol = r$kmax, byrow = TRUE)
  unlist(lapply(seq_len(r$nsave), function(row) m[row, seq_len(r$nclout[row])]))
}

test_that("a run from a seed is reproducible and continues R's stream", {
  set.seed(7)
  a <- exactcall()
  after <- .Random.seed
  set.seed(7)
  b <- exactcall()
  expect_identical(a, b)
  expect_identical(.Random.seed, after)
  expect_false(identical(exactcall(), a))  # the stream went on
})

test_that("rows hold weights, means and variances in ascending label order", {
  set.seed(8)
  r <- exactcall(niter = 30L, nsave = 40L, alpha = 0.7)
  expect_identical(r$nsave, 30L)  # clamped to niter and written back
  expect_identical(r$alpha, 0.7)  # the caller's alpha is never changed
  w <- matrix(r$wout, ncol = r$kmax, byrow = TRUE)
  s2 <- matrix(r$s2out, ncol = r$kmax, byrow = TRUE)
  for (row in seq_len(30)) {
    k <- r$nclout[row]
    expect_equal(sum(w[row, seq_len(k)]), 1)
    expect_true(all(w[row, seq_len(k)] * 6 == round(w[row, seq_len(k)] * 6)))
    expect_true(all(s2[row, seq_len(k)] > 0))
    if (k < r$kmax) expect_true(all(w[row, (k + 1):r$kmax] == -1))
  }
})

test_that("a positive minvar floors every variance; none by default", {
  set.seed(9)
  s2 <- recorded(exactcall(minvar = 0.3, b0 = 0.01, kappa0 = 0.01, niter = 40L, nsave = 40L), "s2out")
  expect_true(all(s2 >= 0.3))
  expect_true(any(s2 == 0.3))
  set.seed(9)
  s2 <- recorded(exactcall(b0 = 0.01, kappa0 = 0.01, niter = 40L, nsave = 40L), "s2out")
  expect_true(any(s2 < 0.3))
})

test_that("bad arguments are rejected with the argument named", {
  cases <- list(
    list(args = list(a0 = 0), msg = "gibbsdpmexact: 'a0' must be positive, got 0"),
    list(args = list(b0 = -1), msg = "gibbsdpmexact: 'b0' must be positive, got -1"),
    list(args = list(kappa0 = 0), msg = "gibbsdpmexact: 'kappa0' must be positive, got 0"),
    list(args = list(m0 = NaN), msg = "gibbsdpmexact: 'm0' must be finite"),
    list(args = list(alpha = -1), msg = "gibbsdpmexact: 'alpha' must not be negative"),
    list(args = list(aalpha = 0), msg = "gibbsdpmexact: 'aalpha' must be positive, got 0"),
    list(args = list(balpha = -3), msg = "gibbsdpmexact: 'balpha' must be positive, got -3"),
    list(args = list(lab = c(0L, 0L, 0L, 0L, 0L, 3L)),
         msg = "gibbsdpmexact: 'lab' must lie in 0 .. k0 - 1 = 0, but lab[6] is 3"),
    list(args = list(kmax = 1L, niter = 5L, nsave = 5L, alpha = 50),
         msg = "gibbsdpmexact: iteration 0 has [0-9]+ clusters, more than kmax = 1", re = TRUE))
  set.seed(10)
  for (c in cases) {
    expect_error(do.call(exactcall, c$args), c$msg, fixed = is.null(c$re))
  }
  # The alpha prior is not checked when alpha is not redrawn.
  expect_error(exactcall(upalpha = 0L, aalpha = 0, balpha = -1), NA)
})
