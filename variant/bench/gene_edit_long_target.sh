#!/bin/sh
# GeneEditEvaluator on one long target: the edited amplicons of
# gene_edit_fixture.sh laid over a 1 Mb slice (500 amplicons, PAIRS pairs
# each, treated and mock), measured as one target of 250 kb, 500 kb and
# 1 Mb from the slice start, at -t 1. Prints wall time, peak RSS (best of
# three by wall) and the ratios of each to the 250 kb run: memory should stay
# flat and time grow no faster than the length. With a second build,
# the same runs of it are interleaved with ours and its figures follow.
# Usage: gene_edit_long_target.sh BUILD_DIR [OTHER_BUILD_DIR [PAIRS]]
set -e
build=${1:-build}
other=${2:-}
pairs=${3:-200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/measure.sh"
here=$(cd "$(dirname "$0")" && pwd)
fx=$build/bench-fixtures/gene-edit-long-$pairs
sh "$here/../test/algo/genoediting/gene_edit_fixture.sh" "$fx" 40000000 500 "$pairs" 3

run() {
    measurePeak "$1/driver" -t 1 -r "$fx/ref.fa" -i "$fx/in.bam" --algo GeneEditEvaluator --treated_sample T \
        --mock_sample M --target_list "$tmp/t$2.bed" "$tmp/o"
}
echo "uptime: $(uptime)"
echo "GeneEditEvaluator, one target over 500 amplicons x $pairs pairs (treated and mock), -t 1"
for kb in 250 500 1000; do
    printf 'chr20slice\t0\t%d\tlong\n' $((kb * 1000)) >"$tmp/t$kb.bed"
done
for kb in 250 500 1000; do
    ours=$(run "$build" $kb)
    if [ -n "$other" ]; then
        theirs=$(run "$other" $kb)
    fi
    set -- $ours
    if [ $kb = 250 ]; then
        w0=$1 m0=$3
    fi
    echo "$kb kb: ours $1 s, $3 MiB (x$(ratio "$1" "$w0") wall, x$(ratio "$3" "$m0") memory of 250 kb)"
    if [ -n "$other" ]; then
        set -- $theirs
        echo "$kb kb: other $1 s, $3 MiB (x$(ratio "$1" "$w0") wall, x$(ratio "$3" "$m0") memory of ours at 250 kb)"
    fi
done
echo "uptime: $(uptime)"
