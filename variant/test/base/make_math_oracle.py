#!/usr/bin/python3
"""Expected values for the numeric helper tests, from mpmath (Debian package
python3-mpmath) at high precision, computed from the definitions rather than
from the algorithms under test.

    make_math_oracle.py > math_oracle.inc     # the table the tests include
    make_math_oracle.py --coefficients        # Chebyshev sets used by DPSI
"""
import itertools
import random
import sys

import mpmath as mp

mp.mp.dps = 60


def d(v):
    """Nearest double of an mpmath value, printed so that it reads back exactly."""
    return repr(float(v))


def chebyshev(f, terms, nodes=240):
    th = [mp.pi * (j + mp.mpf(1) / 2) / nodes for j in range(nodes)]
    fx = [f(mp.cos(t)) for t in th]
    return [2 * mp.fsum(fx[j] * mp.cos(k * th[j]) for j in range(nodes)) / nodes for k in range(terms)]


def print_coefficients():
    mp.mp.dps = 50
    psi = chebyshev(lambda t: mp.digamma(1 + (t + 1) / 2), 42)
    apsi = chebyshev(lambda t: (lambda x: mp.digamma(x) - mp.log(x) + 1 / (2 * x))(10 / mp.sqrt((t + 1) / 2)), 16)
    for name, cs in (("PSICS", psi), ("APSICS", apsi)):
        print("const double %s[%d] = {" % (name, len(cs)))
        for c in cs:
            print("    %s," % mp.nstr(c, 20, min_fixed=0, max_fixed=0))
        print("};")


def digamma_cases():
    xs = [1.0, 0.5, 2.0, 1.5, 1.4616321449683622, 0.1, 1e-8, 3.25, 9.99, 10.0, 10.5, 11.0, 25.0, 1e3, 1e7,
          1e8, 1e12, -1e-8, -0.3, -0.5, -0.7, -1.5, -2.3, -2.000001, -1.9999, -7.25, -9.7, -10.5, -12.75,
          -15.3, -99.5, 5e-300]
    rng = random.Random(114)
    xs += [rng.uniform(-10, 10) for _ in range(20)]
    xs += [rng.uniform(10, 1000) for _ in range(10)]
    xs = [x for x in xs if not (x <= 0 and x == int(x))]
    return ["{%s, %s}" % (repr(x), d(mp.digamma(mp.mpf(x)))) for x in xs]


def erfc_inverse_cases():
    ps = [1e-300, 1e-200, 1e-100, 1e-50, 1e-20, 5e-16, 1e-15, 1e-10, 1e-5, 0.0025, 0.0024, 0.01, 0.1, 0.2,
          0.4999, 0.5, 0.75, 0.9, 0.99, 0.999999, 1 - 1e-10, 1 - 2 ** -52, 1 + 2 ** -52, 1 + 1e-9, 1.2, 1.5,
          1.5000000001, 1.8, 1.9975, 1.99, 2 - 1e-10, 2 - 2 ** -51]
    rng = random.Random(115)
    ps += [rng.uniform(0, 2) for _ in range(20)]
    ps += [10 ** rng.uniform(-300, 0) for _ in range(20)]
    out = []
    for p in ps:
        tail = min(p, 2 - p)
        with mp.workdps(60 + int(-mp.log10(tail))):
            x = mp.erfinv(1 - mp.mpf(p))
        out.append("{%s, %s}" % (repr(p), d(x)))
    return out


def log_binomial_density(x, n, p, q):
    x, n, p, q = mp.mpf(x), mp.mpf(n), mp.mpf(p), mp.mpf(q)
    if x == 0:
        return n * mp.log(q)
    if x == n:
        return n * mp.log(p)
    return mp.loggamma(n + 1) - mp.loggamma(x + 1) - mp.loggamma(n - x + 1) + x * mp.log(p) + (n - x) * mp.log(q)


def binomial_cases():
    cases = [(0, 10, 0.05), (0, 10, 0.5), (10, 10, 0.97), (10, 10, 0.5), (3, 10, 0.3), (5, 10, 0.5),
             (1, 1000, 0.001), (500, 1000, 0.5), (510, 1000, 0.5), (7, 20, 0.35), (2.5, 7.5, 0.4),
             (12.25, 40.5, 0.3), (15, 16, 0.9), (16, 40, 0.4), (36, 100, 0.36), (81, 200, 0.4),
             (501, 1003, 0.5), (3, 100000, 0.2), (20000, 100000, 0.2), (1, 2, 1e-12), (0, 50, 0.0999)]
    out = []
    for x, n, p in cases:
        q = 1 - p   # as the callers form it, in double
        out.append("{%s, %s, %s, %s, %s}" % (repr(float(x)), repr(float(n)), repr(p), repr(q),
                                             d(log_binomial_density(x, n, p, q))))
    return out


def hypergeometric_cases():
    tables = [(1, 2, 3, 4), (5, 0, 0, 5), (0, 5, 5, 0), (10, 3, 2, 15), (3, 10, 15, 2), (100, 90, 95, 105),
              (1, 1, 1, 1), (0, 1, 1, 0), (40, 2, 3, 38), (1000, 1000, 1000, 1000), (7, 300, 12, 280),
              (2, 0, 0, 1)]
    out = []
    for a, b, c, dd in tables:
        p = mp.binomial(a + b, a) * mp.binomial(c + dd, c) / mp.binomial(a + b + c + dd, a + c)
        out.append("{{%d, %d, %d, %d}, %s}" % (a, b, c, dd, d(mp.log(p))))
    return out


