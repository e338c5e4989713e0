#!/usr/bin/env python3
"""UMI families of known truth for the consensus caller.

sim OUT_DIR SEED [--events]: writes OUT_DIR/ref.fa (one random contig,
indexed by samtools faidx) and OUT_DIR/families.bam (coordinate order): 300
molecules copying the reference at random places, 5 reads each with 1% base
substitutions at quality 30, read names "mol<k>#<copy>". With --events some
copies carry soft clips or a 1-3 base indel, and every fifth molecule is a
read pair family (both mates of each copy).

check OUT_DIR CONSENSUS.bam: compares the consensus records (named after
their molecule) with the truth; prints "raw <rate> consensus <rate>
majority_misses <n> records <n>" (mismatch rates against the reference over
aligned bases, N bases left out; majority_misses counts positions where
most reads of a single-end family show the true base but the consensus
does not).
"""
import random
import subprocess
import sys

import pysam

CONTIG_LEN = 60000
MOLECULES = 300
COPIES = 5
READ_LEN = 100
ERROR_RATE = 0.01


def mutate(rng, bases):
    return "".join(b if rng.random() >= ERROR_RATE else rng.choice([x for x in "ACGT" if x != b]) for b in bases)


def segment(name, flag, pos, cigar, seq, mate=None):
    a = pysam.AlignedSegment()
    a.query_name = name
    a.flag = flag
    a.reference_id = 0
    a.reference_start = pos
    a.mapping_quality = 60
    a.cigartuples = cigar
    a.query_sequence = seq
    a.query_qualities = pysam.qualitystring_to_array("?" * len(seq))
    if mate is not None:
        a.next_reference_id = 0
        a.next_reference_start = mate
    a.set_tag("RX", "ACGTACGT", "Z")
    a.set_tag("RG", "rg1", "Z")
    return a


def copy_read(rng, ref, pos, events):
    """One copy of the molecule at pos: (start, cigar, bases)."""
    truth = ref[pos:pos + READ_LEN]
    kind = rng.random() if events else 1.0
    if kind < 0.15:
        clip = rng.randint(3, 8)
        return pos + clip, [(4, clip), (0, READ_LEN - clip)], mutate(rng, truth)
    if kind < 0.25:
        k = rng.randint(1, 3)
        at = rng.randint(20, 70)
        if rng.random() < 0.5:
            bases = truth[:at] + "".join(rng.choice("ACGT") for _ in range(k)) + truth[at:READ_LEN - k]
            return pos, [(0, at), (1, k), (0, READ_LEN - at - k)], mutate(rng, bases)
        bases = truth[:at] + ref[pos + at + k:pos + READ_LEN + k]
        return pos, [(0, at), (2, k), (0, READ_LEN - at)], mutate(rng, bases)
    return pos, [(0, READ_LEN)], mutate(rng, truth)


def simulate(out, seed, events):
    rng = random.Random(seed)
    ref = "".join(rng.choice("ACGT") for _ in range(CONTIG_LEN))
    with open(out + "/ref.fa", "w") as f:
        f.write(">chr1\n")
        for i in range(0, CONTIG_LEN, 60):
            f.write(ref[i:i + 60] + "\n")
    subprocess.run(["samtools", "faidx", out + "/ref.fa"], check=True)
    header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "chr1", "LN": CONTIG_LEN}],
              "RG": [{"ID": "rg1", "SM": "s1", "LB": "lib1", "PL": "ILLUMINA"}]}
    records = []
    for m in range(MOLECULES):
        pos = rng.randint(500, CONTIG_LEN - 1000)
        paired = events and m % 5 == 0
        reverse = rng.random() < 0.5
        for c in range(COPIES):
            name = "mol%d#%d" % (m, c)
            if not paired:
                start, cigar, seq = copy_read(rng, ref, pos, events)
                records.append(segment(name, 0x10 if reverse else 0, start, cigar, seq))
                continue
            mate = pos + 60
            s1, c1, b1 = copy_read(rng, ref, pos, events)
            s2, c2, b2 = copy_read(rng, ref, mate, events)
            records.append(segment(name, 0x1 | 0x2 | 0x20 | 0x40, s1, c1, b1, s2))
            records.append(segment(name, 0x1 | 0x2 | 0x10 | 0x80, s2, c2, b2, s1))
    records.sort(key=lambda a: (a.reference_start, a.query_name, a.flag))
    with pysam.AlignmentFile(out + "/families.bam", "wb", header=header) as bam:
        for a in records:
            bam.write(a)


def mismatches(a, ref):
    seq = a.query_sequence
    n = bad = 0
    for q, r in a.get_aligned_pairs(matches_only=True):
        if seq[q] == "N":
            continue
        n += 1
        bad += seq[q] != ref[r]
    return n, bad


def check(out, consensus):
    fasta = pysam.FastaFile(out + "/ref.fa")
    ref = fasta.fetch("chr1").upper()
    raw_n = raw_bad = 0
    families = {}
    with pysam.AlignmentFile(out + "/families.bam") as bam:
        for a in bam:
            n, bad = mismatches(a, ref)
            raw_n += n
            raw_bad += bad
            families.setdefault(a.query_name.split("#")[0], []).append(a)
    cons_n = cons_bad = misses = records = 0
    with pysam.AlignmentFile(consensus) as bam:
        for a in bam:
            records += 1
            n, bad = mismatches(a, ref)
            cons_n += n
            cons_bad += bad
            reads = families[a.query_name]
            if any(r.is_paired for r in reads):
                continue
            called = {r: a.query_sequence[q] for q, r in a.get_aligned_pairs(matches_only=True)}
            shown = {}
            for r in reads:
                for q, p in r.get_aligned_pairs(matches_only=True):
                    shown[p] = shown.get(p, 0) + (r.query_sequence[q] == ref[p])
            for p, k in shown.items():
                if 2 * k > len(reads) and called.get(p) != ref[p]:
                    misses += 1
    print("raw %.6f consensus %.6f majority_misses %d records %d"
          % (raw_bad / max(raw_n, 1), cons_bad / max(cons_n, 1), misses, records))


if __name__ == "__main__":
    if sys.argv[1] == "sim":
        simulate(sys.argv[2], int(sys.argv[3]), "--events" in sys.argv[4:])
    else:
        check(sys.argv[2], sys.argv[3])
