#!/usr/bin/python3
"""Independent readings of a BAM for the structural-variant collection tests.

mates BAM TUMOR_SAMPLE
    Prints, sorted, one tab-separated line per read that should have a mate
    record: CHROM POS ID QUAL AR TN OR aprrname aprpos aprmapq aprend.
depth BAM TUMOR_SAMPLE DATA_VCF
    Prints every data record whose "rd" differs from the count of unmasked
    tumor reads covering its position, and "checked N" at the end.
"""
import gzip
import sys

import pysam

MASK = 0x4 | 0x200 | 0x400
MIN_GAP, MAX_GAP, MIN_MAPQ = -500, 1000, 6


def sample_of(bam):
    groups = {}
    for rg in bam.header.to_dict().get("RG", []):
        groups[rg["ID"]] = rg.get("SM")
    return groups


def mates(path, tumor):
    bam = pysam.AlignmentFile(path)
    groups = sample_of(bam)
    lines = []
    for r in bam.fetch(until_eof=True):
        f = r.flag
        if f & MASK or not (f & 0x1) or r.mapping_quality == 255 or r.mapping_quality < MIN_MAPQ:
            continue
        if f & 0x8:
            cls = 2
        elif bool(f & 0x10) == bool(f & 0x20):
            cls = 1
        else:
            insert = r.reference_start - r.next_reference_start if f & 0x10 else \
                r.next_reference_start - r.reference_start
            if MIN_GAP < insert < MAX_GAP:
                continue
            cls = 0
        if r.next_reference_id < 0:
            continue
        tn = 1 if groups.get(r.get_tag("RG")) == tumor else 0
        lines.append("\t".join(str(x) for x in (
            r.next_reference_name, r.next_reference_start + 1, r.query_name, f, cls, tn, 0 if f & 0x10 else 1,
            r.reference_name, r.reference_start, r.mapping_quality, r.reference_end)))
    for line in sorted(lines):
        print(line)


def depth(path, tumor, data):
    bam = pysam.AlignmentFile(path)
    groups = sample_of(bam)
    checked = 0
    with gzip.open(data, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            cols = line.rstrip("\n").split("\t")
            info = dict(kv.split("=", 1) for kv in cols[7].split(";"))
            pos = int(cols[1]) - 1
            n = 0
            for r in bam.fetch(cols[0], pos, pos + 1):
                if r.flag & MASK or groups.get(r.get_tag("RG")) != tumor:
                    continue
                if r.reference_start <= pos < r.reference_end:
                    n += 1
            checked += 1
            if n != int(info["rd"]):
                print("rd %s:%s %s, expected %d" % (cols[0], cols[1], info["rd"], n))
    print("checked %d" % checked)


if __name__ == "__main__":
    if sys.argv[1] == "mates":
        mates(sys.argv[2], sys.argv[3])
    else:
        depth(sys.argv[2], sys.argv[3], sys.argv[4])
