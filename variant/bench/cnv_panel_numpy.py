#!/usr/bin/env python3
"""The panel-of-normals steps of the copy-number library written with numpy,
timed, for the panel benchmark (same data, same run).

usage: cnv_panel_numpy.py COUNTS ROWS COLS CASE
COUNTS: ROWS x COLS native doubles, row-major (targets x samples); CASE: ROWS
doubles of a held-out sample. Prints "step seconds" lines.
"""
import sys
import time

import numpy as np


def percentile(v, p):
    v = np.sort(v.ravel())
    n = v.size
    if p <= 0:
        return v[0]
    if p >= 100:
        return v[-1]
    pos = (n + 1) * p / 100
    k = int(np.floor(pos))
    f = pos - k
    if k < 1:
        return v[0]
    if k >= n:
        return v[-1]
    return v[k - 1] + f * (v[k] - v[k - 1])


def rounded(x):
    out = np.round(x * 1000) / 1000
    small = (x > 1e-10) & (x < 1)
    if small.any():
        f = 10.0 ** np.ceil(-np.log10(x[small]))
        out[small] = np.round(x[small] * f * 1000) / 1000 / f
    return out


def main():
    rows, cols = int(sys.argv[2]), int(sys.argv[3])
    m = np.fromfile(sys.argv[1], dtype=np.float64).reshape(rows, cols)
    case = np.fromfile(sys.argv[4], dtype=np.float64)
    times = {}

    t = time.perf_counter()
    m = rounded(m)
    med = np.median(m, axis=1)
    th = percentile(med, 25)
    keep = (med - th) / th >= -1e-5
    m, med, case = m[keep], med[keep], case[keep]
    m = np.where(med[:, None] == 0, 0, m / np.where(med == 0, 1, med)[:, None])
    times["median_filter"] = time.perf_counter() - t

    t = time.perf_counter()
    zero = np.abs(m) < 1e-10
    m = m[:, zero.sum(axis=0) <= np.ceil(m.shape[0] * 2 / 100)]
    zero = np.abs(m) < 1e-10
    keep = zero.sum(axis=1) <= np.ceil(5 * m.shape[1] / 100)
    m, med, case = m[keep], med[keep], case[keep]
    cm = np.median(m, axis=0)
    hi, lo = percentile(cm, 97.5), percentile(cm, 2.5)
    m = m[:, (cm >= lo) & (cm <= hi)]
    zero = np.abs(m) < 1e-10
    for i in np.nonzero(zero.any(axis=1))[0]:
        nz = m[i][~zero[i]]
        m[i][zero[i]] = np.median(nz)
    lo, hi = percentile(m, 0.1), percentile(m, 99.9)
    m = np.clip(m, lo, hi)
    m = np.log2(m / np.median(m, axis=0))
    m -= np.median(np.median(m, axis=0))
    times["filters"] = time.perf_counter() - t

    t = time.perf_counter()
    u, s, vt = np.linalg.svd(m, full_matrices=False)
    pinv = (vt.T / s) @ u.T
    r = int(np.sum(np.cumprod(s > 0.7 * s.mean())))
    low = u[:, :r] * s[:r]
    u2, s2, vt2 = np.linalg.svd(low, full_matrices=False)
    low_pinv = (vt2.T / s2) @ u2.T
    times["decompositions"] = time.perf_counter() - t

    t = time.perf_counter()
    x = case / med
    x = x / x.mean()
    p = np.where(x >= 1e-9, np.log2(np.maximum(x, 1e-300)), -29.897352853986263)
    p -= np.median(p)
    c = np.where(p <= -28.897352853986263, 0, p)
    beta = low_pinv @ c
    tn = p - low @ beta
    times["tangent"] = time.perf_counter() - t
    for k, v in times.items():
        print(k, v)
    print("rank", r, "pinv", pinv.shape, "tn_sd", float(np.std(tn)))


main()
