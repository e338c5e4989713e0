#!/bin/sh
# The region work of the Kaltrin caller (its small-variant side alone,
# --disable_detector sv) beside the TNhaplotyper2 stage's on the same pair
# of fixture KT, in the same run, both writing a haplotype BAM: wall seconds,
# cpu and peak RSS of each, their region timers ("region",
# "assemble_region", "fg_assemble", "pairhmm", "realign"; cpu and real
# seconds summed over the walker threads), the ratio of the two "region"
# timers (goal: Kaltrin at most 1.2 x TNhaplotyper2) and the same per
# assembled region (Kaltrin cuts its active regions into many more pieces).
# Kaltrin's realignments per second come from its haplotype BAM (reads with
# a haplotype index) over its "realign" timer.
# Then bench_kaltrin_region_bench: the PairHMM of one region as Kaltrin
# chunks it, inline and on pools of 1, 4, 8 and 16 threads, and its
# realignment rate on that region. The fixture (two contigs of LENGTH bases:
# 10 Mb each, KT-20Mb, by default) is made once in BENCH_DIR. Not a test:
# prints numbers.
# Usage: kaltrin_region_vs_tnhaplotyper2.sh BUILD_DIR [THREADS] [LENGTH]
set -eu
build=$(readlink -f "${1:?usage: $0 BUILD_DIR [THREADS] [LENGTH]}")
threads=${2:-8}
length=${3:-10000000}
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../test/support
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/kaltrin/$length}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"

sh "$support/kt_fixture.sh" "$work" "$length" 7 8 30 tn
echo "fixture: $work (2 x $length bases), uptime:$(uptime)"
pair="-r $work/ref.fa -i $work/tumor.bam -i $work/normal.bam"
timers="region assemble_region fg_assemble pairhmm realign"

# "name calls cpu real" of a timer in the last run's report (cpu = user + sys).
timer() { awk -v name="$1" '$1 == name ":" { printf "%s %d %.2f %.2f\n", name, $2, $4 + $6, $8 }' "$tmp/err"; }
printTimers() {
    for t in $timers; do
        timer "$t"
    done | awk '{ printf "  timer %s: %d calls, cpu %.2f s, real %.2f s\n", $1, $2, $3, $4 }'
}
real() { timer "$1" | awk '{ print $4 }'; }
cpu() { timer "$1" | awk '{ print $3 }'; }
calls() { timer "$1" | awk '{ print $2 }'; }

# shellcheck disable=SC2086
set -- $(measureOnce "$build/driver" -t "$threads" $pair --algo TNhaplotyper2 --tumor_sample T \
    --normal_sample N --bam_output "$tmp/peer.bam" "$tmp/tnhaplotyper2.vcf.gz")
echo "TNhaplotyper2 (--bam_output) -t $threads: wall $1 s, cpu $2 s, peak $3 MiB (uptime:$(uptime))"
printTimers
peer=$(real region)
peerCpu=$(cpu region)
peerPieces=$(calls assemble_region)

# shellcheck disable=SC2086
set -- $(measureOnce "$build/driver" -t "$threads" $pair --algo Kaltrin --tumor_sample T --normal_sample N \
    --disable_detector sv --bam_output "$tmp/hap.bam" "$tmp/kaltrin.vcf.gz")
echo "Kaltrin (small variants, --bam_output) -t $threads: wall $1 s, cpu $2 s, peak $3 MiB (uptime:$(uptime))"
printTimers
ours=$(real region)
echo "region Kaltrin / TNhaplotyper2 (summed real seconds): $(ratio "$ours" "$peer") (goal: at most 1.2);" \
    "by cpu $(ratio "$(cpu region)" "$peerCpu")"
awk -v a="$(cpu region)" -v n="$(calls assemble_region)" -v b="$peerCpu" -v m="$peerPieces" 'BEGIN {
    printf "region cpu per assembled region: Kaltrin %.2f ms (%d), TNhaplotyper2 %.2f ms (%d): %.2f\n",
           1000 * a / n, n, 1000 * b / m, m, (a / n) / (b / m) }'
realigned=$(samtools view "$tmp/hap.bam" | awk '{ for (i = 12; i <= NF; ++i)
        if ($i ~ /^ZR:Z:/) { if ($i !~ /_H-1_/) n++; break } } END { print n + 0 }')
echo "realigned reads: $realigned, $(rate "$realigned" "$(cpu realign)") per cpu second of the realign timer" \
    "($(rate "$realigned" "$(real realign)") per real second)"

echo "one region (bench_kaltrin_region_bench, uptime:$(uptime)):"
bench=$build/variant/bench/bench_kaltrin_region_bench
"$bench" --benchmark_filter=BM_KaltrinLikelihoods --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_/ { gsub(/"/, "", $1); split($1, a, "/"); rate = $NF
                 if (a[3] == 0) base[a[2]] = rate
                 printf "  PairHMM, %s haplotypes, %s: %.3g cells/s%s\n", a[2],
                        a[3] == 0 ? "inline" : a[3] " pool threads", rate,
                        a[3] == 0 ? "" : sprintf(" (%.2fx inline)", rate / base[a[2]]) }'
"$bench" --benchmark_filter=BM_KaltrinRealign --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_/ { gsub(/"/, "", $1); split($1, a, "/")
                 printf "  realignment, %s haplotypes: %.0f reads/s\n", a[2], $NF }'
