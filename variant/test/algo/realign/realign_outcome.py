#!/usr/bin/python3
"""Judges realigned reads against the true indels of a simulation.

usage: realign_outcome.py REF.fa TRUTH.vcf IN.bam OUT.bam

TRUTH holds normalised indels only. For the reads covering each indel, in the
input and in the output: how many carry it at its normalised position, and how
many show a mismatch cluster or a soft-clip edge near it instead. Over the
reads the realigner changed (OC tag): whether any quality-weighted mismatch
sum against the reference rose, and the largest move. Prints one line:
"carry_in carry_out noisy_in noisy_out rises max_move realigned".
"""
import sys

import pysam

NEAR = 10


def indels(path):
    with pysam.VariantFile(path) as vcf:
        for rec in vcf:
            ref, alt = rec.ref, rec.alts[0]
            if len(ref) != len(alt):
                yield rec.chrom, rec.pos - 1, len(alt) - len(ref)


def carries(read, pos, delta):
    """The read has the indel right after the anchor base pos (0-based)."""
    ref_pos = read.reference_start
    for op, length in read.cigartuples:
        if op == 2 and delta < 0 and ref_pos == pos + 1 and length == -delta:
            return True
        if op == 1 and delta > 0 and ref_pos == pos + 1 and length == delta:
            return True
        if op in (0, 2, 3, 7, 8):
            ref_pos += length
    return False


def noisy(read, ref, pos):
    """A soft-clip edge or two or more mismatches within NEAR bases of pos."""
    cig = read.cigartuples
    if cig[0][0] == 4 and abs(read.reference_start - pos) <= NEAR:
        return True
    if cig[-1][0] == 4 and abs(read.reference_end - pos) <= NEAR:
        return True
    seq = read.query_sequence
    mismatches = 0
    for q, r in read.get_aligned_pairs(matches_only=True):
        if abs(r - pos) <= NEAR and seq[q] in "ACGT" and ref[r] in "ACGT" and seq[q] != ref[r]:
            mismatches += 1
    return mismatches >= 2


def mismatch_sum(read, ref):
    seq, quals = read.query_sequence, read.query_qualities
    total = 0
    for q, r in read.get_aligned_pairs(matches_only=True):
        if seq[q] in "ACGT" and ref[r] in "ACGT" and seq[q] != ref[r]:
            total += quals[q]
    return total


def key(read):
    return read.query_name, read.flag


def main():
    ref_path, truth, in_bam, out_bam = sys.argv[1:5]
    fasta = pysam.FastaFile(ref_path)
    refs = {name: fasta.fetch(name).upper() for name in fasta.references}
    carry = [0, 0]
    noise = [0, 0]
    with pysam.AlignmentFile(in_bam) as a, pysam.AlignmentFile(out_bam) as b:
        for chrom, pos, delta in indels(truth):
            ref = refs[chrom]
            for i, bam in enumerate((a, b)):
                for read in bam.fetch(chrom, max(pos - NEAR, 0), pos + abs(delta) + NEAR):
                    if read.is_unmapped or read.is_secondary or read.is_supplementary:
                        continue
                    if carries(read, pos, delta):
                        carry[i] += 1
                    elif noisy(read, ref, pos):
                        noise[i] += 1
    with pysam.AlignmentFile(in_bam) as a, pysam.AlignmentFile(out_bam) as b:
        old = {}
        for read in a.fetch(until_eof=True):
            if not read.is_unmapped:
                old[key(read)] = read
        rises = 0
        max_move = 0
        realigned = 0
        for read in b.fetch(until_eof=True):
            if not read.has_tag("OC"):
                continue
            realigned += 1
            before = old[key(read)]
            ref = refs[read.reference_name]
            if mismatch_sum(read, ref) > mismatch_sum(before, ref):
                rises += 1
            max_move = max(max_move, abs(read.reference_start - before.reference_start))
    print(carry[0], carry[1], noise[0], noise[1], rises, max_move, realigned)


if __name__ == "__main__":
    main()
