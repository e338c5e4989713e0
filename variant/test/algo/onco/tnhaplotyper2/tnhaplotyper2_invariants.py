#!/usr/bin/python3
"""Checks the relations between the annotations of every record of a
TNhaplotyper2 VCF, read through pysam.

Usage: tnhaplotyper2_invariants.py CALLS.vcf.gz [HAP.BAM]

Per record: per sample FORMAT DP = sum of AD = sum of SB, F1R2 + F2R1 <= AD
per allele; INFO DP >= the sum of the samples' DP; AS_SB_TABLE = the summed
SB tables of the samples with 3 or more reads (REF, then the ALTs together
against SB's ALT half); MBQ, MFRL and MMQ one value per allele, MPOS, TLOD,
NLOD, NALOD and POPAF one per ALT. With the haplotype BAM of the same run,
the records of one trimmed region (its bounds from the haplotypes' ZH tags)
all carry ECNT equal to their number.
Prints "records=N samples=S regions=R" and exits 0, or lists the faults
and exits 1.
"""
import bisect
import re
import sys

import pysam


def values(v):
    """A pysam value as a tuple (a scalar becomes one value)."""
    if v is None:
        return ()
    return tuple(v) if isinstance(v, tuple) else (v,)


def trimmed_regions(bam_path):
    """Sorted (begin, end) 0-based bounds of the trimmed regions."""
    regions = set()
    with pysam.AlignmentFile(bam_path, "rb") as bam:
        for rec in bam.fetch(until_eof=True):
            if rec.query_name != "HAPLOTYPE" or not rec.has_tag("ZH"):
                continue
            m = re.match(r"A(\d+)_(\d+)_H", rec.get_tag("ZH"))
            if m:
                regions.add((int(m.group(1)), int(m.group(2))))
    return sorted(regions)


def main():
    faults = []
    by_region = {}
    regions = trimmed_regions(sys.argv[2]) if len(sys.argv) > 2 else None
    starts = [r[0] for r in regions] if regions else []
    count = 0
    with pysam.VariantFile(sys.argv[1]) as vcf:
        samples = list(vcf.header.samples)
        tumor_only = len(samples) == 1
        for rec in vcf:
            count += 1
            where = "%s:%d" % (rec.chrom, rec.pos)
            alts = len(rec.alts or ())
            info = rec.info
            for key, n in (("MBQ", alts + 1), ("MFRL", alts + 1), ("MMQ", alts + 1), ("MPOS", alts),
                           ("TLOD", alts), ("POPAF", alts)) + (() if tumor_only else (("NLOD", alts),
                                                                                       ("NALOD", alts))):
                if len(values(info.get(key))) != n:
                    faults.append("%s: %s has %d values for %d" % (where, key, len(values(info.get(key))), n))
            table = [0] * 4
            depth = 0
            for s in samples:
                f = rec.samples[s]
                dp, ad, sb = f["DP"], values(f["AD"]), values(f["SB"])
                f1, f2 = values(f["F1R2"]), values(f["F2R1"])
                if len(ad) != alts + 1 or len(f1) != alts + 1 or len(f2) != alts + 1 or len(sb) != 4:
                    faults.append("%s %s: AD, F1R2, F2R1 or SB of the wrong size" % (where, s))
                    continue
                if dp != sum(ad) or dp != sum(sb):
                    faults.append("%s %s: DP %d, AD %s, SB %s" % (where, s, dp, ad, sb))
                if any(a + b > c for a, b, c in zip(f1, f2, ad)):
                    faults.append("%s %s: F1R2 %s + F2R1 %s above AD %s" % (where, s, f1, f2, ad))
                depth += dp
                if sum(sb) >= 3:
                    table = [t + v for t, v in zip(table, sb)]
            if info["DP"] < depth:
                faults.append("%s: INFO DP %d below the samples' %d" % (where, info["DP"], depth))
            # pysam splits the text at its commas.
            text = ",".join(values(info["AS_SB_TABLE"]))
            pairs = [[int(x) for x in p.split(",")] for p in text.split("|")]
            summed = pairs[0] + [sum(p[0] for p in pairs[1:]), sum(p[1] for p in pairs[1:])]
            if len(pairs) != alts + 1 or summed != table:
                faults.append("%s: AS_SB_TABLE %s against SB %s" % (where, text, table))
            if regions is not None:
                i = bisect.bisect_right(starts, rec.start) - 1
                if i < 0 or rec.start >= regions[i][1]:
                    faults.append("%s: in no trimmed region" % where)
                else:
                    by_region.setdefault(regions[i], []).append((where, info["ECNT"]))
    for records in by_region.values():
        for where, ecnt in records:
            if ecnt != len(records):
                faults.append("%s: ECNT %d in a region of %d records" % (where, ecnt, len(records)))
    for f in faults[:50]:
        print(f)
    if faults:
        return 1
    print("records=%d samples=%d regions=%d" % (count, len(samples), len(by_region)))
    return 0


sys.exit(main())
