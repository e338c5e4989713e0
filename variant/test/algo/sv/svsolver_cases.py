#!/usr/bin/env python3
"""Hand-made single breakends for the breakend solver, one small case each.

Writes in DIR: ref.fa (+ .fai; chr1 30000 and chr2 20000 random bases: the
solver never reads them), cases.vcf.gz with its .tbi (two samples s1 and s2),
and expected.tsv: for every input record, the line the solver writes with
the default settings. Lines that must change carry the mated ALT and the
INFO keys written out by hand below.

A junction joins a left sequence L (its last base the side-1 breakend's
reference base) and a right sequence R (its first base the side-0 breakend's)
with inserted bases J between them. A side-1 breakend reports the last k
bases of L as its aligned part and the first c bases after L as inserted
bases; a side-0 breakend the first k bases of R and the c bases before R.

Usage: svsolver_cases.py DIR
"""
import os
import subprocess
import sys

COMP = str.maketrans("ACGT", "TGCA")


def rc(s):
    return s[::-1].translate(COMP)


class Bases:
    """A fixed 64-bit LCG: the same bases on every Python version."""

    def __init__(self, seed):
        self.x = seed

    def take(self, n):
        out = []
        for _ in range(n):
            self.x = (self.x * 6364136223846793005 + 1442695040888963407) % (1 << 64)
            out.append("ACGT"[self.x >> 62])
        return "".join(out)


BASES = Bases(103)


def rand(n, first=None, last=None):
    s = BASES.take(n)
    if first:
        s = first + s[len(first):]
    if last:
        s = s[:len(s) - len(last)] + last
    return s


records = []   # (contig, pos, line, expected)
SAMPLES = "GT:AD\t0/1:0,2\t0/1:0,2"


def add(contig, pos, ref, alt, info, samples=SAMPLES, expected=None):
    line = f"{contig}\t{pos}\t.\t{ref}\t{alt}\t50\tPASS\t{info}"
    if samples is not None:
        line += "\t" + samples
    if expected is None:
        exp = line
    else:
        new_alt, suffix = expected
        exp = f"{contig}\t{pos}\t.\t{ref}\t{new_alt}\t50\tPASS\t{info}{suffix}"
        if samples is not None:
            exp += "\t" + samples
    records.append((contig, pos, line, exp))


def right(contig, pos, aligned, inserted, cigar, expected=None, samples=SAMPLES):
    """A side-1 breakend: its base is the last aligned base."""
    add(contig, pos, aligned[-1], aligned[-1] + inserted + ".", f"SVTYPE=BND;BNDHAP={aligned}|{cigar}",
        samples, expected)


def left(contig, pos, aligned, inserted, cigar, expected=None, samples=SAMPLES):
    """A side-0 breakend: its base is the first aligned base."""
    add(contig, pos, aligned[0], "." + inserted + aligned[0], f"SVTYPE=BND;BNDHAP={aligned}|{cigar}",
        samples, expected)


def junction(L, J, R, k1, c1, k2, c2):
    """The two breakends' (aligned, inserted) parts seen from either side."""
    return (L[-k1:], (J + R)[:c1]), (R[:k2], (L + J)[-c2:])


# Plain records: ALT ".", an ordinary SNP, eight columns only, and a breakend
# without BNDHAP (no haplotype: dropped at load).
add("chr1", 500, "A", ".", "DP=5")
add("chr1", 600, "A", "C", "DP=7")
add("chr1", 700, "A", "T", "DP=3", samples=None)
add("chr1", 800, "A", "A.", "SVTYPE=BND")

# 25-base haplotypes that are exact reverse complements on two contigs:
# overlap 25, homology 25, offsets 0.
X = rand(25, first="C", last="G")
right("chr1", 1001, X, "", "25M", ("G[chr2:2001[", ";BNDOVL=25"))
left("chr2", 2001, X, "", "25M", ("]chr1:1001]C", ";BNDOVL=25"))

