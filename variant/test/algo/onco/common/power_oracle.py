#!/usr/bin/env python3
"""Independent detection-power figures for the power table tests.

Usage: power_oracle.py maxDepth e phi T f factor [e phi T f factor ...]
For each case and each depth n = 0..maxDepth prints
  "D case n minAltCount boundaryWeight power"  (tumor LOD table, power of f)
  "N case n power"                             (error-only normal, e and T)
Floats are printed with repr, so they read back exactly. Binomial terms use
math.comb and plain powers, not logarithms.
"""
import math
import sys


def ieee_div(a, b):
    """a / b with IEEE results where Python would raise."""
    if b != 0:
        return a / b
    if a == 0 or math.isnan(a):
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def log_likelihood(n, k, f, e):
    p_ref = f * e + (1 - f) * (1 - e)
    p_alt = f * (1 - e) + (1 - f) * e
    return float(n - k) * math.log10(p_ref) + float(k) * math.log10(p_alt)


def tumor_lod(n, k, e, phi):
    if n == 0:
        return math.nan
    g = k / n
    return log_likelihood(n, k, g, e) - log_likelihood(n, k, min(g, phi), e)


def min_alt_count(n, e, phi, t):
    prev = 0.0
    for k in range(n + 1):
        lod = tumor_lod(n, k, e, phi)
        if lod >= t:
            return k, 1 - ieee_div(t - prev, lod - prev)
        prev = lod
    return -1, math.nan


def binom(n, k, p):
    return math.comb(n, k) * p ** k * (1 - p) ** (n - k)


def power(n, k, w, e, f, factor):
    if k < 0:
        return 0.0
    p = f * (1 - e) + (1 - f) * e * factor
    total = sum(binom(n, i, p) for i in range(k, n + 1))
    if k > 0:
        total += w * binom(n, k - 1, p)
    return total


def normal_power(n, e, t):
    h = 0.5 * e + 0.5 * (1 - e)
    prev = 0.0
    for r in range(n + 1):
        nlod = (r * math.log10(1 - e) + (n - r) * math.log10(e)) - (r * math.log10(h) + (n - r) * math.log10(h))
        if t <= nlod:
            total = sum(binom(n, n - s, e) for s in range(r, n + 1))
            if r > 0:
                total += (1 - ieee_div(t - prev, nlod - prev)) * binom(n, n - r + 1, e)
            return total
        prev = nlod
    return 0.0


def main():
    max_depth = int(sys.argv[1])
    values = [float(v) for v in sys.argv[2:]]
    for c in range(len(values) // 5):
        e, phi, t, f, factor = values[5 * c:5 * c + 5]
        for n in range(max_depth + 1):
            k, w = min_alt_count(n, e, phi, t)
            print("D", c, n, k, repr(w), repr(power(n, k, w, e, f, factor)))
            print("N", c, n, repr(normal_power(n, e, t)))


main()
