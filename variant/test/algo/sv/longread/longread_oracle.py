#!/usr/bin/env python3
"""Checks a signature run of LongReadSV on the long-read kit against samtools,
pysam and the kit's truth.

  longread_oracle.py KIT_DIR SIG_PATH STDERR_PATH SEED

Prints one line per failed check and "checked N" at the end; exits 1 when a
check failed.
"""
import random
import re
import struct
import subprocess
import sys

import pysam

MIN_MAPQ, MASK, BIN, MAX_SV = 20, 0x704, 100, 20000
failures = []


def fail(text):
    failures.append(text)
    print("FAIL " + text)


def samtools_count(bam, region=None):
    argv = ["samtools", "view", "-c", "-q", str(MIN_MAPQ), "-F", hex(MASK), bam] + ([region] if region else [])
    return int(subprocess.run(argv, check=True, capture_output=True, text=True).stdout)


def kept(r):
    return r.mapping_quality >= MIN_MAPQ and not (r.flag & MASK)


M, I, D, N, S, H, P, EQ, X = range(9)


def marked(r):
    """Whether the program's read marks in the default fetch mask drop the
    read where samtools keeps it: no map quality (255), an N operation, a
    malformed or a bad CIGAR (zero lengths, a deletion at an end or beside a
    clip or another gap, an insertion after a gap, clips inside)."""
    if r.mapping_quality == 255:
        return True
    ops = r.cigartuples or []
    if not ops or not any(op in (M, D, N, EQ, X) for op, _ in ops):
        return True
    for k, (op, length) in enumerate(ops):
        p = ops[k - 1][0] if k > 0 else None
        q = ops[k + 1][0] if k + 1 < len(ops) else None
        if length == 0 or op == N:
            return True
        if op == D and (p in (None, S, H, I, D) or q in (None, S, H)):
            return True
        if op == I and p in (I, D):
            return True
        if op == H and p is not None and q is not None:
            return True
        if op == S and p is not None and q is not None and H not in (p, q):
            return True
        if op == P and (q is None or q not in (M, D, N, EQ, X) or (p is not None and p not in (M, D, N, EQ, X))):
            return True
    return False


def signatures(path, order):
    out = []
    with open(path) as f:
        for line in f:
            c0, p0, o0, c1, p1, o1, length, kind, name = line.rstrip("\n").split("\t")
            out.append((order[c0], int(p0), o0, order[c1], int(p1), o1, int(length), kind, name))
    return out


def sig_type(s):
    """Kind and size of a junction as the candidates classify it."""
    t0, p0, o0, t1, p1, o1, length, kind, _ = s
    if kind != "S" or t0 != t1 or o0 == o1:
        return None, 0
    d = p1 - p0
    if d < length:
        return "INS", length - d
    if d < MAX_SV:
        return "DEL", d - length
    return None, 0


