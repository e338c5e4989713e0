#!/usr/bin/python3
# Reads a VCF with pysam and checks every sample's FORMAT values against the
# length their header Number gives: A one per ALT, R one per allele, G one
# per genotype of the sample's ploidy (from GT), a whole number that many;
# SAC (Number ".") holds two per allele. Missing values are skipped.
# Prints "KEY checked N" per key, then one "bad ..." line per fault.
# Usage: vcf_format_lengths.py VCF
import sys
from math import comb

import pysam


def expected(number, key, alleles, ploidy):
    if key == "SAC":
        return 2 * alleles
    if number == "A":
        return alleles - 1
    if number == "R":
        return alleles
    if number == "G":
        return comb(alleles + ploidy - 1, ploidy)
    if isinstance(number, int):
        return number
    return None


def main():
    vcf = pysam.VariantFile(sys.argv[1])
    numbers = {key: field.number for key, field in vcf.header.formats.items()}
    checked, bad = {}, []
    for rec in vcf:
        alleles = len(rec.alleles)
        for name, sample in rec.samples.items():
            ploidy = len(sample.get("GT") or ())
            for key in sample.keys():
                if key == "GT":
                    continue
                value = sample[key]
                values = value if isinstance(value, tuple) else (value,)
                if all(v is None for v in values):
                    continue
                want = expected(numbers.get(key), key, alleles, ploidy)
                if want is None:
                    continue
                checked[key] = checked.get(key, 0) + 1
                if len(values) != want:
                    bad.append("bad %s %s:%d %s: %d values, %d expected" %
                               (key, rec.chrom, rec.pos, name, len(values), want))
    for key in sorted(checked):
        print("%s checked %d" % (key, checked[key]))
    for line in bad:
        print(line)


main()
