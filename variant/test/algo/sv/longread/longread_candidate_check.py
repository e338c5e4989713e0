#!/usr/bin/env python3
"""Checks a candidate file of LongReadSV on the long-read kit against the
kit's truth (and, when given, a peer's VCF on the same reads).

  longread_candidate_check.py KIT_DIR CAND_PATH STDERR_PATH [--peer VCF]
      [--min-recall 0.95] [--min-recovered 1]

Every truth deletion or insertion of 100 bp or more spanned by at least 8
reads needs a passing junction candidate of its kind within 500 bp whose size
is within 20 % (recall at least 0.95); copied-sequence insertions need an
insertion candidate within 500 bp (at least 0.8 of them) and "Recovered sv"
above 0 (the full kit's goals; a thin kit leaves heterozygous events with
few reads, so its callers lower them); inversions and translocations need junction candidates at their
junctions; passing junction candidates farther than 1 kb from every truth
event number at most one per Mb. With a peer's VCF: every truth deletion or
insertion the peer finds (same rule) is also found here, bar two.

Prints the recalls, one line per failed check and "checked N" at the end;
exits 1 when a check failed.
"""
import argparse
import gzip
import re
import sys

import pysam

MAX_SV, MIN_SIZE, MIN_SPAN_READS, WINDOW, SIZE_TOL, FAR = 20000, 100, 8, 500, 0.2, 1000
INS, DEL, BND, LINK = 0, 1, 3, 5
failures = []


def fail(text):
    failures.append(text)
    print("FAIL " + text)


def sv_type(c0, p0, o0, c1, p1, o1, length, split):
    """The candidate's kind and size, as the stage computes them."""
    if not split:
        return LINK, 0
    if c0 == c1 and o0 != o1:
        d = p1 - p0
        if d < length:
            return INS, length - d
        if d < MAX_SV:
            return DEL, d - length
    return BND, MAX_SV


def load_candidates(path):
    out = []
    with open(path) as f:
        for line in f:
            t = line.rstrip("\n").split("\t")
            c0, p0, o0, c1, p1, o1 = t[0], int(t[1]), t[2], t[3], int(t[4]), t[5]
            length, split, status = int(t[6]), t[7] == "S", int(t[15])
            kind, size = sv_type(c0, p0, o0, c1, p1, o1, length, split)
            out.append(dict(c0=c0, p0=p0, c1=c1, p1=p1, split=split, status=status, kind=kind, size=size))
    return out


def load_truth(path):
    out = []
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            t = line.split("\t")
            info = dict(kv.split("=") for kv in t[7].split(";"))
            rec = dict(c=t[0], pos=int(t[1]), end=int(info["END"]), type=info["SVTYPE"], size=abs(int(info["SVLEN"])),
                       alt=t[4], id=t[2])
            m = re.search(r"[\[\]]([^:\[\]]+):(\d+)[\[\]]", t[4])
            if m:
                rec["mate"] = (m.group(1), int(m.group(2)))
            out.append(rec)
    return out


def spanning_reads(bam, c, start, end):
    n = 0
    for r in bam.fetch(c, max(start - 1, 0), end + 1):
        if r.mapping_quality >= 20 and not (r.flag & 0x904) and r.reference_start < start and r.reference_end > end:
            n += 1
    return n


def found(t, cands, passing):
    for x in cands:
        if not x["split"] or (passing and x["status"] != 0) or x["c0"] != t["c"]:
            continue
        want = DEL if t["type"] == "DEL" else INS
        if x["kind"] != want or abs(x["size"] - t["size"]) > SIZE_TOL * t["size"]:
            continue
        if abs(x["p0"] - t["pos"]) <= WINDOW and abs(x["p1"] - t["end"]) <= WINDOW:
            return True
    return False


def near_end(cands, c, pos, mate=None):
    for x in cands:
        if not x["split"]:
            continue
        for a, b in ((("c0", "p0"), ("c1", "p1")), (("c1", "p1"), ("c0", "p0"))):
            if x[a[0]] == c and abs(x[a[1]] - pos) <= WINDOW:
                if mate is None or (x[b[0]] == mate[0] and abs(x[b[1]] - mate[1]) <= WINDOW):
                    return True
    return False


