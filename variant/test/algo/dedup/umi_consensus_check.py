#!/usr/bin/env python3
"""Checks a consensus-mode Dedup output against its simulated input.

usage: umi_consensus_check.py REF IN_BAM OUT_BAM MIN_READS RMDUP(0/1)

Prints "key value" lines:
  grouped_ok / other_ok  input reads that take part in grouping written once
                         with 0x400 and MI (absent with RMDUP), other reads
                         written once unchanged: 1 or 0
  molecules_expected     molecules whose family has MIN_READS pairs or more
  molecules_ok           of those, the ones with one consensus record or pair
  stray                  consensus records naming no such molecule, or extra
  raw_rate / cons_rate   mismatches per aligned non-N base against REF
"""
import collections
import sys

import pysam


def key(r):
    # Only reads that take part in grouping may gain the duplicate flag.
    flag = r.flag & ~0x400 if grouped(r) else r.flag
    return (r.query_name, flag, r.reference_id, r.reference_start, r.cigarstring, r.query_sequence)


def grouped(r):
    return r.has_tag("RX") and not (r.flag & (0x4 | 0x100 | 0x800))


def molecule(name):
    return name.split("#")[0]


def mismatches(r, ref):
    seq = r.query_sequence
    bad = total = 0
    for q, p in r.get_aligned_pairs(matches_only=True):
        b = seq[q]
        if b == "N":
            continue
        total += 1
        bad += b != ref[p]
    return bad, total


def main():
    ref_path, in_path, out_path, min_reads, rmdup = sys.argv[1:6]
    fa = pysam.FastaFile(ref_path)
    refs = {}
    inputs = collections.Counter()
    joins = set()
    family = collections.Counter()
    raw = [0, 0]
    with pysam.AlignmentFile(in_path) as f:
        names = f.references
        for r in f:
            inputs[key(r)] += 1
            if grouped(r):
                joins.add(key(r))
            if r.is_read1 or not r.is_paired:
                family[molecule(r.query_name)] += 1
            if not r.is_unmapped:
                name = names[r.reference_id]
                if name not in refs:
                    refs[name] = fa.fetch(name).upper()
                b, t = mismatches(r, refs[name])
                raw[0] += b
                raw[1] += t
    wanted = {m for m, n in family.items() if n >= int(min_reads)}
    seen = collections.Counter()
    consensus = collections.defaultdict(list)
    cons = [0, 0]
    grouped_ok = other_ok = 1
    with pysam.AlignmentFile(out_path) as f:
        for r in f:
            if r.query_name.startswith("UMI-"):
                consensus[molecule(r.query_name.split("-", 3)[3])].append(r)
                if not r.is_unmapped:
                    b, t = mismatches(r, refs[f.references[r.reference_id]])
                    cons[0] += b
                    cons[1] += t
                continue
            seen[key(r)] += 1
            if grouped(r) and not (r.is_duplicate and r.has_tag("MI")):
                grouped_ok = 0
    for k, n in inputs.items():
        expected = 0 if rmdup == "1" and k in joins else n
        if seen.get(k, 0) != expected:
            if k in joins:
                grouped_ok = 0
            else:
                other_ok = 0
    if any(k not in inputs for k in seen):
        other_ok = 0
    ok = stray = 0
    for m, records in consensus.items():
        flags = sorted(r.flag & 0xC0 for r in records)
        if m in wanted and (flags == [0] or flags == [0x40, 0x80]):
            ok += 1
        else:
            stray += 1
    print("grouped_ok", grouped_ok)
    print("other_ok", other_ok)
    print("molecules_expected", len(wanted))
    print("molecules_ok", ok)
    print("stray", stray)
    print("raw_rate", raw[0] / max(raw[1], 1))
    print("cons_rate", cons[0] / max(cons[1], 1))


main()