def midranks(values):
    order = sorted(values)
    rank = {}
    i = 0
    while i < len(order):
        j = i
        while j < len(order) and order[j] == order[i]:
            j += 1
        rank[order[i]] = mp.mpf(i + 1 + j) / 2
        i = j
    return rank


def groups_of(s1, s2):
    return [(s1.count(v), s2.count(v)) for v in sorted(set(s1) | set(s2))]


def mann_whitney_exact(s1, s2):
    """Mid-p of U1 over every split of the pooled values, as a normal quantile."""
    pooled = s1 + s2
    rank = midranks(pooled)
    ranks = [rank[v] for v in pooled]
    m = len(s1)
    observed = sum(rank[v] for v in s1) - mp.mpf(m * (m + 1)) / 2
    below = at = total = 0
    for chosen in itertools.combinations(range(len(pooled)), m):
        u = sum(ranks[i] for i in chosen) - mp.mpf(m * (m + 1)) / 2
        total += 1
        if u < observed:
            below += 1
        elif u == observed:
            at += 1
    midp = (mp.mpf(at) / 2 + below) / total
    return mp.sqrt(2) * mp.erfinv(2 * midp - 1)


def mann_whitney_normal(s1, s2, direction):
    pooled = s1 + s2
    rank = midranks(pooled)
    m, n, big_n = len(s1), len(s2), len(pooled)
    u = sum(rank[v] for v in s1) - mp.mpf(m * (m + 1)) / 2
    ties = sum(mp.mpf(t) ** 3 - t for t in (pooled.count(v) for v in set(pooled)))
    var = mp.mpf(m * n) / 12 * ((big_n + 1) - ties / (big_n * (big_n - 1)))
    if var == 0:
        return mp.mpf(0)
    diff = u - mp.mpf(m * n) / 2
    if direction:
        corr = mp.mpf(0.5) if direction < 0 else mp.mpf(-0.5)
    else:
        corr = mp.sign(-diff) * mp.mpf(0.5)
    return (diff + corr) / mp.sqrt(var)


def mann_whitney_cases():
    rng = random.Random(1141)
    setups = [(9, 9, 0, 6), (9, 9, 0, 40), (3, 4, 0, 3), (1, 1, 0, 2), (1, 9, 0, 5), (5, 5, 1, 1), (8, 2, 0, 30),
             (7, 9, 0, 4), (9, 8, 0, 1000)]
    setups += [(10, 9, 0, 5), (10, 10, 0, 8), (10, 10, 1, 8), (10, 10, -1, 8), (30, 12, 0, 6), (9, 25, -1, 20),
              (60, 70, 0, 4), (200, 150, 1, 50), (12, 12, 0, 1)]
    out = []
    for m, n, direction, span in setups:
        shift = rng.choice([0, 0, 1, 2])
        s1 = [rng.randrange(span) + shift for _ in range(m)]
        s2 = [rng.randrange(span) for _ in range(n)]
        z = mann_whitney_exact(s1, s2) if (m < 10 and n < 10) else mann_whitney_normal(s1, s2, direction)
        groups = ", ".join("{%d, %d}" % g for g in groups_of(s1, s2))
        out.append("{%d, %d, %d, {%s}, %s}" % (direction, m, n, groups, d(z)))
    return out


def log_sum_cases():
    rng = random.Random(1142)
    pairs = [(0.0, 0.0), (-3.0, -3.00005), (-3.0, -3.00015), (0.0, -7.99999), (0.0, -8.0), (0.0, -8.00001),
             (-1000.0, 0.0), (12.5, 12.49995)]
    for _ in range(200):
        a = rng.uniform(-50, 5)
        pairs.append((a, a - rng.uniform(0, 9)))
    return ["{%s, %s, %s}" % (repr(a), repr(b), d(mp.log10(mp.power(10, a) + mp.power(10, b)))) for a, b in pairs]


def log_factorial_cases():
    ns = [0, 1, 2, 10, 100, 199, 200, 201, 202, 1000, 123456]
    return ["{%d, %s}" % (k, d(mp.log10(mp.factorial(k)))) for k in ns]


def log_binomial_probability_cases():
    cases = [(10, 3, -0.5), (10, 0, -0.1), (10, 10, -0.1), (100, 37, -0.4), (1000, 1, -3.0), (5, 2, -1e-3),
             (300, 150, -0.30102999566398120)]
    out = []
    for n, k, lp in cases:
        p = mp.power(10, mp.mpf(lp))
        v = mp.log10(mp.binomial(n, k) * p ** k * (1 - p) ** (n - k))
        out.append("{%d, %d, %s, %s}" % (n, k, repr(lp), d(v)))
    return out


def main():
    if "--coefficients" in sys.argv[1:]:
        print_coefficients()
        return
    print("// Generated by make_math_oracle.py (mpmath %s); do not edit." % mp.__version__)
    tables = [("kDigammaCases", digamma_cases()), ("kErfcInverseCases", erfc_inverse_cases()),
              ("kBinomialDensityCases", binomial_cases()), ("kHypergeometricCases", hypergeometric_cases()),
              ("kMannWhitneyCases", mann_whitney_cases()), ("kLogSumCases", log_sum_cases()),
              ("kLog10FactorialCases", log_factorial_cases()),
              ("kLog10BinomialProbabilityCases", log_binomial_probability_cases())]
    for name, rows in tables:
        print("const %sRow %s[] = {" % (name[1:-5], name))
        for r in rows:
            print("    %s," % r)
        print("};")


if __name__ == "__main__":
    main()
