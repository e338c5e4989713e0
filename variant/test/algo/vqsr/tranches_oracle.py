#!/usr/bin/env python3
"""The tranches file of a recalibration, recomputed from its recal VCF.

usage: tranches_oracle.py RECAL CALLS TRUTH KNOWN VAR_TYPE LEVEL...
RECAL: the recal VCF (VQSLOD of every scored site, in the order of the
CALLS records it kept); CALLS: the input calls; TRUTH and KNOWN: the VCFs
whose matching records make a site truth or known; VAR_TYPE: 1 SNP, 2 INDEL,
3 BOTH. Prints the tranches file. Fails when the recal records are not the
kept calls, position for position.
"""
import gzip
import sys


def records(path):
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def mask_of(ref, alt):
    mask = 0
    for a in alt.split(","):
        if a and a != ref:
            mask |= (1 if len(ref) == 1 else 4) if len(a) == len(ref) else 2
    return mask, len(alt.split(","))


def passes(text):
    return text in ("", ".") or text.upper() == "PASS"


def marks(path):
    """(contig, 1-based pos) -> masks of the records that can mark a site."""
    out = {}
    for f in records(path):
        mask, _ = mask_of(f[3], f[4])
        if mask and f[4] != "." and passes(f[6]):
            out.setdefault((f[0], int(f[1])), []).append(mask)
    return out


def main():
    recal, calls, truth_path, known_path, var_type = sys.argv[1:6]
    var_type = int(var_type)
    levels = sorted(float(x) for x in sys.argv[6:])
    truth, known = marks(truth_path), marks(known_path)
    kept = []
    for f in records(calls):
        mask, count = mask_of(f[3], f[4])
        cls = 2 if mask & 2 else 1
        if not mask or not cls & var_type:
            continue
        if not all(passes(v) for v in f[6].split(";")):
            continue
        key = (f[0], int(f[1]))
        indel = bool(mask & 2)
        site = {"snp": mask == 1 and count == 1,
                "truth": any(bool(m & 2) == indel for m in truth.get(key, [])),
                "known": any(bool(m & 2) == indel for m in known.get(key, []))}
        site["ti"] = site["snp"] and abs(ord(f[4][0]) - ord(f[3][0])) in (6, 17)
        kept.append((key, site))
    scored = [((f[0], int(f[1])), float(dict(e.split("=", 1) for e in f[7].split(";") if "=" in e)["VQSLOD"]))
              for f in records(recal)]
    if [k for k, _ in kept] != [k for k, _ in scored]:
        sys.exit("recal positions differ from the kept calls")
    sites = [dict(s, lod=lod) for (_, s), (_, lod) in zip(kept, scored)]

    n_true = sum(s["truth"] for s in sites)
    ordered = sorted(sites, key=lambda s: s["lod"])
    running, count = [0.0] * len(ordered), 0
    for i in range(len(ordered) - 1, -1, -1):
        count += ordered[i]["truth"]
        running[i] = 1 - count / n_true if n_true else float("nan")
    model = {1: "SNP", 2: "INDEL", 3: "BOTH"}[var_type]
    print("# Variant quality score tranches file")
    print("# Version number 5")
    print("targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
          "accessibleTruthSites,callsAtTruthSites,truthSensitivity")
    previous = 0.0
    for level in levels:
        threshold = 1 - level / 100
        at = next((i for i, r in enumerate(running) if r >= threshold), None)
        if at is None:
            continue
        cut = ordered[at]["lod"]
        kept_sites = [s for s in sites if s["lod"] >= cut]
        known_sites = [s for s in kept_sites if s["known"]]
        novel_sites = [s for s in kept_sites if not s["known"]]
        kti = sum(s["ti"] for s in known_sites if s["snp"])
        ktv = sum(not s["ti"] for s in known_sites if s["snp"])
        nti = sum(s["ti"] for s in novel_sites)
        ntv = sum(not s["ti"] for s in novel_sites)
        accessible = sum(s["truth"] for s in sites)
        calls_at = sum(s["truth"] for s in kept_sites)
        print("%.2f,%d,%d,%.4f,%.4f,%.4f,VQSRTranche%s%.2fto%.2f,%s,%d,%d,%.4f" % (
            level, len(known_sites), len(novel_sites), kti / ktv if ktv else 0, nti / ntv if ntv else 0, cut,
            model, previous, level, model, accessible, calls_at, calls_at / accessible if accessible else 0))
        previous = level


if __name__ == "__main__":
    main()
