#!/usr/bin/env python3
"""Sequencing artefacts injected into the tumor reads of the tumor/normal kit.

inject TUMOR.bam REF.fa GERMLINE.vcf.gz SOMATIC.vcf.gz SEED COUNT OUT.bam TRUTH.tsv
    Picks 3 * COUNT sites of the one contig of REF.fa at least 200 bases
    from every germline and somatic event, 400 bases from each other and
    1000 bases from the contig ends, on A, C, G or T with no N within 200
    bases. Site i (in position order) gets the kind i mod 3:
      base_qual: a share of the reads carry the alternate base at a base
        quality from 10 to 19 (kept by the caller, below the filter's
        median of 20);
      position: a share of the reads (those whose CIGAR is one match
        block, with 40 bases or more before the site in sequencing
        direction) carry the alternate base as their last base: the bases
        after the site in sequencing direction are cut off;
      map_qual: a share of the reads carry the alternate base and get a
        mapping quality from 20 to 29 (kept by the caller, below the
        filter's median of 30).
    The rest of the tumor reads are written unchanged; OUT.bam is sorted and
    indexed. TRUTH.tsv: contig, 1-based position, REF, ALT, kind and the
    number of reads changed, one site a line, after a header line.
The choices depend on SEED only (per read, on its name and the site).

inject-tn TUMOR.bam NORMAL.bam REF.fa GERMLINE.vcf.gz SOMATIC.vcf.gz SEED STRAND NORMAL OUT_TUMOR.bam OUT_NORMAL.bam TRUTH.tsv
    Picks STRAND + NORMAL sites as inject does and gives each a kind in a
    seeded order: strand, the alternate base in 6-10 forward-strand tumor
    reads and in no reverse one; normal, the alternate base in 6-10 tumor
    reads of either strand and in 3-5 normal reads. The reads are chosen
    among those aligned at the site, base qualities kept. Both BAMs are
    sorted and indexed; TRUTH.tsv as for inject, with the reads changed in
    the tumor.

population REF.fa GERMLINE.vcf.gz SOMATIC.vcf.gz TRUTH.tsv SEED EXTRA OUT.vcf
    A sites-only population VCF: the germline SNPs with INFO AF drawn in
    (0.001, 0.5), and EXTRA SNPs with AF in (0.02, 0.18) at A, C, G or T
    bases at least 10 bases from every germline, somatic and artefact site
    (sites the individual is homozygous reference at), seeded.

score-tn TRUTH.tsv SOMATIC.vcf.gz GERMLINE.vcf.gz TUMOR_SAMPLE FILTERED.vcf.gz
    "KIND CALLED FLAGGED" for strand (flagged: strand_bias or
    strict_strand), normal (normal_artifact) and germline SNPs (germline or
    normal_artifact); "somatic CALLED PASSED" as score does; then "pass
    PASSED TRUE", the PASS records and those among them whose every ALT is a
    somatic truth event.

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


def pick_sites(seq, spans, seed, count, kinds=None):
    """3 * COUNT sites of the kinds in turn, or one site per item of kinds."""
    free = candidates(seq, spans)
    rng = random.Random(seed)
    wanted = 3 * count if kinds is None else len(kinds)
    # First fit along the slice, then a seeded choice among the fitting ones.
    fitting = []
    for pos in free:
        if not fitting or pos - fitting[-1] >= SITE_GAP:
            fitting.append(pos)
    if len(fitting) < wanted:
        sys.exit("only %d artefact sites fit, %d wanted" % (len(fitting), wanted))
    chosen = sorted(rng.sample(fitting, wanted))
    if kinds is not None:
        kinds = list(kinds)
        rng.shuffle(kinds)
    sites = []
    for i, pos in enumerate(chosen):
        ref = seq[pos]
        alt = rng.choice([b for b in "ACGT" if b != ref])
        sites.append((pos, ref, alt, KINDS[i % 3] if kinds is None else kinds[i]))
    return sites


def query_pos(read, pos):
    for q, r in read.get_aligned_pairs(matches_only=True):
        if r == pos:
            return q
    return None


def change(read, site, seed):
    """Applies the site's artefact to the read; True when it was changed."""
    pos, ref, alt, kind = site
    qpos = query_pos(read, pos)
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
        quals[qpos] = rng.randint(10, 19)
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
        read.mapping_quality = rng.randint(20, 29)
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


