#!/usr/bin/env python3
"""Judges a split output against its input with pysam.

usage: rna_split_oracle.py INPUT OUTPUT [--mapq FROM:TO] [--exact] [-T REF]

Always: no CIGAR of the output holds N; the output has one record per exon
piece of every mapped spliced input record plus every other input record
(matched by name, flag, mate fields, insert size and tags); mapping
qualities are the input's, with FROM replaced by TO on mapped records; every
output record's bases are a stretch of its input's.
With --exact (a run with --ignore_overhang): unspliced records come out
unchanged but for the mapping quality; the pieces of every spliced
input record concatenate to its bases and qualities, each keeps its unclipped
start (position - leading H - S) and unclipped end (end + trailing H + S), and
name, flag, mate fields, insert size and tags are the input's.
Prints "ok <records> <spliced> <ambiguous>" or the first faults, exit 1.
"""
import collections
import sys

import pysam

H, S, N = 5, 4, 3


def clips(cigar, head):
    ops = cigar if head else list(reversed(cigar))
    hard = soft = 0
    for op, n in ops:
        if op == H:
            hard += n
        elif op == S:
            soft += n
        else:
            break
    return hard, soft


def key(r):
    return (r.query_name, r.flag, r.next_reference_id, r.next_reference_start, r.template_length,
            tuple(r.get_tags(with_value_type=True)))


def main():
    args = sys.argv[1:]
    mapq = None
    exact = False
    ref = None
    paths = []
    while args:
        a = args.pop(0)
        if a == "--mapq":
            mapq = tuple(int(x) for x in args.pop(0).split(":"))
        elif a == "--exact":
            exact = True
        elif a == "-T":
            ref = args.pop(0)
        else:
            paths.append(a)
    faults = []

    def fault(text):
        if len(faults) < 20:
            faults.append(text)

    def mapped_quality(r, q):
        return mapq[1] if mapq and not r.is_unmapped and q == mapq[0] else q

    inputs = collections.defaultdict(list)
    expected = 0

    def pieces_of(r):
        if r.is_unmapped:
            return 1
        return 1 + sum(1 for op, _ in r.cigartuples or [] if op == N)

    with pysam.AlignmentFile(paths[0], reference_filename=ref) as f:
        for r in f:
            inputs[key(r)].append(r)
            expected += pieces_of(r)
    outputs = collections.defaultdict(list)
    count = 0
    with pysam.AlignmentFile(paths[1], reference_filename=ref) as f:
        for r in f:
            count += 1
            if any(op == N for op, _ in r.cigartuples or []):
                fault("N in output record %s %s" % (r.query_name, r.cigarstring))
            if key(r) not in inputs:
                fault("output record not from the input: %s" % r.to_string())
            outputs[key(r)].append(r)
    if count != expected:
        fault("%d records, expected %d" % (count, expected))

    spliced = ambiguous = 0
    for k, ins in inputs.items():
        got = sorted(outputs.get(k, []), key=lambda r: r.reference_start)
        want = sum(pieces_of(r) for r in ins)
        if len(got) != want:
            fault("%s: %d records, expected %d" % (k[0], len(got), want))
            continue
        if len(ins) > 1:
            ambiguous += 1
            continue
        r = ins[0]
        quality = mapped_quality(r, r.mapping_quality)
        for p in got:
            if p.mapping_quality != quality:
                fault("%s: mapping quality %d, expected %d" % (k[0], p.mapping_quality, quality))
            if (p.query_sequence or "") not in (r.query_sequence or ""):
                fault("%s: bases not the input's" % k[0])
        if pieces_of(r) == 1:
            r.mapping_quality = quality
            if exact and got[0].to_string() != r.to_string():
                fault("changed: %s" % got[0].to_string())
            continue
        spliced += 1
        if not exact:
            continue
        if "".join(p.query_sequence or "" for p in got) != (r.query_sequence or ""):
            fault("%s: pieces' bases differ" % r.query_name)
        if r.query_qualities is not None and [q for p in got for q in p.query_qualities] != list(r.query_qualities):
            fault("%s: pieces' qualities differ" % r.query_name)
        start = r.reference_start - sum(clips(r.cigartuples, True))
        end = r.reference_end + sum(clips(r.cigartuples, False))
        for p in got:
            if p.reference_start - sum(clips(p.cigartuples, True)) != start:
                fault("%s: piece %s at %d has another unclipped start" % (r.query_name, p.cigarstring,
                                                                          p.reference_start))
            if p.reference_end + sum(clips(p.cigartuples, False)) != end:
                fault("%s: piece %s at %d has another unclipped end" % (r.query_name, p.cigarstring,
                                                                        p.reference_start))
            if p.reference_id != r.reference_id:
                fault("%s: piece on another contig" % r.query_name)
    if faults:
        print("\n".join(faults))
        return 1
    print("ok %d %d %d" % (count, spliced, ambiguous))
    return 0


if __name__ == "__main__":
    sys.exit(main())
