#!/usr/bin/env python3
"""Somatic events for the tumor/normal fixture (tn_fixture.sh).

pick REF.fa GERMLINE.vcf SEED PURITIES OUT.vcf
    SNVs and 1-15 base insertions and deletions at random places of the one
    contig of REF.fa, at least 400 bases from each other and from every
    germline event, 1000 bases from the contig ends and with no N within 400
    bases. Event i (in position order) gets purity PURITIES[i mod count]:
    INFO TIER=purity and VAF=purity/2. GT 1|0, sample "tumor". Not yet
    normalised.
pick-nested REF.fa GERMLINE.vcf SEED PURITIES OUT.vcf
    As pick, over every contig of REF.fa, with events at least 200 bases
    apart: SNVs, 2-3 base MNPs and 1-30 base insertions and deletions.
pick-pairs REF.fa GERMLINE.vcf SEED PURITIES OUT.vcf
    As pick, but every event is a pair of SNVs 10 to 45 bases apart on the
    same haplotype and of the same purity (pair i gets PURITIES[i mod
    count]); pairs at least 400 bases from each other and from germline
    events.
check REF.fa GERMLINE.vcf SOMATIC.vcf MIN_GAP
    Exits 1 (listing the faults) unless the somatic events are sorted, at
    least MIN_GAP bases from each other and from the germline events, on
    bases other than N, with GT 1|0 and a VAF.
The gaps count between event spans (the bases REF covers), so they hold for
indels too.
"""
import bisect
import random
import re
import sys

BASES = "ACGT"


def read_fasta_all(path):
    """[(name, bases)] of every contig, in file order."""
    contigs = []
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                contigs.append((line[1:].split()[0], []))
            else:
                contigs[-1][1].append(line.strip())
    return [(name, "".join(seq).upper()) for name, seq in contigs]


def read_fasta(path):
    name, seq = None, []
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                name = line[1:].split()[0]
            else:
                seq.append(line.strip())
    return name, "".join(seq).upper()


def vcf_records(path):
    with open(path) as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def span(rec):
    """0-based first and last reference base of a record."""
    start = int(rec[1]) - 1
    return start, start + len(rec[3]) - 1


def gap(a, b):
    return max(b[0] - a[1], a[0] - b[1]) - 1


def blocked_bases(seq, spans, min_gap):
    """Per base: within min_gap of a span or of an N run (a difference array)."""
    diff = [0] * (len(seq) + 1)
    for s, e in spans + [(m.start(), m.end() - 1) for m in re.finditer("[^ACGT]+", seq)]:
        diff[max(0, s - min_gap)] += 1
        diff[min(len(seq), e + min_gap + 1)] -= 1
    blocked, depth = bytearray(len(seq)), 0
    for i in range(len(seq)):
        depth += diff[i]
        blocked[i] = depth > 0
    return blocked


def write_events(out_path, contigs, events, purities, clone=None):
    """events: (contig, 1-based position, REF, ALT); event i gets purity
    clone(i) mod count, by default i mod count."""
    with open(out_path, "w") as out:
        out.write("##fileformat=VCFv4.2\n")
        for contig, length in contigs:
            out.write("##contig=<ID=%s,length=%d>\n" % (contig, length))
        out.write('##INFO=<ID=TIER,Number=1,Type=Float,Description="Tumor purity of the event">\n')
        out.write('##INFO=<ID=VAF,Number=1,Type=Float,Description="Allele fraction in the tumor">\n')
        out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\n")
        for i, (c, p, r, a) in enumerate(events):
            purity = purities[(clone(i) if clone else i) % len(purities)]
            out.write("%s\t%d\tsom%d\t%s\t%s\t.\tPASS\tTIER=%g;VAF=%g\tGT\t1|0\n" % (c, p, i, r, a, purity,
                                                                                        purity / 2))


MIN_GAP, EDGE = 400, 1000


def one_contig(ref_path, germline_path, seed):
    """The contig's name and bases, the generator, and per base whether it
    lies within MIN_GAP of a germline event or an N run."""
    contig, seq = read_fasta(ref_path)
    germline = sorted(span(r) for r in vcf_records(germline_path))
    return contig, seq, random.Random(seed), blocked_bases(seq, germline, MIN_GAP)


def pick(ref_path, germline_path, seed, purities, out_path):
    contig, seq, rng, blocked = one_contig(ref_path, germline_path, seed)
    min_gap, edge = MIN_GAP, EDGE
    events = []
    pos = edge
    step = True
    while True:
        # After an event, the next one comes 416 to 1200 bases on; a blocked
        # place is retried a little further.
        pos += rng.randint(min_gap + 16, 1200) if step else 37
        if pos >= len(seq) - edge:
            break
        kind = rng.random()
        length = rng.randint(1, 15)
        if kind < 0.7:
            first, last = pos, pos
        elif kind < 0.85:
            first, last = pos - 1, pos  # insertion after the anchor
        else:
            first, last = pos - 1, pos + length
        step = not any(blocked[first:last + 1])
        if not step:
            continue
        if kind < 0.7:
            ref = seq[pos]
            alt = rng.choice([b for b in BASES if b != ref])
            events.append((contig, pos + 1, ref, alt))
        elif kind < 0.85:
            ins = "".join(rng.choice(BASES) for _ in range(length))
            events.append((contig, pos, seq[pos - 1], seq[pos - 1] + ins))
        else:
            events.append((contig, pos, seq[pos - 1:pos + length], seq[pos - 1]))
    write_events(out_path, [(contig, len(seq))], events, purities)