# Four inserted bases between the local sequences, reported by both sides
# (homology -4): both ALTs carry them. Overlap 30 + 24 - 8 = 46.
(a1, i1), (a2, i2) = junction(rand(30, last="G"), "TTAC", rand(30, first="A"), 30, 24, 30, 26)
right("chr1", 3001, a1, i1, "30M24S", ("GTTAC[chr2:4001[", ";BNDOVL=46"))
left("chr2", 4001, a2, i2, "26S30M", ("]chr1:3001]TTACA", ";BNDOVL=46"))

# The same with the side-1 breakend holding only two of the four inserted
# bases: its ALT takes the other two from its mate's haplotype.
(a1, i1), (a2, i2) = junction(rand(30, last="T"), "CAGT", rand(30, first="C"), 30, 2, 30, 25)
right("chr1", 3501, a1, i1, "30M2S", ("TCAGT[chr2:4501[", ";BNDOVL=23"))
left("chr2", 4501, a2, i2, "25S30M", ("]chr1:3501]CAGTC", ";BNDOVL=23"))

# Haplotypes sharing 19 bases: nothing with min_match 20 (the test runs this
# pair again with 19).
(a1, i1), (a2, i2) = junction(rand(30, last="A"), "", rand(30, first="T"), 30, 9, 30, 10)
right("chr1", 5001, a1, i1, "30M9S")
left("chr2", 6001, a2, i2, "10S30M")

# The seed occurs twice in the mate's haplotype Z + Z: two candidates of
# overlap 25 (homology 25, then 50); the first found wins. The mate's CIGAR
# gives offset 24 for homology 25 (39 for 50).
Z = rand(25, first="G", last="T")
right("chr1", 7001, Z, "", "25M", ("T[chr2:8025[", ";BNDOVL=25"))
left("chr2", 8001, Z + Z, "", "10M1I39M", ("]chr1:7001]G", ";CIPOS=0,24;BNDOVL=25"))

# One breakend offered three mates (overlaps 40, 30, 28) keeps the largest;
# a second breakend of the same junction (overlaps 35, 25, 23 with them)
# takes the 30-base mate's place at 25; the 28-base mate stays alone.
L, R = rand(30, last="C"), rand(30, first="G")
right("chr1", 11001, L, R[:20], "30M20S", ("C[chr2:10001[", ";BNDOVL=40"))
right("chr1", 12001, L, R[:15], "30M15S", ("C[chr2:10501[", ";BNDOVL=25"))
left("chr2", 10001, R, L[-20:], "20S30M", ("]chr1:11001]G", ";BNDOVL=40"))
left("chr2", 10501, R, L[-10:], "10S30M", ("]chr1:12001]G", ";BNDOVL=25"))
left("chr2", 10801, R, L[-8:], "8S30M")

# Reference adjacency: the base at 13001 (junction right) and 13002
# (junction left) whose haplotypes just continue the reference are dropped.
Q = rand(80)
right("chr1", 13001, Q[11:41], Q[41:53], "30M12S")
left("chr1", 13002, Q[41:71], Q[29:41], "12S30M")
# The opposite arrangement (a two-base tandem duplication: the reference to
# 14002, then again from 14001) stays a candidate and is solved.
Q = rand(80)
Q = Q[:40] + "AC" + Q[42:]
F = Q[:42] + Q[40:]
left("chr1", 14001, Q[40:70], F[30:42], "12S30M", ("]chr1:14002]A", ";BNDOVL=24"))
right("chr1", 14002, Q[12:42], Q[40:52], "30M12S", ("C[chr1:14001[", ";BNDOVL=24"))

# Fold-backs pairing with themselves: the sequence after the base turns back
# on itself, blunt (overlap 24), or around the palindrome GATC (homology 4:
# the junction may sit 4 bases left, overlap 28).
X = rand(40, last="G")
right("chr1", 15001, X[-30:], rc(X[-12:]), "30M12S", ("G]chr1:15001]", ";BNDOVL=24"))
X = rand(40, last="GATC")
right("chr1", 16001, X[-30:], rc(X[-16:-4]), "30M12S", ("C]chr1:15997]", ";CIPOS=-4,0;BNDOVL=28"))

