#!/usr/bin/python3
"""Genomes with planted structural variants, and the scoring of collected
breakpoints against them (the SV test kit; sv_kit.sh drives it).

make CHR20_FA LENGTH SEED OUTDIR [SHIFT]
    Writes ref.fa (contigs chrA and chrB: N-free slices of chromosome 20),
    normal.fa (the reference with two germline deletions), tumor.fa (the
    normal genome with somatic events at least 5 kb apart: deletions,
    tandem duplications, inversions, novel insertions, and one reciprocal
    and one unbalanced translocation between the contigs, whose chrB ends
    lie SHIFT bases (default 0) past their chrA ends), subclone.fa (4,300
    bases of chrA around an insertion of a repeat that the reference holds
    twice, in the tails of chrA and chrB), truth.bedpe
    (one line per somatic junction: chrom1 start1 end1 chrom2 start2 end2
    name 0 strand1 strand2, each end a 1-base interval at the breakpoint;
    strand '+' marks the end of the piece left of the junction, a clip
    type 'R' at that position, '-' the start of the piece right of it,
    a clip type 'L') and germline.bed (the germline deletions).
score TRUTH_BEDPE GERMLINE_BED DATA_VCF TUMOR_BAM
    Prints "ends N found F germline_hits G": N truth ends with at least
    three tumor reads clipped there (within 2 bases, on the matching side),
    F of them with a data line of the matching type within 2 bases, G data
    lines within 10 bases of a germline deletion end.
"""
import gzip
import random
import sys

import pysam

COMP = str.maketrans("ACGTN", "TGCAN")


def revcomp(s):
    return s.translate(COMP)[::-1]


def n_free_slice(fasta, start, length):
    """The first N-free window of length at or after start (steps of 100 kb), and its start."""
    seq_len = fasta.get_reference_length("20")
    while start + length <= seq_len:
        s = fasta.fetch("20", start, start + length).upper()
        if "N" not in s:
            return start, s
        start += 100000
    raise SystemExit("no N-free slice of %d bases" % length)


class Genome:
    """Intra-contig events in reference coordinates, applied when a range is built."""

    def __init__(self, ref):
        self.ref = ref
        self.events = {c: [] for c in ref}   # (start, end, kind, payload)

    def add(self, contig, start, end, kind, payload=None):
        self.events[contig].append((start, end, kind, payload))

    def build(self, contig, begin, end):
        seq = self.ref[contig]
        out, at = [], begin
        for s, e, kind, payload in sorted(self.events[contig]):
            if s < begin or e > end:
                continue
            out.append(seq[at:s])
            if kind == "del":
                pass
            elif kind == "dup":
                out.append(seq[s:e] + seq[s:e])
            elif kind == "inv":
                out.append(revcomp(seq[s:e]))
            elif kind == "ins":
                out.append(payload)
            at = e
        out.append(seq[at:end])
        return "".join(out)


def write_fasta(path, contigs):
    with open(path, "w") as f:
        for name, seq in contigs:
            f.write(">%s\n" % name)
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + "\n")


