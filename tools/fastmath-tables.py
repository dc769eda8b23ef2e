#!/usr/bin/env python3
# Prints the tables of src/fastmath.cpp, computed with 200-bit arithmetic
# (mpmath), each double as a 17-digit literal (which reads back as the same
# double), and checks the properties that src/fastmath.h relies on:
#
#   python3 tools/fastmath-tables.py > /tmp/tables.txt
#
# exp: for j = 0 .. 127, the double nearest 2^(j / 128) and the relative
#      error of that double, (2^(j / 128) - double) / double, rounded.
# log: for j = 0 .. 255, the interval of significands m within 1 / 512 of
#      c = 1 + j / 256: a 9-bit number i near 1 / c (so that m i - 1 is
#      exact), chosen to make max |m i - 1| least, except i = 1 for j = 0 and
#      i = 1/2 for j = 255 (where x = m / 2 lies just below 1, and log x must
#      come out as log1p(m i - 1) alone); then -log(i) as a head on the grid
#      of ln2hi (multiples of 2^-42, so that e ln2hi + head is exact) and the
#      double nearest the rest.
# The constants ln2hi, ln2lo (ln 2 as a 42-bit head and the rest) and
# ln2by128hi, ln2by128lo (ln 2 / 128 as a 35-bit head and the rest) are
# printed first.
from mpmath import mp, mpf, log, ldexp, floor, nint

mp.prec = 200


def dbl(v):
    return float(v)  # mpmath rounds to nearest


def lit17(v):
    s = "%.17g" % v
    return s if ("." in s or "e" in s) else s + ".0"


def head(v, bits):
    # v rounded to `bits` significant bits.
    e = int(floor(log(abs(v), 2)))
    scale = ldexp(mpf(1), bits - 1 - e)
    return mp.nint(v * scale) / scale


def exponent(v):
    return int(floor(log(abs(v), 2)))


ln2 = log(mpf(2))
ln2hi = head(ln2, 42)
assert ln2hi * 2**42 == nint(ln2hi * 2**42)
ln2lo = dbl(ln2 - ln2hi)
ln2n = ln2 / 128
ln2nhi = head(ln2n, 35)
ln2nlo = dbl(ln2n - ln2nhi)
print("ln2hi = %s, ln2lo = %s" % (lit17(dbl(ln2hi)), lit17(ln2lo)))
print("ln2by128hi = %s, ln2by128lo = %s" % (lit17(dbl(ln2nhi)), lit17(ln2nlo)))
print("128/ln2 = %s" % lit17(dbl(128 / ln2)))

print("exp table:")
for j in range(128):
    t = mp.power(2, mpf(j) / 128)
    hi = dbl(t)
    tail = dbl((t - mpf(hi)) / mpf(hi))
    print("    %s, %s," % (lit17(hi), lit17(tail)))

print("log table:")
half = mpf(1) / 512
for j in range(256):
    c = 1 + mpf(j) / 256
    if j == 0:
        inv = mpf(1)
    elif j == 255:
        inv = mpf(1) / 2
    else:
        base = nint(512 / c)  # 1 / c in (1/2, 1): 9 bits are multiples of 2^-9
        inv = min((mpf(base + k) / 512 for k in range(-3, 4)),
                  key=lambda i: max(abs((c - half) * i - 1), abs((c + half) * i - 1)))
    rmax = max(abs((c - half) * inv - 1), abs((c + half) * inv - 1))
    # m i - 1 is a multiple of 2^-61; below 2^-8 it has at most 53 bits.
    assert rmax < mpf(2) ** -8, j
    lc = -log(inv)
    hi = nint(lc * 2**42) / 2**42
    lo = dbl(lc - hi)
    # hi + r and its error by Fast2Sum: for e = 0 and e = -1 (larger |e|
    # give |w| > 1/2), w = e ln2hi + hi is 0 or has an exponent at least
    # that of every r of the interval.
    for e in (0, -1):
        w = e * ln2hi + hi
        assert w == 0 or exponent(w) >= exponent(rmax), (j, e)
    print("    %s, %s, %s," % (lit17(dbl(inv)), lit17(dbl(hi)), lit17(lo)))
