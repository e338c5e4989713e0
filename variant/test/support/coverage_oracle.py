#!/usr/bin/env python3
"""Independent model of the CoverageMetrics summary tables, computed from its per-locus table.

usage: coverage_oracle.py LOCI BED GROUPS THRESHOLDS LOW HIGH BINS SCALE OUTDIR
    LOCI: the per-locus table; BED: the intervals of the run (sorted, not
    overlapping); GROUPS: the comma-separated group names of one partition,
    in table order (their "<name>_Depth" columns are read); THRESHOLDS:
    comma-separated; LOW HIGH BINS SCALE: the histogram options (SCALE log or
    linear). Writes summary, statistics, cumulative_coverage_counts,
    cumulative_coverage_proportions, interval_summary and
    interval_statistics into OUTDIR.

Rules: depth bins from the boundary rules of the stage; a quartile is the
upper edge of the bin where the running count first reaches loci * q (bin 1
when that target is 0), ">high" past the last bin; the interval median is the
lower edge of the bin holding loci * 0.5; a threshold's percentage counts the
loci from the threshold's bin up; ranks sort the group values per locus (or
per interval, the medians) from largest to smallest.
"""
import math
import sys


def boundaries(low, high, count, scale):
    b = []
    if scale == "linear":
        width = (high - low) / count
        if width < 1.0:
            count, width = high - low, 1.0
        b = [low + int(i * width) for i in range(count + 1)]
        if low > 0:
            b.insert(0, 0)
        return b
    b = [0]
    low = max(low, 1)
    b.append(low)
    step = math.log10(high - low) / count
    prev = low
    for i in range(1, count):
        v = max(int(10 ** ((i - 1) * step)) + low, prev + 1)
        b.append(v)
        prev = v
    b.append(high)
    return b


class Bins:
    def __init__(self, low, high, count, scale):
        self.b = boundaries(low, high, count, scale)
        self.high = high

    def of(self, depth):
        if depth >= self.high:
            return len(self.b) - 1
        # the last boundary at or below the depth, among increasing ones
        k = 0
        for i, v in enumerate(self.b[:-1]):
            if v <= depth:
                k = i
        return k

    def start(self, i):
        return self.b[i] if i < len(self.b) else self.high


def histogram(bins, values):
    h = [0] * len(bins.b)
    for v in values:
        h[bins.of(v)] += 1
    return h


def granular(bins, h, q):
    loci = sum(h)
    target = loci * q
    k = 1
    if target > 0:
        run = 0
        for i, c in enumerate(h):
            run += c
            if run >= target:
                k = i + 1
                break
    return str(bins.start(k)) if k < len(h) else ">%d" % bins.high


def median_start(bins, h):
    target = sum(h) * 0.5
    k = 0
    if target > 0:
        run = 0
        for k, c in enumerate(h):
            run += c
            if run >= target:
                break
    return bins.start(k)


def percent(bins, h, t):
    loci = sum(h)
    if loci == 0:
        return 1e-12
    b = 0 if t < 0 else bins.of(t)
    return 100.0 * sum(h[b:]) / loci + 1e-12


def at_least(h):
    out, run = [], 0
    for c in reversed(h):
        run += c
        out.append(run)
    return list(reversed(out))


def group_columns(names, thresholds):
    cols = ""
    for n in names:
        cols += "\t%s_total_cvg\t%s_mean_cvg\t%s_granular_Q1\t%s_granular_median\t%s_granular_Q3" % ((n,) * 5)
        for t in thresholds:
            cols += "\t%s_%%_above_%d" % (n, t)
    return cols


