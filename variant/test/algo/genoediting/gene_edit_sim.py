"""Edited amplicons for GeneEditEvaluator's end-to-end test and benchmark.

usage: gene_edit_sim.py alleles REF.fa DIR AMPLICONS PAIRS [LAYOUT]
    Writes DIR/targets.bed (named targets of 250 bases), DIR/truth.txt (the
    edits with their fractions) and, per sample (T treated, M mock) and
    allele, DIR/<sample>_<n>.fa with the pair count in its name
    (<sample>_<n>_<pairs>.fa). Amplicon k covers the 250 bases of target k
    with 25 bases of flank on each side (so that the allele with a 120-base
    deletion is still longer than a read). LAYOUT "edits" (the default):
    amplicon 1 of every three: a 7-base deletion at a cut site that cannot
    shift (30 %) and a 1-base insertion (10 %); amplicon 2: a substitution
    (5 %) and a 120-base deletion (10 %); amplicon 3: unedited, with a SNV
    at 50 % in both samples. LAYOUT "unedited": amplicon 1 of every two:
    unedited in both samples (truth 0 %); amplicon 2: 200 bases inside the
    target, with a 7-base deletion (30 %) 3 bases before the forward reads
    end, so that the aligner clips their ends after it.
usage: gene_edit_sim.py count BAM BED SAMPLE
    Per target: the fragments (read names) of the sample whose alignments
    carry a deletion, an insertion or a base that differs from the
    reference (quality >= 6) inside the target's window (its end + 1),
    counting reads of mapping quality >= 10 that are not secondary,
    supplementary, duplicate or failing QC: "name total del ins sub".
"""
import sys

FLANK = 25
LENGTH = 250


def read_fasta(path):
    seq = []
    with open(path) as f:
        for line in f:
            if not line.startswith(">"):
                seq.append(line.strip())
    return "".join(seq).upper()


def other(base):
    return "C" if base != "C" else "G"


def fixed_deletion(ref, offsets):
    """The first start o (of the given offsets) of a 7-base deletion that
    cannot move left or right."""
    return next(o for o in offsets if ref[o - 1] != ref[o + 6] and ref[o] != ref[o + 7])


def alleles(ref_path, out, amplicons, pairs, layout="edits"):
    ref = read_fasta(ref_path)
    spacing = (len(ref) - 2 * FLANK) // amplicons
    bed, truth = [], []
    for k in range(amplicons):
        start = FLANK + k * spacing + (spacing - LENGTH) // 2
        name = "amp%d" % (k + 1)
        bed.append("chr20slice\t%d\t%d\t%s\n" % (start, start + LENGTH, name))
        lo, hi = start - FLANK, start + LENGTH + FLANK
        wt = ref[lo:hi]
        kind = k % 3 if layout == "edits" else 3 + k % 2
        treated, mock = [], [(wt, 1.0)]
        if kind == 0:
            o = fixed_deletion(ref, range(start + 110, start + 140))
            d = ref[lo:o] + ref[o + 7:hi]
            i = start + 170
            base = next(b for b in "ACGT" if b != ref[i - 1] and b != ref[i])
            ins = ref[lo:i] + base + ref[i:hi]
            treated = [(wt, 0.6), (d, 0.3), (ins, 0.1)]
            truth.append("%s\tdel\t%d\t%s\t%s\t0.30\n" % (name, o - 1, ref[o - 1:o + 7], ref[o - 1]))
            truth.append("%s\tins\t%d\t%s\t%s\t0.10\n" % (name, i - 1, ref[i - 1], ref[i - 1] + base))
        elif kind == 1:
            s = start + 200
            sub = ref[lo:s] + other(ref[s]) + ref[s + 1:hi]
            d = ref[lo:start + 60] + ref[start + 180:hi]
            treated = [(wt, 0.85), (sub, 0.05), (d, 0.10)]
            truth.append("%s\tsub\t%d\t%s\t%s\t0.05\n" % (name, s, ref[s], other(ref[s])))
            truth.append("%s\tlongdel\t%d\t%s\t<NON_REF>\t0.10\n" % (name, start + 59, ref[start + 59]))
        elif kind == 3:
            treated = [(wt, 1.0)]
        elif kind == 4:
            # A 200-base amplicon inside the target: forward reads (150
            # bases from lo) keep 3 bases after the deletion, reverse reads
            # (150 bases to hi) show it whole.
            o = fixed_deletion(ref, range(start + 150, start + 197))
            lo, hi = o - 147, o + 53
            wt = ref[lo:hi]
            mock = [(wt, 1.0)]
            treated = [(wt, 0.7), (ref[lo:o] + ref[o + 7:hi], 0.3)]
            truth.append("%s\tdel\t%d\t%s\t%s\t0.30\n" % (name, o - 1, ref[o - 1:o + 7], ref[o - 1]))
        else:
            s = start + 125
            snv = ref[lo:s] + other(ref[s]) + ref[s + 1:hi]
            treated = [(wt, 0.5), (snv, 0.5)]
            mock = [(wt, 0.5), (snv, 0.5)]
            truth.append("%s\tsnv\t%d\t%s\t%s\t0.50\n" % (name, s, ref[s], other(ref[s])))
        for sample, mix in (("T", treated), ("M", mock)):
            for n, (seq, fraction) in enumerate(mix):
                with open("%s/%s_%s_%d_%d.fa" % (out, sample, name, n, round(pairs * fraction)), "w") as f:
                    f.write(">%s_%s_%d\n%s\n" % (sample, name, n, seq))
    with open(out + "/targets.bed", "w") as f:
        f.writelines(bed)
    with open(out + "/truth.txt", "w") as f:
        f.writelines(truth)


def count(bam_path, bed_path, sample):
    import pysam

    ref_targets = [line.split() for line in open(bed_path) if line.strip()]
    bam = pysam.AlignmentFile(bam_path)
    for contig, start, end, name in ref_targets:
        start, end = int(start), int(end) + 1
        total, dels, ins, subs = set(), set(), set(), set()
        for r in bam.fetch(contig, start, end):
            if r.get_tag("RG") != sample or r.mapping_quality < 10 or r.flag & 0xF04:
                continue
            total.add(r.query_name)
            pos, qpos = r.reference_start, 0
            quals = r.query_qualities
            seq = r.query_sequence
            refseq = r.get_reference_sequence().upper()
            rpos0 = r.reference_start
            for op, n in r.cigartuples:
                if op in (0, 7, 8):
                    for j in range(n):
                        p = pos + j
                        if start <= p < end and quals[qpos + j] >= 6 and seq[qpos + j] != refseq[p - rpos0]:
                            subs.add(r.query_name)
                    pos += n
                    qpos += n
                elif op == 1:
                    if start <= pos < end:
                        ins.add(r.query_name)
                    qpos += n
                elif op == 2:
                    if pos < end and pos + n > start:
                        dels.add(r.query_name)
                    pos += n
                elif op == 3:
                    pos += n
                elif op == 4:
                    qpos += n
        print(name, len(total), len(dels), len(ins), len(subs))


if __name__ == "__main__":
    if sys.argv[1] == "alleles":
        alleles(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), *sys.argv[6:7])
    else:
        count(sys.argv[2], sys.argv[3], sys.argv[4])
