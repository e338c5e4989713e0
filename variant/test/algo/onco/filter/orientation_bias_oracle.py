#!/usr/bin/env python3
"""An independent count of the OrientationBias evidence with pysam.

count BAM REF.fa SAMPLE CONTIG BEGIN END PREFIX
    Piles up SAMPLE's reads over positions [BEGIN, END) (0-based) of CONTIG
    by the stage's counting rules with its defaults (base quality above 20,
    mapping quality at least 20, stored length at least 30, unmapped,
    secondary, QC-failed and duplicate records dropped, short fragments
    clipped to the other mate, deletions not counted, median mapping quality
    at least 50, indel events at most depth * 0.01 in single precision) and
    writes PREFIX.alt_table, PREFIX.ref_histogram and PREFIX.alt_histogram in
    the stage's formats (max depth 200), and PREFIX.depths: for every 200th
    position, its 1-based position and the count of its bases.

inject BAM REF.fa SEED COUNT OUT.bam SITES.tsv
    Picks COUNT positions whose context is CGG (reference G in the middle),
    at least 300 bases apart and 500 bases from the contig ends, and turns
    the G into T in 2 to 4 F1R2 reads covering each (reads whose base there
    has quality above 20, mapping quality at least 20 and no indel nearby).
    Other reads are written unchanged; OUT.bam is sorted and indexed.
    SITES.tsv: contig, 1-based position and the number of reads changed.
"""
import random
import struct
import sys

import pysam

MIN_BASE_QUAL = 20
MIN_MAP_QUAL = 20
MIN_MEDIAN_MAP_QUAL = 50
MAX_DEPTH = 200

DROP = 0x4 | 0x100 | 0x200 | 0x400
INDEX = {"A": 0, "C": 1, "G": 2, "T": 3}
MATCH, INS, DEL = 1, 2, 4
KIND = {0: MATCH, 7: MATCH, 8: MATCH, 1: INS, 2: DEL, 4: 16, 3: 0x80000000, 6: 0x80000000}


def f32(x):
    """x rounded to single precision."""
    return struct.unpack("f", struct.pack("f", x))[0]


MAX_INDEL_RATIO = f32(0.01)


def contexts():
    return [a + b + c for a in "ACGT" for b in "ACGT" for c in "ACGT"]


def alt_names():
    out = []
    for c in contexts():
        for a in "ACGT":
            if a != c[1]:
                out += [c + "_" + a + "_F1R2", c + "_" + a + "_F2R1"]
    return out


def usable_range(r):
    start, end = r.reference_start, r.reference_end
    t, mate = r.template_length, r.next_reference_start
    f = r.flag
    if t != 0 and t <= 100 and (f & 0xd) == 0x1 and bool(f & 0x10) != bool(f & 0x20):
        if f & 0x10:
            if end > mate + 1:
                start = max(start, mate)
        elif mate + t >= start:
            end = min(end, start + abs(t))
    return start, end


def blocks(r, lo, hi):
    """Match and deletion blocks of the CIGAR inside [lo, hi): (kind, b, n, query offset, prev kind, next kind)."""
    ops = r.cigartuples
    ref, query, prev = r.reference_start, 0, 0
    out = []
    for i, (op, length) in enumerate(ops):
        if op == 5:
            prev = 0
            continue
        kind = KIND[op]
        b, q = ref, query
        if op in (0, 2, 3, 7, 8):
            ref += length
        if op in (0, 1, 4, 7, 8):
            query += length
        if kind in (MATCH, DEL):
            n = ref
            p = prev
            nxt = KIND.get(ops[i + 1][0], 0) if i + 1 < len(ops) else 0
            if b < lo:
                if kind == MATCH:
                    q += lo - b
                b, p = lo, kind
            if n > hi:
                n, nxt = hi, kind
            if n > b:
                out.append((kind, b, n, q, p, nxt))
        prev = kind
        if ref >= hi:
            break
    return out


