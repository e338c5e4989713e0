#!/bin/sh
# GVCFtyper joint-genotyping (shard mode, and streaming mode with
# --io_threads IO_THREADS) of copies of a cohort's Haplotyper gVCFs: three
# mason samples sharing variants on a slice of chromosome 20 (30x each,
# support/mason_chr20.sh "cohort"), copy i made from sample (i - 1) % 3 + 1
# and renamed with bcftools reheader; against `bcftools merge -g ref.fa
# --threads N` of the same inputs: wall and CPU seconds, peak memory, output
# sites per second and the wall-time ratio, for each input count, and the
# peak memory per input between the counts. Runs are the best of two by wall
# time, one run from 500 inputs on. The cohort, its gVCFs and the copies are
# made once and kept in the user's cache (~/.cache/variant-bench/gvcftyper).
# Usage: gvcftyper_vs_bcftools.sh BUILD_DIR [N] [MEGABASES] [INPUT_COUNTS] [IO_THREADS]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES] [INPUT_COUNTS] [IO_THREADS]}
build=$(cd "$build" && pwd)
threads=${2:-8}
mb=${3:-5}
counts=${4:-"10 100 500"}
io=${5:-4}
support=$(cd "$(dirname "$0")/../test/support" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/gvcftyper
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

length=$((mb * 1000000))
if [ "$(cat "$data/region" 2>/dev/null)" != "$length" ] || [ ! -s "$data/s3.g.vcf.gz.tbi" ]; then
    rm -rf "$data"
    sh "$support/mason_chr20.sh" "$data" 30000000 "$length" 7 "$threads" 1e-3 cohort 3
    for k in 1 2 3; do
        "$build/driver" -t "$threads" -r "$data/ref.fa" -i "$data/s$k.bam" --algo Haplotyper --emit_mode gvcf \
            "$data/s$k.g.vcf.gz" >/dev/null 2>&1
        rm -f "$data/s$k.bam" "$data/s$k.bam.bai"
    done
    echo "$length" >"$data/region"
fi
ref=$data/ref.fa

# Prints "wall cpu peak-MB" of the best of RUNS runs (by wall time).
measure() {
    best=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" sh -c "$1" >/dev/null 2>"$tmp/err" ||
            { cat "$tmp/err" >&2; echo "gvcftyper_vs_bcftools.sh: $1 failed" >&2; exit 1; }
        read -r e u s m <"$tmp/t"
        line=$(awk -v e="$e" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %.0f", e, u + s, m / 1024 }')
        best=$(printf '%s\n%s\n' "$best" "$line" | awk 'NF { if (b == "" || $1 < w) { w = $1; b = $0 } } END { print b }')
        i=$((i + 1))
    done
    echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }
# (b - a) / (m - n) with three decimals.
per() { awk -v a="$1" -v b="$2" -v n="$3" -v m="$4" 'BEGIN { printf "%.3f", (b - a) / (m - n) }'; }

echo "slice of $mb Mb, $(bcftools view -H "$data/s1.g.vcf.gz" | wc -l) records in the first gVCF, $threads threads"
previous=""
for n in $counts; do
    runs=2
    [ "$n" -lt 500 ] || runs=1
    list="$tmp/inputs$n.txt"
    : >"$list"
    i=1
    while [ "$i" -le "$n" ]; do
        f="$data/copy$i.g.vcf.gz"
        if [ ! -s "$f.tbi" ]; then
            echo "c$i" >"$tmp/name"
            bcftools reheader -s "$tmp/name" -o "$f" "$data/s$(((i - 1) % 3 + 1)).g.vcf.gz"
            tabix -f -p vcf "$f"
        fi
        echo "$f" >>"$list"
        i=$((i + 1))
    done
    ours=$(measure "'$build/driver' -t $threads -r '$ref' --algo GVCFtyper '$tmp/ours.vcf.gz' - <'$list'")
    stream=$(measure "'$build/driver' -t $threads -r '$ref' --algo GVCFtyper --io_threads $io '$tmp/stream.vcf.gz' - <'$list'")
    peer=$(measure "bcftools merge -g '$ref' --threads $threads -l '$list' -Oz -o '$tmp/peer.vcf.gz'")
    sites=$(bcftools view -H "$tmp/ours.vcf.gz" | wc -l)
    same=$(if [ "$(bcftools view -H "$tmp/ours.vcf.gz" | md5sum)" = "$(bcftools view -H "$tmp/stream.vcf.gz" | md5sum)" ]; then echo same; else echo DIFFERENT; fi)
    set -- $peer
    pw=$1 pc=$2 pm=$3
    set -- $ours
    ow=$1 oc=$2 om=$3
    set -- $stream
    sw=$1 sc=$2 sm=$3
    echo "$n inputs: GVCFtyper shard mode wall ${ow}s cpu ${oc}s peak ${om} MB ($sites sites," \
        "$(rate "$sites" "$ow") sites/s); ratio wall $(ratio "$ow" "$pw")"
    echo "$n inputs: GVCFtyper streaming ($io io threads) wall ${sw}s cpu ${sc}s peak ${sm} MB" \
        "($(rate "$sites" "$sw") sites/s, records $same as shard mode); ratio wall $(ratio "$sw" "$pw")"
    echo "$n inputs: bcftools merge wall ${pw}s cpu ${pc}s peak ${pm} MB"
    if [ -n "$previous" ]; then
        set -- $previous
        echo "$n inputs: peak memory per added input since $1 inputs: shard mode" \
            "$(per "$2" "$om" "$1" "$n") MB, streaming $(per "$3" "$sm" "$1" "$n") MB," \
            "bcftools merge $(per "$4" "$pm" "$1" "$n") MB"
    fi
    previous="$n $om $sm $pm"
done
