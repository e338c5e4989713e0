#!/bin/sh
# TNfilter with every registered filter against the same run with only the
# four median filters (--disable_filter for the rest), on a synthetic call
# set of RECORDS records (default 10^6) over a 10 Mb slice of human
# chromosome 20 (vt-examples) carrying every key the filters read, at N
# threads in the same run: wall and CPU seconds of each and the ratio of the
# wall times (the goal: at most 2). The data are made once and kept in the
# user's cache (~/.cache/variant-bench/tnfilter-more-<RECORDS>).
# Usage: tnfilter_more_all_vs_median.sh BUILD_DIR [N] [RECORDS]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [RECORDS]}
threads=${2:-8}
records=${3:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/tnfilter-more-$records
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
mkdir -p "$data"
if [ ! -f "$data/complete" ]; then
    bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >"$tmp/chr20.fa"
    samtools faidx "$tmp/chr20.fa"
    samtools faidx "$tmp/chr20.fa" 20:30000001-40000000 | sed '1s/.*/>ctg1/' >"$data/ref.fa"
    samtools faidx "$data/ref.fa"
    /usr/bin/python3 - "$data" "$records" <<'PY'
import random, sys
out, n = sys.argv[1], int(sys.argv[2])
ref = "".join(l.strip() for l in open(out + "/ref.fa") if not l.startswith(">"))
rng = random.Random(7)
step = len(ref) // n
keys = (("TLOD", "A", "Float"), ("NLOD", "A", "Float"), ("NALOD", "A", "Float"), ("POPAF", "A", "Float"),
        ("MBQ", "R", "Integer"), ("MMQ", "R", "Integer"), ("MFRL", "R", "Integer"), ("MPOS", "A", "Integer"),
        ("ECNT", "1", "Integer"), ("AS_SB_TABLE", "1", "String"), ("RPA", "R", "Integer"), ("RU", "1", "String"))
with open(out + "/calls.vcf", "w") as f:
    f.write("##fileformat=VCFv4.2\n##contig=<ID=ctg1,length=%d>\n" % len(ref))
    for key, num, typ in keys:
        f.write('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, num, typ, key))
    for key, num, typ in (("GT", "1", "String"), ("AD", "R", "Integer"), ("AF", "A", "Float"),
                          ("PGT", "1", "String"), ("PID", "1", "String")):
        f.write('##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, num, typ, key))
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\tN\n")
    for i in range(n):
        pos = 1 + i * step + rng.randrange(step)
        base = ref[pos - 1].upper()
        if base not in "ACGT":
            base = "A"
        alt = rng.choice([b for b in "ACGT" if b != base])
        rf, rr = rng.randint(5, 40), rng.randint(5, 40)
        af, ar = rng.randint(0, 12), rng.randint(0, 12)
        if rng.random() < 0.05:
            ar = 0
        info = ["TLOD=%.2f" % (2 + (af + ar) * 0.8), "NLOD=%.2f" % rng.uniform(0, 6),
                "NALOD=%.2f" % rng.uniform(-2, 3),
                "POPAF=%.2f" % rng.uniform(0.5, 7), "MBQ=30,%d" % rng.randint(15, 35),
                "MMQ=60,%d" % rng.randint(20, 60),
                "MFRL=300,%d" % rng.randint(250, 400), "MPOS=%d" % rng.randint(0, 40), "ECNT=%d" % rng.randint(1, 4),
                "AS_SB_TABLE=%d,%d|%d,%d" % (rf, rr, af, ar)]
        if rng.random() < 0.05:
            info += ["RPA=%d,%d" % (rng.randint(3, 8), rng.randint(3, 9)), "RU=CA"]
        ad, depth = "%d,%d" % (rf + rr, af + ar), rf + rr + af + ar
        phase = ("0|1", "%d_X" % (pos // 500)) if rng.random() < 0.2 else (".", ".")
        tumor = "0/1:%s:%.3f:%s:%s" % (ad, (af + ar) / depth, phase[0], phase[1])
        normal = "0/0:%d,%d:0.0:.:." % (rng.randint(10, 40), rng.randint(0, 2))
        f.write("ctg1\t%d\t.\t%s\t%s\t.\tPASS\t%s\tGT:AD:AF:PGT:PID\t%s\t%s\n"
                % (pos, base, alt, ";".join(info), tumor, normal))
with open(out + "/calls.vcf.gz.stats", "w") as f:
    f.write("statistic\tvalue\ncallable\t10000000\n")
PY
    bgzip -f "$data/calls.vcf"
    tabix -f -p vcf "$data/calls.vcf.gz"
    touch "$data/complete"
fi
others=clustered_events,contamination,duplicate,germline,haplotype,low_allele_frac,multiallelic,n_ratio
others=$others,normal_artifact,panel_of_normals,slippage,strand_bias,strict_strand,weak_evidence
set -- "$build/driver" -t "$threads" -r "$data/ref.fa" --algo TNfilter -v "$data/calls.vcf.gz" --tumor_sample T \
    --normal_sample N
all=$(measure "$@" "$tmp/out.vcf.gz")
median=$(measure "$@" --disable_filter "$others" "$tmp/out.vcf.gz")
echo "$records records at -t $threads: every filter $all s (wall, CPU); median filters only $median s"
echo "$all $median" | awk '{ printf "ratio of wall times: %.2f (goal: at most 2)\n", $1 / $3 }'
