#!/usr/bin/python3
"""Breakpoint-end recall and precision of structural-variant VCFs against the
kit's truth (sv_kit.py): a truth end is found when a PASS record has an end on
its contig within 10 bases (100 for IMPRECISE records); a record end is right
when it lies that close to any truth end. Prints one line per event class,
then "overall recall R precision P germline G" for the classes whose events
span 300 bases or more (every class but ins); G counts record ends within 100
bases of a germline deletion's ends.

Usage: svdetect_score.py truth.bedpe germline.bed out.vcf.gz [more.vcf.gz ...]
"""
import re
import sys

import pysam


def record_ends(paths):
    ends = []   # (contig, 0-based position, tolerance)
    for path in paths:
        with pysam.VariantFile(path) as f:
            for r in f:
                if "PASS" not in r.filter.keys():
                    continue
                tol = 100 if "IMPRECISE" in r.info else 10
                ends.append((r.chrom, r.pos - 1, tol))
                svtype = r.info.get("SVTYPE")
                if svtype == "BND":
                    m = re.search(r"[\[\]]([^\[\]:]+):(\d+)[\[\]]", r.alts[0])
                    if m:
                        ends.append((m.group(1), int(m.group(2)) - 1, tol))
                elif "END" in r.info.keys() or r.stop != r.pos:
                    ends.append((r.chrom, r.stop - 1, tol))
    return ends


def near(ends, contig, pos, extra=0):
    return any(c == contig and abs(p - pos) <= t + extra for c, p, t in ends)


def main():
    truth, germline_bed, vcfs = sys.argv[1], sys.argv[2], sys.argv[3:]
    ends = record_ends(vcfs)
    truth_ends = []   # (class, contig, position)
    with open(truth) as f:
        for line in f:
            c = line.split("\t")
            kind = c[6].split("_")[0]
            truth_ends.append((kind, c[0], int(c[1])))
            truth_ends.append((kind, c[3], int(c[4])))
    classes = {}
    for kind, contig, pos in truth_ends:
        n, found = classes.get(kind, (0, 0))
        classes[kind] = (n + 1, found + (1 if near(ends, contig, pos) else 0))
    large_n = large_found = 0
    for kind in sorted(classes):
        n, found = classes[kind]
        print("class %s ends %d found %d recall %.3f" % (kind, n, found, found / n if n else 0))
        if kind != "ins":
            large_n += n
            large_found += found
    right = sum(1 for c, p, t in ends if any(tc == c and abs(tp - p) <= t for _, tc, tp in truth_ends))
    germline = 0
    with open(germline_bed) as f:
        for line in f:
            c, s, e = line.split()[:3]
            germline += sum(1 for end in (int(s), int(e)) for lc, p, _ in ends if lc == c and abs(p - end) <= 100)
    print("records ends %d right %d" % (len(ends), right))
    print("overall recall %.3f precision %.3f germline %d" % (large_found / large_n if large_n else 0,
                                                               right / len(ends) if ends else 1.0, germline))


if __name__ == "__main__":
    main()
