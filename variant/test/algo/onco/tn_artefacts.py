#!/usr/bin/env python3
"""Sequencing artefacts injected into the tumor reads of the tumor/normal kit.

inject TUMOR.bam REF.fa GERMLINE.vcf.gz SOMATIC.vcf.gz SEED COUNT OUT.bam TRUTH.tsv
    Picks 3 * COUNT sites of the one contig of REF.fa at least 200 bases
    from every germline and somatic event, 400 bases from each other and
    1000 bases from the contig ends, on A, C, G or T with no N within 200
    bases. Site i (in position order) gets the kind i mod 3:
      base_qual: a share of the reads carry the alternate base at base
        quality 8;
      position: a share of the reads (those whose CIGAR is one match
        block, with 40 bases or more before the site in sequencing
        direction) carry the alternate base as their last base: the bases
        after the site in sequencing direction are cut off;
      map_qual: a share of the reads carry the alternate base and get
        mapping quality 15.
    The rest of the tumor reads are written unchanged; OUT.bam is sorted and
    indexed. TRUTH.tsv: contig, 1-based position, REF, ALT, kind and the
    number of reads changed, one site a line, after a header line.
The choices depend on SEED only (per read, on its name and the site).

score TRUTH.tsv SOMATIC.vcf.gz TUMOR_SAMPLE FILTERED.vcf.gz
    One line per artefact kind, "KIND CALLED FLAGGED": the truth sites
    called with their ALT and how many of them carry base_qual, position or
    map_qual in FILTER; then "somatic CALLED PASSED" over the called somatic
    SNVs with tumor depth (the sum of AD) at least 30 and allele fraction at
    least 0.15.
"""
import bisect
import os
import random
import re
import sys

import pysam

KINDS = ("base_qual", "position", "map_qual")
SHARE = 0.35
EVENT_GAP = 200
SITE_GAP = 400
END_GAP = 1000
MIN_KEPT = 40


def read_contig(path):
    with pysam.FastaFile(path) as fa:
        name = fa.references[0]
        return name, fa.fetch(name).upper()


def event_spans(paths):
    spans = []
    for path in paths:
        with pysam.VariantFile(path) as vcf:
            for rec in vcf:
                spans.append((rec.pos - 1, rec.pos - 1 + len(rec.ref) - 1))
    spans.sort()
    return spans


def candidates(seq, spans):
    """Every base that may hold a site, ignoring the gap between sites."""
    diff = [0] * (len(seq) + 1)
    blocks = spans + [(m.start(), m.end() - 1) for m in re.finditer("[^ACGT]+", seq)]
    for s, e in blocks:
        diff[max(0, s - EVENT_GAP)] += 1
        diff[min(len(seq), e + EVENT_GAP + 1)] -= 1
    out, depth = [], 0
    for i in range(len(seq)):
        depth += diff[i]
        if depth == 0 and END_GAP <= i < len(seq) - END_GAP:
            out.append(i)
    return out


def pick_sites(seq, spans, seed, count):
    free = candidates(seq, spans)
    rng = random.Random(seed)
    # First fit along the slice, then a seeded choice among the fitting ones.
    fitting = []
    for pos in free:
        if not fitting or pos - fitting[-1] >= SITE_GAP:
            fitting.append(pos)
    if len(fitting) < 3 * count:
        sys.exit("only %d artefact sites fit, %d wanted" % (len(fitting), 3 * count))
    chosen = sorted(rng.sample(fitting, 3 * count))
    sites = []
    for i, pos in enumerate(chosen):
        ref = seq[pos]
        alt = rng.choice([b for b in "ACGT" if b != ref])
        sites.append((pos, ref, alt, KINDS[i % 3]))
    return sites


