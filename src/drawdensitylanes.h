// The loop of drawdensity.cpp over the draws and points, QUENFOLD_LANES
// points at a time in one vector of doubles (GCC and clang vector
// extensions).  drawdensity.cpp includes this file twice, for two and for
// four lanes, each time inside a namespace of its own and the second time
// for AVX2 only (no include guard, and no header included here).  Every
// lane is computed by the IEEE operations a double alone would be, in the
// same order, so both give the same bits.

typedef double pack __attribute__((vector_size(8 * QUENFOLD_LANES)));
typedef std::int64_t ipack __attribute__((vector_size(8 * QUENFOLD_LANES)));
typedef std::uint64_t upack __attribute__((vector_size(8 * QUENFOLD_LANES)));
// (comparisons give vectors of long or long long, whichever the platform's
// 64-bit integer is: they are cast to ipack)
constexpr std::size_t lanes = QUENFOLD_LANES;

inline pack splat(double v) {
  pack p;
  for (std::size_t l = 0; l < lanes; ++l) p[l] = v;
  return p;
}

inline bool anyset(ipack mask) {
#if QUENFOLD_LANES == 4 && defined(QUENFOLD_FOURLANES)
  __m256d a;
  std::memcpy(&a, &mask, sizeof a);
  return _mm256_movemask_pd(a) != 0;
#elif QUENFOLD_LANES == 2 && defined(__SSE2__)
  __m128d a;
  std::memcpy(&a, &mask, sizeof a);
  return _mm_movemask_pd(a) != 0;
#else
  std::int64_t a = 0;
  for (std::size_t l = 0; l < lanes; ++l) a |= mask[l];
  return a != 0;
#endif
}

inline bool allset(ipack mask) {
#if QUENFOLD_LANES == 4 && defined(QUENFOLD_FOURLANES)
  __m256d a;
  std::memcpy(&a, &mask, sizeof a);
  return _mm256_movemask_pd(a) == 15;
#elif QUENFOLD_LANES == 2 && defined(__SSE2__)
  __m128d a;
  std::memcpy(&a, &mask, sizeof a);
  return _mm_movemask_pd(a) == 3;
#else
  std::int64_t a = -1;
  for (std::size_t l = 0; l < lanes; ++l) a &= mask[l];
  return a != 0;
#endif
}

// The lanes of a where mask is set (all ones), those of b elsewhere.
inline pack select(ipack mask, pack a, pack b) {
  ipack ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  const ipack ir = (ia & mask) | (ib & ~mask);
  pack out;
  std::memcpy(&out, &ir, sizeof out);
  return out;
}

// exp of every lane, within 2 units in the last place: exp(x) = 2^n exp(r)
// with n the integer nearest x / log(2), r = x - n log(2) taken in two
// parts (the first exact), and exp(r), |r| <= log(2) / 2, by a polynomial
// of degree 11 (its Chebyshev fit on that interval, relative error below
// 2e-17) in Estrin's order.  A lane outside (-708, 709), where 2^n would not
// be a normal double, is std::exp's.
inline pack expall(pack x) {
  const ipack ok = (ipack)(x > -708.0) & (ipack)(x < 709.0);
  const pack y = select(ok, x, splat(0.0));
  const double shift = 6755399441055744.0;  // 1.5 * 2^52: y / log(2) + shift rounds
  const pack t = y * 1.4426950408889634074 + shift;
  const pack n = t - shift;
  const pack r = (y - n * 6.93147180369123816490e-01) - n * 1.90821492927058770002e-10;
  const pack r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const pack c0 = 1.0 + r, c1 = 0.5000000000000019 + r * 0.1666666666666668,
             c2 = 0.0416666666664881 + r * 0.008333333333319601,
             c3 = 0.0013888888952314775 + r * 0.00019841269890047113,
             c4 = 2.4801485482328494e-05 + r * 2.755724091857897e-06,
             c5 = 2.763263963904103e-07 + r * 2.5110037605963777e-08;
  const pack p = ((c0 + r2 * c1) + r4 * (c2 + r2 * c3)) + r8 * (c4 + r2 * c5);
  // t's low bits hold n + 2^51; shifted up, n + 1023 becomes 2^n's exponent
  upack bits;
  std::memcpy(&bits, &t, sizeof bits);
  bits = (bits + 1023u) << 52;
  pack scale;
  std::memcpy(&scale, &bits, sizeof scale);
  pack out = p * scale;
  if (!allset(ok))
    for (std::size_t l = 0; l < lanes; ++l)
      if (ok[l] == 0) out[l] = std::exp(x[l]);
  return out;
}

// The square root of every lane (correctly rounded like std::sqrt).
inline pack sqrtall(pack v) {
#if QUENFOLD_LANES == 4 && defined(QUENFOLD_FOURLANES)
  __m256d a;
  std::memcpy(&a, &v, sizeof a);
  a = _mm256_sqrt_pd(a);
  std::memcpy(&v, &a, sizeof v);
#elif QUENFOLD_LANES == 2 && defined(__SSE2__)
  __m128d a;
  std::memcpy(&a, &v, sizeof a);
  a = _mm_sqrt_pd(a);
  std::memcpy(&v, &a, sizeof v);
#else
  for (std::size_t l = 0; l < lanes; ++l) v[l] = std::sqrt(v[l]);
#endif
  return v;
}

