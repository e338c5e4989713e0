#!/usr/bin/env python3
"""Inputs for duplicate-marking tests and benchmarks, made at run time.

dedup_fixture.py pairs REF R1.fq.gz R2.fq.gz OUTDIR [--seed N] [--dup-rate F] [--special N]
    Reshapes simulated pairs (dwgsim) into OUTDIR/r1.fq, r2.fq and frag.fq:
    Illumina-style names SIM:1:FC:1:<tile>:<x>:<y>; N special templates of
    each kind (mates on the two contigs, inserts of 700-5,000 and of
    20-30 kb, a random mate that stays unmapped, single fragments, now and
    then a random pair that stays unplaced); then a
    fraction F of all templates and fragments gets 1-3 copies with fresh
    errors and qualities (a tenth of the copies exact, two fifths optical:
    the same tile within 60 pixels).

dedup_fixture.py reshape IN.bam OUT.bam COLLECT.bam [--seed N]
    Cases where the marking rules differ from picard's: some duplicate
    groups get hard clips (soft clips become hard, so the 5' end does not
    move) or QC-failed reads; COLLECT.bam lacks the far mates of some
    templates, for a score file that misses them.

dedup_fixture.py plant IN.bam OUT.bam [--seed N] [--dup-rate F]
    Duplicates planted into an aligned, coordinate-sorted BAM without
    aligning again: a fraction F of the templates (chosen by a hash of the
    name, so both mates agree) get 1-3 copies with fresh qualities and the
    name suffixed ":d1", ":d2"..., each copy written right after its
    original, so the output stays sorted. Streams; for large benchmarks.

dedup_fixture.py rna OUT.bam COLLECT.bam [--seed N]
    Spliced pairs on one 400 kb contig, reads with 0-3 introns and spans up
    to 40 kb, mates up to 60 kb apart, duplicate templates with the same
    introns and look-alikes that differ only in an intron. COLLECT.bam lacks
    the second reads of templates spanning 20 kb or more with mates at most
    38 kb apart: a score file made from it misses their first reads' mates,
    which only the far-mate cache can then supply.
"""
import argparse
import random
import zlib

import pysam

COMPLEMENT = str.maketrans("ACGTN", "TGCAN")


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


class Names:
    def __init__(self, rng):
        self.rng, self.used = rng, set()

    def fresh(self, near=None):
        while True:
            if near is None:
                tile, x, y = 1101 + self.rng.randrange(4), 1000 + self.rng.randrange(30000), \
                    1000 + self.rng.randrange(30000)
            else:
                tile, x, y = near
                x += self.rng.randint(-60, 60)
                y += self.rng.randint(-60, 60)
            name = "SIM:1:FC:1:%d:%d:%d" % (tile, x, y)
            if name not in self.used:
                self.used.add(name)
                return name, (tile, x, y)


def with_errors(rng, seq, rate):
    out = list(seq)
    for i in range(len(out)):
        if rng.random() < rate:
            out[i] = rng.choice("ACGT")
    return "".join(out)


def fresh_quals(rng, n):
    return "".join(chr(33 + rng.randrange(2, 41)) for _ in range(n))


def pairs(args):
    rng = random.Random(args.seed)
    fasta = pysam.FastaFile(args.ref)
    contigs = [(c, fasta.get_reference_length(c)) for c in fasta.references]
    names = Names(rng)
    templates = []   # (r1 seq, r1 qual, r2 seq, r2 qual)
    with pysam.FastxFile(args.r1) as f1, pysam.FastxFile(args.r2) as f2:
        for a, b in zip(f1, f2):
            templates.append([a.sequence, a.quality, b.sequence, b.quality])

    def piece(contig, start, n):
        return fasta.fetch(contig, start, start + n).upper()

    def special(r1, r2):
        templates.append([with_errors(rng, r1, 0.005), fresh_quals(rng, 100), with_errors(rng, r2, 0.005),
                          fresh_quals(rng, 100)])

    for _ in range(args.special):
        (c0, l0), (c1, l1) = contigs[0], contigs[-1]
        special(piece(c0, rng.randrange(l0 - 100), 100), revcomp(piece(c1, rng.randrange(l1 - 100), 100)))
        for low, high in ((700, 5000), (20000, 30000)):
            c, length = rng.choice(contigs)
            insert = rng.randint(low, high)
            p = rng.randrange(length - insert)
            special(piece(c, p, 100), revcomp(piece(c, p + insert - 100, 100)))
        c, length = rng.choice(contigs)
        p = rng.randrange(length - 400)
        special(piece(c, p, 100), "".join(rng.choice("ACGT") for _ in range(100)))
        if rng.random() < 0.3:
            special(*("".join(rng.choice("ACGT") for _ in range(100)) for _ in range(2)))
    fragments = []
    for _ in range(args.special * 4):
        c, length = rng.choice(contigs)
        s = piece(c, rng.randrange(length - 100), 100)
        fragments.append([with_errors(rng, s if rng.random() < 0.5 else revcomp(s), 0.005), fresh_quals(rng, 100)])

    def copies_of(fields, width):
        out = []
        if rng.random() >= args.dup_rate:
            return out
        for _ in range(1 + rng.randrange(3)):
            if rng.random() < 0.1:
                out.append(list(fields))
            else:
                copy = list(fields)
                for k in range(0, width, 2):
                    copy[k] = with_errors(rng, fields[k], 0.01)
                    copy[k + 1] = fresh_quals(rng, len(fields[k]))
                out.append(copy)
        return out

    with open(args.out + "/r1.fq", "w") as o1, open(args.out + "/r2.fq", "w") as o2:
        for t in templates:
            name, place = names.fresh()
            group = [(name, t)]
            for copy in copies_of(t, 4):
                group.append((names.fresh(place if rng.random() < 0.4 else None)[0], copy))
            for n, (s1, q1, s2, q2) in group:
                o1.write("@%s\n%s\n+\n%s\n" % (n, s1, q1))
                o2.write("@%s\n%s\n+\n%s\n" % (n, s2, q2))
    with open(args.out + "/frag.fq", "w") as o:
        for fr in fragments:
            name, place = names.fresh()
            group = [(name, fr)] + [(names.fresh(place if rng.random() < 0.4 else None)[0], c)
                                    for c in copies_of(fr, 2)]
            for n, (s, q) in group:
                o.write("@%s\n%s\n+\n%s\n" % (n, s, q))


