"""Reference values for the TN filter tests, from exact rational binomial sums
and mpmath at 50 digits, independent of the engine's numerics.

Usage: tnfilter_more_oracle.py KIND ARGS...   prints one value per line.
  tail N K E                P(X >= K) for X ~ Binomial(N, E)
  contamination N K C POPAF R and U of the contamination filter (natural logs)
  germline N K M POPAF NLOD AF S PI
                            the germline probability, given the somatic model's
                            log likelihood S and log prior PI
  betainc A B X             the regularized incomplete beta function I_X(A, B)
  strand K L R S PRIOR ALPHA BETA O
                            p_fwd + p_rev of an allele whose non-artifact strand
                            distribution is O (0 SNV, 1 short indel, 2 long)
  stage_strand DEBUG VCF     checks the strand_bias column of a debug output
  segment_pick DEBUG VCF TUMOR
                            a call for a segment test: "POS M", M its tumor
                            fraction halved (to two decimals)
  stage_segment PLAIN SEGMENTED VCF TUMOR POS M
                            checks two debug outputs, without and with a
                            segment of fraction M over POS: pass 1 alike but
                            the germline value at POS, whose log10 odds move
                            by the change of the heterozygous term
  fit K,L,R,S,PF,PR ...     the artifact prior, the mean and the maximising alpha
                            of the strand bias re-estimation from learned records
"""
import gzip
import sys
from fractions import Fraction
from math import comb

import mpmath

mpmath.mp.dps = 50


def frac(text):
    return Fraction(text)


def binom(n, k, p):
    """Exact probability of k successes in n trials."""
    return comb(n, k) * p ** k * (1 - p) ** (n - k)


def mp(x):
    """An exact fraction as a 50-digit number."""
    return mpmath.mpf(x.numerator) / x.denominator if isinstance(x, Fraction) else mpmath.mpf(x)


def ln(x):
    return mpmath.log(mp(x))


def tail(n, k, e):
    return sum(binom(n, i, e) for i in range(k, n + 1))


def contamination(n, k, c, popaf):
    f = mpmath.power(10, -mpmath.mpf(popaf))
    het = binom(n, k, c / 2)
    hom = binom(n, k, c)
    r = mpmath.log(comb(n, k)) + k * mpmath.log(mp(c) * f) + (n - k) * mpmath.log(1 - mp(c) * f)
    u = mpmath.log(2 * f * (1 - f) * mp(het) + f * f * mp(hom))
    return [r, u]


def germline(n, k, m, popaf, nlod, af, s, pi):
    K = mpmath.power(10, -mpmath.mpf(popaf))
    h = ln((binom(n, k, m) + binom(n, k, 1 - m)) / 2)
    d = h - s
    x = mpmath.log(1 - mpmath.exp(pi))
    big_n = mpmath.mpf(nlod) * mpmath.log(10)
    het = mpmath.exp(x + d - big_n) * 2 * K * (1 - K)
    hom = 0 if af < Fraction(9, 10) else mpmath.exp(x - big_n) * K * K
    som = mpmath.exp(pi) * (1 - K) ** 2
    return [(het + hom) / (het + hom + som)]


def beta_binomial(k, n, a, b):
    """Probability of k of n under BetaBinomial(a, b)."""
    return mpmath.binomial(n, k) * mpmath.beta(k + a, n - k + b) / mpmath.beta(a, b)


def strand_parts(K, L, R, S, prior, alpha, beta, o):
    """p_fwd and p_rev of one allele."""
    other = [1000, 5000, 50000][o]
    U = R + S
    fwd = beta_binomial(R, K, alpha, beta) * beta_binomial(S, L, 1, other) * prior / 2
    rev = beta_binomial(S, L, alpha, beta) * beta_binomial(R, K, 1, other) * prior / 2
    real = (beta_binomial(U, K + L, 1, 1) * mpmath.binomial(K, R) * mpmath.binomial(L, S) /
            mpmath.binomial(K + L, U) * (1 - prior))
    return fwd / (fwd + rev + real), rev / (fwd + rev + real)


def strand(K, L, R, S, prior, alpha, beta, o):
    return [sum(strand_parts(K, L, R, S, prior, alpha, beta, o))]


