#!/usr/bin/env python3
"""Somatic small variants of fixture KT's tumor (kt_fixture.sh, mode tn).

150 SNVs and 30 indels (half insertions, half deletions, 1-15 bases) at
random places of both contigs of REF, at least 400 bases from each other and
from every germline event of GERMLINE, at least 1000 bases from the
structural variants of SV_TRUTH (their whole spans for deletions,
inversions and duplications), 1000 bases from the contig ends and with no N
within 400 bases. GT 1|0, sample "T". Not yet normalised.

Usage: kt_somatic.py REF GERMLINE SV_TRUTH SEED OUT.vcf
"""
import random
import subprocess
import sys


def read_fasta(path):
    seqs, name = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                name = line[1:].split()[0]
                seqs[name] = []
            elif name:
                seqs[name].append(line)
    return {k: "".join(v).upper() for k, v in seqs.items()}


def spans(path, pad):
    """(contig, first, last) 0-based, padded, of every record of a VCF."""
    out = []
    text = subprocess.run(["bcftools", "view", "-H", path], check=True, capture_output=True, text=True).stdout
    for line in text.splitlines():
        f = line.split("\t")
        start = int(f[1]) - 1
        end = start + len(f[3])
        for item in f[7].split(";"):
            if item.startswith("END="):
                end = int(item[4:])
        out.append((f[0], start - pad, end + pad))
    return out


def main():
    ref_path, germline, truth, seed, out_path = sys.argv[1:6]
    rng = random.Random(int(seed) + 1000)
    ref = read_fasta(ref_path)
    names = list(ref)
    blocked = spans(germline, 400) + spans(truth, 1000)
    events = []
    kinds = ["snv"] * 150 + ["ins"] * 15 + ["del"] * 15
    rng.shuffle(kinds)
    for kind in kinds:
        for _ in range(100000):
            c = rng.choice(names)
            seq = ref[c]
            p = rng.randrange(1000, len(seq) - 1000)
            n = rng.randrange(1, 16) if kind != "snv" else 0
            last = p + (n if kind == "del" else 0)
            if "N" in seq[p - 400:last + 401]:
                continue
            if any(bc == c and bf <= last and p <= bl for bc, bf, bl in blocked):
                continue
            if kind == "snv":
                rec = (c, p, seq[p], rng.choice([x for x in "ACGT" if x != seq[p]]))
            elif kind == "ins":
                rec = (c, p, seq[p], seq[p] + "".join(rng.choice("ACGT") for _ in range(n)))
            else:
                rec = (c, p, seq[p:p + n + 1], seq[p])
            events.append(rec)
            blocked.append((c, p - 400, last + 400))
            break
        else:
            raise SystemExit(f"no room for a somatic {kind}")
    events.sort(key=lambda e: (names.index(e[0]), e[1]))
    with open(out_path, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for name in names:
            f.write(f"##contig=<ID={name},length={len(ref[name])}>\n")
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\n")
        for c, p, r, a in events:
            f.write(f"{c}\t{p + 1}\t.\t{r}\t{a}\t.\tPASS\t.\tGT\t1|0\n")


if __name__ == "__main__":
    main()
