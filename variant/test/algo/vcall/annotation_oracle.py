#!/usr/bin/env python3
"""Independent values of the Genotyper's read annotations at SNP sites.

usage:
  annotation_oracle.py strand CALLS ALL FILTERED
      CALLS holds "POS ALT" of the called SNP records; ALL and FILTERED are
      `bcftools query -f '%POS\\t%REF\\t%ALT[\\t%ADF\\t%ADR]\\n'` outputs of
      bcftools mpileup at those sites (all usable bases, and bases with base
      and mapping quality at least 17). Prints POS FS SOR.
  annotation_oracle.py reads VCF BAM...
      Reads the pileups with pysam and prints, per single-ALT SNP record,
      POS MQ BaseQRankSum MQRankSum ReadPosRankSum ReadPosEndDist NBQ
      ("." where there is no value; rank sums only where one side has at
      least 10 reads, the normal approximation).
"""
import math
import sys

import pysam
from scipy.stats import fisher_exact

TARGET = 200


def strand_tables(path, calls):
    """Per position, the per-sample tables (ref fwd, ref rev, alt fwd, alt rev):
    any base of a called ALT counts as alternate."""
    tables = {}
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        pos, ref, alts = int(f[0]), f[1], f[2].split(",")
        # The SNP line of a position comes before its indel line.
        if pos not in calls or pos in tables:
            continue
        called = calls[pos]
        alleles = [ref] + alts
        per_sample = []
        for adf, adr in zip(f[3::2], f[4::2]):
            fwd = [int(x) for x in adf.split(",")]
            rev = [int(x) for x in adr.split(",")]
            t = [fwd[0], rev[0], 0, 0]
            for i, a in enumerate(alleles[1:], 1):
                if a in called:
                    t[2] += fwd[i]
                    t[3] += rev[i]
            per_sample.append(t)
        tables[pos] = per_sample
    return tables


def fisher(t):
    n = sum(t)
    if n > 2 * TARGET:
        t = [int(x * (TARGET / n)) for x in t]
    return fisher_exact([[t[0], t[1]], [t[2], t[3]]])[1]


def strand(calls_path, all_path, filtered_path):
    calls = {}
    for line in open(calls_path):
        pos, alt = line.split()
        calls[int(pos)] = alt.split(",")
    every, good = strand_tables(all_path, calls), strand_tables(filtered_path, calls)
    for pos in sorted(every):
        sor_table, fisher_all, fisher_good = [0] * 4, [0] * 4, [0] * 4
        for t in every[pos]:
            if sum(t) >= 1:
                sor_table = [a + b for a, b in zip(sor_table, t)]
            if sum(t) >= 3:
                fisher_all = [a + b for a, b in zip(fisher_all, t)]
        for t in good.get(pos, []):
            if sum(t) >= 3:
                fisher_good = [a + b for a, b in zip(fisher_good, t)]
        p = max(fisher(fisher_all), fisher(fisher_good))
        fs = max(0.0, -10 * math.log10(p))
        a, b, c, d = (x + 1.0 for x in sor_table)
        sor = math.log((a * d / (b * c) + b * c / (a * d)) * (min(a, b) / max(a, b)) / (min(c, d) / max(c, d)))
        print(f"{pos}\t{fs:.3f}\t{sor:.3f}")


def in_fragment(a, pos):
    """The site lies in the part of the read that belongs to its fragment."""
    begin, end, t = a.reference_start, a.reference_end, a.template_length
    pair = (a.flag & 0xD) == 1 and bool(a.flag & 0x10) != bool(a.flag & 0x20)
    if t != 0 and t <= 100 and pair:
        mate = a.next_reference_start
        if a.is_reverse:
            if a.reference_end > mate + 1:
                begin = max(begin, mate)
        elif mate + t >= a.reference_start:
            end = min(end, a.reference_start + abs(t))
    return begin <= pos < end


def z_score(alt, ref):
    """Mann-Whitney z of alt against ref, ties averaged, +1/2 continuity."""
    m, n = len(alt), len(ref)
    pooled = sorted([(v, 0) for v in alt] + [(v, 1) for v in ref])
    rank_alt, ties, i = 0.0, 0.0, 0
    while i < len(pooled):
        j = i
        while j < len(pooled) and pooled[j][0] == pooled[i][0]:
            j += 1
        mid = (i + 1 + j) / 2
        rank_alt += mid * sum(1 for k in range(i, j) if pooled[k][1] == 0)
        t = j - i
        ties += t * (t * t - 1)
        i = j
    total = m + n
    if ties == total ** 3 - total:
        return 0.0
    u = rank_alt - m * (m + 1) / 2
    sd = math.sqrt(m * n * (total + 1) * (1 - ties / (total ** 3 - total)) / 12)
    return (u - m * n / 2 + 0.5) / sd


def reads(vcf_path, bams):
    files = [pysam.AlignmentFile(b) for b in bams]
    for rec in pysam.VariantFile(vcf_path):
        if len(rec.alts) != 1 or len(rec.ref) != 1 or len(rec.alts[0]) != 1:
            continue
        pos = rec.pos - 1
        sides = {k: ([], []) for k in ("bq", "mq", "pos")}
        mq_sq, mq_n, pos_sum, pos_n, nbq_sum, nbq_n = 0, 0, 0, 0, 0, 0
        for f in files:
            for col in f.pileup(rec.chrom, pos, pos + 1, truncate=True, stepper="nofilter", ignore_overlaps=False,
                                ignore_orphans=False, min_base_quality=0, max_depth=1000000):
                for pr in col.pileups:
                    a = pr.alignment
                    if a.flag & 0x704 or not in_fragment(a, pos):
                        continue
                    if a.mapping_quality != 255:
                        mq_sq += a.mapping_quality ** 2
                        mq_n += 1
                    if pr.is_del or pr.is_refskip or not 1 <= a.mapping_quality <= 254:
                        continue
                    o, quals = pr.query_position, a.query_qualities
                    if quals[o] < 6:
                        continue
                    base = a.query_sequence[o]
                    if base not in (rec.ref, rec.alts[0]):
                        continue
                    side = 0 if base == rec.alts[0] else 1
                    length = a.query_length
                    position = o if o < length // 2 else length - 1 - o
                    for key, v in (("bq", quals[o]), ("mq", a.mapping_quality), ("pos", position)):
                        sides[key][side].append(v)
                    pos_sum, pos_n = pos_sum + position, pos_n + 1
                    if side == 0:
                        window = quals[max(0, o - 5):min(length - 1, o + 5) + 1]
                        nbq_sum, nbq_n = nbq_sum + sum(window), nbq_n + len(window)

        def score(key):
            alt, ref = sides[key]
            if not alt or not ref or max(len(alt), len(ref)) < 10:
                return "."
            return f"{z_score(alt, ref):.3f}"

        mq = f"{math.sqrt(mq_sq / mq_n):.2f}" if mq_n else "."
        end_dist = f"{pos_sum / pos_n:.3f}" if pos_n else "."
        nbq = f"{nbq_sum / nbq_n:.3f}" if nbq_n else "."
        print("\t".join([str(rec.pos), mq, score("bq"), score("mq"), score("pos"), end_dist, nbq]))


if __name__ == "__main__":
    if sys.argv[1] == "strand":
        strand(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        reads(sys.argv[2], sys.argv[3:])