def count(bam_path, ref_path, sample, contig, begin, end, prefix):
    with pysam.FastaFile(ref_path) as fa:
        seq = fa.fetch(contig).upper()
    size = end - begin
    counts = [[0, 0, 0, 0] for _ in range(size)]
    f1r2 = [[0, 0, 0, 0] for _ in range(size)]
    indels = [0] * size
    mapqs = [[] for _ in range(size)]
    with pysam.AlignmentFile(bam_path) as bam:
        groups = {g["ID"] for g in bam.header.to_dict().get("RG", []) if g.get("SM") == sample}
        for r in bam.fetch(contig, begin, end):
            if r.flag & DROP or r.mapping_quality < MIN_MAP_QUAL or r.query_length < 30:
                continue
            if not r.has_tag("RG") or r.get_tag("RG") not in groups or r.reference_start == r.reference_end:
                continue
            lo, hi = usable_range(r)
            if lo >= hi:
                continue
            bases, quals = r.query_sequence, r.query_qualities
            is_f1r2 = ((r.flag & 0x41) == 0x41) != bool(r.flag & 0x10)
            mq = r.mapping_quality
            for kind, b, n, q, prev, nxt in blocks(r, lo, hi):
                if kind == DEL:
                    continue   # min_base_qual 20 > 15: deletions leave no trace
                second = True
                if nxt == DEL and quals[q + n - b - 1] > MIN_BASE_QUAL:
                    if begin <= n - 1 < end:
                        indels[n - 1 - begin] += 1
                    second = n - b >= 2
                if second and prev == INS and quals[q] > MIN_BASE_QUAL and begin <= b < end:
                    indels[b - begin] += 1
                for p in range(max(b, begin), min(n, end)):
                    o = q + p - b
                    base = INDEX.get(bases[o])
                    if base is None or quals[o] <= MIN_BASE_QUAL:
                        continue
                    counts[p - begin][base] += 1
                    mapqs[p - begin].append(mq)
                    if is_f1r2:
                        f1r2[p - begin][base] += 1
    with open(prefix + ".depths", "w") as out:
        for i in range(0, size, 200):
            out.write("%d\t%d\n" % (begin + i + 1, sum(counts[i])))
    ref_hist = {c: [0] * MAX_DEPTH for c in contexts()}
    alt_hist = {a: [0] * MAX_DEPTH for a in alt_names()}
    rows = []
    for i in range(size):
        p = begin + i
        if p < 1 or p + 1 >= len(seq):
            continue
        ctx = seq[p - 1:p + 2]
        if "N" in ctx or ctx[1] not in INDEX:
            continue
        r = INDEX[ctx[1]]
        c = counts[i]
        depth = sum(c)
        alt, alt_count = -1, 0
        for k in range(4):
            if k != r and c[k] > 0 and c[k] > alt_count:
                alt, alt_count = k, c[k]
        q = sorted(mapqs[i])
        median = 0
        if q:
            median = q[len(q) // 2] if len(q) % 2 else (q[len(q) // 2] + q[len(q) // 2 - 1]) // 2
        if depth <= 0 or not (indels[i] <= f32(f32(depth) * MAX_INDEL_RATIO)):
            continue
        if median < MIN_MEDIAN_MAP_QUAL:
            continue
        bin_ = min(max(depth, 1), MAX_DEPTH) - 1
        if c[r] >= 1 and alt_count == 0:
            if ctx in ref_hist:
                ref_hist[ctx][bin_] += 1
        elif alt_count == 1:
            name = ctx + "_" + "ACGT"[alt] + ("_F1R2" if f1r2[i][alt] >= 1 else "_F2R1")
            if name in alt_hist:
                alt_hist[name][bin_] += 1
        else:
            rows.append("%s\t%d\t%d\t%d\t%d\t%d\t%s\n" % (ctx, c[r], alt_count, f1r2[i][r], f1r2[i][alt],
                                                         c[r] + alt_count, "ACGT"[alt]))
    with open(prefix + ".alt_table", "w") as out:
        out.write("#<METADATA>SAMPLE=%s\ncontext\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt\n" % sample)
        out.writelines(rows)
    for suffix, hist in ((".ref_histogram", ref_hist), (".alt_histogram", alt_hist)):
        with open(prefix + suffix, "w") as out:
            out.write("## htsjdk.samtools.metrics.StringHeader\n# %s\n\n## HISTOGRAM    java.lang.Integer\n" % sample)
            names = list(hist)
            out.write("depth" + "".join("\t" + n for n in names) + "\n")
            for b in range(MAX_DEPTH):
                out.write("%d" % (b + 1) + "".join("\t%d" % hist[n][b] for n in names) + "\n")


def inject(bam_path, ref_path, seed, n_sites, out_path, sites_path):
    rng = random.Random(seed)
    with pysam.FastaFile(ref_path) as fa:
        contig = fa.references[0]
        seq = fa.fetch(contig).upper()
    candidates = [p for p in range(500, len(seq) - 500) if seq[p - 1:p + 2] == "CGG"]
    rng.shuffle(candidates)
    chosen = []
    for p in candidates:
        if len(chosen) == n_sites:
            break
        if all(abs(p - q) >= 300 for q in chosen):
            chosen.append(p)
    chosen.sort()
    wanted = {p: rng.randint(2, 4) for p in chosen}
    done = {p: 0 for p in chosen}
    with pysam.AlignmentFile(bam_path) as bam, pysam.AlignmentFile(out_path + ".unsorted.bam", "wb",
                                                                  template=bam) as out:
        for r in bam.fetch(until_eof=True):
            if (not r.is_unmapped and not r.flag & (DROP | 0x800) and r.mapping_quality >= MIN_MAP_QUAL and
                    ((r.flag & 0x41) == 0x41) != r.is_reverse and len(r.cigartuples) == 1 and
                    r.cigartuples[0][0] == 0):
                start = r.reference_start
                lo = bisect_left(chosen, start + 5)
                if lo < len(chosen) and chosen[lo] < r.reference_end - 5 and done[chosen[lo]] < wanted[chosen[lo]]:
                    p = chosen[lo]
                    o = p - start
                    quals = r.query_qualities
                    if r.query_sequence[o] == "G" and quals[o] > MIN_BASE_QUAL:
                        s = r.query_sequence
                        r.query_sequence = s[:o] + "T" + s[o + 1:]
                        r.query_qualities = quals
                        done[p] += 1
            out.write(r)
    pysam.sort("-o", out_path, out_path + ".unsorted.bam")
    pysam.index(out_path)
    import os
    os.unlink(out_path + ".unsorted.bam")
    with open(sites_path, "w") as out:
        for p in chosen:
            out.write("%s\t%d\t%d\n" % (contig, p + 1, done[p]))


def bisect_left(values, x):
    lo, hi = 0, len(values)
    while lo < hi:
        mid = (lo + hi) // 2
        if values[mid] < x:
            lo = mid + 1
        else:
            hi = mid
    return lo


def main():
    if sys.argv[1] == "count":
        bam, ref, sample, contig, begin, end, prefix = sys.argv[2:9]
        count(bam, ref, sample, contig, int(begin), int(end), prefix)
    elif sys.argv[1] == "inject":
        bam, ref, seed, n, out, sites = sys.argv[2:8]
        inject(bam, ref, int(seed), int(n), out, sites)
    else:
        sys.exit("unknown mode " + sys.argv[1])


if __name__ == "__main__":
    main()