def pick_nested(ref_path, germline_path, seed, purities, out_path):
    rng = random.Random(seed)
    min_gap, edge = 200, 1000
    contigs = read_fasta_all(ref_path)
    germline = {}
    for r in vcf_records(germline_path):
        germline.setdefault(r[0], []).append(span(r))
    events = []
    for contig, seq in contigs:
        blocked = blocked_bases(seq, germline.get(contig, []), min_gap)
        pos, step = edge, True
        while True:
            pos += rng.randint(min_gap + 40, 800) if step else 37
            if pos >= len(seq) - edge:
                break
            kind = rng.random()
            length = rng.randint(1, 30)
            if kind < 0.6:
                first, last = pos, pos
            elif kind < 0.7:
                length = rng.randint(2, 3)
                first, last = pos, pos + length - 1
            elif kind < 0.85:
                first, last = pos - 1, pos
            else:
                first, last = pos - 1, pos + length
            step = not any(blocked[first:last + 1])
            if not step:
                continue
            if kind < 0.7:
                ref = seq[first:last + 1]
                alt = "".join(rng.choice([b for b in BASES if b != r]) for r in ref)
                events.append((contig, first + 1, ref, alt))
            elif kind < 0.85:
                ins = "".join(rng.choice(BASES) for _ in range(length))
                events.append((contig, pos, seq[pos - 1], seq[pos - 1] + ins))
            else:
                events.append((contig, pos, seq[pos - 1:pos + length], seq[pos - 1]))
    write_events(out_path, [(c, len(seq)) for c, seq in contigs], events, purities)


def pick_pairs(ref_path, germline_path, seed, purities, out_path):
    contig, seq, rng, blocked = one_contig(ref_path, germline_path, seed)
    events = []
    pos, step = EDGE, True
    while True:
        pos += rng.randint(MIN_GAP + 60, 1200) if step else 37
        second = pos + rng.randint(10, 45)
        if second >= len(seq) - EDGE:
            break
        step = not any(blocked[pos:second + 1])
        if step:
            for p in (pos, second):
                events.append((contig, p + 1, seq[p], rng.choice([b for b in BASES if b != seq[p]])))
            pos = second
    write_events(out_path, [(contig, len(seq))], events, purities, lambda i: i // 2)


def check(ref_path, germline_path, somatic_path, min_gap):
    _, seq = read_fasta(ref_path)
    germline = sorted(span(r) for r in vcf_records(germline_path))
    starts = [g[0] for g in germline]
    somatic = list(vcf_records(somatic_path))
    faults = []
    spans = [span(r) for r in somatic]
    if spans != sorted(spans):
        faults.append("somatic events not sorted")
    for a, b in zip(spans, spans[1:]):
        if gap(a, b) < min_gap:
            faults.append("somatic events %d and %d closer than %d" % (a[0] + 1, b[0] + 1, min_gap))
    for rec, s in zip(somatic, spans):
        # Germline spans are short: the neighbours by start suffice.
        i = bisect.bisect_left(starts, s[0])
        near = [g for g in germline[max(0, i - 30):i + 30] if gap(s, g) < min_gap]
        if near:
            faults.append("somatic event %d near germline event %d" % (s[0] + 1, near[0][0] + 1))
        if seq[s[0]:s[1] + 1] != rec[3].upper() or "N" in rec[3].upper():
            faults.append("somatic event %d: REF %s does not match the reference" % (s[0] + 1, rec[3]))
        if rec[9] != "1|0" or "VAF=" not in rec[7]:
            faults.append("somatic event %d: GT %s, INFO %s" % (s[0] + 1, rec[9], rec[7]))
    if not somatic:
        faults.append("no somatic events")
    for f in faults:
        print(f)
    return 1 if faults else 0


def main():
    if sys.argv[1] == "pick-nested":
        pick_nested(sys.argv[2], sys.argv[3], int(sys.argv[4]), [float(p) for p in sys.argv[5].split(",")],
                    sys.argv[6])
        return 0
    if sys.argv[1] == "pick-pairs":
        pick_pairs(sys.argv[2], sys.argv[3], int(sys.argv[4]), [float(p) for p in sys.argv[5].split(",")],
                   sys.argv[6])
        return 0
    if sys.argv[1] == "pick":
        pick(sys.argv[2], sys.argv[3], int(sys.argv[4]), [float(p) for p in sys.argv[5].split(",")], sys.argv[6])
        return 0
    return check(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))


sys.exit(main())
