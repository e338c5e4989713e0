#!/bin/sh
# ReadWriter (BAM in, BAM + BAI out) against `samtools view -b` with 1 and N
# threads on the same file: wall and CPU seconds and their ratios.
# Usage: readwriter_vs_samtools.sh BUILD_DIR [BAM] [N]
# Without BAM the ~2 million record file of bam_vs_samtools.sh is used (made
# by bench_bam_bench on first use). Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [BAM] [N]}
file=${2:-/tmp/variant_bam_bench.bam}
threads=${3:-$(nproc)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ ! -f "$file" ]; then
    BAM_BENCH_FILE=$file "$build/variant/bench/bench_bam_bench" --benchmark_filter=BM_BAMReadWhole \
        --benchmark_min_time=0.01 >/dev/null 2>&1
fi
[ -f "$file.bai" ] || samtools index "$file"

. "$(dirname "$0")/measure.sh"

echo "file: $file ($(samtools view -c "$file") records)"
for t in 1 "$threads"; do
    ours=$(measure "$build/driver" -t "$t" -i "$file" --algo ReadWriter "$tmp/out.bam")
    peer=$(measure samtools view -b -@"$t" -o "$tmp/peer.bam" "$file")
    set -- $ours
    ow=$1 oc=$2
    set -- $peer
    pw=$1 pc=$2
    echo "threads $t: ReadWriter wall ${ow}s cpu ${oc}s; samtools view -b wall ${pw}s cpu ${pc}s; ratio wall $(ratio "$ow" "$pw") cpu $(ratio "$oc" "$pc")"
done
