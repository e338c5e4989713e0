#!/usr/bin/env python3
"""Long-read structural-variant kit: a three-contig reference cut from
chromosome 20 and two haplotypes carrying planted variants.

  longread_kit.py make CHR20_FA OUT_DIR SCALE SEED
  longread_kit.py calls CHR20_FA OUT_DIR SEED
  longread_kit.py bench CHR20_FA OUT_DIR SEED
  longread_kit.py chr20 CHR20_FA OUT_DIR SEED

SCALE 1 gives the full kit: contigs "1" (4 Mb), "2" (1 Mb) and "20" (1 Mb);
40 deletions of 50 bp to 20 kb (one of 15 kb), 40 insertions of 50 bp to 5 kb
of random sequence, 10 insertions copying 2 to 5 kb of contig "2", 10
inversions of 1 to 10 kb, and 2 reciprocal translocations between "1" and
"2". A smaller SCALE shrinks the contigs and the counts alike (translocations
stay 2). Each variant is heterozygous (on one haplotype) or homozygous.

Writes ref.fa, hap1.fa, hap2.fa, truth.vcf (SVTYPE, SVLEN, END, GT; the
caller bgzips it), conf.bed and copies.bed (the insertions that copy contig
"2": contig, start, start + 1, size).

"calls" writes the same files for the calling kit: one contig "20" of
300 kb with a 300-base deletion (hap 1), a 2 kb insertion of random sequence
(both), a 5 kb deletion (hap 2), a 15 kb deletion (both), and deletions of
60 (hap 1) and 70 bases (hap 2) at one position.

"bench" writes them for the calling benchmark: one contig "20" of 5 Mb with
40 deletions of 50 bp to 20 kb, 30 insertions of 50 bp to 5 kb (half random
sequence, half a copy of the bases before them), a 15 kb and a 60 kb
deletion; half of the events heterozygous.

"chr20" writes the benchmark's events twelve times over the whole of
chromosome 20 (about 63 Mb, its N stretches kept), none touching an N.
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from sv_kit import revcomp, write_fasta  # noqa: E402  (the short-read kit's FASTA helpers)

# Where the contigs come from on chromosome 20 (GRCh37): stretches without N.
SOURCES = [("1", 5_000_000, 4_000_000), ("2", 31_000_000, 1_000_000), ("20", 40_000_000, 1_000_000)]
COUNTS = {"DEL": 40, "INS": 40, "DUPINS": 10, "INV": 10}
GAP = 12_000   # free bases kept between two variants, so reads see one at a time


def read_fasta(path):
    seqs, name, parts = {}, None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                if name is not None:
                    seqs[name] = "".join(parts)
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line)
    if name is not None:
        seqs[name] = "".join(parts)
    return seqs


def sizes(rng, kind, n):
    """Sizes spread over the kind's range on a log scale."""
    lo, hi = {"DEL": (50, 20_000), "INS": (50, 5_000), "DUPINS": (2_000, 5_000), "INV": (1_000, 10_000)}[kind]
    out = []
    for i in range(n):
        f = (i + rng.random()) / n
        out.append(int(round(lo * (hi / lo) ** f)))
    if kind == "DEL" and n:
        out[n // 2] = 15_000
    return out


def place(rng, lengths, events, free=None):
    """Non-overlapping starts for events (kind, size), spread over the contigs;
    free(contig, lo, hi), when given, must accept the span as well."""
    taken = {c: [] for c in lengths}
    total = sum(lengths.values())
    placed = []
    for kind, size in events:
        span = size if kind in ("DEL", "INV") else 1
        for _ in range(10_000):
            x = rng.randrange(total)
            for c, n in lengths.items():
                if x < n:
                    break
                x -= n
            lo, hi = x - GAP, x + span + GAP
            if lo < 5_000 or hi > lengths[c] - 5_000:
                continue
            if any(lo < e and s < hi for s, e in taken[c]):
                continue
            if free is not None and not free(c, lo, hi):
                continue
            taken[c].append((lo, hi))
            placed.append((c, x, kind, size))
            break
        else:
            raise SystemExit("no room for a %s of %d" % (kind, size))
    return placed, taken


CALLS = [(30_000, "DEL", 300, (1,)), (80_000, "INS", 2_000, (1, 2)), (130_000, "DEL", 5_000, (2,)),
         (180_000, "DEL", 15_000, (1, 2)), (250_000, "DEL", 60, (1,)), (250_000, "DEL", 70, (2,))]


def plant(rng, edits, records, x, kind, size, haps):
    """One DEL or INS (of random sequence) at x on the haplotypes haps."""
    new = "".join(rng.choice("ACGT") for _ in range(size)) if kind == "INS" else ""
    span = size if kind == "DEL" else 0
    for h in haps:
        edits[h].append((x, x + span, new))
    gt = "1|1" if len(haps) == 2 else ("1|0" if haps == (1,) else "0|1")
    records.append((x, kind, size if kind == "INS" else -size, x + span, gt))


def write_one_contig(out, ref, edits, records):
    """The files of a one-contig kit: haplotypes from edits {hap: [(s, e, new)]},
    truth records (x, kind, svlen, end, gt) with symbolic ALTs."""
    for h in (1, 2):
        parts, at = [], 0
        for s, e, new in sorted(edits[h]):
            parts.append(ref[at:s])
            parts.append(new)
            at = e
        parts.append(ref[at:])
        write_fasta("%s/hap%d.fa" % (out, h), [("20", "".join(parts))])
    write_fasta("%s/ref.fa" % out, [("20", ref)])
    with open("%s/truth.vcf" % out, "w") as f:
        f.write("##fileformat=VCFv4.2\n##contig=<ID=20,length=%d>\n" % len(ref))
        f.write('##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type of structural variant">\n')
        f.write('##INFO=<ID=SVLEN,Number=1,Type=Integer,Description="Length of structural variant">\n')
        f.write('##INFO=<ID=END,Number=1,Type=Integer,Description="End position of the variant">\n')
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n")
        for x, kind, svlen, end, gt in records:
            f.write("20\t%d\t%s_%d_%d\t%s\t<%s>\t.\tPASS\tSVTYPE=%s;SVLEN=%d;END=%d\tGT\t%s\n"
                    % (x, kind, x, abs(svlen), ref[x - 1], kind, kind, svlen, end, gt))
    with open("%s/conf.bed" % out, "w") as f:
        f.write("20\t0\t%d\n" % len(ref))
    open("%s/copies.bed" % out, "w").close()


def calls(chr20, out, seed):
    rng = random.Random(seed)
    ref = next(iter(read_fasta(chr20).values())).upper()[5_000_000:5_300_000]
    assert "N" not in ref
    edits = {1: [], 2: []}
    records = []
    for x, kind, size, haps in CALLS:
        plant(rng, edits, records, x, kind, size, haps)
    write_one_contig(out, ref, edits, records)


def bench(chr20, out, seed, whole=False):
    rng = random.Random(seed)
    ref = next(iter(read_fasta(chr20).values())).upper()
    ref = ref if whole else ref[35_000_000:40_000_000]
    assert whole or "N" not in ref
    events = []
    for _ in range(12 if whole else 1):
        events += [("DEL", n) for n in sizes(rng, "DEL", 40)] + [("INS", n) for n in sizes(rng, "INS", 30)]
        # sizes() puts one 15 kb deletion among the 40; the two long ones come on top.
        events += [("DEL", 15_000), ("DEL", 60_000)]
    rng.shuffle(events)
    placed, _ = place(rng, {"20": len(ref)}, events, lambda c, lo, hi: "N" not in ref[lo:hi])
    edits = {1: [], 2: []}
    records = []
    copies = 0
    for i, (_, x, kind, size) in enumerate(sorted(placed)):
        if kind == "INS":
            copies += 1
            new = ref[x - size:x] if copies % 2 else "".join(rng.choice("ACGT") for _ in range(size))
            span, svlen = 0, size
        else:
            new, span, svlen = "", size, -size
        haps = (1, 2) if i % 2 else ((1,) if rng.random() < 0.5 else (2,))
        for h in haps:
            edits[h].append((x, x + span, new))
        gt = "1|1" if len(haps) == 2 else ("1|0" if haps == (1,) else "0|1")
        records.append((x, kind, svlen, x + span, gt))
    write_one_contig(out, ref, edits, records)


def main():
    if len(sys.argv) == 5 and sys.argv[1] in ("calls", "bench", "chr20"):
        kind, chr20, out, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
        if kind == "calls":
            calls(chr20, out, seed)
        else:
            bench(chr20, out, seed, whole=kind == "chr20")
        return
    if len(sys.argv) != 6 or sys.argv[1] != "make":
        raise SystemExit(__doc__)
    chr20, out, scale, seed = sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5])
    rng = random.Random(seed)
    src = next(iter(read_fasta(chr20).values())).upper()
    ref = {}
    for name, start, length in SOURCES:
        n = int(length * scale)
        ref[name] = src[start:start + n]
        assert "N" not in ref[name], name
    lengths = {name: len(seq) for name, seq in ref.items()}

    events = []
    for kind, n in COUNTS.items():
        for size in sizes(rng, kind, max(1, int(round(n * scale)))):
            events.append((kind, size))
    rng.shuffle(events)
    placed, taken = place(rng, lengths, events)

    # Two translocations between "1" and "2", one per haplotype, at free places.
    bnds = []
    for hap in (1, 2):
        for _ in range(10_000):
            a, b = rng.randrange(20_000, lengths["1"] - 20_000), rng.randrange(20_000, lengths["2"] - 20_000)
            if any(a - GAP < e and s < a + GAP for s, e in taken["1"]):
                continue
            if any(b - GAP < e and s < b + GAP for s, e in taken["2"]):
                continue
            taken["1"].append((a - GAP, a + GAP))
            taken["2"].append((b - GAP, b + GAP))
            bnds.append((hap, a, b))
            break

    # Genotypes: a third homozygous, the rest on one haplotype.
    records = []
    copies = []
    edits = {1: {c: [] for c in ref}, 2: {c: [] for c in ref}}
    for c, x, kind, size in sorted(placed):
        r = rng.random()
        haps = (1, 2) if r < 1 / 3 else ((1,) if r < 2 / 3 else (2,))
        gt = "1|1" if len(haps) == 2 else ("1|0" if haps == (1,) else "0|1")
        if kind == "DEL":
            new, end, svlen, svtype = "", x + size, -size, "DEL"
        elif kind == "INS":
            new, end, svlen, svtype = "".join(rng.choice("ACGT") for _ in range(size)), x, size, "INS"
        elif kind == "DUPINS":
            s = rng.randrange(5_000, lengths["2"] - size - 5_000)
            new, end, svlen, svtype = ref["2"][s:s + size], x, size, "INS"
            copies.append((c, x, size))
        else:
            new, end, svlen, svtype = revcomp(ref[c][x:x + size]), x + size, size, "INV"
        span = size if kind in ("DEL", "INV") else 0
        for h in haps:
            edits[h][c].append((x, x + span, new))
        records.append((c, x, svtype, svlen, end, gt))

    haps = {}
    for h in (1, 2):
        seqs = {}
        for c, seq in ref.items():
            parts, at = [], 0
            for s, e, new in sorted(edits[h][c]):
                parts.append(seq[at:s])
                parts.append(new)
                at = e
            parts.append(seq[at:])
            seqs[c] = "".join(parts)
        # The translocation swaps the tails of "1" and "2" at its places,
        # moved by the edits before them on this haplotype.
        for hap, a, b in bnds:
            if hap != h:
                continue
            def shift(c, x):
                return x + sum(len(new) - (e - s) for s, e, new in edits[h][c] if e <= x)
            ha, hb = shift("1", a), shift("2", b)
            one, two = seqs["1"], seqs["2"]
            seqs["1"], seqs["2"] = one[:ha] + two[hb:], two[:hb] + one[ha:]
        haps[h] = seqs
    for h in (1, 2):
        write_fasta("%s/hap%d.fa" % (out, h), [(c, haps[h][c]) for c in ref])
    write_fasta("%s/ref.fa" % out, list(ref.items()))

    order = {c: i for i, c in enumerate(ref)}
    for hap, a, b in bnds:
        gt = "1|0" if hap == 1 else "0|1"
        records.append(("1", a, "BND", 0, a, gt, "N[2:%d[" % (b + 1)))
        records.append(("2", b, "BND", 0, b, gt, "]1:%d]N" % a))
    with open("%s/truth.vcf" % out, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for c in ref:
            f.write("##contig=<ID=%s,length=%d>\n" % (c, lengths[c]))
        f.write('##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type of structural variant">\n')
        f.write('##INFO=<ID=SVLEN,Number=1,Type=Integer,Description="Length of structural variant">\n')
        f.write('##INFO=<ID=END,Number=1,Type=Integer,Description="End position of the variant">\n')
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n")
        for rec in sorted(records, key=lambda r: (order[r[0]], r[1])):
            c, x, svtype, svlen, end, gt = rec[:6]
            # POS is the base before the event (1-based x); END the last base it changes.
            base = ref[c][max(x, 1) - 1]
            alt = rec[6].replace("N", base) if len(rec) > 6 else "<%s>" % svtype
            f.write("%s\t%d\t%s_%s_%d\t%s\t%s\t.\tPASS\tSVTYPE=%s;SVLEN=%d;END=%d\tGT\t%s\n"
                    % (c, max(x, 1), svtype, c, x, base, alt, svtype, svlen, max(end, 1), gt))
    with open("%s/conf.bed" % out, "w") as f:
        for c in ref:
            f.write("%s\t0\t%d\n" % (c, lengths[c]))
    with open("%s/copies.bed" % out, "w") as f:
        for c, x, size in sorted(copies, key=lambda r: (order[r[0]], r[1])):
            f.write("%s\t%d\t%d\t%d\n" % (c, x, x + 1, size))


if __name__ == "__main__":
    main()
