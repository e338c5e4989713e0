#!/bin/sh
# Feature expressions over 1 M records of a file: our raw-text binding (read,
# cut and 20 features per record) against bcftools query printing the same
# fields. Prints both times and the ratio (target: at most 1).
# Usage: feature_expression_vs_bcftools.sh BUILD_DIR
set -e
build=${1:-build}
bench=$build/variant/bench/bench_feature_expression_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/measure.sh"
"$bench" --write "$tmp/calls.vcf"
ours=$(FEATURE_BENCH_VCF="$tmp/calls.vcf" measure "$bench" --benchmark_filter=BM_RawFile)
fmt='%QUAL\t%DP\t%MQ\t%SOR\t%FS\t%QD\t%AF\t[%AD\t%DP\t%AF\t]\n'
peer=$(measure /usr/bin/bcftools query -f "$fmt" "$tmp/calls.vcf")
echo "features (raw binding): $ours"
echo "bcftools query:         $peer"
echo "$ours $peer" | awk '{ printf "ratio wall %.2f, cpu %.2f\n", $1 / $3, $2 / $4 }'
