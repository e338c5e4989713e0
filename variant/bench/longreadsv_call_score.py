#!/usr/bin/python3
"""Scores structural-variant calls against a truth VCF.

  longreadsv_call_score.py TRUTH.vcf.gz NAME=CALLS.vcf[.gz] ...

A call matches a truth event of the same type (INS or DEL, from SVTYPE or the
sign of SVLEN) whose position is within 100 bases and whose length is within
20 % of the truth's; an insertion may also lie up to its length before the
truth's position, where an insertion of copied bases (a tandem duplication)
is the same change written further left; each truth event and each call is used once, nearest
first. Only events of 50 bases or more count, on both sides; records whose
FILTER is not PASS or "." are left out. Prints one table row per call set:
TP, FP, FN, recall, precision, F1 and the share of matched events whose
genotype (0/1 or 1/1, phasing ignored) equals the truth's.
"""
import sys

import pysam


def events(path, truth=False):
    out = []
    with pysam.VariantFile(path) as vcf:
        sample = next(iter(vcf.header.samples), None)
        for r in vcf:
            filters = list(r.filter.keys())
            if filters and filters != ["PASS"]:
                continue
            svtype = r.info.get("SVTYPE")
            lens = r.info.get("SVLEN")
            if lens is None:
                continue
            if not isinstance(lens, (tuple, list)):
                lens = (lens,)
            gt = None
            if sample is not None:
                alleles = r.samples[sample].get("GT")
                if alleles and None not in alleles:
                    gt = "1/1" if all(a > 0 for a in alleles) else ("0/0" if all(a == 0 for a in alleles) else "0/1")
            for n in lens:
                if n is None:
                    continue
                kind = svtype if svtype in ("INS", "DEL") else ("INS" if n > 0 else "DEL")
                if kind not in ("INS", "DEL") or abs(n) < 50:
                    continue
                out.append((r.chrom, r.pos, kind, abs(n), gt))
                if not truth:
                    break
    return out


def score(truth, calls):
    pairs = []
    for i, t in enumerate(truth):
        for j, c in enumerate(calls):
            lo = t[1] - 100 - (t[3] if t[2] == "INS" else 0)
            if t[0] == c[0] and t[2] == c[2] and lo <= c[1] <= t[1] + 100 and abs(t[3] - c[3]) <= 0.2 * t[3]:
                pairs.append((abs(t[1] - c[1]), i, j))
    pairs.sort()
    used_t, used_c, gt_ok = set(), set(), 0
    for _, i, j in pairs:
        if i in used_t or j in used_c:
            continue
        used_t.add(i)
        used_c.add(j)
        gt_ok += truth[i][4] == calls[j][4]
    tp = len(used_t)
    fp = len(calls) - len(used_c)
    fn = len(truth) - tp
    recall = tp / len(truth) if truth else 0.0
    precision = len(used_c) / len(calls) if calls else 0.0
    f1 = 2 * recall * precision / (recall + precision) if recall + precision else 0.0
    return tp, fp, fn, recall, precision, f1, gt_ok / tp if tp else 0.0


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    truth = events(sys.argv[1], truth=True)
    print("%-12s %5s %5s %5s %8s %9s %6s %8s" % ("caller", "TP", "FP", "FN", "recall", "precision", "F1", "GT"))
    for item in sys.argv[2:]:
        name, path = item.split("=", 1)
        tp, fp, fn, r, p, f1, gt = score(truth, events(path))
        print("%-12s %5d %5d %5d %8.3f %9.3f %6.3f %8.3f" % (name, tp, fp, fn, r, p, f1, gt))


if __name__ == "__main__":
    main()
