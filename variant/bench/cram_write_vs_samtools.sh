#!/bin/sh
# CRAM writing: ReadWriter (BAM in, CRAM + CRAI out) against
# `samtools view -C -@N` on the same BAM with 1 and N threads, timed in the
# same run: wall and CPU seconds, CRAM MB written per wall second and the
# ratios ours / samtools (target: wall ratio at most 1.3 at both counts).
# Usage: cram_write_vs_samtools.sh BUILD_DIR [BAM REF] [N]
# Without BAM and REF, the simulated file of cram_vs_samtools.sh (about 1
# million 100-base reads on a random 4 Mb reference, made once in
# /tmp/variant_cram_bench/) is converted to BAM in a scratch directory. Not
# a test: prints numbers; a failing command stops it with a message.
set -eu
build=${1:?usage: $0 BUILD_DIR [BAM REF] [N]}
dir=/tmp/variant_cram_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bam=${2:-$tmp/bench.bam}
ref=${3:-$dir/ref.fa}
threads=${4:-$(nproc)}
fail() { echo "cram_write_vs_samtools.sh: $* failed" >&2; exit 1; }

if [ ! -s "$bam" ]; then
    [ -s "$dir/bench.cram" ] || sh "$(dirname "$0")/cram_vs_samtools.sh" "$build" >/dev/null || fail cram_vs_samtools.sh
    samtools view -b -@4 -T "$ref" -o "$bam" "$dir/bench.cram" || fail "samtools view -b"
fi
[ -f "$bam.bai" ] || samtools index "$bam" || fail "samtools index $bam"
. "$(dirname "$0")/measure.sh"

mb() { awk -v b="$(stat -c %s "$1")" -v w="$2" 'BEGIN { printf "%.1f", b / 1048576 / w }'; }

echo "file: $bam ($(samtools view -c "$bam") records)"
for t in 1 "$threads"; do
    ours=$(measure "$build/driver" -t "$t" -r "$ref" -i "$bam" --algo ReadWriter "$tmp/out.cram")
    peer=$(measure samtools view -C -@"$t" -T "$ref" -o "$tmp/peer.cram" "$bam")
    set -- $ours
    ow=$1 oc=$2
    set -- $peer
    pw=$1 pc=$2
    echo "threads $t: ReadWriter wall ${ow}s cpu ${oc}s $(mb "$tmp/out.cram" "$ow") MB/s ($(stat -c %s "$tmp/out.cram") bytes);" \
        "samtools view -C wall ${pw}s cpu ${pc}s $(mb "$tmp/peer.cram" "$pw") MB/s ($(stat -c %s "$tmp/peer.cram") bytes);" \
        "ratio wall $(ratio "$ow" "$pw") cpu $(ratio "$oc" "$pc")"
done