def stage_strand(debug_path, vcf_path):
    """Checks the strand_bias column of a single-ALT call set's debug output:
    pass 1 with the initial parameters, pass 2 with the refit ones (prior and
    mean exact, alpha anywhere within twice Brent's tolerance). Prints "ok"
    or the rows that disagree."""
    tables = {}
    with gzip.open(vcf_path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            col = line.split("\t")
            info = dict(kv.split("=", 1) for kv in col[7].split(";") if "=" in kv)
            groups = [[int(x) for x in g.split(",")] for g in info["AS_SB_TABLE"].split("|")]
            tables[(col[0], int(col[1]) - 1)] = (len(col[4]) - len(col[3]), groups)
    lines = [line.rstrip("\n").split(",") for line in open(debug_path)]
    column = [line for line in lines if line[0] == "Contig"][0].index("strand_bias")
    rows = [line for line in lines if line[0] != "Contig"]
    n = len(rows) // 3

    def alleles():
        for row in rows[:n]:
            diff, g = tables[(row[0], int(row[1]))]
            K, L, R, S = g[0][0] + g[1][0], g[0][1] + g[1][1], g[1][0], g[1][1]
            scored = R + S > 0 and abs(diff) <= 4
            yield K, L, R, S, (0 if diff == 0 else 1 if abs(diff) < 3 else 2) if scored else None

    bad = []
    records = []
    for row, (K, L, R, S, o) in zip(rows[:n], alleles()):
        pf, pr = strand_parts(K, L, R, S, mpmath.mpf("0.001"), 1, 20, o) if o is not None else (0, 0)
        if abs(float(row[column]) - float(pf + pr)) > 6e-11:
            bad.append("pass 1 %s %s: %s, expected %s" % (row[0], row[1], row[column], mpmath.nstr(pf + pr, 12)))
        records.append("%d,%d,%d,%d,%s,%s" % (K, L, R, S, mpmath.nstr(pf, 40), mpmath.nstr(pr, 40)))
    prior, mean, alpha = fit(records)
    tol = 2 * (mpmath.mpf("0.01") * alpha + mpmath.mpf("0.01"))
    grid = [alpha + tol * (i - 20) / 20 for i in range(41)]
    changed = False
    for row, (K, L, R, S, o) in zip(rows[n:2 * n], alleles()):
        got = float(row[column])
        values = [sum(strand_parts(K, L, R, S, prior, a, (1 / mean - 1) * a, o)) if o is not None else 0
                  for a in grid]
        if not min(values) - 6e-11 <= got <= max(values) + 6e-11:
            bad.append("pass 2 %s %s: %s, expected %s to %s" % (row[0], row[1], row[column],
                                                                mpmath.nstr(min(values), 12),
                                                                mpmath.nstr(max(values), 12)))
        changed = changed or got != float(rows[rows.index(row) - n][column])
    if not changed:
        bad.append("pass 2 is pass 1")
    return bad or ["ok"]


def fit(records):
    recs = [[mpmath.mpf(x) for x in r.split(",")] for r in records]
    n = sum(1 - (pf + pr) for K, L, R, S, pf, pr in recs)
    cands = [r for r in recs if r[4] + r[5] > mpmath.mpf("0.1")]
    a = sum(pf + pr for K, L, R, S, pf, pr in cands)
    d = sum(K * pf + L * pr for K, L, R, S, pf, pr in cands)
    x = sum(R * pf + S * pr for K, L, R, S, pf, pr in cands)
    prior = (1 + a) / (1 + a + n + 1000)
    mean = (1 + x) / (1 + d + 20)

    def objective(alpha):
        beta = (1 / mean - 1) * alpha
        return sum(pf * mpmath.log(beta_binomial(R, K, alpha, beta)) +
                   pr * mpmath.log(beta_binomial(S, L, alpha, beta)) for K, L, R, S, pf, pr in cands)

    # Golden-section search: the bracket shrinks far below any tolerance.
    lo, hi = mpmath.mpf("0.01"), mpmath.mpf(100)
    g = (mpmath.sqrt(5) - 1) / 2
    for _ in range(120):
        c, e = hi - g * (hi - lo), lo + g * (hi - lo)
        if objective(c) > objective(e):
            hi = e
        else:
            lo = c
    return [prior, mean, (lo + hi) / 2]


def debug_pass1(path):
    lines = [line.rstrip("\n").split(",") for line in open(path)]
    header = [line for line in lines if line[0] == "Contig"][0]
    rows = [line for line in lines if line[0] != "Contig"]
    return header, rows[:len(rows) // 3]


def tumor_counts(vcf_path, tumor):
    """(1-based POS) -> (AD list, AF list) of single-ALT records of the tumor."""
    out = {}
    with gzip.open(vcf_path, "rt") as f:
        for line in f:
            if line.startswith("##"):
                continue
            col = line.rstrip("\n").split("\t")
            if line.startswith("#"):
                sample = col.index(tumor)
                continue
            if "," in col[4]:
                continue
            fmt = dict(zip(col[8].split(":"), col[sample].split(":")))
            out[int(col[1])] = ([int(x) for x in fmt["AD"].split(",")], [Fraction(x) for x in fmt["AF"].split(",")])
    return out


def het_term(n, k, m):
    return ln((binom(n, k, m) + binom(n, k, 1 - m)) / 2)


def segment_pick(debug_path, vcf_path, tumor):
    """The first single-ALT call of pass 1 whose germline value is between
    1e-4 and 0.5 and whose tumor fraction is below 0.4, with the first
    fraction M of 0.45, 0.4, 0.3 and 0.2 that leaves its value between 1e-3
    and 0.99."""
    header, rows = debug_pass1(debug_path)
    g = header.index("germline")
    counts = tumor_counts(vcf_path, tumor)
    for row in rows:
        pos = int(row[1]) + 1
        if pos not in counts or not 1e-4 <= float(row[g]) <= 0.5 or counts[pos][1][0] >= Fraction(2, 5):
            continue
        ad = counts[pos][0]
        odds = mpmath.log10(mpmath.mpf(row[g]) / (1 - mpmath.mpf(row[g])))
        for m in ("0.45", "0.4", "0.3", "0.2"):
            shift = (het_term(sum(ad), ad[1], Fraction(m)) - het_term(sum(ad), ad[1], Fraction(1, 2))) / mpmath.log(10)
            p = 1 / (1 + mpmath.power(10, -(odds + shift)))
            if 1e-3 <= p <= 0.99:
                return ["%d %s" % (pos, m)]
    return ["none"]


def stage_segment(plain_path, segmented_path, vcf_path, tumor, pos, m):
    header, plain = debug_pass1(plain_path)
    header2, segmented = debug_pass1(segmented_path)
    if header != header2 or len(plain) != len(segmented):
        return ["the outputs differ in shape"]
    g, ns = header.index("germline"), header.index("NonSomatic")
    ad, af = tumor_counts(vcf_path, tumor)[pos]
    n, k = sum(ad), ad[1]
    shift = (het_term(n, k, m) - het_term(n, k, Fraction(1, 2))) / mpmath.log(10)
    bad = []
    for a, b in zip(plain, segmented):
        if a[:2] != b[:2]:
            return ["rows out of order at %s %s" % (a[0], a[1])]
        if int(a[1]) + 1 != pos:
            if a != b:
                bad.append("%s %s changed" % (a[0], a[1]))
            continue
        # The non-somatic sum follows the germline value.
        if [x for i, x in enumerate(a) if i not in (g, ns)] != [x for i, x in enumerate(b) if i not in (g, ns)]:
            bad.append("%s %s: a column other than germline changed" % (a[0], a[1]))
        odds = [mpmath.log10(mpmath.mpf(x[g]) / (1 - mpmath.mpf(x[g]))) for x in (a, b)]
        if abs(odds[1] - odds[0] - shift) > 1e-4:
            bad.append("%s %s: log10 odds moved by %s, expected %s" % (a[0], a[1], mpmath.nstr(odds[1] - odds[0], 8),
                                                                       mpmath.nstr(shift, 8)))
    return bad or ["ok"]


def main():
    kind, args = sys.argv[1], sys.argv[2:]
    if kind == "tail":
        out = [tail(int(args[0]), int(args[1]), frac(args[2]))]
    elif kind == "contamination":
        out = contamination(int(args[0]), int(args[1]), frac(args[2]), args[3])
    elif kind == "germline":
        out = germline(int(args[0]), int(args[1]), frac(args[2]), args[3], args[4], frac(args[5]),
                       mpmath.mpf(args[6]), mpmath.mpf(args[7]))
    elif kind == "betainc":
        out = [mpmath.betainc(mpmath.mpf(args[0]), mpmath.mpf(args[1]), 0, mpmath.mpf(args[2]), regularized=True)]
    elif kind == "strand":
        out = strand(int(args[0]), int(args[1]), int(args[2]), int(args[3]), mpmath.mpf(args[4]),
                     mpmath.mpf(args[5]), mpmath.mpf(args[6]), int(args[7]))
    elif kind == "fit":
        out = fit(args)
    elif kind == "stage_strand":
        print("\n".join(stage_strand(args[0], args[1])))
        return
    elif kind == "segment_pick":
        print("\n".join(segment_pick(args[0], args[1], args[2])))
        return
    elif kind == "stage_segment":
        print("\n".join(stage_segment(args[0], args[1], args[2], args[3], int(args[4]), frac(args[5]))))
        return
    else:
        sys.exit("unknown kind " + kind)
    for v in out:
        print(mpmath.nstr(mp(v), 20, min_fixed=-1, max_fixed=-1))


if __name__ == "__main__":
    main()