def main():
    loci_path, bed, groups, thresholds, low, high, count, scale, out = sys.argv[1:10]
    names = groups.split(",")
    thresholds = [int(t) for t in thresholds.split(",")]
    bins = Bins(int(low), int(high), int(count), scale)
    lines = open(loci_path).read().split("\n")
    header = lines[0].split("\t")
    cols = [header.index(n + "_Depth") for n in names]
    intervals = [(f[0], int(f[1]), int(f[2])) for f in (l.split("\t") for l in open(bed) if l.strip())]

    per_interval = {iv: [] for iv in intervals}
    totals = []
    for line in lines[1:]:
        if not line:
            continue
        f = line.split("\t")
        contig, pos = f[0].rsplit(":", 1)
        pos = int(pos) - 1
        row = (int(f[1]), [int(f[c]) for c in cols])
        totals.append(row)
        for iv in intervals:
            if iv[0] == contig and iv[1] <= pos < iv[2]:
                per_interval[iv].append(row)

    n = len(totals)
    depth_sum = sum(t for t, _ in totals)
    hists = [histogram(bins, [g[i] for _, g in totals]) for i in range(len(names))]
    gtotals = [sum(g[i] for _, g in totals) for i in range(len(names))]

    text = "sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3"
    text += "".join("\t%%_bases_above_%d" % t for t in thresholds) + "\n"
    for i, name in enumerate(names):
        mean = 0.0 if gtotals[i] == 0 else gtotals[i] / n + 1e-12
        text += "%s\t%d\t%.2f\t%s\t%s\t%s" % (name, gtotals[i], mean, granular(bins, hists[i], 0.25),
                                              granular(bins, hists[i], 0.5), granular(bins, hists[i], 0.75))
        text += "".join("\t%.1f" % percent(bins, hists[i], t) for t in thresholds) + "\n"
    text += "Total\t%d\t%.2f\tN/A\tN/A\tN/A\n" % (depth_sum, depth_sum / n + 1e-12)
    open(out + "/summary", "w").write(text)

    nb = len(bins.b)
    text = "Source_of_reads"
    text += "".join("\tfrom_%d_to_%d)" % (bins.start(i - 1), bins.start(i)) for i in range(1, nb))
    text += "\tfrom_%d_to_inf\n" % bins.start(nb - 1)
    for i, name in enumerate(names):
        text += "sample_" + name + "".join("\t%d" % c for c in hists[i]) + "\n"
    open(out + "/statistics", "w").write(text)

    gte = "".join("\tgte_%d" % bins.start(i) for i in range(nb)) + "\n"
    ranks = [[] for _ in names]
    for _, g in totals:
        for j, v in enumerate(sorted(g, reverse=True)):
            ranks[j].append(v)
    text = gte
    for k, values in enumerate(ranks):
        text += "NSamples_%d" % (k + 1) + "".join("\t%d" % v for v in at_least(histogram(bins, values))) + "\n"
    open(out + "/cumulative_coverage_counts", "w").write(text)
    text = gte
    for i, name in enumerate(names):
        text += name + "".join("\t%.2f" % (v / n) for v in at_least(hists[i])) + "\n"
    open(out + "/cumulative_coverage_proportions", "w").write(text)

    text = "Target\ttotal_coverage\taverage_coverage" + group_columns(names, thresholds) + "\n"
    medians = [[] for _ in names]
    for iv in intervals:
        rows = per_interval[iv]
        if not rows:
            continue
        m = len(rows)
        s = sum(t for t, _ in rows)
        text += "%s:%d-%d\t%d\t%.2f" % (iv[0], iv[1] + 1, iv[2], s, s / m + 1e-12)
        meds = []
        for i in range(len(names)):
            h = histogram(bins, [g[i] for _, g in rows])
            tot = sum(g[i] for _, g in rows)
            mean = 0.0 if tot == 0 else tot / m + 1e-12
            text += "\t%d\t%.2f\t%s\t%s\t%s" % (tot, mean, granular(bins, h, 0.25), granular(bins, h, 0.5),
                                                granular(bins, h, 0.75))
            text += "".join("\t%.1f" % percent(bins, h, t) for t in thresholds)
            meds.append(median_start(bins, h))
        text += "\n"
        for j, v in enumerate(sorted(meds, reverse=True)):
            medians[j].append(int(v))
    open(out + "/interval_summary", "w").write(text)
    text = "".join("\tdepth>=%d" % bins.start(i) for i in range(nb)) + "\n"
    for k, values in enumerate(medians):
        text += "At_least_%d_samples" % (k + 1) + "".join("\t%d" % v for v in at_least(histogram(bins, values)))
        text += "\n"
    open(out + "/interval_statistics", "w").write(text)


if __name__ == "__main__":
    main()
