#!/usr/bin/env python3
"""Independent model of the RepeatModel detail file, read with pysam.

usage: repeat_oracle.py REF BAM [--min_map_qual Q] [--max_repeat_unit_size U]
                        [--min_repeat_count C] [--repeat_extension N]
                        [--min_decay D] [--phased]
    Prints the detail lines (context, count, "j:reads" items) sorted.

Rules, in the words of the stage:
- Reads: not unmapped, secondary, QC-failed or duplicate, no mate mapped to
  another contig; MAPQ not 255;
  bases present and as many as the CIGAR consumes; no N operation, no
  zero-length operation, no deletion first, last or beside a clip, an
  insertion or another deletion, no insertion after an insertion or a
  deletion, no hard clip inside, no soft clip inside unless beside a hard
  clip; MAPQ at least the minimum; with --phased the HP tag equal to the
  haplotype (1, then 2), each haplotype with its own noise profile.
- Repeats: scanning the contig from its start, at a base that is not N the
  shortest unit (1 to U bases) with at least C (and two) copies wins and the
  scan jumps to its last copy; a repeat is kept when it has an anchor base,
  N bases of flank room on both sides and a code (A, C, G, T only, at most
  1023 copies).
- Noise: per position, the reads with a mismatch there, an insertion before
  it or a deletion of it; noisy from two on.
- Measurement of a read that starts before the first copy (i) and ends after
  the repeat (e), over its events in [i, e): a mismatch at a noisy position
  rejects; an insertion at e is ignored; one at i must be whole copies of the
  unit in phase with it; one elsewhere must be shorter than the unit at a
  quiet position; a deletion from i deletes any length up to e (not past e)
  and one that began before i rejects; one starting inside must be shorter
  than the unit, over quiet positions, not running past e.
- A site is used with A accepted and X rejected reads when A >= 1, A >= 2X
  and (phased or A >= 10X), and its copy counts agree with the reference
  count (the single count, or the top count with a runner-up one copy away
  holding at most 1/D of its reads; ties to the smaller count). Bin G of
  the context's histogram (3 * count bins) gains the reads showing G copies.
"""
import bisect
import sys
from collections import defaultdict

import pysam

CODE = {"A": 0, "C": 1, "G": 2, "T": 3}
M, I, D, N, S, H, P, EQ, X = 0, 1, 2, 3, 4, 5, 6, 7, 8


def options(argv):
    o = {"min_map_qual": 20, "max_repeat_unit_size": 2, "min_repeat_count": 4, "repeat_extension": 0,
         "min_decay": 1.5, "phased": False}
    args = []
    k = 0
    while k < len(argv):
        a = argv[k]
        if a == "--phased":
            o["phased"] = True
        elif a.startswith("--"):
            name = a[2:]
            o[name] = float(argv[k + 1]) if name == "min_decay" else int(argv[k + 1])
            k += 1
        else:
            args.append(a)
        k += 1
    return args, o


def cigar_is_bad(ops):
    aligning = (M, I, D, N, EQ, X)
    n = len(ops)
    for k, (op, length) in enumerate(ops):
        if length == 0 or op == N:
            return True
        p = ops[k - 1][0] if k else None
        q = ops[k + 1][0] if k + 1 < n else None
        if op == D and (k == 0 or k == n - 1 or p in (S, H, I, D) or q in (S, H)):
            return True
        if op == I and p in (I, D):
            return True
        if op == H and 0 < k < n - 1:
            return True
        if op == S and 0 < k < n - 1 and p != H and q != H:
            return True
        if op == P and (k == n - 1 or (k and p not in aligning) or q not in aligning):
            return True
    return not any(op in aligning for op, _ in ops)


def selected(read, min_mapq):
    if read.flag & 0x704 or read.mapping_quality == 255 or read.mapping_quality < min_mapq:
        return False
    if read.flag & 1 and not read.flag & 8 and read.next_reference_id != read.reference_id:
        return False
    seq = read.query_sequence
    if not seq or read.cigartuples is None or cigar_is_bad(read.cigartuples):
        return False
    return read.infer_query_length() == len(seq)