// The t density of every lane, by the operations of tform::density.
inline pack tdensityall(const tform& t, pack z) {
  const ipack near = (ipack)(z <= 1e100) & (ipack)(z >= -1e100);
  pack out;
  if (t.whole < 0 || !allset(near)) {
    for (std::size_t l = 0; l < lanes; ++l) out[l] = t.density(z[l]);
    return out;
  }
  const pack iv = 1.0 / (1.0 + z * z / t.df);
  pack p = t.halfpower ? sqrtall(iv) : splat(1.0);
  pack b = iv;
  for (int e = t.whole; e > 0; e >>= 1) {
    if (e & 1) p *= b;
    b *= b;
  }
  return t.c * p;
}

bool run(const drawsetup& job) {
  const drawmixtures& m = job.m;
  const double* u = job.u;
  const std::size_t points = job.points, g = m.draws;
  const tform& t = job.t;
  const double ninf = -std::numeric_limits<double>::infinity();
  const bool normalbase = m.base == basedensity::normal;
  std::vector<double> lane;  // one lane's exponents, for a sum on the log scale
  constexpr std::size_t stored = 64;
  double ex[lanes * stored];
  std::size_t first = 0, terms = 0;
  for (std::size_t r = 0; r < g; ++r) {
    // the draw's components: lw, mean and 1 / sd; a normal base is one more
    const std::size_t k = static_cast<std::size_t>(m.ncl[r]);
    const double *lw = m.lw + first, *mu = m.mu + first, *isd = m.isd + first;
    first += k;
    const double loc = m.base == basedensity::none ? 0.0 : m.loc[m.nloc == 1 ? 0 : r];
    const double sc = m.base == basedensity::none ? 1.0 : m.sc[m.nsc == 1 ? 0 : r];
    const double p0 = m.base == basedensity::none ? 0.0 : m.p0[r];
    const double blw = normalbase ? std::log(p0) - std::log(sc) - halflog2pi : 0.0,
                 bisd = 1.0 / sc;
    // a t base of this draw's own: p0 / sc times the density at (u - loc) / sc
    const double tcoef = p0 / sc, tisc = 1.0 / sc;
    double acc = 0.0;
    logproduct prod;
    for (std::size_t jb = 0; jb < points; jb += lanes) {
      const std::size_t used = points - jb < lanes ? points - jb : lanes;
      pack x;
      for (std::size_t l = 0; l < lanes; ++l) x[l] = u[jb + (l < used ? l : used - 1)];
      // the largest exponent, then the terms not negligible beside it (the
      // exponents of a draw of up to `kept` components stored on the way,
      // those of a larger group taken again)
      const bool store = k <= stored;
      pack top = splat(ninf);
      for (std::size_t c = 0; c < k; ++c) {
        const pack z = (x - mu[c]) * isd[c];
        const pack e = lw[c] - 0.5 * z * z;
        if (store) std::memcpy(ex + lanes * c, &e, sizeof e);
        top = select((ipack)(e > top), e, top);
      }
      pack be = splat(ninf);
      if (normalbase) {
        const pack z = (x - loc) * bisd;
        be = blw - 0.5 * z * z;
        top = select((ipack)(be > top), be, top);
      }
      const pack keep = top - negligible;
      pack fp = splat(0.0);
      for (std::size_t c = 0; c < k; ++c) {
        pack e;
        if (store) {
          std::memcpy(&e, ex + lanes * c, sizeof e);
        } else {
          const pack z = (x - mu[c]) * isd[c];
          e = lw[c] - 0.5 * z * z;
        }
        const ipack kept = (ipack)(e >= keep);
        if (anyset(kept)) fp += select(kept, expall(e), splat(0.0));
      }
      if (normalbase) {
        const ipack kept = (ipack)(be >= keep);
        if (anyset(kept)) fp += select(kept, expall(be), splat(0.0));
      }
      pack tz = splat(0.0);
      if (job.studentt && !job.shared) {
        tz = tisc * (x - loc);
        fp += tcoef * tdensityall(t, tz);
      }
      for (std::size_t l = 0; l < used; ++l) {
        const std::size_t j = jb + l;
        double f = fp[l];
        if (job.shared) f += p0 * job.tdens[j];
        switch (job.what) {
          case drawresult::bydraw:
            job.out[r + g * j] = f;
            break;
          case drawresult::total:
            job.out[j] += f;
            break;
          case drawresult::loglik:
            if (f < tinysum) {
              if (lane.size() < k + 1) lane.resize(k + 1);
              for (std::size_t c = 0; c < k; ++c) {
                const double z = (x[l] - mu[c]) * isd[c];
                lane[c] = lw[c] - 0.5 * z * z;
              }
              double baselog = ninf;
              if (normalbase) {
                baselog = be[l];
              } else if (job.shared) {
                baselog = std::log(p0) + job.tlogd[j];
              } else if (job.studentt) {
                baselog = (std::log(p0) - std::log(sc)) + t.log(tz[l]);
              }
              acc += job.weight[j] * logsum(lane.data(), k, baselog);
            } else if (job.equal) {
              prod.add(f);
            } else {
              acc += job.weight[j] * std::log(f);
            }
            break;
        }
      }
      terms += lanes * (k + 1);
      if (terms >= pollterms) {
        terms = 0;
        if (job.interrupted != nullptr && job.interrupted()) return false;
      }
    }
    if (job.what == drawresult::loglik)
      job.out[r] = job.equal ? acc + job.weight[0] * prod.value() : acc;
  }
  return true;
}