def choose_reads(bam, contig, site, seed, count_range, forward_only, tag):
    """Seeded choice of reads aligned at the site: {(name, is_read1): qpos}."""
    pos = site[0]
    eligible = []
    for read in bam.fetch(contig, pos, pos + 1):
        if read.is_unmapped or read.is_secondary or read.is_supplementary:
            continue
        if forward_only and read.is_reverse:
            continue
        q = query_pos(read, pos)
        if q is not None:
            eligible.append(((read.query_name, read.is_read1), q))
    eligible.sort()
    rng = random.Random("%d:%s:%d" % (seed, tag, pos))
    n = min(len(eligible), rng.randint(*count_range))
    return dict(rng.sample(eligible, n))


def rewrite(in_path, out_path, contig, chosen):
    """Writes in_path with the alternate base of chosen reads' sites; sorted, indexed."""
    unsorted = out_path + ".unsorted.bam"
    with pysam.AlignmentFile(in_path) as inp, pysam.AlignmentFile(unsorted, "wb", template=inp) as out:
        for read in inp.fetch(until_eof=True):
            hit = chosen.get((read.query_name, read.is_read1)) if read.reference_name == contig else None
            if hit is not None and not (read.is_secondary or read.is_supplementary):
                qpos, alt = hit
                quals = read.query_qualities
                seq = read.query_sequence
                read.query_sequence = seq[:qpos] + alt + seq[qpos + 1:]
                read.query_qualities = quals
                for tag in ("MD", "NM"):
                    if read.has_tag(tag):
                        read.set_tag(tag, None)
            out.write(read)
    pysam.sort("-o", out_path, unsorted)
    os.remove(unsorted)
    pysam.index(out_path)


def inject_tn(tumor, normal, ref_path, germline, somatic, seed, strand, normal_count, out_tumor, out_normal,
              truth_path):
    seed, strand, normal_count = int(seed), int(strand), int(normal_count)
    contig, seq = read_contig(ref_path)
    kinds = ["strand"] * strand + ["normal"] * normal_count
    sites = pick_sites(seq, event_spans([germline, somatic]), seed, 0, kinds)
    in_tumor, in_normal = {}, {}
    changed = []
    with pysam.AlignmentFile(tumor) as tb, pysam.AlignmentFile(normal) as nb:
        for site in sites:
            alt, kind = site[2], site[3]
            t = choose_reads(tb, contig, site, seed, (6, 10), kind == "strand", "tumor")
            changed.append(len(t))
            for key, q in t.items():
                in_tumor[key] = (q, alt)
            if kind == "normal":
                for key, q in choose_reads(nb, contig, site, seed, (3, 5), False, "normal").items():
                    in_normal[key] = (q, alt)
    rewrite(tumor, out_tumor, contig, in_tumor)
    rewrite(normal, out_normal, contig, in_normal)
    with open(truth_path, "w") as f:
        f.write("#contig\tpos\tref\talt\tkind\treads\n")
        for (pos, ref, alt, kind), n in zip(sites, changed):
            f.write("%s\t%d\t%s\t%s\t%s\t%d\n" % (contig, pos + 1, ref, alt, kind, n))


def population(ref_path, germline, somatic, truth_path, seed, extra, out_path):
    rng = random.Random(int(seed))
    contig, seq = read_contig(ref_path)
    records = []
    with pysam.VariantFile(germline) as vcf:
        for rec in vcf:
            if len(rec.ref) == 1 and len(rec.alts) == 1 and len(rec.alts[0]) == 1:
                records.append((rec.pos, rec.ref, rec.alts[0], rng.uniform(0.001, 0.5)))
    taken = set(s for s, _ in event_spans([germline, somatic]))
    with open(truth_path) as f:
        taken.update(int(line.split("\t")[1]) - 1 for line in f if not line.startswith("#"))
    near = set(p + d for p in taken for d in range(-10, 11))
    free = [i for i in range(len(seq)) if seq[i] in "ACGT" and i not in near]
    for pos in sorted(rng.sample(free, int(extra))):
        alt = rng.choice([b for b in "ACGT" if b != seq[pos]])
        records.append((pos + 1, seq[pos], alt, rng.uniform(0.02, 0.18)))
    records.sort()
    with open(out_path, "w") as out:
        out.write("##fileformat=VCFv4.2\n")
        out.write("##contig=<ID=%s,length=%d>\n" % (contig, len(seq)))
        out.write('##INFO=<ID=AF,Number=A,Type=Float,Description="Population allele frequency">\n')
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for pos, ref, alt, af in records:
            out.write("%s\t%d\t.\t%s\t%s\t.\t.\tAF=%.4g\n" % (contig, pos, ref, alt, af))


