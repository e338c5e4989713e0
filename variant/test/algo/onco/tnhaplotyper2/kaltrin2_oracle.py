#!/usr/bin/python3
"""Independent values for the twin caller's annotator tests.

adfq A B C D ...   (groups of four): per table the one-sided p-value of the
    tumor/normal allele-depth test, walked as the caller walks it but with
    exact hypergeometric probabilities (math.comb, fractions), and, where the
    observed table is not the mode, scipy's one-sided Fisher test on the
    observed side ("-" otherwise).
leggauss N: numpy's n-point Gauss-Legendre nodes and weights for n = 1 ... N,
    one line each.
strand NF NR XF XR ...  (groups of four): the strand-artifact posteriors and
    MAP fractions from numpy's Gauss-Legendre rules and scipy's binomial pmf.
"""
import math
import sys
from fractions import Fraction

import numpy
from scipy import stats


def table_probability(a, b, c, d):
    r1, r2, c1, n = a + b, c + d, a + c, a + b + c + d
    if r1 == 0 or r2 == 0 or c1 == 0 or n - c1 == 0:
        return Fraction(1)
    return Fraction(math.comb(r1, a) * math.comb(r2, c), math.comb(n, c1))


def adfq(a, b, c, d):
    obs = table_probability(a, b, c, d)
    tol = obs + obs * Fraction(1, 10**10)

    def side(step):
        total, monotone = Fraction(0), True
        x, y, z, w = a + step, b - step, c - step, d + step
        while min(x, y, z, w) >= 0:
            p = table_probability(x, y, z, w)
            if p <= tol:
                total += p
            else:
                monotone = False
            x, y, z, w = x + step, y - step, z - step, w + step
        return total, monotone

    low, low_mono = side(-1)
    high, high_mono = side(1)
    if not low_mono:
        p = obs + high
    elif not high_mono:
        p = obs + low
    else:
        p = obs + min(low, high)
    p = min(p, Fraction(1))
    # The mode of the top-left cell given the margins.
    r1, c1, n = a + b, a + c, a + b + c + d
    lo, hi = max(0, c1 - (c + d)), min(r1, c1)
    best = max(range(lo, hi + 1),
               key=lambda x: table_probability(x, r1 - x, c1 - x, n - r1 - c1 + x))
    if a == best or r1 == 0 or c + d == 0 or c1 == 0 or n == c1:
        fisher = "-"
    else:
        side_name = "greater" if a > best else "less"
        fisher = repr(stats.fisher_exact([[a, b], [c, d]], alternative=side_name)[1])
    return repr(float(p)) + " " + fisher


def binom_log10(n, k, f):
    return math.log10(stats.binom.pmf(k, n, f)) if stats.binom.pmf(k, n, f) > 0 else -math.inf


def strand(nf, nr, xf, xr):
    n = nf + nr
    m1, m2 = min(n // 2 + 1, 100), min((n + 5) // 2 + 1, 100)
    u, v = numpy.polynomial.legendre.leggauss(m1)
    s, w = numpy.polynomial.legendre.leggauss(m2)
    f, e = 0.5 * u + 0.5, 0.5 * s + 0.5
    prior_e = 6 * (1 - e) ** 5   # Beta(1, 6)

    def pmf(k, n, p):
        return stats.binom.pmf(k, n, p)

    # The rules' points as arrays: j (the first rule) down, i (the second) across.
    l2 = numpy.sum(0.5 * v * pmf(xf, nf, f) * pmf(xr, nr, f))
    g = f[:, None] + (1 - f[:, None]) * e[None, :]
    wt = 0.25 * v[:, None] * w[None, :] * prior_e[None, :]
    l0 = numpy.sum(wt * pmf(xf, nf, g) * pmf(xr, nr, f)[:, None])
    l1 = numpy.sum(wt * pmf(xf, nf, f)[:, None] * pmf(xr, nr, g))
    post = numpy.array([0.025 * l0, 0.025 * l1, 0.95 * l2])
    post = post / post.sum()
    # The MAP scans over the grid k / 1000, one row per k; each row's terms
    # and its sum are those of a scan one k at a time, bit for bit.
    grid = numpy.arange(1001) / 1000
    h = grid[:, None] + (1 - grid[:, None]) * e[None, :]
    scale = 0.5 * w * prior_e
    rows = (scale[None, :] * pmf(xf, nf, h) * pmf(xr, nr, grid)[:, None],
            scale[None, :] * pmf(xf, nf, grid)[:, None] * pmf(xr, nr, h))
    maps = []
    for z in (0, 1):
        best, at = None, 0
        for k in range(1001):
            m = numpy.sum(rows[z][k])
            if best is None or m > best:
                best, at = m, k
        maps.append(at / 1000)
    return " ".join(repr(float(x)) for x in list(post) + maps)


def main():
    mode, args = sys.argv[1], [int(x) for x in sys.argv[2:]]
    if mode == "adfq":
        for i in range(0, len(args), 4):
            print(adfq(*args[i:i + 4]))
    elif mode == "leggauss":
        for n in range(1, args[0] + 1):
            x, w = numpy.polynomial.legendre.leggauss(n)
            print(" ".join(repr(float(t)) for t in x))
            print(" ".join(repr(float(t)) for t in w))
    elif mode == "strand":
        for i in range(0, len(args), 4):
            print(strand(*args[i:i + 4]))


if __name__ == "__main__":
    main()