def five_prime(r):
    return r.reference_end - 1 if r.is_reverse else r.reference_start


def reshape(args):
    rng = random.Random(args.seed)
    bam = pysam.AlignmentFile(args.inp)
    records = list(bam.fetch(until_eof=True))
    # Duplicate groups of primary mapped pairs: reads sharing both 5' ends.
    mates = {}
    for r in records:
        if r.is_paired and not r.is_unmapped and not r.mate_is_unmapped and not (r.flag & 0x900):
            mates.setdefault(r.query_name, []).append(r)
    groups = {}
    for name, pair in mates.items():
        if len(pair) != 2:
            continue
        a, b = sorted(pair, key=lambda r: (r.reference_id, five_prime(r)))
        key = (a.reference_id, five_prime(a), a.is_reverse, b.reference_id, five_prime(b), b.is_reverse)
        groups.setdefault(key, []).append(name)
    dup_groups = [g for g in groups.values() if len(g) >= 2]
    singles = [g[0] for g in groups.values() if len(g) == 1]
    rng.shuffle(dup_groups)
    hard, qcfail = set(), set()
    for g in dup_groups[: len(dup_groups) // 6]:
        hard.update(g)
    for g in dup_groups[len(dup_groups) // 6: len(dup_groups) // 3]:
        qcfail.add(rng.choice(g))
    far = [n for n in singles if abs(mates[n][0].reference_start - mates[n][0].next_reference_start) > 2000 or
           mates[n][0].reference_id != mates[n][0].next_reference_id]
    far += [g[0] for g in dup_groups[len(dup_groups) // 3:]
            if abs(mates[g[0]][0].template_length) > 2000 or mates[g[0]][0].reference_id != mates[g[0]][0].next_reference_id]
    missing = set(rng.sample(far, len(far) // 2))

    out = pysam.AlignmentFile(args.out, "wb", template=bam)
    collect = pysam.AlignmentFile(args.collect, "wb", template=bam)
    for r in records:
        if r.query_name in hard and r.cigartuples and not (r.flag & 0x900):
            ops = [(5 if op == 4 else op, n) for op, n in r.cigartuples]
            cut_front = r.cigartuples[0][1] if r.cigartuples[0][0] == 4 else 0
            cut_back = r.cigartuples[-1][1] if r.cigartuples[-1][0] == 4 and len(ops) > 1 else 0
            if cut_front or cut_back:
                seq, qual = r.query_sequence, r.query_qualities
                end = len(seq) - cut_back
                r.cigartuples = ops
                r.query_sequence = seq[cut_front:end]
                r.query_qualities = qual[cut_front:end]
        if r.query_name in qcfail and not (r.flag & 0x900):
            r.flag |= 0x200
        out.write(r)
        # The mate that a missing template's far read would look for.
        if r.query_name in missing and r.flag & 0x80:
            continue
        collect.write(r)
    out.close()
    collect.close()


def plant(args):
    inp = pysam.AlignmentFile(args.inp)
    with pysam.AlignmentFile(args.out, "wb", template=inp) as out:
        for r in inp.fetch(until_eof=True):
            out.write(r)
            h = zlib.crc32(r.query_name.encode()) ^ args.seed
            rng = random.Random(h)
            if rng.random() >= args.dup_rate:
                continue
            name, quals = r.query_name, r.query_qualities
            for k in range(1 + rng.randrange(3)):
                r.query_name = "%s:d%d" % (name, k + 1)
                if quals is not None:
                    # Per record, so the copies' scores differ from the original's.
                    copy_rng = random.Random(h * 31 + k + (r.flag & 0xC0))
                    r.query_qualities = pysam.qualitystring_to_array(
                        "".join(chr(33 + copy_rng.randrange(2, 41)) for _ in range(len(quals))))
                out.write(r)


def rna(args):
    rng = random.Random(args.seed)
    length = 400000
    header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "chrR", "LN": length}],
              "RG": [{"ID": "rg1", "SM": "s1", "LB": "lib1"}]}
    out = []

    def spliced(start, n_introns):
        # 100 bases in blocks with introns between; the span stays below 40 kb.
        blocks = [100] if n_introns == 0 else sorted(rng.sample(range(10, 90), n_introns))
        cuts = [0] + (blocks if n_introns else []) + [100]
        cigar = []
        for i in range(len(cuts) - 1):
            if i:
                cigar.append((3, rng.randint(50, 39000 // max(1, n_introns))))
            cigar.append((0, cuts[i + 1] - cuts[i]))
        span = sum(n for op, n in cigar if op in (0, 3))
        return cigar, span

    def read(name, flag, pos, cigar, mpos, tlen, quals):
        a = pysam.AlignedSegment()
        a.query_name, a.flag, a.reference_id, a.reference_start = name, flag, 0, pos
        a.mapping_quality, a.cigartuples = 60, cigar
        a.next_reference_id, a.next_reference_start, a.template_length = 0, mpos, tlen
        a.query_sequence = "".join(rng.choice("ACGT") for _ in range(100))
        a.query_qualities = pysam.qualitystring_to_array(quals)
        a.set_tag("RG", "rg1")
        return a

    serial = 0

    uncollected = set()

    def template(p1, c1, s1, p2, c2, s2):
        nonlocal serial
        serial += 1
        name = "rna%d" % serial
        end2 = p2 + s2
        tlen = end2 - p1
        q1, q2 = fresh_quals(rng, 100), fresh_quals(rng, 100)
        out.append(read(name, 0x63, p1, c1, p2, tlen, q1))
        out.append(read(name, 0x93, p2, c2, p1, -tlen, q2))
        if tlen >= 20000 and p2 - p1 <= 38000 and rng.random() < 0.5:
            uncollected.add(name)

    for _ in range(1500):
        c1, s1 = spliced(0, rng.choice((0, 0, 1, 2, 3)))
        c2, s2 = spliced(0, rng.choice((0, 0, 1, 2)))
        gap = rng.choice((rng.randint(0, 400), rng.randint(2000, 20000), rng.randint(20000, 60000)))
        p1 = rng.randrange(1000, length - 2 * 40000 - 61000)
        p2 = p1 + gap
        template(p1, c1, s1, p2, c2, s2)
        for _ in range(rng.choice((0, 0, 0, 1, 2))):
            template(p1, c1, s1, p2, c2, s2)
        if rng.random() < 0.15:
            # The same 5' ends, another intron in the first read: no duplicate.
            other = [(op, n + 7 if op == 3 else n) for op, n in c1]
            if other != c1:
                template(p1, other, s1 + 7, p2, c2, s2)
    out.sort(key=lambda a: (a.reference_start, a.query_name))
    with pysam.AlignmentFile(args.out, "wb", header=header) as o, \
            pysam.AlignmentFile(args.collect, "wb", header=header) as c:
        for a in out:
            o.write(a)
            if not (a.query_name in uncollected and a.flag & 0x80):
                c.write(a)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("pairs")
    p.add_argument("ref")
    p.add_argument("r1")
    p.add_argument("r2")
    p.add_argument("out")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--dup-rate", type=float, default=0.15)
    p.add_argument("--special", type=int, default=60)
    p.set_defaults(run=pairs)
    p = sub.add_parser("reshape")
    p.add_argument("inp")
    p.add_argument("out")
    p.add_argument("collect")
    p.add_argument("--seed", type=int, default=2)
    p.set_defaults(run=reshape)
    p = sub.add_parser("plant")
    p.add_argument("inp")
    p.add_argument("out")
    p.add_argument("--seed", type=int, default=4)
    p.add_argument("--dup-rate", type=float, default=0.15)
    p.set_defaults(run=plant)
    p = sub.add_parser("rna")
    p.add_argument("out")
    p.add_argument("collect")
    p.add_argument("--seed", type=int, default=3)
    p.set_defaults(run=rna)
    args = ap.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
