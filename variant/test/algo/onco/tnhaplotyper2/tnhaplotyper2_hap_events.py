#!/usr/bin/python3
"""Judges a TNhaplotyper2 haplotype BAM against the reference and a truth VCF.

Usage: tnhaplotyper2_hap_events.py HAP.BAM REF.FA TRUTH.VCF

TRUTH.VCF holds normalised, split records (one ALT each). Prints one line of
key=value pairs:
  sorted        1 when records are position-sorted
  haplotypes_ok 1 when every region (ZH "A<b>_<e>_H<n>" of the records named
                HAPLOTYPE) numbers its haplotypes 0..k-1, each equally often
  reads_ok      1 when every read's ZR is its ZH plus "_R<index>", and the
                indexes of a region are 0..n-1, each equally often
  haplotypes, reads, truth, found
where found counts the truth events carried by a haplotype of a region whose
span [b, e) overlaps the event: the haplotype's bases hold the event's ALT
between 8 reference bases on each side.
"""
import collections
import re
import sys

import pysam


FLANK = 8


def carries(haplotype, ref, pos0, r, a):
    """Whether a haplotype's bases hold the event with FLANK reference bases
    on each side (the assembler may write one event as several)."""
    context = ref[max(0, pos0 - FLANK):pos0] + a + ref[pos0 + len(r):pos0 + len(r) + FLANK]
    return context in haplotype


def main():
    bam, fasta, truth_path = sys.argv[1:4]
    fa = pysam.FastaFile(fasta)
    refs = {c: fa.fetch(c).upper() for c in fa.references}
    tag = re.compile(r"^A(\d+)_(\d+)_H(-?\d+)$")
    regions = collections.defaultdict(list)   # (contig, b, e) -> haplotype bases
    hap_numbers = collections.defaultdict(collections.Counter)
    read_numbers = collections.defaultdict(collections.Counter)
    sorted_ok = reads_ok = True
    last = None
    nh = nr = 0
    with pysam.AlignmentFile(bam) as f:
        for rec in f:
            key = (rec.reference_id, rec.reference_start)
            if last is not None and key < last:
                sorted_ok = False
            last = key
            m = tag.match(rec.get_tag("ZH"))
            if not m:
                reads_ok = False
                continue
            region = (rec.reference_name, int(m.group(1)), int(m.group(2)))
            if rec.query_name == "HAPLOTYPE" and not rec.has_tag("ZR"):
                nh += 1
                hap_numbers[region][int(m.group(3))] += 1
                regions[region].append(rec.query_sequence.upper())
                continue
            nr += 1
            zr = rec.get_tag("ZR")
            prefix = rec.get_tag("ZH") + "_R"
            if not zr.startswith(prefix) or not zr[len(prefix):].isdigit():
                reads_ok = False
                continue
            read_numbers[region][int(zr[len(prefix):])] += 1

    def numbered(counter):
        return sorted(counter) == list(range(len(counter))) and len(set(counter.values())) == 1

    haps_ok = all(numbered(c) for c in hap_numbers.values())
    reads_ok = reads_ok and all(numbered(c) for c in read_numbers.values())
    by_contig = collections.defaultdict(list)
    for region, haps in regions.items():
        by_contig[region[0]].append((region[1], region[2], haps))
    total = found = 0
    for line in open(truth_path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        contig, pos0, r, a = f[0], int(f[1]) - 1, f[3].upper(), f[4].upper()
        total += 1
        end = pos0 + len(r)
        if any(b < end and pos0 < e and any(carries(h, refs[contig], pos0, r, a) for h in haps)
               for b, e, haps in by_contig[contig]):
            found += 1
    print("sorted=%d haplotypes_ok=%d reads_ok=%d haplotypes=%d reads=%d truth=%d found=%d"
          % (sorted_ok, haps_ok, reads_ok, nh, nr, total, found))


if __name__ == "__main__":
    main()
