#!/bin/sh
# The per-locus evidence of the Kaltrin caller (its small-variant side alone,
# --disable_detector sv) on fixture KT against the TNhaplotyper stage's
# active-site statistics on the same pair (--assemble_mode 5: statistics,
# activity and region cutting, no assembly) and `samtools mpileup` of both
# BAMs, in the same run: Mb per second per thread of the evidence passes
# (timer "calc") and of the whole window work (with "fetch_ref", "fetch" and
# "tracker"), from the timers' CPU and real seconds; the ratio of the two
# callers' pass times (goal: at most 1.2); the shares of positions reaching
# the tumor-likelihood pass and the normal pass (from the test stage
# "_KaltrinPieces"); and mpileup's Mb per second as a reference rate. The
# fixture (two contigs of LENGTH bases: 10 Mb each, KT-20Mb, by default) is
# made once in BENCH_DIR. Not a test: prints numbers.
# Usage: kaltrin_activity_vs_tnhaplotyper.sh BUILD_DIR [THREADS] [LENGTH]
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
mb=$(awk -v n="$length" 'BEGIN { printf "%.1f", 2 * n / 1e6 }')
echo "fixture: $work (2 x $length bases), uptime:$(uptime)"
pair="-r $work/ref.fa -i $work/tumor.bam -i $work/normal.bam"

# "name cpu real" of a timer in the last run's report (cpu = user + sys).
timer() { awk -v name="$1" '$1 == name ":" { printf "%s %.2f %.2f\n", name, $4 + $6, $8 }' "$tmp/err"; }
# The evidence timers of the last run, with Mb per second per thread.
evidenceTimers() {
    for t in fetch_ref fetch calc tracker; do
        timer "$t"
    done >"$tmp/timers"
    awk -v mb="$mb" '{ cpu += $2; real += $3; if ($1 == "calc") { c = $2; r = $3 }
                       printf "  timer %s: cpu %.2f s, real %.2f s\n", $1, $2, $3 }
        END { printf "  passes (calc): %.2f Mb/s per thread by cpu, %.2f by real\n", mb / c, mb / r
              printf "  window work (all four): %.2f Mb/s per thread by cpu, %.2f by real\n", mb / cpu, mb / real }' \
        "$tmp/timers"
}
calcCpu() { awk '$1 == "calc" { print $2 }' "$tmp/timers"; }

# shellcheck disable=SC2086
set -- $(measureOnce "$build/driver" -t "$threads" $pair --algo Kaltrin --tumor_sample T --normal_sample N \
    --disable_detector sv "$tmp/kaltrin.vcf.gz")
echo "Kaltrin (small variants, no region calling yet) -t $threads: wall $1 s, cpu $2 s, peak $3 MiB"
evidenceTimers
kaltrin=$(calcCpu)

# shellcheck disable=SC2086
set -- $(measureOnce "$build/driver" -t "$threads" $pair --algo TNhaplotyper --tumor_sample T --normal_sample N \
    --assemble_mode 5 "$tmp/tnhaplotyper.vcf.gz")
echo "TNhaplotyper (--assemble_mode 5) -t $threads: wall $1 s, cpu $2 s, peak $3 MiB"
evidenceTimers
echo "passes Kaltrin / TNhaplotyper (cpu): $(ratio "$kaltrin" "$(calcCpu)") (goal: at most 1.2)"

# shellcheck disable=SC2086
measureOnce "$build/variant/test/driver_test" -t "$threads" $pair --algo _KaltrinPieces --tumor_sample T \
    --normal_sample N --disable_detector sv "$tmp/pieces.vcf.gz" >/dev/null
awk -F '\t' '$1 == "evidence" { printf "positions %d: %.4f %% reach the likelihood pass, %.4f %% the normal pass\n",
                                $2, 100 * $3 / $2, 100 * $4 / $2 }
             $1 == "piece" { n++; len += $4 - $3 + 1 }
             END { printf "pieces %d, %d bases\n", n, len }' "$tmp/err"

set -- $(measureOnce samtools mpileup -B -x -A -q 20 -Q 16 --ff UNMAP,SECONDARY,QCFAIL,DUP -o /dev/null \
    "$work/tumor.bam" "$work/normal.bam")
echo "samtools mpileup of both BAMs (one thread): wall $1 s, cpu $2 s: $(awk -v mb="$mb" -v s="$1" \
    'BEGIN { printf "%.2f", mb / s }') Mb/s"
