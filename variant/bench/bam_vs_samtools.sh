#!/bin/sh
# BAM decoding in records per second: our whole-file read and 1,000-base
# window cursors against `samtools view -c` with 1 and N threads on the same
# file. Usage: bam_vs_samtools.sh BUILD_DIR [BAM] [N]
# Without BAM about 2 million records are synthesised (and indexed) in a
# scratch directory. Not a test: prints numbers; a failing command stops it
# with a message.
set -eu
build=${1:?usage: $0 BUILD_DIR [BAM] [N]}
bench="$build/variant/bench/bench_bam_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=${2:-$tmp/bench.bam}
threads=${3:-$(nproc)}
fail() { echo "bam_vs_samtools.sh: $* failed" >&2; exit 1; }

BAM_BENCH_FILE=$file "$bench" --benchmark_format=csv --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>"$tmp/bench.err" >"$tmp/ours.csv" || { cat "$tmp/bench.err" >&2; fail "$bench"; }
# CSV columns: name, iterations, real_time, cpu_time, time_unit, bytes_per_second, items_per_second, ...
ours() { awk -F, -v n="$1" '$1 == n { printf "%.0f", $7 }' "$tmp/ours.csv"; }
records=$(samtools view -c "$file") || fail "samtools view -c $file"
seconds() { s=$(date +%s.%N); "$@" >/dev/null || fail "$*"; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'; }
best() { b=""; for i in 1 2 3; do t=$(seconds "$@"); b=$(awk -v a="$b" -v t="$t" 'BEGIN { print (a == "" || t < a) ? t : a }'); done; echo "$b"; }
rate() { awk -v r="$records" -v s="$1" 'BEGIN { printf "%.0f", r / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

whole=$(ours '"BM_BAMReadWhole/real_time_median"')
windows=$(ours '"BM_BAMWindows1000/real_time_median"')
s1=$(rate "$(best samtools view -c -@1 "$file")")
sn=$(rate "$(best samtools view -c -@"$threads" "$file")")
echo "file: $file ($records records)"
echo "ours whole file (1 thread):   $whole records/s"
echo "ours 1,000-base windows:      $windows records/s"
echo "samtools view -c -@1:         $s1 records/s  (ratio whole/samtools: $(ratio "$whole" "$s1"), windows/samtools: $(ratio "$windows" "$s1"))"
echo "samtools view -c -@$threads:  $sn records/s  (ratio whole/samtools: $(ratio "$whole" "$sn"))"