class Events:
    """One read's differences from the reference, by reference position."""

    def __init__(self, read, ref):
        self.start, self.end = read.reference_start, read.reference_end
        seq = read.query_sequence
        self.mismatches = []
        self.insertions = []   # (position it lies before, bases)
        self.deletions = []    # (start, end)
        r, q = read.reference_start, 0
        for op, length in read.cigartuples:
            if op in (M, EQ, X):
                for k in range(length):
                    if seq[q + k] != ref[r + k]:
                        self.mismatches.append(r + k)
                r += length
                q += length
            elif op == I:
                self.insertions.append((r, seq[q:q + length]))
                q += length
            elif op == D:
                self.deletions.append((r, r + length))
                r += length
            elif op == S:
                q += length
            elif op == N:
                r += length
        self.insertion_at = [p for p, _ in self.insertions]
        self.deletion_end = [e for _, e in self.deletions]

    def add_noise(self, noise):
        for p in self.mismatches:
            noise[p] += 1
        for p, _ in self.insertions:
            if p < len(noise):
                noise[p] += 1
        for s, e in self.deletions:
            for p in range(s, e):
                noise[p] += 1

    def measure(self, i, e, unit, h, noise):
        """The bases of repeat the read shows; None when rejected."""
        z = len(unit)
        delta = 0
        lo = bisect.bisect_left(self.mismatches, i)
        hi = bisect.bisect_left(self.mismatches, e)
        if any(noise[p] > 1 for p in self.mismatches[lo:hi]):
            return None
        lo = bisect.bisect_left(self.insertion_at, i)
        hi = bisect.bisect_left(self.insertion_at, e)
        for p, bases in self.insertions[lo:hi]:
            m = len(bases)
            if p == i:
                if m % z or any(b != unit[j % z] for j, b in enumerate(bases)):
                    return None
            elif m >= z or noise[p] > 1:
                return None
            delta += m
        for k in range(bisect.bisect_right(self.deletion_end, i), len(self.deletions)):
            s, t = self.deletions[k]
            if s >= e:
                break
            if s <= i:
                if s < i or t > e:
                    return None
                delta -= t - i
                continue
            if t > e or t - s >= z or any(noise[p] > 1 for p in range(s, t)):
                return None
            delta -= t - s
        return z * h + delta


def find_repeats(ref, max_unit, min_count, flank):
    """(first copy, unit, count) of the repeats the scan keeps."""
    out = []
    n = len(ref)
    p = 0
    while p <= n - 1:
        if ref[p] == "N":
            p += 1
            continue
        found = False
        u = 1
        while u <= max_unit and p + min_count * u <= n:
            k = 1
            if p + 2 * u <= n:
                unit = ref[p:p + u]
                while p + (k + 1) * u <= n and ref[p + k * u:p + (k + 1) * u] == unit:
                    k += 1
            if k >= 2 and k >= min_count:
                if p > 0 and p >= flank and p + flank + k * u <= n:
                    out.append((p, ref[p:p + u], k))
                p += u * (k - 1)
                found = True
                break
            u += 1
        if not found:
            p += 1
    return out


def context(ref, i, unit, h, flank):
    """The context string, or None when the repeat has no code."""
    e = i + len(unit) * h
    left, right = ref[i - flank:i], ref[e:e + flank]
    if h > 1023 or any(b not in CODE for b in left + unit + right):
        return None
    return left.lower() + unit + right.lower()


def agrees(counts, h, decay):
    if len(counts) == 1:
        return next(iter(counts)) == h
    top = second = None
    for g in sorted(counts):
        if top is None or counts[g] > counts[top]:
            top, second = g, top
        elif second is None or counts[g] > counts[second]:
            second = g
    return top == h and abs(top - second) <= 1 and counts[second] * decay <= counts[top]


def main():
    args, o = options(sys.argv[1:])
    fasta = pysam.FastaFile(args[0])
    bam = pysam.AlignmentFile(args[1])
    hists = {}
    for contig in bam.references:
        if contig not in fasta.references:
            continue
        ref = fasta.fetch(contig).upper()
        haplotypes = (1, 2) if o["phased"] else (None,)
        reads = {h: [] for h in haplotypes}
        for read in bam.fetch(contig):
            if not selected(read, o["min_map_qual"]):
                continue
            hp = read.get_tag("HP") if read.has_tag("HP") else 0
            for h in haplotypes:
                if h is None or hp == h:
                    reads[h].append(Events(read, ref))
        repeats = find_repeats(ref, o["max_repeat_unit_size"], o["min_repeat_count"], o["repeat_extension"])
        for h in haplotypes:
            events = reads[h]
            noise = [0] * len(ref)
            for ev in events:
                ev.add_noise(noise)
            starts = [ev.start for ev in events]
            for i, unit, count in repeats:
                name = context(ref, i, unit, count, o["repeat_extension"])
                if name is None:
                    continue
                e = i + len(unit) * count
                counts = defaultdict(int)
                accepted = rejected = 0
                for ev in events[:bisect.bisect_left(starts, i)]:
                    if ev.end <= e:
                        continue
                    length = ev.measure(i, e, unit, count, noise)
                    if length is None:
                        rejected += 1
                    else:
                        accepted += 1
                        counts[length // len(unit)] += 1
                if accepted < 1 or accepted < 2 * rejected or (h is None and accepted < 10 * rejected):
                    continue
                if not agrees(counts, count, o["min_decay"]):
                    continue
                hist = hists.setdefault((name, count), [0] * (3 * count))
                for g, n in counts.items():
                    if g < len(hist):
                        hist[g] += n
    lines = []
    for (name, count), hist in hists.items():
        items = ",".join("%d:%d" % (j, n) for j, n in enumerate(hist) if n)
        lines.append("%s\t%d" % (name, count) + ("\t" + items if items else ""))
    for line in sorted(lines):
        print(line)


if __name__ == "__main__":
    main()
