#!/usr/bin/python3
"""Recall of the six simulated structural variants of fixture KT: an event
(the two translocation records and their mates count as one) is found when
a PASS (or unfiltered) record of a VCF has POS, END or a breakend mate
within 50 bases of one of the event's positions (POS, END) on the same
contig. Prints one line per event and "recall F/N".

Usage: kaltrin_sv_score.py sv_truth.vcf.gz calls.vcf.gz
"""
import re
import subprocess
import sys


def query(path, fmt):
    out = subprocess.run(["bcftools", "query", "-f", fmt, path], check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()]


def call_positions(path):
    out = []
    for chrom, pos, end, alt, filt, svtype in query(path, "%CHROM\t%POS\t%INFO/END\t%ALT\t%FILTER\t%INFO/SVTYPE\n"):
        if filt not in ("PASS", ".") or svtype == ".":
            continue
        out.append((chrom, int(pos)))
        if end != ".":
            out.append((chrom, int(end)))
        m = re.search(r"[\[\]]([^\[\]:]+):(\d+)[\[\]]", alt)
        if m:
            out.append((m.group(1), int(m.group(2))))
    return out


def main():
    truth, calls = sys.argv[1], sys.argv[2]
    events = {}
    for rid, chrom, pos, end in query(truth, "%ID\t%CHROM\t%POS\t%INFO/END\n"):
        name = "tra" if rid.startswith("tra_") else rid
        events.setdefault(name, []).append((chrom, int(pos)))
        if end != ".":
            events[name].append((chrom, int(end)))
    found = 0
    positions = call_positions(calls)
    for name, where in sorted(events.items()):
        hit = any(c == tc and abs(p - tp) <= 50 for tc, tp in where for c, p in positions)
        found += hit
        print("%s %s" % (name, "found" if hit else "missed"))
    print("recall %d/%d" % (found, len(events)))


main()