def main():
    kit, sig, err_path, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    bam_path = kit + "/hifi.bam"
    bam = pysam.AlignmentFile(bam_path)
    contigs = [(line.split("\t")[0], int(line.split("\t")[1])) for line in open(kit + "/ref.fa.fai")]
    order = {c: i for i, (c, _) in enumerate(contigs)}

    # Read count and average full length (hard clips added back).
    n = total = 0
    spans = {}     # read name: aligned stretches
    dropped = []   # kept by samtools, dropped by the program's read marks
    for r in bam.fetch(until_eof=True):
        if not kept(r):
            continue
        if marked(r):
            dropped.append((r.reference_name, r.reference_start, r.reference_end))
            continue
        n += 1
        total += r.infer_read_length()
        spans.setdefault(r.query_name, []).append((r.reference_name, r.reference_start, r.reference_end))
    print("reads %d, marked %d" % (n, len(dropped)))
    if n + len(dropped) != samtools_count(bam_path):
        fail("pysam count %d + %d marked differs from samtools" % (n, len(dropped)))
    expected = "Parsed reads %d, avg_read_len %d\n" % (n, total // n)
    if expected not in open(err_path).read():
        fail("stderr lacks " + expected.strip())

    # Coverage file: layout, then bins against samtools.
    cov = open(sig + ".cov", "rb").read()
    size = 12 + sum(4 + 8 * ((length + 2 * BIN) // BIN) for _, length in contigs)
    if len(cov) != size:
        fail("cov size %d, expected %d" % (len(cov), size))
    avg, count, c = struct.unpack_from("<iii", cov, 0)
    if (avg, count, c) != (total // n, n, len(contigs)):
        fail("cov header %s" % ((avg, count, c),))
    bins, at = {}, 12
    for name, _ in contigs:
        (k,) = struct.unpack_from("<i", cov, at)
        bins[name] = struct.unpack_from("<%dQ" % k, cov, at + 4)
        at += 4 + 8 * k
    rng = random.Random(seed)
    picks = []
    for border in (300000, 1000000):   # shard borders of the runs compared
        for name, length in contigs:
            for b in range(border, length, border):
                picks += [(name, b // BIN - 1), (name, b // BIN)]
    while len(picks) < 300:
        name, length = rng.choice(contigs)
        picks.append((name, rng.randrange(length // BIN)))
    for name, k in picks[:300]:
        want = samtools_count(bam_path, "%s:%d-%d" % (name, k * BIN + 1, k * BIN + BIN))
        want -= sum(1 for c, b, e in dropped if c == name and b < k * BIN + BIN and e > k * BIN)
        if bins[name][k] != want:
            fail("bin %s:%d holds %d, samtools counts %d" % (name, k, bins[name][k], want))

    # Alignment lines: each read's records numbered 0, 1, ...
    last, index = None, -1
    for line in open(sig + ".align"):
        fields = line.rstrip("\n").split("\t")
        index = index + 1 if fields[0] == last else 0
        last = fields[0]
        if int(fields[1]) != index:
            fail("align line %s has index %s, expected %d" % (fields[0], fields[1], index))
            break

    # Planted indels of 100 bp or more that 5 reads span.
    sigs = signatures(sig, order)
    truth = pysam.VariantFile(kit + "/truth.vcf.gz")
    checked = 0
    for v in truth:
        kind, svlen = v.info["SVTYPE"], v.info.get("SVLEN", 0)
        if isinstance(svlen, tuple):
            svlen = svlen[0]
        c, x = v.chrom, v.pos   # 0-based start of the event
        if kind == "BND":
            other, where = re.search(r"[\[\]](\w+):(\d+)[\[\]]", v.alts[0]).groups()
            hits = [s for s in sigs if s[7] == "S" and {s[0], s[3]} == {order[c], order[other]}
                    and any(abs(s[1 + 3 * e] - (x if s[3 * e] == order[c] else int(where))) <= 1000 for e in (0, 1))]
            checked += 1
            if not hits:
                fail("no junction between %s:%d and %s:%s" % (c, x, other, where))
            continue
        if kind not in ("DEL", "INS") or abs(svlen) < 100:
            continue
        size, end = abs(svlen), (x + abs(svlen) if kind == "DEL" else x)
        # Reads of the haplotypes that carry the variant (the kit names reads h1_ and h2_).
        gt = v.samples[0]["GT"]
        haps = tuple("h%d_" % (i + 1) for i in (0, 1) if gt[i] == 1)
        spanning = sum(1 for name, parts in spans.items() if name.startswith(haps)
                       and any(p[0] == c and p[1] <= x - 100 < p[2] for p in parts)
                       and any(p[0] == c and p[1] < end + 100 <= p[2] for p in parts))
        if spanning < 5:
            continue
        checked += 1
        near = [s for s in sigs if s[0] == order[c] and abs(s[1] - x) <= 500]
        good = [s for s in near if sig_type(s)[0] == kind and abs(sig_type(s)[1] - size) <= 0.2 * size]
        if len(good) < 3:
            fail("%s %s:%d of %d spanned by %d reads of its haplotypes has %d signatures of its size (%d near)"
                 % (kind, c, x, size, spanning, len(good), len(near)))
    print("checked %d variants" % checked)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
