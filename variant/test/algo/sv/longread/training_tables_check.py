#!/usr/bin/env python3
"""Training tables of LongReadSV (stage 99) checked by a second, independent
labelling of the same candidates against the same truth set.

  training_tables_check.py resolve KIT_DIR OUT_VCF
      Writes the kit's truth as sequence-resolved records (a deletion's REF
      holds the deleted bases, an insertion's ALT as many bases as it
      inserts) for the size test; the caller bgzips and indexes it.

  training_tables_check.py check REF_FAI CANDIDATES TRUTH_BED TRUTH_VCF_GZ ALL_CSV
      [--window 1000] [--max-sv 20000]
      Labels every passing junction of the candidate file: 0x1 in a truth
      region, 0x2 an insertion or deletion within the window of a true
      variant, 0x4 its size within 20 % of that variant's (|c - L| < 0.2 |L|).
      The rows of ALL_CSV must be these candidates in the same order with
      the same flags. Prints "checked N rows" and exits 1 on a difference.
"""
import argparse
import gzip
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from longread_kit import read_fasta  # noqa: E402  (the kit's FASTA reader)

HEADER = "flag,label,type,len,cnt,dp,var_pos0,var_pos1,var_svlen,var_pos0_r,var_pos1_r,var_svlen_r,predict"


def resolve(kit, out):
    ref = read_fasta(kit + "/ref.fa")
    with gzip.open(kit + "/truth.vcf.gz", "rt") as f, open(out, "w") as o:
        for line in f:
            if line.startswith("#"):
                o.write(line)
                continue
            t = line.rstrip("\n").split("\t")
            info = dict(kv.split("=") for kv in t[7].split(";"))
            kind, size, pos = info["SVTYPE"], abs(int(info["SVLEN"])), int(t[1])
            seq = ref[t[0]]
            if kind == "DEL":
                t[3], t[4] = seq[pos - 1:pos + size], seq[pos - 1]
            elif kind == "INS":
                t[3], t[4] = seq[pos - 1], seq[pos - 1] + "N" * size
            o.write("\t".join(t) + "\n")


def load_contigs(fai):
    with open(fai) as f:
        return [line.split("\t")[0] for line in f if line.strip()]


def load_regions(path, names):
    regions = {c: [] for c in names}
    with open(path) as f:
        for line in f:
            t = line.split()
            if len(t) < 3 or t[0].startswith("#") or t[0] in ("track", "browser"):
                continue
            if t[0] in regions:
                regions[t[0]].append((int(t[1]), int(t[2])))
    for c, rs in regions.items():
        merged = []
        for b, e in sorted(rs):
            if merged and b <= merged[-1][1]:
                merged[-1][1] = max(merged[-1][1], e)
            else:
                merged.append([b, e])
        regions[c] = merged
    return regions


def load_truth(path, names):
    svs = {c: [] for c in names}
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            t = line.rstrip("\n").split("\t")
            if t[0] not in svs or t[6] not in (".", "PASS") or len(t) < 10:
                continue
            keys = t[8].split(":")
            if "GT" not in keys:
                continue
            values = t[9].split(":")
            gt = values[keys.index("GT")] if keys.index("GT") < len(values) else ""
            if len(gt) != 3:
                continue
            digit = lambda ch: int(ch) if ch.isdigit() else 0  # noqa: E731
            pos = int(t[1]) - 1
            svs[t[0]].append(dict(pos=pos, end=pos + len(t[3]), diff=len(t[4]) - len(t[3]),
                                  gt=(digit(gt[0]), digit(gt[2]))))
    for c in svs:
        svs[c].sort(key=lambda v: (v["pos"], v["diff"], v["gt"]))
    return svs


def load_candidates(path, names):
    lists = {c: [] for c in names}
    with open(path) as f:
        for line in f:
            if not line.endswith("\n"):
                continue
            t = line.rstrip("\n").split("\t")
            if t[0] not in lists or t[3] not in lists:
                continue
            if t[7] != "S" or int(t[15]) != 0:
                continue
            lists[t[0]].append(dict(c0=t[0], p0=int(t[1]), o0=t[2], c1=t[3], p1=int(t[4]), o1=t[5], len=int(t[6]),
                                    flag=0))
    for c in lists:
        lists[c].sort(key=lambda e: e["p0"])   # stable
    return lists


def seek(entries, s, begin):
    if not entries:
        return 0
    s = min(s, len(entries) - 1)
    while s > 0 and entries[s]["p1"] >= begin:
        s -= 1
    while s < len(entries) and entries[s]["p1"] <= begin:
        s += 1
    return s


def label(lists, regions, svs, window, max_sv):
    for c, entries in lists.items():
        s = 0
        for b, e in regions[c]:
            s = seek(entries, s, b)
            if s >= len(entries):
                continue
            i = s
            while i < len(entries) and entries[i]["p0"] < e:
                entries[i]["flag"] |= 1
                i += 1
            s = i + 1
        s = 0
        for v in svs[c]:
            lo = 0 if v["pos"] <= window else v["pos"] - window
            hi = v["end"] + window
            s = seek(entries, s, lo)
            i = s
            while i < len(entries) and entries[i]["p0"] < hi:
                x = entries[i]
                i += 1
                if x["c0"] != x["c1"] or x["o0"] == x["o1"]:
                    continue
                d = x["p1"] - x["p0"]
                if x["len"] > d or d < max_sv:
                    x["flag"] |= 2
                    if abs((x["len"] - d) - v["diff"]) < 0.2 * abs(v["diff"]):
                        x["flag"] |= 4


def check(a):
    names = load_contigs(a.fai)
    lists = load_candidates(a.candidates, names)
    label(lists, load_regions(a.bed, names), load_truth(a.vcf, names), a.window, a.max_sv)
    expected = [("%d,%s:%d-%d" % (x["flag"], x["c0"], x["p0"], x["p1"])) for c in names for x in lists[c]]
    with open(a.all_csv) as f:
        lines = f.read().split("\n")
    if lines[0] != HEADER:
        print("FAIL header " + lines[0])
        return 1
    got = [",".join(line.split(",")[:2]) for line in lines[1:] if line]
    bad = 0
    if len(got) != len(expected):
        print("FAIL %d rows, expected %d" % (len(got), len(expected)))
        bad += 1
    for i, (g, e) in enumerate(zip(got, expected)):
        if g != e:
            print("FAIL row %d: %s, expected %s" % (i + 1, g, e))
            bad += 1
            if bad > 20:
                break
    flags = {}
    for g in got:
        flags[g.split(",")[0]] = flags.get(g.split(",")[0], 0) + 1
    print("flags " + " ".join("%s:%d" % kv for kv in sorted(flags.items())))
    print("checked %d rows" % len(got))
    return 1 if bad else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "resolve":
        resolve(sys.argv[2], sys.argv[3])
        return 0
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["check"])
    p.add_argument("fai")
    p.add_argument("candidates")
    p.add_argument("bed")
    p.add_argument("vcf")
    p.add_argument("all_csv")
    p.add_argument("--window", type=int, default=1000)
    p.add_argument("--max-sv", type=int, default=20000)
    return check(p.parse_args())


if __name__ == "__main__":
    sys.exit(main())
