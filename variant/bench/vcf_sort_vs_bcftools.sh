#!/bin/sh
# External VCF sort of our sortVcfFile against `bcftools sort` on the same
# file: wall time and peak RSS at 1 and 8 threads (bcftools sort has one).
# Usage: vcf_sort_vs_bcftools.sh BUILD_DIR [FILE.vcf]
# Without FILE, 10 million shuffled records over 24 contigs are generated.
# Not a test: prints numbers and the ratio bcftools time / our time.
set -eu
build=${1:?usage: $0 BUILD_DIR [FILE.vcf]}
bench="$build/variant/bench/bench_vcf_sort_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ $# -ge 2 ]; then
    file=$2
else
    file="$tmp/input.vcf"
    awk 'BEGIN {
        srand(1); split("ACGT", b, "");
        print "##fileformat=VCFv4.2";
        print "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">";
        for (c = 1; c <= 24; c++) {
            len[c] = int(250000000 / (1 + c / 8)); print "##contig=<ID=chr" c ",length=" len[c] ">"
        }
        print "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
        for (i = 0; i < 10000000; i++) {
            c = int(rand() * 24) + 1;
            printf "chr%d\t%d\t.\t%s\t%s\t%d\tPASS\tDP=%d\n", c, int(rand() * len[c]) + 1, b[int(rand()*4)+1],
                   b[int(rand()*4)+1], int(rand() * 100), int(rand() * 60)
        }
    }' >"$file"
fi
echo "input: $(wc -l <"$file") lines, $(stat -c %s "$file") bytes"
# Prints "seconds peak_kb" of a command.
measure() {
    /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "vcf_sort_vs_bcftools.sh: $* failed" >&2; exit 1; }
    cat "$tmp/time"
}

for kind in vcf vcf.gz; do
    bt=O$( [ "$kind" = vcf ] && echo v || echo z )
    r=$(measure bcftools sort -m 768M -$bt -T "$tmp/bcf" -o "$tmp/bcftools.$kind" "$file")
    set -- $r
    bsec=$1 bkb=$2
    for n in 1 8; do
        r=$(VCF_SORT_BENCH_FILE=$file VCF_SORT_BENCH_OUT="$tmp/ours.$kind" \
            measure "$bench" --benchmark_filter="BM_VcfSort/$n/")
        set -- $r
        ratio=$(awk -v a="$bsec" -v b="$1" 'BEGIN { printf "%.2f", a / b }')
        echo "$kind -t $n: ours $1 s, $(($2 / 1024)) MiB peak; bcftools sort $bsec s," \
             "$((bkb / 1024)) MiB peak; speed ratio (bcftools/ours) $ratio"
    done
    rm -f "$tmp"/ours.* "$tmp"/bcftools.*
done
