#!/bin/sh
# CRAM decoding in records per second: our whole-file read and 1,000-base
# window cursors (1 and 8 threads) against `samtools view -c` with 1 and 8
# threads on the same file; prints the ratios of wall time (ours / samtools).
# Usage: cram_vs_samtools.sh BUILD_DIR [CRAM REF]
# Without CRAM and REF, about 1 million 100-base reads on a random 4 Mb
# reference are simulated (wgsim), aligned (bwa mem), sorted and written as
# CRAM 3.0 once in /tmp/variant_cram_bench/. Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [CRAM REF]}
bench="$build/variant/bench/bench_cram_bench"
dir=/tmp/variant_cram_bench
cram=${2:-$dir/bench.cram}
ref=${3:-$dir/ref.fa}
if [ ! -s "$cram" ]; then
    mkdir -p "$dir"
    python3 -c "
import random
random.seed(7)
with open('$ref', 'w') as f:
    for c in range(4):
        s = ''.join(random.choice('ACGT') for _ in range(1000000))
        f.write('>chr%d\n' % (c + 1))
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + '\n')
"
    samtools faidx "$ref"
    bwa index "$ref" 2>/dev/null
    wgsim -S 11 -N 500000 -1 100 -2 100 "$ref" "$dir/r1.fq" "$dir/r2.fq" >/dev/null
    bwa mem -t 3 -R '@RG\tID:g\tSM:s' "$ref" "$dir/r1.fq" "$dir/r2.fq" 2>/dev/null |
        samtools sort -@4 -O cram --reference "$ref" -o "$cram" -
    samtools index "$cram"
    rm -f "$dir/r1.fq" "$dir/r2.fq"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
CRAM_BENCH_FILE=$cram CRAM_BENCH_REF=$ref "$bench" --benchmark_format=csv --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null >"$tmp/ours.csv"
# CSV columns: name, iterations, real_time, cpu_time, time_unit, bytes_per_second, items_per_second, ...
ours() { awk -F, -v n="$1" '$1 == n { printf "%.0f", $7 }' "$tmp/ours.csv"; }
records=$(samtools view -c -T "$ref" "$cram")
seconds() { s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'; }
best() { b=""; for i in 1 2 3; do t=$(seconds "$@"); b=$(awk -v a="$b" -v t="$t" 'BEGIN { print (a == "" || t < a) ? t : a }'); done; echo "$b"; }
rate() { awk -v r="$records" -v s="$1" 'BEGIN { printf "%.0f", r / s }'; }
# Wall-time ratio ours / samtools from two rates.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }

whole=$(ours '"BM_CRAMReadWhole/real_time_median"')
w1=$(ours '"BM_CRAMWindows1000/1/real_time_median"')
w8=$(ours '"BM_CRAMWindows1000/8/real_time_median"')
s1=$(rate "$(best samtools view -c -T "$ref" -@1 "$cram")")
s8=$(rate "$(best samtools view -c -T "$ref" -@8 "$cram")")
echo "file: $cram ($records records)"
echo "ours whole file (1 thread):         $whole records/s"
echo "ours 1,000-base windows, 1 thread:  $w1 records/s"
echo "ours 1,000-base windows, 8 threads: $w8 records/s"
echo "samtools view -c -@1:               $s1 records/s  (wall-time ratio ours/samtools: whole $(ratio "$whole" "$s1"), windows $(ratio "$w1" "$s1"))"
echo "samtools view -c -@8:               $s8 records/s  (wall-time ratio ours/samtools: windows x8 $(ratio "$w8" "$s8"))"
