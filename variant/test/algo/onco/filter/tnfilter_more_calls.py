"""A small tumor/normal call set over the TNfilter fixture's ref.fa for the
learning filters: strand artefacts and balanced calls with AS_SB_TABLE,
phased partners of a base-quality artefact, a repeat expansion and common
population alleles.

Usage: tnfilter_more_calls.py DIR FIXTURE_DIR
Writes DIR/calls.vcf.gz (+ .tbi and .stats).
"""
import os
import sys

import pysam

HEADER = """##fileformat=VCFv4.2
##FILTER=<ID=PASS,Description="All filters passed">
{contigs}##INFO=<ID=TLOD,Number=A,Type=Float,Description="Tumor log 10 odds">
##INFO=<ID=NLOD,Number=A,Type=Float,Description="Normal log 10 odds">
##INFO=<ID=NALOD,Number=A,Type=Float,Description="Normal artifact log 10 odds">
##INFO=<ID=POPAF,Number=A,Type=Float,Description="negative log 10 population allele frequencies">
##INFO=<ID=MBQ,Number=R,Type=Integer,Description="median base quality">
##INFO=<ID=MMQ,Number=R,Type=Integer,Description="median mapping quality">
##INFO=<ID=MFRL,Number=R,Type=Integer,Description="median fragment length">
##INFO=<ID=MPOS,Number=A,Type=Integer,Description="median distance from end of read">
##INFO=<ID=ECNT,Number=1,Type=Integer,Description="events in this haplotype">
##INFO=<ID=AS_SB_TABLE,Number=1,Type=String,Description="per-allele strand counts">
##INFO=<ID=RPA,Number=R,Type=Integer,Description="repeats per allele">
##INFO=<ID=RU,Number=1,Type=String,Description="repeat unit">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">
##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fractions">
##FORMAT=<ID=PGT,Number=1,Type=String,Description="Physical phasing haplotype">
##FORMAT=<ID=PID,Number=1,Type=String,Description="Physical phasing ID">
#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\tN
"""

# (1-based position, forward and reverse REF reads, forward and reverse ALT
# reads): strand artefacts deep enough to be candidates, shallow ones, and
# balanced calls.
STRAND = [(2000 + 40 * i,) + counts for i, counts in enumerate(
    [(50, 50, 20, 0), (100, 100, 30, 0), (60, 60, 0, 25), (80, 80, 15, 0), (50, 50, 12, 1), (15, 15, 9, 0),
     (15, 15, 0, 8), (15, 15, 5, 5), (15, 15, 6, 6), (15, 15, 4, 5), (30, 30, 7, 6), (15, 15, 5, 4),
     (15, 15, 3, 3), (15, 15, 6, 5)])]


def record(ref, contig, pos, alt_len=1, sb=(15, 15, 5, 5), info=None, phase="", mbq="30,30"):
    ref_base = ref.fetch(contig, pos - 1, pos).upper()
    alt = [b for b in "CGTA" if b != ref_base][0] if alt_len == 1 else ref_base + "CA" * ((alt_len - 1) // 2)
    ref_fwd, ref_rev, fwd, rev = sb
    ref_reads = ref_fwd + ref_rev
    fields = {"TLOD": "%.2f" % (3.0 + fwd + rev), "NLOD": "3.5", "NALOD": "1.2", "POPAF": "6.0", "MBQ": mbq,
              "MMQ": "60,60", "MFRL": "300,310", "MPOS": "20", "ECNT": "1",
              "AS_SB_TABLE": "%d,%d|%d,%d" % sb}
    fields.update(info or {})
    ad = "%d,%d" % (ref_reads, fwd + rev)
    af = "%.3f" % ((fwd + rev) / (ref_reads + fwd + rev))
    pgt, pid = ("0|1", phase) if phase else (".", ".")
    return "\t".join([contig, str(pos), ".", ref_base, alt, ".", "PASS",
                      ";".join("%s=%s" % kv for kv in fields.items()), "GT:AD:AF:PGT:PID",
                      "0/1:%s:%s:%s:%s" % (ad, af, pgt, pid), "0/0:40,0:0.0:.:."]) + "\n"


def main():
    out, fixture = sys.argv[1], sys.argv[2]
    ref = pysam.FastaFile(os.path.join(fixture, "ref.fa"))
    contigs = "".join("##contig=<ID=%s,length=%d>\n" % (n, l) for n, l in zip(ref.references, ref.lengths))
    lines = [HEADER.format(contigs=contigs)]
    for pos, *counts in STRAND:
        lines.append(record(ref, "ctg1", pos, sb=tuple(counts)))
    # A base-quality artefact and its phased partners 50 and 101 bases away.
    lines.append(record(ref, "ctg1", 5000, phase="5000_A_C", mbq="30,10"))
    lines.append(record(ref, "ctg1", 5050, phase="5000_A_C"))
    lines.append(record(ref, "ctg1", 5101, phase="5000_A_C"))
    # A common population allele and a repeat expansion.
    lines.append(record(ref, "ctg1", 6000, info={"POPAF": "0.1"}))
    lines.append(record(ref, "ctg1", 6500, alt_len=3, info={"RPA": "4,5", "RU": "CA"}))
    plain = os.path.join(out, "calls.vcf")
    with open(plain, "w") as f:
        f.writelines(lines)
    pysam.tabix_index(plain, preset="vcf", force=True)
    with open(os.path.join(out, "calls.vcf.gz.stats"), "w") as f:
        f.write("statistic\tvalue\ncallable\t1000000\n")


if __name__ == "__main__":
    main()
