#!/bin/sh
# Duplicate marking by UMI family without consensus (LocusCollector
# --umi_tag RX --umi_ecc_dist 0, then Dedup) at 1 and N threads against
# samtools markdup --barcode-tag RX -@N (after fixmate -m) on the same BAM:
# wall and CPU seconds, peak RSS, reads per second, our "markDup",
# "umi_model_consensus" and "write" timers, the records flagged by each,
# and the wall ratio of our Dedup to samtools markdup (goal: at most 1.0).
# Usage: umi_dedup_vs_samtools.sh BUILD_DIR [N]
# The BAM comes from umi_dedup_fixture.py: TEMPLATES (default 1,000,000)
# pairs with 8-base UMIs over a random 50 Mb contig, a third with 1-4
# copies; kept in BENCH_DIR (default ~/.cache/variant-bench/umi-dedup).
# BAM and REF, when both are set, name another coordinate-sorted, indexed
# UMI BAM and its reference instead.
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N]}
threads=${2:-8}
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/umi-dedup}
templates=${TEMPLATES:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
tmp=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

data=$work/umi.$templates
bam=$data/in.bam
ref=$data/ref.fa
if [ -n "${BAM:-}" ] && [ -n "${REF:-}" ]; then
    bam=$BAM
    ref=$REF
fi
if [ ! -f "$bam.bai" ]; then
    mkdir -p "$data"
    /usr/bin/python3 "$here/../test/algo/dedup/umi_dedup_fixture.py" "$data" --templates "$templates" \
        --length 50000000
    samtools faidx "$data/ref.fa"
    samtools sort -@"$threads" -o "$bam" "$data/in.sam"
    rm "$data/in.sam"
    samtools index "$bam"
fi

. "$here/measure.sh"

records=$(samtools view -c -@"$threads" "$bam")
echo "file: $bam ($records records); load: $(cut -d' ' -f1-3 /proc/loadavg)"

set -- $(measureOnce "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo LocusCollector --umi_tag RX \
    --umi_ecc_dist 0 "$tmp/score.txt.gz")
echo "LocusCollector -t $threads: wall ${1}s cpu ${2}s peak ${3} MiB"
for t in 1 "$threads"; do
    set -- $(measureOnce "$build/driver" -t "$t" -r "$ref" -i "$bam" --algo Dedup --score_info "$tmp/score.txt.gz" \
        "$tmp/ours.bam")
    flagged=$(samtools view -c -@"$threads" -f 0x400 "$tmp/ours.bam")
    echo "Dedup -t $t: wall ${1}s cpu ${2}s peak ${3} MiB, $(rate "$records" "$1") reads/s;" \
        "timers markDup $(stageTimer markDup)s umi_model_consensus $(stageTimer umi_model_consensus)s" \
        "write $(stageTimer write)s;" \
        "$flagged records flagged"
    ow=$1
done

samtools sort -n -@"$threads" -o "$tmp/n.bam" "$bam"
samtools fixmate -m -@"$threads" "$tmp/n.bam" "$tmp/fm.bam"
samtools sort -@"$threads" -o "$tmp/fms.bam" "$tmp/fm.bam"
set -- $(measureOnce samtools markdup --barcode-tag RX -@"$threads" -T "$tmp/md" "$tmp/fms.bam" "$tmp/samtools.bam")
sw=$1
flagged=$(samtools view -c -@"$threads" -f 0x400 "$tmp/samtools.bam")
echo "samtools markdup --barcode-tag RX -@$threads: wall ${1}s cpu ${2}s peak ${3} MiB; $flagged records flagged"
echo "wall ratio Dedup/samtools markdup at $threads threads: $(ratio "$ow" "$sw")"
