#!/usr/bin/env python3
"""Independent model of the per-read metric stages, read through pysam.

usage: metrics_oracle.py random REF.fa OUT.bam SEED
           writes a sorted, indexed BAM of variable-length reads on REF's
           contigs: pairs (some with mates of other lengths), single reads,
           reverse strands, QC-failed, duplicate, secondary and supplementary
           records, placed and unplaced unmapped reads, QUAL "*", N bases;
           second reads are at most 120 bases, others up to 150.
       metrics_oracle.py expect BAM OUT_PREFIX
           writes OUT_PREFIX.{mq,qd,qy,bd}: the tables MeanQualityByCycle,
           QualDistribution, QualityYield and BaseDistributionByCycle should
           print after their first line.
"""
import random
import sys

import pysam


def random_bam(ref, out, seed):
    rng = random.Random(seed)
    fasta = pysam.FastaFile(ref)
    contigs = list(zip(fasta.references, fasta.lengths))
    header = {"HD": {"VN": "1.6", "SO": "coordinate"},
              "SQ": [{"SN": n, "LN": l} for n, l in contigs],
              "RG": [{"ID": "rg1", "SM": "s1", "LB": "lib1"}]}
    records = []

    def make(name, flag, tid, pos, length, mate_tid, mate_pos):
        a = pysam.AlignedSegment()
        a.query_name = name
        a.flag = flag
        a.query_sequence = "".join(rng.choice("ACGTACGTACGTN") for _ in range(length))
        if rng.random() < 0.1:
            a.query_qualities = None
        else:
            a.query_qualities = pysam.qualitystring_to_array(
                "".join(chr(33 + rng.randint(2, 41)) for _ in range(length)))
        a.reference_id = tid
        a.reference_start = pos
        if tid >= 0 and not flag & 4:
            a.cigarstring = "%dM" % length
            a.mapping_quality = 60
        a.next_reference_id = mate_tid
        a.next_reference_start = mate_pos
        a.set_tag("RG", "rg1")
        return a

    for i in range(3000):
        tid = rng.randrange(len(contigs))
        n, l = contigs[tid]
        kind = rng.random()
        extra = rng.choice([0, 0, 0, 0x200, 0x400, 0x100, 0x800])
        if kind < 0.6:
            l1, l2 = rng.randint(30, 150), rng.randint(30, 120)
            p1 = rng.randint(0, l - 400)
            p2 = p1 + rng.randint(0, 200)
            r1 = 1 | 2 | 0x40 | (0x20 if rng.random() < 0.5 else 0x10) | extra
            r2 = 1 | 2 | 0x80 | (0x10 if r1 & 0x20 else 0x20) | extra
            records.append(make("p%d" % i, r1, tid, p1, l1, tid, p2))
            records.append(make("p%d" % i, r2, tid, p2, l2, tid, p1))
        elif kind < 0.85:
            flag = (0x10 if rng.random() < 0.5 else 0) | extra
            records.append(make("s%d" % i, flag, tid, rng.randint(0, l - 200), rng.randint(1, 150), -1, -1))
        elif kind < 0.95:
            p = rng.randint(0, l - 200)
            records.append(make("m%d" % i, 1 | 8 | 0x40, tid, p, rng.randint(30, 150), tid, p))
            records.append(make("m%d" % i, 1 | 4 | 0x80, tid, p, rng.randint(30, 120), tid, p))
        else:
            records.append(make("u%d" % i, 1 | 4 | 8 | 0x40, -1, -1, rng.randint(30, 150), -1, -1))
            records.append(make("u%d" % i, 1 | 4 | 8 | 0x80 | extra & 0x200, -1, -1, rng.randint(30, 120), -1, -1))
    unsorted = out + ".unsorted.bam"
    with pysam.AlignmentFile(unsorted, "wb", header=header) as f:
        for r in records:
            f.write(r)
    pysam.sort("-o", out, unsorted)
    pysam.index(out)


def cycles(read):
    """(cycle index, base, quality) from the sequencer's first base."""
    seq = read.query_sequence or ""
    quals = read.query_qualities
    n = len(seq)
    for i in range(n):
        q = quals[i] if quals is not None else 255
        c = n - 1 - i if read.is_reverse else i
        yield c, seq[i], q


def expect(bam, prefix):
    width = bd_width = 0
    sums = {1: {}, 2: {}}
    qd = [0] * 128
    qy = [0] * 11
    bd = {1: {}, 2: {}}
    with pysam.AlignmentFile(bam, "rb") as f:
        for r in f.fetch(until_eof=True):
            if not r.query_sequence:
                continue  # no stored bases: the Malformed-Ncigar mark keeps it out
            flag = r.flag
            end = 2 if flag & 0x81 == 0x81 else 1
            n = len(r.query_sequence)
            if not flag & 0x900:
                pf = not flag & 0x200
                if pf:
                    width = max(width, n)
                    for c, b, q in cycles(r):
                        s = sums[end].setdefault(c, [0.0, 0])
                        s[0] += q
                        s[1] += 1
                        if b not in ".nN" and q < 128:
                            qd[q] += 1
                bd_width = max(bd_width, n)
                for c, b, q in cycles(r):
                    cls = "ACGT".find(b.upper())
                    cell = bd[end].setdefault(c, [0] * 6)
                    cell[cls if cls >= 0 else 4] += 1
                    cell[5] += 1
                qs = [q for _, _, q in cycles(r)]
                for k, v in ((0, 1), (3, n), (5, sum(q >= 20 for q in qs)), (7, sum(q >= 30 for q in qs)),
                             (9, sum(qs))):
                    qy[k] += v
                    if pf:
                        qy[k + 1] += v
    with open(prefix + ".mq", "w") as out:
        out.write("CYCLE\tMEAN_QUALITY\n")
        for end in (1, 2):
            if end == 2 and not sums[2]:
                break
            for c in range(width):
                s, k = sums[end].get(c, [0.0, 0])
                out.write("%d\t%f\n" % (c + 1 + (width if end == 2 else 0), s / k if k else float("nan")))
        out.write("\n\n\n")
    with open(prefix + ".qd", "w") as out:
        out.write("QUALITY\tCOUNT_OF_Q\n")
        for q, c in enumerate(qd):
            if c:
                out.write("%d\t%d\n" % (q, c))
        out.write("\n\n\n")
    with open(prefix + ".qy", "w") as out:
        out.write("TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
                  "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD\n")
        row = [qy[0], qy[1], qy[3] // qy[0] if qy[0] else 0, qy[3], qy[4], qy[5], qy[6], qy[7], qy[8],
               qy[9] // 20, qy[10] // 20]
        out.write("\t".join(str(v) for v in row) + "\n\n")
    with open(prefix + ".bd", "w") as out:
        out.write("READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N\n")
        w = bd_width
        for end in (1, 2):
            if end == 2 and not bd[2]:
                break
            for c in range(w):
                cell = bd[end].get(c, [0] * 6)
                pct = [100.0 * cell[k] / cell[5] if cell[5] else float("nan") for k in range(5)]
                out.write("%d\t%d\t%s\n" % (end, c + 1 + (w if end == 2 else 0), "\t".join("%f" % p for p in pct)))
        out.write("\n")


if __name__ == "__main__":
    if sys.argv[1] == "random":
        random_bam(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif sys.argv[1] == "expect":
        expect(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
