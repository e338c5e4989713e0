#!/usr/bin/env python3
"""Sample genome with diverged copies of pieces of its reference.

From a one-contig reference writes, into the current folder:
- h1.fa, h2.fa: the sample's two haplotypes of the contig with its own
  planted variants (SNVs and 1-6 base insertions and deletions, a third of
  them homozygous, at least 12 bases apart);
- copies.fa: contigs copy1..copyN, each a 2-10 kb piece of the reference
  diverged by 1-3 % (random SNVs, and 1-3 base indels for a tenth of the
  changes), which the reference lacks;
- truth.vcf: the planted own variants with phased genotypes (not sorted by
  bcftools: written in position order);
- copies.tsv: "copy start end divergence" of every copy (0-based, end
  exclusive), for reading results.
Only random.random() draws are used, so a seed gives the same genome on every
Python 3.

Usage: paralog_genome.py REF.fa SEED [COPIES]
"""
import random
import sys

BASES = "ACGT"


def read_fasta(path):
    name, seq = None, []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                name = line[1:].split()[0]
            else:
                seq.append(line.upper())
    return name, "".join(seq)


def below(rng, n):
    return min(int(rng.random() * n), n - 1)


def other_base(rng, b):
    choices = [c for c in BASES if c != b]
    return choices[below(rng, 3)]


def random_bases(rng, n):
    return "".join(BASES[below(rng, 4)] for _ in range(n))


def plant_own(rng, seq, rate=1e-3):
    """Own variants: list of (pos, ref, alt, gt) in position order."""
    variants, last = [], -100
    pos = 20
    while pos < len(seq) - 20:
        if rng.random() >= rate or pos - last < 12 or "N" in seq[pos - 1:pos + 8]:
            pos += 1
            continue
        r = rng.random()
        gt = "1|1" if r < 1 / 3 else ("1|0" if r < 2 / 3 else "0|1")
        kind = rng.random()
        if kind < 0.85:
            variants.append((pos, seq[pos], other_base(rng, seq[pos]), gt))
            end = pos + 1
        elif kind < 0.925:
            n = 1 + below(rng, 6)
            variants.append((pos, seq[pos], seq[pos] + random_bases(rng, n), gt))
            end = pos + 1
        else:
            n = 1 + below(rng, 6)
            variants.append((pos, seq[pos:pos + n + 1], seq[pos], gt))
            end = pos + n + 1
        last = end
        pos = end + 12
    return variants


def haplotype(seq, variants, side):
    out, at = [], 0
    for pos, ref, alt, gt in variants:
        if gt.split("|")[side] != "1":
            continue
        out.append(seq[at:pos])
        out.append(alt)
        at = pos + len(ref)
    out.append(seq[at:])
    return "".join(out)


def diverge(rng, piece, rate):
    out, i = [], 0
    while i < len(piece):
        if rng.random() >= rate:
            out.append(piece[i])
            i += 1
            continue
        kind = rng.random()
        if kind < 0.9:
            out.append(other_base(rng, piece[i]))
            i += 1
        elif kind < 0.95:
            out.append(piece[i] + random_bases(rng, 1 + below(rng, 3)))
            i += 1
        else:
            out.append(piece[i])
            i += 2 + below(rng, 3)
    return "".join(out)


def pick_pieces(rng, seq, count):
    pieces = []
    tries = 0
    while len(pieces) < count and tries < 10000:
        tries += 1
        n = 2000 + below(rng, 8001)
        start = 1000 + below(rng, max(1, len(seq) - n - 2000))
        end = start + n
        if "N" in seq[start:end] or any(start < e + 1000 and s < end + 1000 for s, e, _ in pieces):
            continue
        pieces.append((start, end, 0.01 + 0.02 * rng.random()))
    return sorted(pieces)


def write_fasta(path, records):
    with open(path, "w") as f:
        for name, s in records:
            f.write(">%s\n" % name)
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")


def main():
    name, seq = read_fasta(sys.argv[1])
    rng = random.Random(int(sys.argv[2]))
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    own = plant_own(rng, seq)
    write_fasta("h1.fa", [(name, haplotype(seq, own, 0))])
    write_fasta("h2.fa", [(name, haplotype(seq, own, 1))])
    pieces = pick_pieces(rng, seq, count)
    copies = [("copy%d" % (k + 1), diverge(rng, seq[s:e], d)) for k, (s, e, d) in enumerate(pieces)]
    write_fasta("copies.fa", copies)
    with open("copies.tsv", "w") as f:
        for (cname, _), (s, e, d) in zip(copies, pieces):
            f.write("%s\t%d\t%d\t%.4f\n" % (cname, s, e, d))
    with open("truth.vcf", "w") as f:
        f.write("##fileformat=VCFv4.2\n##contig=<ID=%s,length=%d>\n" % (name, len(seq)))
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n")
        for pos, ref, alt, gt in own:
            f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (name, pos + 1, ref, alt, gt))


if __name__ == "__main__":
    main()