def read_truth(path):
    """(contig, pos, alt) -> kind of the sites in a truth table."""
    artefacts = {}
    with open(path) as f:
        for line in f:
            if not line.startswith("#"):
                contig, pos, _, alt, kind, _ = line.rstrip("\n").split("\t")
                artefacts[(contig, int(pos), alt)] = kind
    return artefacts


def deep(rec, alt, tumor):
    """Tumor depth (the sum of AD) at least 30 and allele fraction at least 0.15."""
    ad = [x or 0 for x in rec.samples[tumor]["AD"]]
    depth = sum(ad)
    return depth >= 30 and ad[rec.alts.index(alt) + 1] >= 0.15 * depth


def snv_keys(path):
    keys = set()
    with pysam.VariantFile(path) as vcf:
        for rec in vcf:
            if len(rec.ref) == 1 and all(len(a) == 1 for a in rec.alts or ()):
                for a in rec.alts:
                    keys.add((rec.chrom, rec.pos, a))
    return keys


def score_tn(truth_path, somatic, germline, tumor, filtered):
    artefacts = read_truth(truth_path)
    somatic_all = set()
    with pysam.VariantFile(somatic) as vcf:
        for rec in vcf:
            for a in rec.alts:
                somatic_all.add((rec.chrom, rec.pos, rec.ref, a))
    snvs, germ = snv_keys(somatic), snv_keys(germline)
    flags = {"strand": {"strand_bias", "strict_strand"}, "normal": {"normal_artifact"},
             "germline": {"germline", "normal_artifact"}}
    counts = {k: [0, 0] for k in ("strand", "normal", "germline", "somatic", "pass")}
    with pysam.VariantFile(filtered) as vcf:
        for rec in vcf:
            filters = set(rec.filter.keys())
            if filters == {"PASS"}:
                counts["pass"][0] += 1
                counts["pass"][1] += all((rec.chrom, rec.pos, rec.ref, a) in somatic_all for a in rec.alts)
            for alt in rec.alts or ():
                key = (rec.chrom, rec.pos, alt)
                kind = artefacts.get(key) or ("germline" if key in germ else None)
                if kind:
                    c = counts[kind]
                    c[0] += 1
                    c[1] += bool(filters & flags[kind])
                elif key in snvs and deep(rec, alt, tumor):
                    counts["somatic"][0] += 1
                    counts["somatic"][1] += filters == {"PASS"}
    for kind, (called, good) in counts.items():
        print(kind, called, good)


def score(truth_path, somatic, tumor, filtered):
    artefacts = read_truth(truth_path)
    snvs = snv_keys(somatic)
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
                elif key in snvs and deep(rec, alt, tumor):
                    counts["somatic"][0] += 1
                    counts["somatic"][1] += filters == {"PASS"}
    for kind, (called, good) in counts.items():
        print(kind, called, good)


def main():
    if len(sys.argv) == 10 and sys.argv[1] == "inject":
        inject(*sys.argv[2:])
    elif len(sys.argv) == 13 and sys.argv[1] == "inject-tn":
        inject_tn(*sys.argv[2:])
    elif len(sys.argv) == 9 and sys.argv[1] == "population":
        population(*sys.argv[2:])
    elif len(sys.argv) == 7 and sys.argv[1] == "score-tn":
        score_tn(*sys.argv[2:])
    elif len(sys.argv) == 6 and sys.argv[1] == "score":
        score(*sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
