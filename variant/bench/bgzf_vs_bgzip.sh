#!/bin/sh
# BGZF compression and decompression throughput of our handle against
# `bgzip -@N` on the same file. Usage: bgzf_vs_bgzip.sh BUILD_DIR [FILE]
# Without FILE a 64 MiB text file is generated. Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [FILE]}
bench="$build/variant/bench/bench_bgzf_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ $# -ge 2 ]; then
    file=$2
else
    file="$tmp/input.txt"
    awk 'BEGIN { srand(1); while (n < 67108864) { l = sprintf("chr%d\t%d\t.\t", int(rand()*22)+1, int(rand()*1e8));
         for (i = 0; i < 150; i++) l = l substr("ACGT", int(rand()*4)+1, 1); l = l "\n"; printf "%s", l; n += length(l) } }' >"$file"
fi
size=$(stat -c %s "$file")
mbps() { awk -v b="$size" -v s="$1" 'BEGIN { printf "%.1f", b / 1048576 / s }'; }
fail() { echo "bgzf_vs_bgzip.sh: $* failed" >&2; exit 1; }
seconds() { s=$(date +%s.%N); "$@" >/dev/null || fail "$*"; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'; }

BGZF_BENCH_FILE=$file "$bench" --benchmark_filter='BM_BGZF(Read|Write)' --benchmark_format=csv \
    2>"$tmp/bench.err" >"$tmp/ours.csv" || { cat "$tmp/bench.err" >&2; fail "$bench"; }
# CSV columns: name, iterations, real_time, cpu_time, time_unit, bytes_per_second, ...
ours() { awk -F, -v n="$1" '$1 == n { printf "%.1f", $6 / 1048576 }' "$tmp/ours.csv"; }

bgzip -c -@1 "$file" >"$tmp/in.gz" || fail "bgzip -c $file"
dsec=$(seconds bgzip -dc "$tmp/in.gz")
dour=$(ours '"BM_BGZFRead"')
echo "decompress: ours $dour MB/s, bgzip $(mbps "$dsec") MB/s, ratio $(awk -v a="$dour" -v b="$(mbps "$dsec")" 'BEGIN { printf "%.2f", a / b }')"
for n in 1 2 4 8; do
    csec=$(seconds bgzip -c -@"$n" "$file")
    arg=$n
    [ "$n" = 1 ] && arg=0
    cour=$(ours "\"BM_BGZFWrite/$arg/real_time\"")
    echo "compress @$n: ours $cour MB/s, bgzip $(mbps "$csec") MB/s, ratio $(awk -v a="$cour" -v b="$(mbps "$csec")" 'BEGIN { printf "%.2f", a / b }')"
done
