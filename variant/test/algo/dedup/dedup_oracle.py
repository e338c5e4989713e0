#!/usr/bin/env python3
"""An independent model of duplicate marking by read-end keys, for tests.

usage: dedup_oracle.py BAM SCORE_FILE [--fixmate] [--rna] [--pair-dist N] [--ties]

Prints "name<TAB>flag" (flag with 0x400) of every record the marking pass
should flag, sorted; with --ties instead one line per group of equal keys
whose best score is shared, the tied names from the kept one on joined by ",". The
rules, per library:
  - keyed reads: no bit of the mask 0xB04 (0x900 with --fixmate); QC-failed
    reads are keyed only with --fixmate;
  - 5' position: start minus leading soft clips, or end - 1 plus trailing
    soft clips on the reverse strand; hard clips never move it;
  - a paired read whose mate is keyed and within the pair distance, or whose
    far mate the score file records at the read's start, forms a template
    key with both 5' ends (lower (contig, 5') end first), their strands and,
    with --rna, the introns of both; a far mate the score file lacks gives a
    key no other key equals (with --fixmate the read is left alone); mates
    between the pair distance and about 1,700 bases may meet in one window
    or not, so their records should be complete;
  - a near mate that is not keyed leaves the read alone: never marked;
  - reads without a mapped mate are keyed by (5', strand[, introns]); one
    whose 5' end and strand equal an end of a template key is a duplicate;
  - in each group of equal keys met at one place (near mates together, far
    mates once at each end) all but the best are duplicates: the highest sum of base qualities above 14, then the lowest
    start of the end-1 read, then the earliest record.
"""
import argparse
import gzip
import sys

import pysam

SOFT, HARD, SKIP = 4, 5, 3


def five_prime(r):
    ops = r.cigartuples or []
    if r.is_reverse:
        trailing = 0
        for op, n in reversed(ops):
            if op == HARD:
                continue
            if op != SOFT:
                break
            trailing += n
        return r.reference_end - 1 + trailing
    leading = 0
    for op, n in ops:
        if op == HARD:
            continue
        if op != SOFT:
            break
        leading += n
    return r.reference_start - leading


def introns(cigar, start):
    out, pos = [], start
    for op, n in cigar:
        if op == SKIP:
            out.append((pos, pos + n))
        if op in (0, 2, 3, 7, 8):
            pos += n
    return out


def parse_cigar(text):
    ops, num = [], ""
    for ch in text:
        if ch.isdigit():
            num += ch
        else:
            ops.append(("MIDNSHP=XB".index(ch), int(num)))
            num = ""
    return ops


def qual_score(r):
    return sum(q for q in (r.query_qualities or []) if q > 14)


