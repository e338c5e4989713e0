#!/bin/sh
# OrientationBias, a whole run, on the 30x reads of the contamination fixture
# of the tests (test/algo/onco/contamination/contamination_fixture.sh, mix0.bam, sample s1)
# over a slice of human chromosome 20, against `samtools mpileup -A -B -x -q
# 20 -Q 21` over the same BAM: wall seconds at 1 and N threads (the goal at N
# threads: at most mpileup's wall time), bases piled per second per thread
# and peak memory. The data are made once and kept in the user's cache
# (~/.cache/variant-bench/contamination-MEGABASES).
# Usage: orientation_bias_vs_mpileup.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}
threads=${2:-$(nproc)}
mb=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
base=$cache/contamination-$mb
sh "$here/../test/algo/onco/contamination/contamination_fixture.sh" "$base" 30000000 $((mb * 1000000)) 7 "$threads"
bases=$(samtools view -F 0xF04 -q 20 "$base/mix0.bam" | awk '{ n += length($10) } END { print n }')
echo "slice chr20:30000001-$((30000000 + mb * 1000000)), $(samtools view -c "$base/mix0.bam") reads, $bases bases"
set -- $(measurePeak samtools mpileup -A -B -x -q 20 -Q 21 --ff UNMAP,SECONDARY,QCFAIL,DUP -f "$base/ref.fa" \
    -o "$tmp/pile" "$base/mix0.bam")
pile=$1
echo "samtools mpileup: wall ${1}s, cpu ${2}s, peak ${3} MiB"
for t in 1 "$threads"; do
    set -- $(measurePeak "$build/driver" -t "$t" -r "$base/ref.fa" -i "$base/mix0.bam" \
        --algo OrientationBias --tumor_sample s1 "$tmp/p.tsv")
    echo "OrientationBias -t $t: wall ${1}s, cpu ${2}s, peak ${3} MiB, ratio to mpileup $(ratio "$1" "$pile")," \
        "$(rate "$bases" "$(awk -v w="$1" -v t="$t" 'BEGIN { print w * t }')") bases per second per thread"
done
