#!/usr/bin/python3
"""Independent per-position depth of a BAM over regions, with pysam.

depth_count_oracle.py BAM CONTIG:START-END ...   (0-based, half-open)
    One line per position: "CONTIG POS A C G T D2 D1 N I1 I2", the base
    counts of count_coverage (quality threshold 0, no read filter) and, from
    a pileup of every read, the indel classes: deletions of 2+ and 1 bases
    at their first deleted position, insertions of 1 and 2+ bases at the
    position after them, and N for each aligned A/C/G/T base.
"""
import sys

import pysam


def main():
    bam = pysam.AlignmentFile(sys.argv[1])
    for region in sys.argv[2:]:
        contig, span = region.rsplit(":", 1)
        start, end = (int(x) for x in span.split("-"))
        coverage = bam.count_coverage(contig, start, end, quality_threshold=0, read_callback="nofilter")
        classes = [[0] * 5 for _ in range(end - start)]
        for column in bam.pileup(contig, max(start - 1, 0), end, truncate=True, stepper="nofilter",
                                 min_base_quality=0, ignore_overlaps=False, ignore_orphans=False,
                                 max_depth=1000000, flag_filter=0):
            p = column.reference_pos
            for read in column.pileups:
                if read.is_refskip:
                    continue
                if not read.is_del and start <= p < end:
                    if read.alignment.query_sequence[read.query_position] in "ACGT":
                        classes[p - start][2] += 1
                if read.indel != 0 and start <= p + 1 < end:
                    k = read.indel
                    classes[p + 1 - start][max(0, 2 + k) if k < 0 else min(4, 2 + k)] += 1
        for i in range(end - start):
            counts = [coverage[b][i] for b in range(4)] + classes[i]
            print(contig, start + i, *counts)


if __name__ == "__main__":
    main()
