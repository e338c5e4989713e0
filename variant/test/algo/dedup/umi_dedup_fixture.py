#!/usr/bin/env python3
"""Read pairs with UMIs for duplicate marking by UMI family, made at run time.

umi_dedup_fixture.py OUTDIR [--seed N] [--templates N] [--length L]
    Writes OUTDIR/ref.fa (one random contig "chrU" of L bases, 200 kb by
    default) and
    OUTDIR/in.sam: N templates of two 100-base reads (forward-reverse or
    reverse-forward, inserts of 150-600 bases, a few substitutions), each
    with an "RX" UMI of 8 bases. A third of the templates get 1-4 copies at
    the same positions; a copy keeps its original's UMI two times in three,
    else gets a fresh one. Within a group of copies every template has its
    own sum of base qualities of 15 or more, so the kept template does not
    depend on a tool's tie-break.
"""
import argparse
import os
import random

import pysam

CONTIG = "chrU"
READ = 100


def revcomp(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


def with_errors(rng, seq):
    out = list(seq)
    for i in range(len(out)):
        if rng.random() < 0.005:
            out[i] = rng.choice("ACGT")
    return "".join(out)


def quals(rng, bump):
    # 30 everywhere but bump bases at 31: the group's sums stay distinct.
    q = [30] * READ
    for i in rng.sample(range(READ), bump):
        q[i] = 31
    return q


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--templates", type=int, default=3000)
    ap.add_argument("--length", type=int, default=200000)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    length = args.length
    ref = "".join(rng.choice("ACGT") for _ in range(length))
    with open(os.path.join(args.outdir, "ref.fa"), "w") as fa:
        fa.write(">%s\n" % CONTIG)
        for i in range(0, length, 60):
            fa.write(ref[i:i + 60] + "\n")

    header = {"HD": {"VN": "1.6", "SO": "unsorted"}, "SQ": [{"SN": CONTIG, "LN": length}],
              "RG": [{"ID": "rg1", "SM": "s1", "LB": "lib1"}]}
    path = os.path.join(args.outdir, "in.sam")

    def umi():
        return "".join(rng.choice("ACGT") for _ in range(8))

    with pysam.AlignmentFile(path, "w", header=header) as out:
        serial = 0
        for _ in range(args.templates):
            insert = rng.randint(150, 600)
            left = rng.randint(0, length - insert - 1)
            right = left + insert - READ
            first_forward = rng.random() < 0.5
            copies = rng.randint(1, 4) if rng.random() < 1 / 3 else 0
            code = umi()
            for k in range(copies + 1):
                if k > 0 and rng.random() >= 2 / 3:
                    code = umi()
                serial += 1
                name = "T%05d" % serial
                # Copy k gets k + 1 raised bases on each read.
                bumps = (k + 1, k + 1)
                for mate in (0, 1):
                    a = pysam.AlignedSegment(out.header)
                    a.query_name = name
                    at_left = (mate == 0) == first_forward
                    start = left if at_left else right
                    a.reference_id = 0
                    a.reference_start = start
                    a.mapping_quality = 60
                    a.cigarstring = "%dM" % READ
                    a.query_sequence = with_errors(rng, ref[start:start + READ])
                    a.query_qualities = quals(rng, bumps[mate])
                    a.next_reference_id = 0
                    a.next_reference_start = right if at_left else left
                    a.template_length = insert if at_left else -insert
                    a.flag = 0x1 | 0x2 | (0x40 if mate == 0 else 0x80) | (0x20 if at_left else 0x10)
                    a.set_tag("RG", "rg1")
                    a.set_tag("RX", code)
                    out.write(a)


if __name__ == "__main__":
    main()
