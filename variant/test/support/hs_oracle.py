#!/usr/bin/env python3
"""Independent model of three exclusion columns of HsMetricAlgo, read through pysam.

usage: hs_oracle.py BAM TARGETS_BED
    prints PCT_EXC_BASEQ, PCT_EXC_OFF_TARGET and PCT_EXC_OVERLAP (%g,
    tab-separated) for a minimum mapping and base quality of 20 with overlap
    clipping. Of a mapped, QC-passing, primary-or-supplementary,
    non-duplicate read, the left mate of an overlapping pair (of two that
    start together, the second) gives its aligned bases from the mate start
    on and every deletion ending after it to OVERLAP and is shortened; each
    counted base is then charged in this order: quality <= 2 to BASEQ; a
    base of a read that meets no target to OFF_TARGET; inside a target,
    quality below 20 to both; outside every target to OFF_TARGET. All are
    divided by the aligned bases of mapped, QC-passing, non-secondary reads.
"""
import bisect
import sys

import pysam

MIN_MAPQ = 20
MIN_BASEQ = 20
ALIGNED = (0, 7, 8)  # M, =, X


def merged_targets(path):
    by_contig = {}
    for line in open(path):
        f = line.split()
        if len(f) >= 3 and int(f[2]) > int(f[1]):
            by_contig.setdefault(f[0], []).append((int(f[1]), int(f[2])))
    out = {}
    for contig, spans in by_contig.items():
        spans.sort()
        kept = []
        for s, e in spans:
            if kept and s <= kept[-1][1]:
                kept[-1] = (kept[-1][0], max(kept[-1][1], e))
            else:
                kept.append((s, e))
        out[contig] = kept
    return out


def mate_overlap(r):
    """Reference positions at or beyond the mate start; 0 for the right mate."""
    if not r.is_paired or r.mate_is_unmapped or r.next_reference_id != r.reference_id:
        return 0
    mate = r.next_reference_start
    if r.reference_start > mate or (r.reference_start == mate and r.is_read1):
        return 0
    total, pos = 0, r.reference_start
    for op, n in r.cigartuples:
        if op in ALIGNED or op == 2:
            end = pos + n
            if end > mate:
                total += end - max(pos, mate) if op in ALIGNED else n
            pos = end
        elif op == 3:
            pos += n
    return total


def main(bam_path, bed_path):
    targets = merged_targets(bed_path)
    starts = {c: [s for s, _ in v] for c, v in targets.items()}
    aligned = baseq = off = clipped = 0
    for r in pysam.AlignmentFile(bam_path):
        if r.is_unmapped or r.is_qcfail or r.is_secondary:
            continue
        blocks = []
        qpos, pos = 0, r.reference_start
        for op, n in r.cigartuples:
            if op in ALIGNED:
                blocks.append((pos, qpos, n))
            if op in ALIGNED or op in (2, 3):
                pos += n
            if op in ALIGNED or op in (1, 4):
                qpos += n
        aligned += sum(n for _, _, n in blocks)
        if r.is_duplicate or r.mapping_quality < MIN_MAPQ:
            continue
        end = r.reference_end
        overlap = mate_overlap(r)
        clipped += overlap
        if overlap > 0 and r.next_reference_start > r.reference_start:
            end -= overlap
        contig = targets.get(r.reference_name, [])
        first = bisect.bisect_right(starts.get(r.reference_name, []), r.reference_end - 1)
        meets = any(s < r.reference_end and e > r.reference_start for s, e in contig[max(0, first - 2):first])
        quals = r.query_qualities
        for rpos, q0, n in blocks:
            for i in range(n):
                p = rpos + i
                if p >= end:
                    break
                q = quals[q0 + i] if quals is not None else 255
                if q <= 2:
                    baseq += 1
                    continue
                if not meets:
                    off += 1
                    continue
                k = bisect.bisect_right(starts.get(r.reference_name, []), p) - 1
                inside = k >= 0 and contig[k][0] <= p < contig[k][1]
                if inside and q < MIN_BASEQ:
                    baseq += 1
                    off += 1
                elif not inside:
                    off += 1
    print("%g\t%g\t%g" % (baseq / aligned, off / aligned, clipped / aligned))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
