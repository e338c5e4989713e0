#!/usr/bin/env python3
"""UMI read pairs of known error rates for training the UMI error models.

usage: umi_training_sim.py OUT_DIR SEED [options]

Writes OUT_DIR/ref.fa (one contig "chr20slice": bases [--start, --start +
length) of the human chromosome 20 shipped by Debian's vt-examples, indexed
by samtools faidx) and OUT_DIR/umi.bam (coordinate order, indexed).

Amplicon-like loci, --spacing bases apart: every molecule of a locus copies
the same --amplicon bases; each copy is a read pair (first read forward at
the amplicon start, second read reverse ending at its end, --read-len each).
A molecule has a random 12-base UMI in "RX" and 1 to 8 copies (a family);
each locus gets at least --two-read-families families of exactly two copies
and more families until it holds --depth pairs. Every copy carries its own
PCR errors (substitutions at --pcr-error per base, indels at --indel-error
per base with lengths 1 + geometric(--indel-ext)), shared by both mates
where they overlap, then sequencing errors drawn from each read's base
qualities (Q20 to Q37). Reads are placed directly (no aligner): an indel
shows in the CIGAR, one at a read end as a soft clip. Read names are
"mol<locus>_<molecule>#<strand>_<copy>".

Options:
  --strands        RX ends in "-0" or "-1": each molecule has copies of both
                   strands (strand 1 swaps the mates' orientation); beyond
                   the two-read families about 60% of the molecules have 3
                   or more copies on each strand.
  --shallow        --depth 40 and families of 1 to 3 copies: no deep locus.
  --loci N         number of loci (default 300)
  --depth N        read pairs per locus at least (default 1100, so that
                   every position stays at 1,000 or more beside deletions)
  --two-read-families N  (default 110)
  --pcr-error E    (default 1e-3)    --indel-error E  (default 1e-4)
  --indel-ext P    (default 0.1)     --read-len N     (default 100)
  --pcr-cycles N   substitutions from a PCR tree of N doublings instead of
                   independent ones per copy: the strand a cycle makes gets
                   fresh substitutions at --pcr-error, inherited by all its
                   copies, so reads of a family share their ancestors'
                   errors (the allele-count fits need that: with 6
                   cycles their first rate follows --pcr-error from 1e-3
                   to 1e-2, with 10 it fits at 1e-3 only); indels stay
                   per copy (default 0: independent)
  --amplicon N     (default 160)     --spacing N      (default 400)
  --start POS      0-based start on the chromosome (default 32000000)
  --chr20 PATH     (default /usr/share/doc/vt/examples/ref/20.fa.gz)

Prints one line: "loci <n> pairs <n> families <n> two_read_families <n>".
The same seed and options give the same files. The defaults take about
6 seconds (fewer --loci are faster); run it with the python3 that has pysam
(/usr/bin/python3).
"""
import argparse
import gzip
import os
import random

import pysam

CONTIG = "chr20slice"