# Two breakend alleles, the first solved: BNDOVL 0 for the second, which
# keeps its text (its haplotype is too short). AD 1 in each sample is
# support 2.
X = rand(30, first="T", last="G")
add("chr1", 17001, "G", "G.,.G", f"SVTYPE=BND;BNDHAP={X}|30M,ACGT|4M", "GT:AD\t0/1:0,1,3\t0/1:0,1,.",
    ("G[chr2:12001[,.G", ";BNDOVL=30,0"))
left("chr2", 12001, X, "", "30M", ("]chr1:17001]T", ";BNDOVL=30"))

# Support 1: dropped, so its mate stays alone.
X = rand(25)
right("chr1", 18001, X, "", "25M", samples="GT:AD\t0/1:0,1\t0/1:0,0")
left("chr2", 13001, X, "", "25M")

# A BNDHAP item without "|": no CIGAR (offset 0), the haplotype still built;
# the mate's CIGAR shifts its own position by 16.
X = rand(25, first="C", last="A")
add("chr1", 19001, "A", "A.", f"SVTYPE=BND;BNDHAP={X}", SAMPLES, ("A[chr2:14017[", ";BNDOVL=25"))
left("chr2", 14001, X, "", "10M1D15M", ("]chr1:19001]C", ";CIPOS=0,16;BNDOVL=25"))

# A CIGAR that does not parse gives offset 0.
X = rand(25, first="A", last="T")
right("chr1", 20001, X, "", "25M", ("T[chr2:15001[", ";BNDOVL=25"))
left("chr2", 15001, X, "", "10M1D1Q", ("]chr1:20001]A", ";BNDOVL=25"))

# Repetitive haplotypes: 20 identical bases and four copies of a 6-base unit
# are dropped (their mates stay alone); three copies followed by other bases
# are kept.
U = "ACGTTG"
X = "A" * 20 + rand(20, first="C", last="G")
right("chr1", 21001, X, "", "40M")
left("chr2", 16001, X, "", "40M")
X = U * 4 + rand(16, first="C", last="G")
right("chr1", 22001, X, "", "40M")
left("chr2", 17001, X, "", "40M")
X = U * 3 + rand(22, first="C", last="G")
right("chr1", 23001, X, "", "40M", ("G[chr2:18001[", ";BNDOVL=40"))
left("chr2", 18001, X, "", "40M", ("]chr1:23001]A", ";BNDOVL=40"))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lengths = {"chr1": 30000, "chr2": 20000}
    with open(os.path.join(out, "ref.fa"), "w") as f:
        for name, n in lengths.items():
            f.write(f">{name}\n")
            s = Bases(7).take(n)
            for i in range(0, n, 60):
                f.write(s[i:i + 60] + "\n")
    subprocess.run(["samtools", "faidx", os.path.join(out, "ref.fa")], check=True)
    order = {"chr1": 0, "chr2": 1}
    records.sort(key=lambda r: (order[r[0]], r[1]))
    header = [
        "##fileformat=VCFv4.2",
        "##contig=<ID=chr1,length=30000>",
        "##contig=<ID=chr2,length=20000>",
        '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">',
        '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type">',
        '##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Aligned part of the breakend haplotype">',
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
        '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">',
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2",
    ]
    vcf = os.path.join(out, "cases.vcf")
    with open(vcf, "w") as f:
        f.write("\n".join(header) + "\n")
        for r in records:
            f.write(r[2] + "\n")
    subprocess.run(["bgzip", "-f", vcf], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", vcf + ".gz"], check=True)
    with open(os.path.join(out, "expected.tsv"), "w") as f:
        for r in records:
            f.write(r[3] + "\n")


if __name__ == "__main__":
    main()
