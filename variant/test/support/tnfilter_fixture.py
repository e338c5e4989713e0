"""The TNfilter fixture's call set: a tumor/normal VCF over ref.fa (contigs
ctg1 and ctg2) declaring the callers' INFO and FORMAT keys, with one record per
case of the median filters and of the FILTER/AS_FilterStatus rules, its
".stats" file and the expected output tables.

Usage: tnfilter_fixture.py DIR   (DIR holds ref.fa.fai)
Writes calls.vcf.gz (+ .tbi), calls.vcf.gz.stats, expected.tsv (every
record) and expected_interval.tsv (ctg1:3001-4000 and ctg2), one line per
record: CHROM POS FILTER AS_FilterStatus, as bcftools query prints them with
the default filters at threshold 0.5.
"""
import os
import sys

import pysam

HEADER_KEYS = """##INFO=<ID=TLOD,Number=A,Type=Float,Description="Log 10 likelihood ratio score of variant existing versus not existing">
##INFO=<ID=NLOD,Number=A,Type=Float,Description="Normal log 10 likelihood ratio of diploid het or hom alt genotypes">
##INFO=<ID=NALOD,Number=A,Type=Float,Description="Negative log 10 odds of artifact in normal with same allele fraction as tumor">
##INFO=<ID=POPAF,Number=A,Type=Float,Description="negative log 10 population allele frequencies of alt alleles">
##INFO=<ID=MBQ,Number=R,Type=Integer,Description="median base quality by allele">
##INFO=<ID=MMQ,Number=R,Type=Integer,Description="median mapping quality by allele">
##INFO=<ID=MFRL,Number=R,Type=Integer,Description="median fragment length by allele">
##INFO=<ID=MPOS,Number=A,Type=Integer,Description="median distance from end of read">
##INFO=<ID=ECNT,Number=1,Type=Integer,Description="Number of events in this haplotype">
##INFO=<ID=AS_SB_TABLE,Number=1,Type=String,Description="Allele-specific forward/reverse read counts for strand bias tests">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths for the ref and alt alleles in the order listed">
##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fractions of alternate alleles in the tumor">
##FORMAT=<ID=F1R2,Number=R,Type=Integer,Description="Count of reads in F1R2 pair orientation supporting each allele">
##FORMAT=<ID=F2R1,Number=R,Type=Integer,Description="Count of reads in F2R1 pair orientation supporting each allele">
##FORMAT=<ID=PGT,Number=1,Type=String,Description="Physical phasing haplotype information">
##FORMAT=<ID=PID,Number=1,Type=String,Description="Physical phasing ID information">
"""

GOOD = {"MBQ": "30,30", "MMQ": "60,60", "MFRL": "300,310", "MPOS": "20"}

# (contig, 1-based pos, REF, ALT, overrides of GOOD (None drops a key),
#  input FILTER, expected FILTER, expected AS_FilterStatus)
CASES = [
    ("ctg1", 1000, "A", "C", {}, "PASS", "PASS", "SITE"),
    ("ctg1", 1100, "A", "C", {"MBQ": "30,15"}, ".", "base_qual", "base_qual"),
    ("ctg1", 1150, "A", "C", {"MBQ": "30,20"}, ".", "PASS", "SITE"),
    ("ctg1", 1200, "A", "C", {"MBQ": "30,10", "MMQ": "60,20"}, ".", "base_qual;map_qual", "base_qual,map_qual"),
    ("ctg1", 1300, "A", "C", {"MPOS": "0"}, ".", "position", "position"),
    ("ctg1", 1350, "A", "C", {"MPOS": "-1"}, ".", "PASS", "SITE"),
    ("ctg1", 1400, "A", "C", {"MFRL": "300,12000"}, ".", "fragment", "SITE"),
    ("ctg1", 1450, "A", "C", {"MFRL": "300,10300"}, ".", "PASS", "SITE"),
    ("ctg1", 1500, "A", "C,G", {"MBQ": "30,10,30", "MMQ": "60,60,20", "MFRL": "300,300,300", "MPOS": "20,20"},
     ".", "FAIL", "base_qual|map_qual"),
    ("ctg1", 1600, "A", "C,G", {"MBQ": "30,10,30", "MMQ": "60,60,60", "MFRL": "300,300,300", "MPOS": "20,20"},
     ".", "PASS", "base_qual|SITE"),
    ("ctg1", 1700, "A", "C,<NON_REF>", {"MBQ": "30,10,30", "MMQ": "60,60,0", "MFRL": "300,300,300", "MPOS": "20,20"},
     ".", "PASS", "base_qual|SITE"),
    ("ctg1", 1750, "A", "C,<NON_REF>", {"MBQ": "30,10,10", "MMQ": "60,60,0", "MFRL": "300,300,300", "MPOS": "20,20"},
     ".", "base_qual", "base_qual|SITE"),
    ("ctg1", 1800, "A", ".", {"MBQ": "30", "MMQ": "60", "MFRL": "300", "MPOS": None}, ".", "PASS", "."),
    ("ctg1", 1900, "A", "C", {"MBQ": "30,.", "MPOS": "."}, ".", "PASS", "SITE"),
    # Lists longer or shorter than their Number give no opinion.
    ("ctg1", 2000, "A", "C", {"MBQ": "30,10,10", "MPOS": "0,0", "MMQ": "60"}, ".", "PASS", "SITE"),
    ("ctg1", 2100, "ACGTACGTAC", "A", {"MMQ": "60,20"}, "LowQual", "map_qual", "map_qual"),
    ("ctg1", 2200, "A", "ACGTACG", {"MMQ": "20,60"}, "PASS", "map_qual", "map_qual"),
    # A deletion starting before the interval ctg1:3001-4000.
    ("ctg1", 2990, "ACGTACGTACGTACGTACGTA", "A", {"MBQ": "30,10"}, ".", "base_qual", "base_qual"),
    ("ctg1", 3500, "A", "T", {"MPOS": "0"}, ".", "position", "position"),
    ("ctg1", 3990, "ACGTACGTACGTACGTACGTA", "A", {}, ".", "PASS", "SITE"),
    ("ctg2", 500, "A", "G", {"MBQ": "30,5", "MPOS": "0"}, ".", "base_qual;position", "base_qual,position"),
    ("ctg2", 800, "A", "G", {}, ".", "PASS", "SITE"),
]


