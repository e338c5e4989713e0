#!/usr/bin/env python3
"""Deep UMI amplicons as coordinate-sorted SAM on standard output.

usage: umi_amplicon_sim.py REF_FA [--pairs N] [--amplicons K] [--seed S]

Writes REF_FA (one random contig "amp" of K x 100,000 + 3,000 bases) and
prints K amplicons of N read pairs each (default one of 280,000 pairs),
100,000 bases apart: every pair covers the same 250 bases, first read
forward at the amplicon start, second read reverse ending at its end, 150
bases each.
Molecules carry a random 12-base "RX" UMI and 1 to 40 copies (about 14 on
average); a copy's UMI has a substitution at 0.5 % per base (so error
correction has work), its bases a substitution at 0.3 %. No pysam: plain
SAM text, already in coordinate order, with the MC and ms tags that
samtools markdup reads (as samtools fixmate -m would write them).
"""
import argparse
import random
import sys

READ = 150
INSERT = 250
SPACING = 100000
ACGT = "ACGT"
COMP = str.maketrans("ACGT", "TGCA")


def mutate(rng, seq, rate):
    out = None
    for i in range(len(seq)):
        if rng.random() < rate:
            out = out or list(seq)
            out[i] = rng.choice(ACGT)
    return "".join(out) if out else seq


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("--pairs", type=int, default=280000)
    ap.add_argument("--amplicons", type=int, default=1)
    ap.add_argument("--seed", type=int, default=11)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    length = args.amplicons * SPACING + 3000
    ref = "".join(rng.choice(ACGT) for _ in range(length))
    with open(args.ref, "w") as fa:
        fa.write(">amp\n")
        for i in range(0, length, 60):
            fa.write(ref[i:i + 60] + "\n")

    out = sys.stdout
    out.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:amp\tLN:%d\n" % length)
    out.write("@RG\tID:rg1\tSM:s1\tLB:lib1\tPL:ILLUMINA\n")
    qual = "F" * READ
    # The mate score samtools fixmate -m would add: qualities of 15 or more.
    mate_score = 37 * READ
    for a in range(args.amplicons):
        start = 1000 + a * SPACING  # 0-based
        fwd_ref = ref[start:start + READ]
        rev_ref = ref[start + INSERT - READ:start + INSERT]
        pairs = []
        m = 0
        while len(pairs) < args.pairs:
            umi = "".join(rng.choice(ACGT) for _ in range(12))
            copies = min(1 + int(rng.expovariate(1 / 13.0)), 40)
            for c in range(copies):
                if len(pairs) >= args.pairs:
                    break
                name = "a%d_m%d_c%d" % (a, m, c)
                pairs.append((name, mutate(rng, umi, 0.005), mutate(rng, fwd_ref, 0.003),
                              mutate(rng, rev_ref, 0.003)))
            m += 1
        pos1 = start + 1
        pos2 = start + INSERT - READ + 1
        for name, umi, s1, _ in pairs:
            out.write("%s\t99\tamp\t%d\t60\t%dM\t=\t%d\t%d\t%s\t%s\tRG:Z:rg1\tRX:Z:%s\tMC:Z:%dM\tms:i:%d\n"
                      % (name, pos1, READ, pos2, INSERT, s1, qual, umi, READ, mate_score))
        for name, umi, _, s2 in pairs:
            out.write("%s\t147\tamp\t%d\t60\t%dM\t=\t%d\t%d\t%s\t%s\tRG:Z:rg1\tRX:Z:%s\tMC:Z:%dM\tms:i:%d\n"
                      % (name, pos2, READ, pos1, -INSERT, s2, qual, umi, READ, mate_score))


if __name__ == "__main__":
    main()
