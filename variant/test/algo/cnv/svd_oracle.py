#!/usr/bin/env python3
"""An independent pseudo-inverse and inverse for the decomposition tests.

usage: svd_oracle.py INPUT
INPUT: whitespace-separated numbers, any number of blocks "m n a11 a12 ... amn"
(row-major). Prints per block one line "pinv" followed by the n x m
pseudo-inverse, row-major, then for a square block one line "inv" with the
inverse (or "inv none" when singular).
"""
import sys

import numpy as np


def main():
    tokens = open(sys.argv[1]).read().split()
    pos = 0
    while pos < len(tokens):
        m, n = int(tokens[pos]), int(tokens[pos + 1])
        pos += 2
        a = np.array([float(t) for t in tokens[pos:pos + m * n]]).reshape(m, n)
        pos += m * n
        p = np.linalg.pinv(a)
        print("pinv " + " ".join(repr(float(x)) for x in p.reshape(-1)))
        if m == n:
            try:
                inv = np.linalg.inv(a)
                print("inv " + " ".join(repr(float(x)) for x in inv.reshape(-1)))
            except np.linalg.LinAlgError:
                print("inv none")


main()
