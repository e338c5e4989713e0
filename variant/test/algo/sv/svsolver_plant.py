#!/usr/bin/env python3
"""Planted mate pairs among random single breakends, for the breakend solver.

Writes in DIR: ref.fa (+ .fai; contigs c1..c4 of LENGTH random bases: the
solver never reads them) and calls.vcf.gz with its .tbi (one sample, AD 0,4):
COUNT breakends at distinct positions, of which about four in five come in
mated pairs (a junction of two random sequences with 0 to 3 inserted bases,
each side reporting 5 to 25 bases beyond its own junction, some with a few
bases of microhomology in their CIGARs) and the rest are single breakends
with random haplotypes. Deterministic for a seed.

Usage: svsolver_plant.py DIR COUNT SEED [LENGTH]
"""
import os
import random
import subprocess
import sys

COMP = str.maketrans("ACGT", "TGCA")


def rc(s):
    return s[::-1].translate(COMP)


def main():
    out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    length = int(sys.argv[4]) if len(sys.argv) > 4 else 1000000
    rng = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    contigs = ["c1", "c2", "c3", "c4"]

    def seq(n):
        return "".join(rng.choice("ACGT") for _ in range(n))

    with open(os.path.join(out, "ref.fa"), "w") as f:
        for name in contigs:
            f.write(f">{name}\n")
            s = seq(length)
            for i in range(0, length, 60):
                f.write(s[i:i + 60] + "\n")
    subprocess.run(["samtools", "faidx", os.path.join(out, "ref.fa")], check=True)

    used = set()

    def place():
        while True:
            c = rng.randrange(len(contigs))
            p = rng.randrange(1, length + 1)
            if (c, p) not in used:
                used.add((c, p))
                return c, p

    records = []

    def record(c, p, side, aligned, inserted, cigar):
        base = aligned[-1] if side else aligned[0]
        alt = base + inserted + "." if side else "." + inserted + base
        records.append((c, p, f"{contigs[c]}\t{p}\t.\t{base}\t{alt}\t50\tPASS\tSVTYPE=BND;BNDHAP={aligned}|{cigar}"
                                 f"\tGT:AD\t0/1:0,4"))

    pairs = count * 2 // 5
    for _ in range(pairs):
        # With microhomology the side-0 breakend aligns the last hom bases of
        # the left sequence too.
        hom = rng.choice([0, 0, 2, 3])
        joint = "" if hom else seq(rng.randrange(0, 4))
        left, tail = seq(rng.randrange(30, 50)), seq(rng.randrange(30, 50))
        c1, c2 = rng.randrange(5, 26), rng.randrange(5, 26)
        aligned2 = left[len(left) - hom:] + tail
        i1 = (joint + tail)[:c1]
        i2 = (left[:len(left) - hom] + joint)[-c2:]
        ca, pa = place()
        cb, pb = place()
        record(ca, pa, 1, left, i1, f"{len(left)}M{c1}S")
        record(cb, pb, 0, aligned2, i2, f"{c2}S{len(aligned2)}M")
    for _ in range(count - 2 * pairs):
        c, p = place()
        side = rng.randrange(2)
        aligned, inserted = seq(rng.randrange(25, 50)), seq(rng.randrange(0, 20))
        record(c, p, side, aligned, inserted, f"{len(aligned)}M{len(inserted)}S" if side else
               f"{len(inserted)}S{len(aligned)}M")
    records.sort()
    vcf = os.path.join(out, "calls.vcf")
    with open(vcf, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for name in contigs:
            f.write(f"##contig=<ID={name},length={length}>\n")
        f.write('##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type">\n')
        f.write('##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Aligned part of the breakend haplotype">\n')
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write('##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n")
        for r in records:
            f.write(r[2] + "\n")
    subprocess.run(["bgzip", "-f", vcf], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", vcf + ".gz"], check=True)


if __name__ == "__main__":
    main()
