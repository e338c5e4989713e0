#!/usr/bin/env python3
"""Benchmark VCF for germline model training, from a call set and the
simulator's truth (split into one ALT per record, phased GTs).

One record per call, at its position, with its REF and ALTs (plus any true
ALT it lacks) and two samples: TRUTH, the true genotype over those alleles,
and QUERY, FORMAT BD "TP" when the call's ALTs and genotype are the true
ones, else "FP".

Usage: germline_bench.py CALLS.vcf[.gz] TRUTH.vcf[.gz] OUT.vcf
"""
import gzip
import sys


def open_text(path):
    return gzip.open(path, "rt") if path.endswith(".gz") else open(path)


def same_change(ra, a, rb, b):
    if len(a) - len(ra) != len(b) - len(rb):
        return False
    if len(ra) >= len(rb):
        return a == b + ra[len(rb):]
    return b == a + rb[len(ra):]


def genotype_alleles(gt):
    return [int(x) for x in gt.replace("|", "/").split("/") if x != "."]


def main(calls_path, truth_path, out_path):
    truth = {}
    for line in open_text(truth_path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        haps = [int(x) if x != "." else 0 for x in f[9].split(":")[0].replace("|", "/").split("/")]
        truth.setdefault((f[0], int(f[1])), []).append((f[3], f[4], haps))
    header, records = [], []
    for line in open_text(calls_path):
        if line.startswith("##contig"):
            header.append(line)
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        ref, alts = f[3], f[4].split(",")
        keys = f[8].split(":")
        values = f[9].split(":")
        gt = values[keys.index("GT")] if "GT" in keys else "."
        called = sorted(genotype_alleles(gt))
        true_haps = [0, 0]
        alleles = list(alts)
        for t_ref, t_alt, haps in truth.get((f[0], int(f[1])), []):
            index = next((i + 1 for i, a in enumerate(alleles) if same_change(t_ref, t_alt, ref, a)), None)
            if index is None:
                # A true ALT the call lacks, written over the call's REF when it can be.
                if len(t_ref) > len(ref):
                    continue
                alleles.append(t_alt + ref[len(t_ref):])
                index = len(alleles)
            for h, carried in enumerate(haps[:2]):
                if carried and true_haps[h] == 0:
                    true_haps[h] = index
        verdict = "TP" if len(alleles) == len(alts) and sorted(true_haps) == called else "FP"
        records.append((f[0], f[1], ref, ",".join(alleles), "%d/%d" % tuple(sorted(true_haps)), verdict))
    with open(out_path, "w") as out:
        out.write("##fileformat=VCFv4.2\n")
        out.writelines(header)
        out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        out.write('##FORMAT=<ID=BD,Number=1,Type=String,Description="Benchmark verdict">\n')
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY\n")
        for contig, pos, ref, alt, gt, verdict in records:
            out.write("%s\t%s\t.\t%s\t%s\t.\t.\t.\tGT:BD\t%s:.\t.:%s\n" % (contig, pos, ref, alt, gt, verdict))


if __name__ == "__main__":
    main(*sys.argv[1:4])
