#!/bin/sh
# Merge of 16 sorted chunk files (one run each) into one indexed BAM: our
# merge against `samtools merge --write-index` on the same files, with 1 and
# 2 threads; wall time, CPU time and peak memory, and the wall-time ratio.
# Usage: chunk_merge_vs_samtools.sh BUILD_DIR [SORTED_BAM]
# Without SORTED_BAM the 2 million synthesised records of bam_bench are made
# once in BUILD_DIR/variant_bam_bench.bam. Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [SORTED_BAM]}
src=${2:-$build/variant_bam_bench.bam}
tool="$build/variant/bench/bench_chunk_merge_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ ! -r "$src" ]; then
    BAM_BENCH_FILE=$src "$build/variant/bench/bench_bam_bench" --benchmark_filter=BM_BAMReadWhole \
        --benchmark_min_time=0.01 >/dev/null 2>&1
fi
"$tool" split "$src" "$tmp" 16
chunks=$(ls "$tmp"/chunk*.bam)

. "$(dirname "$0")/measure.sh"

echo "input: $src ($(samtools view -c "$src") records) in 16 chunk files"
echo "threads  ours wall/cpu/peakMiB   samtools wall/cpu/peakMiB   wall ratio"
for t in 1 2; do
    set -- $(measurePeak "$tool" merge "$tmp/list.chunks.idx" "$tmp/ours.bam" "$t")
    ow=$1 oc=$2 om=$3
    # shellcheck disable=SC2086
    set -- $(measurePeak samtools merge -f -@ "$t" --write-index -o "$tmp/peer.bam##idx##$tmp/peer.bam.bai" $chunks)
    echo "$t        $ow/$oc/$om        $1/$2/$3        $(ratio "$ow" "$1")"
done