def make(chr20, length, seed, outdir, shift=0):
    rng = random.Random(seed)
    fa = pysam.FastaFile(chr20)
    # chrB starts past chrA's actual window: the two must not share sequence.
    start_a, seq_a = n_free_slice(fa, 30000000, length)
    ref = {"chrA": seq_a, "chrB": n_free_slice(fa, start_a + length + 1000000, length)[1]}
    normal = Genome(ref)
    tumor = Genome(ref)
    junctions = []   # (chrom1, pos1, strand1, chrom2, pos2, strand2, name)
    germline = []
    # Translocation points near the contig ends; intra-contig events before them.
    reciprocal = length - 40000
    unbalanced = length - 20000
    kinds = ["del", "dup", "inv", "ins"]
    for contig in ("chrA", "chrB"):
        cursor = 10000
        k = 0
        germline_left = 1
        while True:
            if germline_left and k == 2:
                size = rng.randint(800, 3000)
                s, e = cursor, cursor + size
                normal.add(contig, s, e, "del")
                tumor.add(contig, s, e, "del")
                germline.append((contig, s, e))
                germline_left = 0
                cursor = e + 5000 + rng.randint(0, 3000)
                continue
            kind = kinds[k % 4]
            size = {"del": rng.randint(300, 20000), "dup": rng.randint(500, 10000), "inv": rng.randint(1000, 20000),
                    "ins": rng.randint(50, 200)}[kind]
            s = cursor
            e = s + (0 if kind == "ins" else size)
            if e + 5000 > reciprocal:
                break
            name = "%s_%s_%d" % (kind, contig, s)
            if kind == "del":
                tumor.add(contig, s, e, "del")
                junctions.append((contig, s, "+", contig, e, "-", name))
            elif kind == "dup":
                tumor.add(contig, s, e, "dup")
                junctions.append((contig, e, "+", contig, s, "-", name))
            elif kind == "inv":
                tumor.add(contig, s, e, "inv")
                junctions.append((contig, s, "+", contig, e, "+", name + "a"))
                junctions.append((contig, s, "-", contig, e, "-", name + "b"))
            else:
                payload = "".join(rng.choice("ACGT") for _ in range(size))
                tumor.add(contig, s, s, "ins", payload)
                junctions.append((contig, s, "+", contig, s, "-", name))
            k += 1
            cursor = e + 5000 + rng.randint(0, 3000)
    lA, lB = len(ref["chrA"]), len(ref["chrB"])
    # An insertion carrying a repeat: 300 bases of chrB's tail, written a
    # second time into chrA's tail (same length: the reads elsewhere stay as
    # they were), are inserted into chrA 5 kb before that copy. Either copy
    # explains the insertion's clips equally well, so a mapper places them
    # with a low mapping quality. A subclone carries it: a piece of its own,
    # so that the tumor genome and its reads stay as they were.
    repeat = ref["chrB"][lB - 5000:lB - 4700]
    ref["chrA"] = ref["chrA"][:lA - 5000] + repeat + ref["chrA"][lA - 4700:]
    s = lA - 10000
    subclone = ref["chrA"][s - 2000:s] + repeat + ref["chrA"][s:s + 2000]
    junctions.append(("chrA", s, "+", "chrA", s, "-", "ins_repeat_chrA_%d" % s))
    reciprocal_b, unbalanced_b = reciprocal + shift, unbalanced + shift
    tumor_contigs = [
        ("chrA_der", tumor.build("chrA", 0, reciprocal) + tumor.build("chrB", reciprocal_b, lB)),
        ("chrB_der", tumor.build("chrB", 0, reciprocal_b) + tumor.build("chrA", reciprocal, lA)),
        # The unbalanced derivative: a third copy of chrA's start joined to chrB's tail.
        ("chrAB_unb", tumor.build("chrA", 0, unbalanced) + tumor.build("chrB", unbalanced_b, lB)),
    ]
    junctions.append(("chrA", reciprocal, "+", "chrB", reciprocal_b, "-", "tra_reciprocal_a"))
    junctions.append(("chrB", reciprocal_b, "+", "chrA", reciprocal, "-", "tra_reciprocal_b"))
    junctions.append(("chrA", unbalanced, "+", "chrB", unbalanced_b, "-", "tra_unbalanced"))
    write_fasta(outdir + "/ref.fa", [("chrA", ref["chrA"]), ("chrB", ref["chrB"])])
    write_fasta(outdir + "/normal.fa", [(c, normal.build(c, 0, len(ref[c]))) for c in ("chrA", "chrB")])
    write_fasta(outdir + "/tumor.fa", tumor_contigs)
    write_fasta(outdir + "/subclone.fa", [("chrA_ins", subclone)])
    with open(outdir + "/truth.bedpe", "w") as f:
        for c1, p1, s1, c2, p2, s2, name in junctions:
            f.write("%s\t%d\t%d\t%s\t%d\t%d\t%s\t0\t%s\t%s\n" % (c1, p1, p1 + 1, c2, p2, p2 + 1, name, s1, s2))
    with open(outdir + "/germline.bed", "w") as f:
        for c, s, e in germline:
            f.write("%s\t%d\t%d\n" % (c, s, e))


def clipped_reads(bam, contig, pos, kind):
    """Tumor reads clipped within 2 bases of pos on the side of kind ('L' leading, 'R' trailing)."""
    n = 0
    for r in bam.fetch(contig, max(0, pos - 200), pos + 200):
        if r.flag & 0x704 or not r.cigartuples:
            continue
        if kind == "L" and r.cigartuples[0][0] == 4 and abs(r.reference_start - pos) <= 2:
            n += 1
        elif kind == "R" and r.cigartuples[-1][0] == 4 and abs(r.reference_end - pos) <= 2:
            n += 1
    return n


def score(truth, germline_bed, data, tumor_bam):
    bam = pysam.AlignmentFile(tumor_bam)
    lines = []
    with gzip.open(data, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            info = dict(kv.split("=", 1) for kv in c[7].split(";"))
            lines.append((c[0], int(c[1]) - 1, info["type"]))
    ends = []
    with open(truth) as f:
        for line in f:
            c = line.split("\t")
            ends.append((c[0], int(c[1]), "R" if c[8] == "+" else "L"))
            ends.append((c[3], int(c[4]), "R" if c[9].strip() == "+" else "L"))
    counted = found = 0
    for contig, pos, kind in ends:
        if clipped_reads(bam, contig, pos, kind) < 3:
            continue
        counted += 1
        if any(c == contig and t == kind and abs(p - pos) <= 2 for c, p, t in lines):
            found += 1
        else:
            print("missed %s:%d %s" % (contig, pos, kind))
    hits = 0
    with open(germline_bed) as f:
        for line in f:
            c, s, e = line.split()[:3]
            for end in (int(s), int(e)):
                hits += sum(1 for lc, p, _ in lines if lc == c and abs(p - end) <= 10)
    print("ends %d found %d germline_hits %d" % (counted, found, hits))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6]) if len(sys.argv) > 6 else 0)
    else:
        score(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