def chr20_bases(path, start, length):
    """Bases [start, start + length) of the one-contig gzipped FASTA (its
    .fai gives the layout of the lines)."""
    with open(path + ".fai") as fai:
        _, _, offset, per_line, width = fai.readline().split("\t")[:5]
    offset, per_line, width = int(offset), int(per_line), int(width)
    with gzip.open(path, "rb") as f:
        f.seek(offset + start // per_line * width + start % per_line)
        text = f.read((length // per_line + 2) * width).decode()
    bases = text.replace("\n", "").replace("\r", "")[:length].upper()
    if len(bases) != length:
        raise SystemExit("short read of %s" % path)
    return bases


def other_base(rng, b):
    return rng.choice([x for x in "ACGT" if x != b])


def skips(rng, rate, n):
    """Positions in [0, n) hit independently with probability rate."""
    out = []
    if rate <= 0:
        return out
    i = -1
    while True:
        i += 1 + int(rng.expovariate(1.0) / rate) if rate < 1 else 1
        if i >= n:
            return out
        out.append(i)


def tree_substitutions(rng, n, copies, args):
    """Per copy of one molecule strand, {position: shift of the base code}
    inherited through --pcr-cycles doublings: the copy made in a cycle gets
    fresh substitutions at --pcr-error, shared by all of its descendants."""
    c = args.pcr_cycles
    made = {}
    out = []
    for leaf in rng.sample(range(2 ** c), copies):
        shifts = {}
        for t in range(1, c + 1):
            node = leaf >> (c - t)
            if not node & 1:
                continue
            if (t, node) not in made:
                made[(t, node)] = [(i, rng.randint(1, 3)) for i in skips(rng, args.pcr_error, n)]
            for i, k in made[(t, node)]:
                shifts[i] = (shifts.get(i, 0) + k) % 4
        out.append(shifts)
    return out


def pcr_copy(rng, amplicon, args, inherited=None):
    """One copy of the amplicon: (bases, ref index per base or -1 when inserted)."""
    n = len(amplicon)
    subs = skips(rng, args.pcr_error, n) if inherited is None else []
    indels = skips(rng, args.indel_error, n)
    bases = list(amplicon)
    for i in subs:
        bases[i] = other_base(rng, bases[i])
    for i, k in (inherited or {}).items():
        if k and bases[i] in "ACGT":
            bases[i] = "ACGT"[("ACGT".index(bases[i]) + k) & 3]
    if not indels:
        return bases, None
    out, index = [], []
    events = {}
    for i in indels:
        k = 1
        while rng.random() < args.indel_ext:
            k += 1
        events[i] = ("I" if rng.random() < 0.5 else "D", k)
    i = 0
    while i < n:
        ev = events.get(i)
        if ev and ev[0] == "D" and 0 < i < n - 1:
            i += ev[1]
            continue
        out.append(bases[i])
        index.append(i)
        if ev and ev[0] == "I" and i < n - 1:
            for _ in range(ev[1]):
                out.append(rng.choice("ACGT"))
                index.append(-1)
        i += 1
    return out, index


def cigar_of(index):
    """(offset of the first aligned base, cigar tuples) of a run of ref indexes."""
    ops = []

    def add(op, k):
        if ops and ops[-1][0] == op:
            ops[-1] = (op, ops[-1][1] + k)
        else:
            ops.append((op, k))

    first = None
    last = None
    for r in index:
        if r < 0:
            add(1, 1)
            continue
        if first is None:
            first = r
        elif r > last + 1:
            add(2, r - last - 1)
        add(0, 1)
        last = r
    if ops[0][0] == 1:
        ops[0] = (4, ops[0][1])
    if ops[-1][0] == 1:
        ops[-1] = (4, ops[-1][1])
    return first, ops


def quality_profiles(rng, length, count=16):
    """Per profile: (qualities, text) forward and reversed."""
    profiles = []
    for _ in range(count):
        q = []
        for i in range(length):
            base = 37 if i < 0.6 * length else 37 - 15 * (i - 0.6 * length) / (0.4 * length)
            q.append(max(20, min(37, int(round(base + rng.uniform(-3, 3))))))
        r = q[::-1]
        profiles.append(((q, "".join(chr(33 + x) for x in q)), (r, "".join(chr(33 + x) for x in r))))
    return profiles


def sequence(rng, bases, quals):
    """Sequencing errors drawn from the qualities (thinning at Q20's rate)."""
    top = 0.01
    for i in skips(rng, top, len(bases)):
        if rng.random() < 10 ** (-quals[i] / 10.0) / top:
            bases[i] = other_base(rng, bases[i])
    return bases


def family_sizes(rng, args):
    """Copies per molecule: (strand-0 copies, strand-1 copies)."""
    sizes = []
    pairs = 0
    two = args.two_read_families
    top = 3 if args.shallow else 8
    while len(sizes) < two or pairs < args.depth:
        if args.strands:
            if len(sizes) < two:
                s = (2, rng.randint(1, top))
            elif rng.random() < 0.6 and top >= 3:
                s = (rng.randint(3, top), rng.randint(3, top))
            else:
                s = (rng.randint(1, top), rng.randint(1, top))
        else:
            s = (2 if len(sizes) < two else rng.randint(1, top), 0)
        sizes.append(s)
        pairs += s[0] + s[1]
    rng.shuffle(sizes)
    return sizes


def sam_line(name, flag, pos, cigar, seq, quals, mpos, tlen, umi):
    return "%s\t%d\t%s\t%d\t60\t%s\t=\t%d\t%d\t%s\t%s\tRX:Z:%s\tRG:Z:rg1\n" % (
        name, flag, CONTIG, pos + 1, "".join("%d%s" % (k, "MIDNS"[op]) for op, k in cigar), mpos + 1, tlen, seq,
        quals, umi)


def read_pair(rng, amplicon, start, args, profiles, inherited):
    """The two mates of one copy: [(pos, cigar, bases, quals) left, right]."""
    bases, index = pcr_copy(rng, amplicon, args, inherited)
    L = args.read_len
    mates = []
    for lo, hi, reverse in ((0, L, False), (len(bases) - L, len(bases), True)):
        first, cigar = (lo, [(0, L)]) if index is None else cigar_of(index[lo:hi])
        quals, text = rng.choice(profiles)[reverse]
        seq = sequence(rng, bases[lo:hi], quals)
        mates.append((start + first, cigar, "".join(seq), text))
    return mates


def simulate(args):
    rng = random.Random(args.seed)
    length = args.loci * args.spacing + args.spacing
    ref = chr20_bases(args.chr20, args.start, length)
    os.makedirs(args.out, exist_ok=True)
    fa = os.path.join(args.out, "ref.fa")
    with open(fa, "w") as f:
        f.write(">%s\n" % CONTIG)
        for i in range(0, length, 60):
            f.write(ref[i:i + 60] + "\n")
    pysam.faidx(fa)
    profiles = quality_profiles(rng, args.read_len)
    sam = os.path.join(args.out, "umi.sam")
    n_loci = n_pairs = n_families = n_two = 0
    with open(sam, "w") as f:
        f.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:%s\tLN:%d\n" % (CONTIG, length))
        f.write("@RG\tID:rg1\tSM:s1\tLB:lib1\tPL:ILLUMINA\n")
        for locus in range(args.loci):
            start = args.spacing // 2 + locus * args.spacing
            amplicon = ref[start:start + args.amplicon]
            if "N" in amplicon:
                continue
            n_loci += 1
            records = []
            for m, (a, b) in enumerate(family_sizes(rng, args)):
                umi = "".join(rng.choice("ACGT") for _ in range(12))
                for strand, copies in ((0, a), (1, b)):
                    if copies == 0:
                        continue
                    n_families += 1
                    n_two += copies == 2
                    value = umi + ("-%d" % strand if args.strands else "")
                    tree = tree_substitutions(rng, len(amplicon), copies, args) if args.pcr_cycles else None
                    for c in range(copies):
                        name = "mol%d_%d#%d_%d" % (locus, m, strand, c)
                        (p1, c1, s1, q1), (p2, c2, s2, q2) = read_pair(rng, amplicon, start, args, profiles,
                                                                             tree[c] if tree else None)
                        tlen = start + args.amplicon - p1
                        # strand 1: the left mate is the second read
                        f1, f2 = (0x40, 0x80) if strand == 0 else (0x80, 0x40)
                        f1 |= 0x1 | 0x2 | 0x20
                        f2 |= 0x1 | 0x2 | 0x10
                        records.append((p1, name, f1, sam_line(name, f1, p1, c1, s1, q1, p2, tlen, value)))
                        records.append((p2, name, f2, sam_line(name, f2, p2, c2, s2, q2, p1, -tlen, value)))
                        n_pairs += 1
            records.sort()
            f.writelines(r[3] for r in records)
    out = os.path.join(args.out, "umi.bam")
    pysam.view("--no-PG", "-b", "-o", out, sam, catch_stdout=False)
    os.remove(sam)
    pysam.index(out)
    print("loci %d pairs %d families %d two_read_families %d" % (n_loci, n_pairs, n_families, n_two))


def main():
    p = argparse.ArgumentParser(description="UMI read pairs for training the UMI error models")
    p.add_argument("out")
    p.add_argument("seed", type=int)
    p.add_argument("--strands", action="store_true")
    p.add_argument("--shallow", action="store_true")
    p.add_argument("--loci", type=int, default=300)
    p.add_argument("--depth", type=int, default=None)
    p.add_argument("--two-read-families", type=int, default=None)
    p.add_argument("--pcr-error", type=float, default=1e-3)
    p.add_argument("--indel-error", type=float, default=1e-4)
    p.add_argument("--pcr-cycles", type=int, default=0)
    p.add_argument("--indel-ext", type=float, default=0.1)
    p.add_argument("--read-len", type=int, default=100)
    p.add_argument("--amplicon", type=int, default=160)
    p.add_argument("--spacing", type=int, default=400)
    p.add_argument("--start", type=int, default=32000000)
    p.add_argument("--chr20", default="/usr/share/doc/vt/examples/ref/20.fa.gz")
    args = p.parse_args()
    if args.depth is None:
        args.depth = 40 if args.shallow else 1100
    if args.two_read_families is None:
        args.two_read_families = 5 if args.shallow else 110
    if not 0 <= args.pcr_cycles <= 40:
        raise SystemExit("need 0 <= pcr-cycles <= 40")
    if args.amplicon < args.read_len or args.spacing < args.amplicon:
        raise SystemExit("need read-len <= amplicon <= spacing")
    simulate(args)


if __name__ == "__main__":
    main()
