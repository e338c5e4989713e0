#!/bin/sh
# Germline model application in streaming mode (driver -t 8, DNAModelApply
# without a reference, the calls on standard input, BGZF output with its
# index) on 1 M and 4 M records, against bcftools view -Oz --threads 8
# rewriting the same file. Prints records per second, peak memory (which
# must not grow with the input) and the wall-time ratio (target: at most 3).
# Usage: dna_model_apply_vs_bcftools.sh BUILD_DIR
set -e
build=${1:-build}
bench=$build/variant/bench/bench_dna_model_apply_bench
driver=$build/driver
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/measure.sh"
export MIROVANE_MODEL_KEY="$build/model_key.pem"
for n in 1000000 4000000; do
    mkdir -p "$tmp/$n"
    "$bench" --write "$tmp/$n" "$n"
    ours=$(measurePeak sh -c "exec '$driver' -t 8 --algo DNAModelApply -m '$tmp/$n/germline.model' \
        '$tmp/$n/out.vcf.gz' < '$tmp/$n/calls.vcf'")
    peer=$(measurePeak /usr/bin/bcftools view -Oz --threads 8 -o "$tmp/$n/peer.vcf.gz" "$tmp/$n/calls.vcf")
    echo "$n records: DNAModelApply -t 8 (wall cpu MiB): $ours"
    echo "$n records: bcftools view -Oz --threads 8:     $peer"
    echo "$n $ours $peer" | awk '{ printf "records/s %.0f, ratio wall %.2f, cpu %.2f\n", $1 / $2, $2 / $5, $3 / $6 }'
    rm -rf "$tmp/$n"
done