def change(read, site, seed):
    """Applies the site's artefact to the read; True when it was changed."""
    pos, ref, alt, kind = site
    qpos = None
    for q, r in read.get_aligned_pairs(matches_only=True):
        if r == pos:
            qpos = q
            break
    if qpos is None:
        return False
    if kind == "position":
        cigar = read.cigartuples
        if len(cigar) != 1 or cigar[0][0] != 0:
            return False
        before = read.query_length - 1 - qpos if read.is_reverse else qpos
        if before < MIN_KEPT:
            return False
    rng = random.Random("%d:%s:%d:%d" % (seed, read.query_name, read.is_read1, pos))
    if rng.random() >= SHARE:
        return False
    seq = read.query_sequence
    quals = read.query_qualities
    seq = seq[:qpos] + alt + seq[qpos + 1:]
    if kind == "base_qual":
        quals[qpos] = 8
    if kind == "position":
        if read.is_reverse:
            seq, quals = seq[qpos:], quals[qpos:]
            read.reference_start = pos
        else:
            seq, quals = seq[:qpos + 1], quals[:qpos + 1]
        read.query_sequence = seq
        read.cigartuples = [(0, len(seq))]
    else:
        read.query_sequence = seq
    read.query_qualities = quals
    if kind == "map_qual":
        read.mapping_quality = 15
    # The mismatch tags no longer hold.
    for tag in ("MD", "NM"):
        if read.has_tag(tag):
            read.set_tag(tag, None)
    return True


def inject(tumor, ref_path, germline, somatic, seed, count, out_path, truth_path):
    seed, count = int(seed), int(count)
    contig, seq = read_contig(ref_path)
    sites = pick_sites(seq, event_spans([germline, somatic]), seed, count)
    starts = [s[0] for s in sites]
    changed = [0] * len(sites)
    unsorted = out_path + ".unsorted.bam"
    with pysam.AlignmentFile(tumor) as inp, pysam.AlignmentFile(unsorted, "wb", template=inp) as out:
        for read in inp.fetch(until_eof=True):
            if not (read.is_unmapped or read.is_secondary or read.is_supplementary) and \
                    read.reference_name == contig:
                i = bisect.bisect_left(starts, read.reference_start)
                if i < len(sites) and sites[i][0] < read.reference_end and change(read, sites[i], seed):
                    changed[i] += 1
            out.write(read)
    pysam.sort("-o", out_path, unsorted)
    os.remove(unsorted)
    pysam.index(out_path)
    with open(truth_path, "w") as f:
        f.write("#contig\tpos\tref\talt\tkind\treads\n")
        for (pos, ref, alt, kind), n in zip(sites, changed):
            f.write("%s\t%d\t%s\t%s\t%s\t%d\n" % (contig, pos + 1, ref, alt, kind, n))


def score(truth_path, somatic, tumor, filtered):
    artefacts = {}
    with open(truth_path) as f:
        for line in f:
            if not line.startswith("#"):
                contig, pos, _, alt, kind, _ = line.rstrip("\n").split("\t")
                artefacts[(contig, int(pos), alt)] = kind
    snvs = set()
    with pysam.VariantFile(somatic) as vcf:
        for rec in vcf:
            if len(rec.ref) == 1 and len(rec.alts[0]) == 1:
                snvs.add((rec.chrom, rec.pos, rec.alts[0]))
    counts = {k: [0, 0] for k in KINDS + ("somatic",)}
    with pysam.VariantFile(filtered) as vcf:
        for rec in vcf:
            filters = set(rec.filter.keys())
            for alt in rec.alts or ():
                key = (rec.chrom, rec.pos, alt)
                if key in artefacts:
                    c = counts[artefacts[key]]
                    c[0] += 1
                    c[1] += bool(filters & set(KINDS))
                elif key in snvs:
                    ad = [x or 0 for x in rec.samples[tumor]["AD"]]
                    depth = sum(ad)
                    if depth >= 30 and ad[rec.alts.index(alt) + 1] >= 0.15 * depth:
                        counts["somatic"][0] += 1
                        counts["somatic"][1] += filters == {"PASS"}
    for kind, (called, good) in counts.items():
        print(kind, called, good)


def main():
    if len(sys.argv) == 10 and sys.argv[1] == "inject":
        inject(*sys.argv[2:])
    elif len(sys.argv) == 6 and sys.argv[1] == "score":
        score(*sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
