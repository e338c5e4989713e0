#!/bin/sh
# ReadWriter (BAM in, BAM + BAI out) against `samtools view -b` with 1 and N
# threads on the same file: wall and CPU seconds and their ratios.
# Usage: readwriter_vs_samtools.sh BUILD_DIR [BAM] [N]
# Without BAM the ~2 million record file of bam_vs_samtools.sh is made by
# bench_bam_bench in a scratch directory. Not a test: prints numbers; a
# failing command stops it with a message.
set -eu
build=${1:?usage: $0 BUILD_DIR [BAM] [N]}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=${2:-$tmp/bench.bam}
threads=${3:-$(nproc)}
fail() { echo "readwriter_vs_samtools.sh: $* failed" >&2; exit 1; }

if [ ! -f "$file" ]; then
    BAM_BENCH_FILE=$file "$build/variant/bench/bench_bam_bench" --benchmark_filter=BM_BAMReadWhole \
        --benchmark_min_time=0.01 >/dev/null 2>"$tmp/bench.err" || { cat "$tmp/bench.err" >&2; fail bench_bam_bench; }
fi
[ -f "$file.bai" ] || samtools index "$file" || fail "samtools index $file"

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
