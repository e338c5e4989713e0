#!/bin/sh
# CoverageMetrics (per-locus table and summaries) against `samtools depth -aa`
# writing the same positions, timed in the same run: wall and CPU seconds
# (best of three) of samtools and of ours at 1 and N threads, the ratio
# samtools depth / ours (goal: at least 3 at 8 threads) and the time spent
# appending shard lines on the output thread.
# Usage: coverage_vs_samtools.sh BUILD_DIR [BAM REF [N]]
# Without BAM and REF, dwgsim pairs at COVERAGE x (default 10) over chr20 of
# vt-examples are aligned with bwa mem once and kept in BENCH_DIR (default
# ~/.cache/variant-bench/coverage/COVERAGE). Not a test: prints numbers.
set -eu
build=$(readlink -f "${1:?usage: $0 BUILD_DIR [BAM REF [N]]}")
bam=${2:-}
ref=${3:-}
threads=${4:-8}
coverage=${COVERAGE:-10}
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/coverage/$coverage}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/measure.sh"

if [ -z "$bam" ]; then
    mkdir -p "$work"
    ref=$work/chr20.fa
    bam=$work/sim.bam
    if [ ! -f "$bam.bai" ]; then
        echo "making data in $work (once)"
        gzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >"$ref"
        samtools faidx "$ref"
        length=$(cut -f2 "$ref.fai" | head -1)
        pairs=$((length / 300 * coverage))
        dwgsim -N "$pairs" -1 150 -2 150 -z 1 -y 0.01 "$ref" "$work/sim" >/dev/null 2>&1
        bwa index "$ref" >/dev/null 2>&1
        bwa mem -t 3 -R '@RG\tID:rg1\tSM:s1\tLB:lib1' "$ref" "$work/sim.bwa.read1.fastq.gz" \
            "$work/sim.bwa.read2.fastq.gz" 2>/dev/null | samtools sort -@ 3 -o "$bam" - 2>/dev/null
        samtools index "$bam"
        rm -f "$work"/sim.bwa.* "$work"/sim.bfast.*
    fi
fi

echo "data: $bam ($(samtools idxstats "$bam" | awk '{ n += $3 } END { print n }') mapped records), uptime:$(uptime)"
r=$(measure samtools depth -aa -o "$tmp/sd.txt" "$bam")
sw=${r% *}
echo "samtools depth -aa: wall ${sw}s cpu ${r#* }s ($(wc -l <"$tmp/sd.txt") positions)"
rm -f "$tmp/sd.txt"
for t in 1 "$threads"; do
    r=$(measure "$build/driver" -t "$t" -r "$ref" -i "$bam" --algo CoverageMetrics "$tmp/depth")
    ow=${r% *}
    merge=$(awk '$1 == "CoverageMetrics::merge:" { print $8 }' "$tmp/err")
    loci=$(($(wc -l <"$tmp/depth") - 1))
    rm -f "$tmp"/depth*
    echo "CoverageMetrics -t $t: wall ${ow}s cpu ${r#* }s ($loci loci, merge ${merge:-0}s);" \
        "samtools depth / ours $(ratio "$sw" "$ow")"
done
