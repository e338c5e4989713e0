#!/bin/sh
# VariantPhaser with region phasing, over simulated 30x short pairs and 30x
# long reads of human chromosome 20 (test/algo/phaser/phaser_fixture.sh:
# mason het SNPs and small indels; bwa mem pairs, or pbsim CLR reads of
# accuracy 0.98 and mean length 10 kb aligned by minimap2 -ax map-pb), at
# -t N, against BASE_DRIVER: a build of the stage whose regions are not
# phased (the yardstick; goal for short reads: at most 2x its time).
# Prints for each read kind: wall, cpu and peak memory of both, the ratio,
# the share of each phasing timer in the region time, and the agreement with
# the truth (support/phasing_agreement.sh --ps). Then the search time of
# one fully linked long-read region against its number of windows, over
# slices of REGION / 4, REGION / 2 and REGION from SERIES_START (it should
# grow linearly; phaser_search_bench times the search on synthetic fully
# linked regions of up to 16,384 windows).
# The data are made once and kept in the user's cache
# (~/.cache/variant-bench/phaser-*).
# Usage: phaser_phasing_vs_unphased.sh BUILD_DIR BASE_DRIVER [N [LENGTH [START [REGION [SERIES_START]]]]]
# (LENGTH 63025520 and START 0: the whole chromosome; REGION 1000000, the
# slice of the search-time series, from SERIES_START, 30000000 by default.)
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR BASE_DRIVER [N [LENGTH [START [REGION [SERIES_START]]]]]}
base=${2:?usage: $0 BUILD_DIR BASE_DRIVER [N [LENGTH [START [REGION [SERIES_START]]]]]}
threads=${3:-8}
length=${4:-63025520}
start=${5:-0}
region=${6:-1000000}
series_start=${7:-30000000}
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
timers="clustering cluster_prepare cluster_clustering cluster_after get_read_thead graph_split callDipoldyByDP"

# run KIND DATA: both drivers on one data set.
run() {
    kind=$1 data=$2
    set -- $(measureOnce "$base" -t "$threads" -r "$data/ref.fa" -i "$data/sim.bam" --algo VariantPhaser \
        -v "$data/in.vcf.gz" "$tmp/base.vcf.gz")
    bw=$1
    echo "$kind, unphased: wall ${1}s, cpu ${2}s, peak ${3} MiB"
    set -- $(measureOnce "$build/driver" -t "$threads" -r "$data/ref.fa" -i "$data/sim.bam" --algo VariantPhaser \
        -v "$data/in.vcf.gz" --out_bed "$tmp/out.bed" --output_bed_tag 1 "$tmp/out.vcf.gz")
    echo "$kind, phased: wall ${1}s, cpu ${2}s, peak ${3} MiB, $(ratio "$1" "$bw")x the unphased run"
    total=$(stageTimer execRegionByClustering)
    line="$kind, share of the region time ${total}s:"
    for t in $timers; do
        line="$line $t $(awk -v a="$(stageTimer "$t")" -v b="$total" 'BEGIN { printf "%.1f%%", (b > 0 ? 100 * a / b : 0) }')"
    done
    echo "$line"
    echo "$kind, agreement: $(sh "$here/../test/support/phasing_agreement.sh" --ps "$data/truth.vcf.gz" \
        "$tmp/out.vcf.gz" "$tmp/out.bed")"
}

short=$cache/phaser-$start-$length
long=$cache/phaser-long-$start-$length
sh "$here/../test/algo/phaser/phaser_fixture.sh" "$short" 7 "$threads" 30 "$length" "$start"
sh "$here/../test/algo/phaser/phaser_fixture.sh" "$long" 7 "$threads" 30 "$length" "$start" 30
run "short reads" "$short"
run "long reads" "$long"

for part in 4 2 1; do
    size=$((region / part))
    data=$cache/phaser-long-$series_start-$size
    sh "$here/../test/algo/phaser/phaser_fixture.sh" "$data" 7 "$threads" 30 "$size" "$series_start" 30
    set -- $(measureOnce "$build/driver" -t 1 -r "$data/ref.fa" -i "$data/sim.bam" --algo VariantPhaser \
        -v "$data/in.vcf.gz" "$tmp/out.vcf.gz")
    windows=$(awk '$1 == "cluster_clustering:" { print $2 }' "$tmp/err")
    regions=$(awk '$1 == "execRegionByClustering:" { print $2 }' "$tmp/err")
    echo "long reads over $size bases: $regions regions, $windows windows, search $(stageTimer callDipoldyByDP)s," \
        "graph $(stageTimer graph_split)s, region time $(stageTimer execRegionByClustering)s, peak ${3} MiB"
done