def load_peer(path, truth):
    """The truth deletions and insertions the peer finds by the same rule."""
    calls = []
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            t = line.split("\t")
            info = dict(kv.split("=", 1) for kv in t[7].split(";") if "=" in kv)
            kind = info.get("SVTYPE")
            if kind not in ("DEL", "INS") or t[6] not in ("PASS", "."):
                continue
            pos, size = int(t[1]), abs(int(info.get("SVLEN", "0")))
            end = int(info.get("END", pos))
            calls.append(dict(c0=t[0], p0=pos, c1=t[0], p1=end if kind == "DEL" else pos, split=True, status=0,
                              kind=DEL if kind == "DEL" else INS, size=size))
    return {t["id"] for t in truth if found(t, calls, True)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kit")
    ap.add_argument("candidates")
    ap.add_argument("stderr")
    ap.add_argument("--peer")
    ap.add_argument("--min-recall", type=float, default=0.95)
    ap.add_argument("--min-recovered", type=int, default=1)
    a = ap.parse_args()
    kit, cand_path, err_path, peer = a.kit, a.candidates, a.stderr, a.peer
    cands = load_candidates(cand_path)
    truth = load_truth(kit + "/truth.vcf.gz")
    copies = set()
    with open(kit + "/copies.bed") as f:
        for line in f:
            c, s = line.split("\t")[:2]
            copies.add((c, int(s) if int(s) > 0 else 1))
    bam = pysam.AlignmentFile(kit + "/hifi.bam")
    checked = 0

    indels = [t for t in truth if t["type"] in ("DEL", "INS") and (t["c"], t["pos"]) not in copies]
    eligible = [t for t in indels if t["size"] >= MIN_SIZE and
                spanning_reads(bam, t["c"], t["pos"], t["end"]) >= MIN_SPAN_READS]
    hits = [t for t in eligible if found(t, cands, True)]
    recall = len(hits) / len(eligible) if eligible else 1.0
    print("indel recall %.3f (%d of %d)" % (recall, len(hits), len(eligible)))
    for t in eligible:
        if t not in hits:
            print("missed %s size %d" % (t["id"], t["size"]))
    checked += 1
    if recall < a.min_recall:
        fail("indel recall %.3f below %.3f" % (recall, a.min_recall))

    copied = [t for t in truth if (t["c"], t["pos"]) in copies]
    got = [t for t in copied if any(x["split"] and x["kind"] == INS and x["c0"] == t["c"] and
                                    abs(x["p0"] - t["pos"]) <= WINDOW for x in cands)]
    print("copied insertions %d of %d" % (len(got), len(copied)))
    checked += 1
    if len(got) < 0.8 * len(copied):
        fail("copied insertions %d of %d" % (len(got), len(copied)))
    recovered = re.findall(r"Recovered sv : (\d+)", open(err_path).read())
    checked += 1
    if not recovered or int(recovered[-1]) < a.min_recovered:
        fail("Recovered sv below %d: %s" % (a.min_recovered, recovered))

    for t in truth:
        if t["type"] == "INV":
            for p in (t["pos"], t["end"]):
                checked += 1
                if not near_end(cands, t["c"], p):
                    fail("no junction candidate at %s:%d of %s" % (t["c"], p, t["id"]))
        elif t["type"] == "BND":
            checked += 1
            if not near_end(cands, t["c"], t["pos"], t["mate"]):
                fail("no junction candidate at %s:%d to %s:%d" % (t["c"], t["pos"], t["mate"][0], t["mate"][1]))

    events = []
    for t in truth:
        events.append((t["c"], t["pos"]))
        events.append((t["c"], t["end"]))
        if "mate" in t:
            events.append(t["mate"])

    def far(c, p):
        return all(ec != c or abs(ep - p) > FAR for ec, ep in events)

    false_pos = [x for x in cands if x["split"] and x["status"] == 0 and far(x["c0"], x["p0"]) and far(x["c1"], x["p1"])]
    mb = sum(bam.lengths) / 1e6
    print("passing junction candidates far from the truth: %d in %.1f Mb" % (len(false_pos), mb))
    checked += 1
    if len(false_pos) > mb:
        fail("%d far passing candidates in %.1f Mb" % (len(false_pos), mb))

    if peer:
        all_indels = [t for t in truth if t["type"] in ("DEL", "INS") and t["size"] >= MIN_SIZE]
        peer_hits = load_peer(peer, all_indels)
        ours = {t["id"] for t in all_indels if found(t, cands, True)}
        print("peer recall %.3f, ours %.3f (of %d truth indels of 100 bp or more)"
              % (len(peer_hits) / max(len(all_indels), 1), len(ours) / max(len(all_indels), 1), len(all_indels)))
        missing = sorted(peer_hits - ours)
        print("found by the peer only: %s" % (" ".join(missing) or "none"))
        checked += 1
        if len(missing) > 2:
            fail("%d truth indels found by the peer only" % len(missing))

    print("checked %d" % checked)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
