#!/usr/bin/env python3
"""Writes a random reference and gVCF bodies for the GVCFtyper memory benchmark.

Usage: gvcftyper_mem_gen.py OUT_DIR BASES BODIES [BLOCK_MEAN] [SEED]

OUT_DIR/ref.fa: one contig "chr1" of BASES random bases. OUT_DIR/bodyK.txt
(K = 1..BODIES): the records of one sample, no header: reference blocks with
a geometric length of mean BLOCK_MEAN (default 40) and GT 0/0, between them
SNVs (heterozygous or homozygous), and now and then a short deletion or
insertion, with AD, DP, GQ and PL. OUT_DIR/header.txt: the header lines up to
FORMAT, without the #CHROM line. Each body follows its own seed.
"""
import math
import os
import random
import sys


def main():
    out, bases, bodies = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    block_mean = float(sys.argv[4]) if len(sys.argv) > 4 else 40.0
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    os.makedirs(out, exist_ok=True)
    rng = random.Random(seed)
    ref = "".join(rng.choice("ACGT") for _ in range(bases))
    with open(os.path.join(out, "ref.fa"), "w") as f:
        f.write(">chr1\n")
        for i in range(0, bases, 60):
            f.write(ref[i:i + 60] + "\n")
    with open(os.path.join(out, "header.txt"), "w") as f:
        f.write(
            "##fileformat=VCFv4.2\n"
            '##ALT=<ID=NON_REF,Description="Represents any possible alternative allele">\n'
            '##FILTER=<ID=LowQual,Description="Low quality">\n'
            '##INFO=<ID=END,Number=1,Type=Integer,Description="Stop position of the interval">\n'
            '##INFO=<ID=DP,Number=1,Type=Integer,Description="Approximate read depth">\n'
            '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
            '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">\n'
            '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Read depth">\n'
            '##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype quality">\n'
            '##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description="Minimum DP in the block">\n'
            '##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Phred-scaled likelihoods">\n'
            "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n"
            "##GVCFBlock20-99=minGQ=20(inclusive),maxGQ=99(exclusive)\n"
            "##contig=<ID=chr1,length=%d>\n" % bases)
    other = {"A": "CGT", "C": "AGT", "G": "ACT", "T": "ACG"}
    for k in range(1, bodies + 1):
        r = random.Random(seed * 1000 + k)
        lines = []
        pos = 0  # 0-based
        log_keep = math.log(1.0 - 1.0 / block_mean)
        while pos < bases:
            u = r.random()
            if u < 0.04 and pos + 4 < bases:
                # A variant record, one in 25 records.
                dp = r.randint(15, 45)
                kind = r.random()
                if kind < 0.8:
                    refa, alt = ref[pos], r.choice(other[ref[pos]])
                elif kind < 0.9:
                    refa, alt = ref[pos:pos + 3], ref[pos]
                else:
                    refa, alt = ref[pos], ref[pos] + r.choice("ACGT")
                if r.random() < 0.6:
                    a = dp // 2
                    gt, pl = "0/1", "%d,0,%d,%d,%d,%d" % (r.randint(200, 900), r.randint(200, 900),
                                                        r.randint(300, 999), r.randint(300, 999),
                                                        r.randint(600, 1500))
                else:
                    a = dp
                    gt, pl = "1/1", "%d,%d,0,%d,%d,%d" % (r.randint(600, 1500), r.randint(60, 120),
                                                        r.randint(600, 1500), r.randint(60, 120),
                                                        r.randint(600, 1500))
                lines.append("chr1\t%d\t.\t%s\t%s,<NON_REF>\t%d.%02d\t.\tDP=%d\tGT:AD:DP:GQ:PL\t%s:%d,%d,0:%d:%d:%s\n"
                             % (pos + 1, refa, alt, r.randint(50, 900), r.randint(0, 99), dp, gt, dp - a, a, dp,
                                r.randint(20, 99), pl))
                pos += len(refa)
                continue
            length = min(1 + int(math.log(1.0 - r.random()) / log_keep), bases - pos)
            dp = r.randint(10, 40)
            gq = r.randint(0, 99)
            lines.append("chr1\t%d\t.\t%s\t<NON_REF>\t.\t.\tEND=%d\tGT:DP:GQ:MIN_DP:PL\t0/0:%d:%d:%d:0,%d,%d\n"
                         % (pos + 1, ref[pos], pos + length, dp, gq, max(dp - 5, 1), gq, gq * 10 + 20))
            pos += length
        with open(os.path.join(out, "body%d.txt" % k), "w") as f:
            f.writelines(lines)


if __name__ == "__main__":
    main()
