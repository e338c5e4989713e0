#!/usr/bin/env python3
"""Six structural variants applied to one haplotype of a two-contig slice.

Reads REF (two contigs of equal length, the first "a", the second "b"), the
haplotype HAP (a FASTA that bcftools consensus made from REF and the phased
VCF VARIANTS with -H 1, so the same contigs with small indels applied) and
VARIANTS itself, for the coordinate shift of those indels. Places, in
reference coordinates and with the seed's jitter, on a contig of length L:

  a: a 2 kb deletion near 0.15 L, a 20 kb deletion near 0.30 L, a 5 kb
     inversion near 0.60 L;
  b: a 3 kb tandem duplication near 0.15 L, a 300-base insertion of random
     bases near 0.40 L;
  a reciprocal translocation of the tails of a (near 0.85 L) and b (near
  0.70 L).

Every breakpoint lies at least 300 bases from any variant of VARIANTS and
at least 500 bases from an N. Writes OUT.fa (the rearranged haplotype),
OUT.vcf (the truth: symbolic DEL, INV and DUP:TANDEM records with END and
SVLEN, the insertion with its bases, and the four breakends of the
translocation) and OUT.junctions.tsv: one line per novel adjacency with
both sides, "contig pos side" each (1-based, side R: the sequence leaves the
reference after that base; L: it enters before it); the insertion has none.

With TRUTH (an OUT.vcf of an earlier run, bgzipped or not) the variants are
those of TRUTH, at its positions and with its inserted bases, applied to
HAP; VARIANTS must then lie at least 300 bases from every breakpoint.

Usage: kt_svs.py REF HAP VARIANTS SEED OUT [TRUTH]
"""
import random
import subprocess
import sys

COMP = str.maketrans("ACGTNacgtn", "TGCANtgcan")


def rc(s):
    return s[::-1].translate(COMP)


def read_fasta(path):
    seqs, name = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                name = line[1:].split()[0]
                seqs[name] = []
            elif name:
                seqs[name].append(line)
    return {k: "".join(v) for k, v in seqs.items()}


def read_variants(path):
    """(contig, 0-based start, ref length, alt length, on haplotype 1)."""
    out = []
    text = subprocess.run(["bcftools", "view", "-H", path], check=True, capture_output=True, text=True).stdout
    for line in text.splitlines():
        f = line.split("\t")
        gt = f[9].split(":")[0] if len(f) > 9 else "1|1"
        first = gt.replace("/", "|").split("|")[0]
        alt = f[4].split(",")[int(first) - 1] if first not in ("0", ".") else None
        out.append((f[0], int(f[1]) - 1, len(f[3]), len(alt) if alt else None))
    return out


