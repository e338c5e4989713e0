#!/bin/sh
# The CNV stage's read counting and panel creation, timed in one run:
# - counting eight targeted normals in one `-t 8` run (--create_coverage)
#   against `samtools bedcov -c -G 0x604` of the same BAMs over the same
#   padded, merged targets, eight at a time (goal: our wall time at most
#   theirs); the four counting timers (fetch_ref, fetch_reads,
#   initial_location, find_interval) and peak RSS;
# - panel creation from a read-count table of SAMPLES x TARGETS (default
#   100 x 50,000; counts drawn with capture factors and Poisson noise), wall
#   time and peak RSS.
# The BAMs come from test/support/cnv_fixture.sh (DIR LENGTH NTARGETS 8
# DEPTH), kept in BENCH_DIR (default ~/.cache/variant-bench/cnv/...); a BAM
# holds about NTARGETS * 750 * DEPTH / 100 reads: the default 10000000 1200 80
# gives 0.7 M, and 32000000 20000 130 the exome-like 20 M of a sample.
# Not a test: prints numbers.
# Usage: cnv_counting_vs_bedcov.sh BUILD_DIR [LENGTH NTARGETS DEPTH [TARGETS SAMPLES]]
set -eu
build=$(readlink -f "${1:?usage: $0 BUILD_DIR [LENGTH NTARGETS DEPTH [TARGETS SAMPLES]]}")
length=${2:-10000000} ntargets=${3:-1200} depth=${4:-80}
panel_targets=${5:-50000} panel_samples=${6:-100}
here=$(cd "$(dirname "$0")" && pwd)
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/cnv/$length-$ntargets-$depth}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
driver=$build/driver

echo "making data in $work (once)"
sh "$here/../test/support/cnv_fixture.sh" "$work" "$length" "$ntargets" 8 "$depth" 7 "$(nproc)"
inputs=""
k=1
while [ $k -le 8 ]; do
    inputs="$inputs -i $work/n$k.bam"
    k=$((k + 1))
done
reads=$(samtools idxstats "$work/n1.bam" | awk '{ s += $3 } END { print s }')
echo "counting: 8 BAMs of $reads reads, $ntargets targets"

# shellcheck disable=SC2086
ours=$(measureOnce "$driver" -t 8 -r "$work/ref.fa" $inputs --algo CNV --target "$work/targets.bed" \
    --create_coverage "$tmp/counts.tsv")
for timer in fetch_ref fetch_reads initial_location find_interval; do
    echo "  timer $timer: $(stageTimer $timer) s"
done
awk '!/^#/ && $1 != "contig" { print $1 "\t" $2 "\t" $3 }' "$tmp/counts.tsv" >"$tmp/targets.bed"
cat >"$tmp/bedcov.sh" <<EOF
for k in 1 2 3 4 5 6 7 8; do
    samtools bedcov -c -G 0x604 "$tmp/targets.bed" "$work/n\$k.bam" >"$tmp/bedcov\$k.txt" &
done
wait
EOF
theirs=$(measureOnce sh "$tmp/bedcov.sh")
echo "  ours (wall cpu peak_MiB):    $ours"
echo "  samtools bedcov x8 parallel: $theirs"
echo "  wall ratio ours / samtools:  $(ratio "${ours%% *}" "${theirs%% *}") (goal: at most 1)"

# A table of panel_samples normals over panel_targets targets of 200 bases.
awk -v n="$panel_targets" -v m="$panel_samples" 'BEGIN {
    srand(11);
    printf "contig\tstart\tstop\tname";
    for (j = 1; j <= m; ++j) printf "\ts%d", j;
    printf "\n";
    for (i = 0; i < n; ++i) {
        # log-normal capture factor (Box-Muller), Poisson-like noise around it.
        f = exp(0.3 * sqrt(-2 * log(1 - rand())) * cos(6.283185307 * rand()));
        printf "c1\t%d\t%d\tT%d", 1000 * i, 1000 * i + 200, i;
        for (j = 1; j <= m; ++j) {
            mu = 200 * f;
            printf "\t%d", int(mu + sqrt(mu) * sqrt(-2 * log(1 - rand())) * cos(6.283185307 * rand()) + 0.5);
        }
        printf "\n";
    }
}' >"$tmp/table.tsv"
length_c1=$((panel_targets * 1000 + 1000))
awk -v l="$length_c1" 'BEGIN { print ">c1"; line = sprintf("%0100d", 0); gsub(/0/, "A", line);
    for (i = 0; i < l / 100; ++i) print line }' >"$tmp/c1.fa"
samtools faidx "$tmp/c1.fa"
panel=$(measureOnce "$driver" -r "$tmp/c1.fa" --algo CNV --coverage "$tmp/table.tsv" --create_pon "$tmp/pon.h5")
echo "panel creation: $panel_samples samples x $panel_targets targets (wall cpu peak_MiB): $panel"