def make_alt(alt, ref, i):
    """The ALT of a case from the reference's REF: a symbolic one as given, a
    deletion down to the first base, an insertion of T bases, else the i-th
    base other than the REF's."""
    if alt.startswith("<"):
        return alt
    if len(ref) > 1 and len(alt) == 1:
        return ref[0]
    if len(alt) > 1:
        return ref[0] + "T" * (len(alt) - 1)
    return [b for b in "CGTA" if b != ref[0]][i]


def in_interval(contig, pos):
    return contig == "ctg2" or 3001 <= pos <= 4000


def main():
    out = sys.argv[1]
    fai = [line.split("\t")[:2] for line in open(os.path.join(out, "ref.fa.fai"))]
    ref = pysam.FastaFile(os.path.join(out, "ref.fa"))
    lines = ["##fileformat=VCFv4.2\n", '##FILTER=<ID=PASS,Description="All filters passed">\n',
             '##FILTER=<ID=LowQual,Description="Low quality">\n']
    lines += ["##contig=<ID=%s,length=%s>\n" % (name, length) for name, length in fai]
    lines.append(HEADER_KEYS)
    lines.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\tN\n")
    expected, interval = [], []
    for n, (contig, pos, ref_allele, alt, overrides, filt, exp_filter, exp_status) in enumerate(CASES):
        # The REF bases of the reference, so the record agrees with ref.fa.
        ref_allele = ref.fetch(contig, pos - 1, pos - 1 + len(ref_allele)).upper()
        alts = [] if alt == "." else [make_alt(a, ref_allele, i) for i, a in enumerate(alt.split(","))]
        n_alt = len(alts)
        info = dict(GOOD)
        if n_alt == 2:
            info.update({"MBQ": "30,30,30", "MMQ": "60,60,60", "MFRL": "300,300,300", "MPOS": "20,20"})
        for key, value in overrides.items():
            if value is None:
                info.pop(key, None)
            else:
                info[key] = value
        tlod = ",".join(["%.2f" % (8.0 + i) for i in range(n_alt)]) or "."
        fields = ["TLOD=" + tlod] if n_alt else []
        if n_alt:
            fields += ["NLOD=" + ",".join(["3.5"] * n_alt), "NALOD=" + ",".join(["1.2"] * n_alt),
                       "POPAF=" + ",".join(["6.0"] * n_alt)]
        fields += ["%s=%s" % (k, info[k]) for k in ("MBQ", "MMQ", "MFRL", "MPOS") if k in info]
        fields += ["ECNT=1", "AS_SB_TABLE=10,10|3,3"]
        ad_t = ",".join(["30"] + ["10"] * n_alt)
        ad_n = ",".join(["30"] + ["0"] * n_alt)
        af = ",".join(["0.25"] * n_alt) or "."
        gt = "/".join(["0"] + [str(i + 1) for i in range(n_alt)]) if n_alt else "0/0"
        fmt = "GT:AD:AF:F1R2:F2R1:PGT:PID"
        tumor = "%s:%s:%s:%s:%s:0|1:%d_A_C" % (gt, ad_t, af, ad_t, ad_t, pos)
        normal = "0/0:%s:%s:%s:%s:.:." % (ad_n, ",".join(["0.0"] * n_alt) or ".", ad_n, ad_n)
        lines.append("\t".join([contig, str(pos), ".", ref_allele, ",".join(alts) or ".", ".", filt,
                                ";".join(fields), fmt, tumor, normal]) + "\n")
        row = "\t".join([contig, str(pos), exp_filter, exp_status]) + "\n"
        expected.append(row)
        if in_interval(contig, pos):
            interval.append(row)
    plain = os.path.join(out, "calls.vcf")
    with open(plain, "w") as f:
        f.writelines(lines)
    pysam.tabix_index(plain, preset="vcf", force=True)
    with open(os.path.join(out, "calls.vcf.gz.stats"), "w") as f:
        f.write("statistic\tvalue\ncallable\t1000000\n")
    with open(os.path.join(out, "expected.tsv"), "w") as f:
        f.writelines(expected)
    with open(os.path.join(out, "expected_interval.tsv"), "w") as f:
        f.writelines(interval)


if __name__ == "__main__":
    main()
