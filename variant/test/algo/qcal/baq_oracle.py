#!/usr/bin/env python3
"""Base alignment quality of reads, written apart from the C++ engine.

A banded glocal pair-HMM (H. Li, 2011) with gap-open probability 1e-4,
gap-extension probability 0.1, bandwidth 7 and minimum base quality 4,
followed by the per-base uncertainty that recalibration derives from it.

Input (the file named by the first argument, else stdin), one read per line, tab-separated:
  reference window, read bases, qualities (comma list),
  operations (code:length, comma list; 1 match, 2 insertion, 4 deletion,
  16 clip), reference index of the alignment start in the window,
  1 when the window passed the contig end.
Output, one line per read: "refused", or three comma lists separated by
tabs: the most probable state per base (reference index * 4 + 0 match,
+ 1 insertion), its quality, and the uncertainty of the base.

Cells are kept in dictionaries keyed by reference index, one per row of
the band, rather than in flat arrays.
"""
import math
import sys

GAP_OPEN = 1e-4
GAP_EXT = 0.1
BANDWIDTH = 7
MIN_QUAL = 4
INSERT_EMISSION = 0.25
MISMATCH_SHARE = 0.33333333333
ZERO = (0.0, 0.0, 0.0)


def code(base):
    return "ACGT".find(base.upper()) if base.upper() in "ACGT" else 4


def emission_table():
    table = []
    for q in range(94):
        e = 10.0 ** (-max(q, MIN_QUAL) / 10.0)
        table.append((e * MISMATCH_SHARE, 1.0 - e))
    return table


EMISSION = emission_table()


def glocal(ref, query, quals):
    lr, lq = len(ref), len(query)
    r = [4] + [code(b) for b in ref]
    y = [4] + [code(b) for b in query]
    em = [None] + [EMISSION[min(q, 93)] for q in quals]

    def emit(k, i):
        if r[k] > 3 or y[i] > 3:
            return 1.0
        return em[i][1] if r[k] == y[i] else em[i][0]

    bw = min(max(lr, lq), BANDWIDTH)
    bw = max(bw, abs(lr - lq))
    d, e = GAP_OPEN, GAP_EXT
    s_m = s_i = 1.0 / (2 * lq + 2)
    m = [(1 - d - d) * (1 - s_m), d * (1 - s_m), d * (1 - s_m),
         (1 - e) * (1 - s_i), e * (1 - s_i), 0.0,
         1 - e, 0.0, e]
    b_m = (1 - d) / lr
    b_i = d / lr

    def band(i):
        return max(1, i - bw), min(lr, i + bw)

    # forward, each row scaled to sum 1 (scale kept in s)
    f = [dict() for _ in range(lq + 1)]
    s = [0.0] * (lq + 2)
    f[0][0] = (1.0, 0.0, 0.0)
    s[0] = 1.0
    total = 0.0
    row = {}
    for k in range(1, min(lr, bw + 1) + 1):
        row[k] = (emit(k, 1) * b_m, INSERT_EMISSION * b_i, 0.0)
        total += row[k][0] + row[k][1]
    s[1] = total
    f[1] = {k: (c[0] / total, c[1] / total, c[2] / total) for k, c in row.items()}
    for i in range(2, lq + 1):
        lo, hi = band(i)
        prev, row, total = f[i - 1], {}, 0.0
        for k in range(lo, hi + 1):
            diag = prev.get(k - 1, ZERO)
            up = prev.get(k, ZERO)
            left = row.get(k - 1, ZERO)
            cell = (emit(k, i) * (m[0] * diag[0] + m[3] * diag[1] + m[6] * diag[2]),
                    INSERT_EMISSION * (m[1] * up[0] + m[4] * up[1]),
                    m[2] * left[0] + m[8] * left[2])
            row[k] = cell
            total += cell[0] + cell[1] + cell[2]
        s[i] = total
        scale = 1.0 / total
        f[i] = {k: (c[0] * scale, c[1] * scale, c[2] * scale) for k, c in row.items()}
    total = 0.0
    x = max(lq - bw, 0)
    for k in range(max(1, x), min(lr, x + 2 * bw) + 1):
        c = f[lq].get(k, ZERO)
        total += c[0] * s_m + c[1] * s_i
    s[lq + 1] = total

    # backward with the same scales
    b = [dict() for _ in range(lq + 1)]
    for k in range(max(1, x), min(lr, x + 2 * bw) + 1):
        b[lq][k] = (s_m / s[lq] / s[lq + 1], s_i / s[lq] / s[lq + 1], 0.0)
    for i in range(lq - 1, 0, -1):
        lo, hi = band(i)
        nxt, row = b[i + 1], {}
        last = 1.0 if i > 1 else 0.0
        for k in range(hi, lo - 1, -1):
            diag = nxt.get(k + 1, ZERO)
            up = nxt.get(k, ZERO)
            right = row.get(k + 1, ZERO)
            ee = (0.0 if k >= lr else emit(k + 1, i + 1)) * diag[0]
            row[k] = (ee * m[0] + INSERT_EMISSION * m[1] * up[1] + m[2] * right[2],
                      ee * m[3] + INSERT_EMISSION * m[4] * up[1],
                      (ee * m[6] + m[8] * right[2]) * last)
        scale = 1.0 / s[i]
        b[i] = {k: (c[0] * scale, c[1] * scale, c[2] * scale) for k, c in row.items()}

    # posterior state per base
    states, qs = [], []
    for i in range(1, lq + 1):
        lo, hi = band(i)
        total, best, best_state = 0.0, 0.0, -1
        for k in range(lo, hi + 1):
            fc, bc = f[i].get(k, ZERO), b[i].get(k, ZERO)
            for t in (0, 1):
                z = fc[t] * bc[t]
                if z > best:
                    best, best_state = z, (k - 1) * 4 + t
                total += z
        share = best / total if total != 0 else float("nan")
        if share != share:
            q = 4
        elif 1.0 - share == 0.0:
            q = 99
        else:
            v = -4.343 * math.log(1.0 - share) + 0.499
            q = 99 if v >= 101.0 else max(int(v), 4)
        states.append(best_state)
        qs.append(q)
    return states, qs


def baq(window, query, quals, ops, start, past_contig):
    n = len(query)
    if n == 0 or past_contig or len(window) == 0 or n == 1:
        return None
    states, qs = glocal(window, query, quals)
    unc = [0] * n
    r, expected = 0, start
    for op, length in ops:
        if op == 1:
            for j in range(length):
                st, q, bq = states[r], quals[r], qs[r]
                placed = st >= 0 and st % 4 == 0 and st // 4 == expected + j
                unc[r] = max(q - bq, 0) if placed else (q - 4) % 256
                r += 1
            expected += length
        elif op == 2:
            r += length
        elif op == 4:
            expected += length
        elif op != 16:
            return None
    if r != n:
        unc = [0] * n
    return states, qs, unc


def main():
    source = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    for line in source:
        line = line.rstrip("\n")
        if not line:
            continue
        window, query, quals, ops, start, past = line.split("\t")
        quals = [int(v) for v in quals.split(",")] if quals else []
        ops = [tuple(int(v) for v in o.split(":")) for o in ops.split(",")] if ops else []
        out = baq(window, query, quals, ops, int(start), past == "1")
        if out is None:
            print("refused")
        else:
            print("\t".join(",".join(str(v) for v in part) for part in out))


if __name__ == "__main__":
    main()