def main():
    ref_path, hap_path, var_path, seed, out = sys.argv[1:6]
    rng = random.Random(int(seed))
    ref = read_fasta(ref_path)
    hap = read_fasta(hap_path)
    variants = read_variants(var_path)
    names = list(ref)
    a, b = names[0], names[1]
    length = len(ref[a])

    def clear(contig, pos):
        """No variant within 300 bases, no N within 500."""
        for c, p, r, _ in variants:
            if c == contig and p - 300 <= pos <= p + r + 300:
                return False
        window = ref[contig][max(0, pos - 500):pos + 500]
        return "N" not in window.upper()

    def spot(contig, near, span=0):
        """A 0-based breakpoint near the target whose end (+span) is clear too."""
        for _ in range(10000):
            p = int(near * length) + rng.randrange(-2000, 2001)
            if clear(contig, p) and clear(contig, p + span):
                return p
        raise SystemExit(f"no clear breakpoint near {near} on {contig}")

    def shift(contig, pos):
        """Haplotype coordinate of reference position pos (clear of variants)."""
        d = 0
        for c, p, r, alt in variants:
            if c == contig and alt is not None and p + r <= pos:
                d += alt - r
        return pos + d

    # Breakpoints in reference coordinates: x is the first base changed.
    if len(sys.argv) > 6:
        text = subprocess.run(["bcftools", "view", "-H", sys.argv[6]], check=True, capture_output=True,
                              text=True).stdout
        ids = {line.split("\t")[2]: (int(line.split("\t")[1]), line.split("\t")[4]) for line in text.splitlines()}
        dels = sorted((p, i) for i, (p, _) in ids.items() if i.startswith("del_"))
        d1, d2 = dels[0][0], dels[1][0]
        inv = next(p for i, (p, _) in ids.items() if i.startswith("inv_"))
        dup = next(p for i, (p, _) in ids.items() if i.startswith("dup"))
        ins, alt = next(v for i, v in ids.items() if i.startswith("ins_"))
        inserted = alt[1:]
        ta, tb = ids["tra_0"][0], ids["tra_2"][0]
    else:
        d1, d2, inv = spot(a, 0.15, 2000), spot(a, 0.30, 20000), spot(a, 0.60, 5000)
        dup, ins = spot(b, 0.15, 3000), spot(b, 0.40)
        ta, tb = spot(a, 0.85), spot(b, 0.70)
        inserted = "".join(rng.choice("ACGT") for _ in range(300))

    ha, hb = hap[a], hap[b]
    A = lambda p: shift(a, p)  # noqa: E731
    B = lambda p: shift(b, p)  # noqa: E731
    new_a = (ha[:A(d1)] + ha[A(d1 + 2000):A(d2)] + ha[A(d2 + 20000):A(inv)] + rc(ha[A(inv):A(inv + 5000)]) +
             ha[A(inv + 5000):A(ta)])
    new_b = hb[:B(dup + 3000)] + hb[B(dup):B(ins)] + inserted + hb[B(ins):B(tb)]
    ha_tail, hb_tail = ha[A(ta):], hb[B(tb):]
    new_a, new_b = new_a + hb_tail, new_b + ha_tail

    with open(out + ".fa", "w") as f:
        for name, s in ((a, new_a), (b, new_b)):
            f.write(f">{name}\n")
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")

    base = lambda c, p: ref[c][p - 1].upper()  # noqa: E731 (1-based)
    rows = []   # (contig, 1-based pos, line)

    def sym(contig, x, n, kind):
        rows.append((contig, x, f"{contig}\t{x}\t{kind.lower()}_{contig}_{x}\t{base(contig, x)}\t<{kind}>\t.\tPASS\t"
                                f"SVTYPE={kind.split(':')[0]};END={x + n};SVLEN={-n if kind == 'DEL' else n}"))

    # POS is the base before the event (1-based x), as for symbolic alleles.
    sym(a, d1, 2000, "DEL")
    sym(a, d2, 20000, "DEL")
    sym(a, inv, 5000, "INV")
    sym(b, dup, 3000, "DUP:TANDEM")
    rows.append((b, ins, f"{b}\t{ins}\tins_{b}_{ins}\t{base(b, ins)}\t{base(b, ins)}{inserted}\t.\tPASS\t"
                         f"SVTYPE=INS;SVLEN=300"))
    # Translocation: a to ta then b from tb + 1; b to tb then a from ta + 1.
    tra = [(a, ta, f"{base(a, ta)}[{b}:{tb + 1}["), (b, tb + 1, f"]{a}:{ta}]{base(b, tb + 1)}"),
           (b, tb, f"{base(b, tb)}[{a}:{ta + 1}["), (a, ta + 1, f"]{b}:{tb}]{base(a, ta + 1)}")]
    for k, (c, p, alt) in enumerate(tra):
        rows.append((c, p, f"{c}\t{p}\ttra_{k}\t{base(c, p)}\t{alt}\t.\tPASS\tSVTYPE=BND;MATEID=tra_{k ^ 1}"))
    rows.sort(key=lambda r: (names.index(r[0]), r[1]))
    with open(out + ".vcf", "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for name in names:
            f.write(f"##contig=<ID={name},length={len(ref[name])}>\n")
        for key, number, kind, text in (("SVTYPE", "1", "String", "Type of structural variant"),
                                        ("END", "1", "Integer", "End position of the variant"),
                                        ("SVLEN", "1", "Integer", "Length of the variant"),
                                        ("MATEID", "1", "String", "ID of the mate breakend")):
            f.write(f'##INFO=<ID={key},Number={number},Type={kind},Description="{text}">\n')
        f.write('##ALT=<ID=DEL,Description="Deletion">\n##ALT=<ID=INV,Description="Inversion">\n'
                '##ALT=<ID=DUP:TANDEM,Description="Tandem duplication">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for r in rows:
            f.write(r[2] + "\n")

    # Novel adjacencies, 1-based: x is the last base before each event.
    junctions = [
        ((a, d1, "R"), (a, d1 + 2001, "L")),
        ((a, d2, "R"), (a, d2 + 20001, "L")),
        ((a, inv, "R"), (a, inv + 5000, "R")),
        ((a, inv + 1, "L"), (a, inv + 5001, "L")),
        ((b, dup + 3000, "R"), (b, dup + 1, "L")),
        ((a, ta, "R"), (b, tb + 1, "L")),
        ((b, tb, "R"), (a, ta + 1, "L")),
    ]
    with open(out + ".junctions.tsv", "w") as f:
        for one, two in junctions:
            f.write("\t".join(str(v) for v in one + two) + "\n")


if __name__ == "__main__":
    main()