def score_records(path):
    """(contig, 0-based position, name, writer's first-of-pair bit) -> (pos5, score, cigar)."""
    opener = gzip.open if path.endswith(".gz") else open
    out = {}
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            cols = line.rstrip("\n").split("\t")
            pos5, score, flags, _ordinal, cigar, name = cols[7].split(";", 5)
            key = (cols[0], int(cols[1]) - 1, name, int(flags) & 0x40)
            out.setdefault(key, (int(pos5), int(score), parse_cigar(cigar), int(_ordinal)))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bam")
    ap.add_argument("score")
    ap.add_argument("--fixmate", action="store_true")
    ap.add_argument("--rna", action="store_true")
    ap.add_argument("--pair-dist", type=int, default=600)
    ap.add_argument("--ties", action="store_true")
    args = ap.parse_args()

    mask = 0x900 if args.fixmate else 0xB04
    bam = pysam.AlignmentFile(args.bam)
    lib_of = {rg["ID"]: rg.get("LB", "") for rg in bam.header.to_dict().get("RG", [])}
    records = [r for r in bam.fetch(until_eof=True)]
    score = score_records(args.score)

    def keyed(r):
        return not (r.flag & mask) and not r.is_unmapped

    primary = {}
    for i, r in enumerate(records):
        if not (r.flag & 0x900):
            primary[(r.query_name, r.flag & 0x40)] = i

    def library(r):
        return lib_of.get(r.get_tag("RG"), "") if r.has_tag("RG") else ""

    def read_introns(r):
        return introns(r.cigartuples, r.reference_start) if args.rna else []

    pair_groups, single_groups, pair_ends = {}, {}, set()
    for i, r in enumerate(records):
        if not keyed(r):
            continue
        lib = library(r)
        if not r.is_paired or r.flag & 0x8:
            single_groups.setdefault((lib, r.reference_id, five_prime(r), r.is_reverse, tuple(read_introns(r))), []).append(
                (qual_score(r), i))
            continue
        j = primary.get((r.query_name, 0x40 - (r.flag & 0x40)))
        mate = records[j] if j is not None else None
        near = r.next_reference_id == r.reference_id and abs(r.reference_start - r.next_reference_start) < args.pair_dist
        if near:
            if mate is None or not keyed(mate) or (mate.flag & 0x8 and not (args.rna or args.fixmate)):
                # Left single with a mapped mate: its own key, never marked.
                single_groups.setdefault(("mate-mapped", i), []).append((0, i))
                continue
            mate_end = (five_prime(mate), mate.is_reverse, mate.reference_id, read_introns(mate), qual_score(mate),
                        j)
        else:
            found = score.get((r.reference_name, r.reference_start, r.query_name, 0x40 - (r.flag & 0x40)))
            if found is None:
                if args.fixmate:
                    # Mate fixing leaves such a read single, with its mate mapped.
                    single_groups.setdefault(("mate-mapped", i), []).append((0, i))
                else:
                    pair_ends.add((lib, r.reference_id, five_prime(r), r.is_reverse))
                continue
            pos5, mscore, mcigar, ordinal = found
            mate_introns = introns(mcigar, r.next_reference_start) if args.rna else []
            # A far mate at end 1 ranks by its ordinal in the collecting pass.
            mate_end = (pos5, bool(r.flag & 0x20), r.next_reference_id, mate_introns, mscore, ordinal)
        own = (r.reference_id, five_prime(r), r.is_reverse)
        other = (mate_end[2], mate_end[0], mate_end[1])
        ends = sorted([own, other])
        both_introns = tuple(sorted(set(read_introns(r)) | set(mate_end[3])))
        # Keys are compared where the read is processed: near mates together,
        # a far mate's template once at each end.
        key = (lib, ends[0] if near else own, ends[0], ends[1], both_introns)
        mate_first = ends[0] == other and own != other
        end1_start = r.next_reference_start if mate_first else r.reference_start
        order = mate_end[5] if mate_first else i
        total = qual_score(r) + mate_end[4]
        pair_groups.setdefault(key, []).append((total, end1_start, order, r.query_name, i))
        pair_ends.add((lib, r.reference_id, five_prime(r), r.is_reverse))

    dups, ties = set(), []

    def note_tie(ordered, score_of, name_of):
        best = [t for t in ordered if score_of(t) == score_of(ordered[0])]
        if len(best) > 1:
            ties.append(",".join(name_of(t) for t in best))

    for members in pair_groups.values():
        # Both reads of a template share its entry.
        templates = {}
        for total, end1_start, order, name, i in members:
            t = templates.setdefault(name, [-total, end1_start, order, name, []])
            t[2] = min(t[2], order)
            t[4].append(i)
        ordered = sorted(templates.values(), key=lambda t: (t[0], t[1], t[2]))
        note_tie(ordered, lambda t: t[0], lambda t: t[3])
        for t in ordered[1:]:
            dups.update(t[4])
    for key, members in single_groups.items():
        if key[0] == "mate-mapped":
            continue
        if key[:4] in pair_ends:
            dups.update(i for _, i in members)
            continue
        ordered = sorted(members, key=lambda m: (-m[0], m[1]))
        note_tie(ordered, lambda m: m[0], lambda m: records[m[1]].query_name)
        dups.update(i for _, i in ordered[1:])
    if args.ties:
        for line in sorted(ties):
            print(line)
        return
    for line in sorted("%s\t%d" % (records[i].query_name, records[i].flag | 0x400) for i in dups):
        print(line)


if __name__ == "__main__":
    sys.exit(main())
