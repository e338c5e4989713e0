#!/usr/bin/env python3
"""Synthetic sites-only calls for the VarCal benchmark.

usage: varcal_synthetic.py DIR N [SEED]
Writes DIR/ref.fa (contigs of 10 Mb, one site per 10 bases), DIR/calls.vcf
(N SNP sites with INFO annotations A1..A6, each missing at 5% of the sites),
DIR/truth.vcf (80% of the good sites) and DIR/train.npy: the training rows
normalised as VarCal normalises them (mean and deviation of the training
sites, missing values drawn as 0.1 N(0, 1)), for the peer.
"""
import os
import sys

import numpy as np


def main():
    out, n = sys.argv[1], int(sys.argv[2])
    rng = np.random.default_rng(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
    dims, per_contig = 6, 1000000
    good = rng.random(n) < 0.7
    centers = rng.normal(0, 3, (3, dims))
    values = np.where(good[:, None], centers[rng.integers(0, 3, n)] + rng.normal(0, 1, (n, dims)),
                      rng.normal(0, 6, (n, dims)))
    missing = rng.random((n, dims)) < 0.05
    truth = good & (rng.random(n) < 0.8)

    contigs = (n + per_contig - 1) // per_contig
    with open(os.path.join(out, "ref.fa"), "w") as f:
        line = "A" * 100 + "\n"
        for c in range(contigs):
            f.write(">c%d\n" % (c + 1))
            f.write(line * (10 * per_contig // 100))
    header = "##fileformat=VCFv4.2\n" + "".join(
        "##contig=<ID=c%d,length=%d>\n" % (c + 1, 10 * per_contig) for c in range(contigs))
    header += "".join('##INFO=<ID=A%d,Number=1,Type=Float,Description="x">\n' % (a + 1) for a in range(dims))
    header += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
    with open(os.path.join(out, "calls.vcf"), "w") as calls, open(os.path.join(out, "truth.vcf"), "w") as tr:
        calls.write(header)
        tr.write(header)
        for i in range(n):
            chrom, pos = "c%d" % (i // per_contig + 1), 10 * (i % per_contig) + 1
            info = ";".join("A%d=%.4f" % (a + 1, values[i, a]) for a in range(dims) if not missing[i, a])
            calls.write("%s\t%d\t.\tA\tG\t50\tPASS\t%s\n" % (chrom, pos, info))
            if truth[i]:
                tr.write("%s\t%d\t.\tA\tG\t.\tPASS\t.\n" % (chrom, pos))

    rounded = np.round(values, 4)
    present = ~missing & truth[:, None]
    mean = np.array([rounded[present[:, a], a].mean() for a in range(dims)])
    sd = np.array([rounded[present[:, a], a].std() for a in range(dims)])
    norm = np.where(missing, 0.1 * rng.normal(0, 1, (n, dims)), (rounded - mean) / sd)
    train = norm[truth & ~(np.abs(norm) > 10).any(axis=1)]
    np.save(os.path.join(out, "train.npy"), train)


if __name__ == "__main__":
    main()
