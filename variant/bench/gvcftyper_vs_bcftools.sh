#!/bin/sh
# GVCFtyper joint-genotyping (shard mode, and streaming mode with
# --io_threads IO_THREADS) copies of one sample's gVCF (bcftools mpileup
# likelihood records of a simulated 30x slice of chromosome 20, written as a
# gVCF with NON_REF and the genotype of the best PL), renamed per copy with
# bcftools reheader, against `bcftools merge -g ref.fa --threads N` of the
# same inputs: wall and CPU seconds, peak memory, output sites per second and
# the wall-time ratio, for each input count. The inputs are made once and
# kept in /tmp/variant_gvcftyper_bench.
# Usage: gvcftyper_vs_bcftools.sh BUILD_DIR [N] [MEGABASES] [INPUT_COUNTS] [IO_THREADS]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES] [INPUT_COUNTS]}
threads=${2:-8}
mb=${3:-5}
counts=${4:-"10 100 500"}
io=${5:-4}
bench=/tmp/variant_gvcftyper_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/chr20_bam.sh"

start=40000001
end=$((start + mb * 1000000 - 1))
# make_chr20_bam sets its own $data.
make_chr20_bam "$bench/bam" "$start" "$end"

if [ ! -s "$bench/one.g.vcf.gz.tbi" ]; then
    bcftools mpileup -f "$bench/bam/ref.fa" -a AD,DP -g 5 "$bench/bam/sim.bam" 2>/dev/null |
        awk 'BEGIN { OFS = "\t" }
            /^##ALT=<ID=\*/ {
                print "##ALT=<ID=NON_REF,Description=\"Any other allele\">"
                print "##GVCFBlock0-1=minGQ=0(inclusive),maxGQ=1(exclusive)"
                print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"
                next
            }
            /^#/ { print; next }
            {
                gsub(/<\*>/, "<NON_REF>", $5)
                n = split($9, k, ":"); split($10, v, ":"); gt = "./."
                for (i = 1; i <= n; i++) if (k[i] == "PL") {
                    m = split(v[i], p, ","); b = 1
                    for (j = 2; j <= m; j++) if (p[j] + 0 < p[b] + 0) b = j
                    g = b - 1; hi = 0
                    while ((hi + 1) * (hi + 2) / 2 <= g) hi++
                    gt = (g - hi * (hi + 1) / 2) "/" hi
                }
                $9 = "GT:" $9; $10 = gt ":" $10; print
            }' | bgzip >"$bench/one.g.vcf.gz"
    tabix -f -p vcf "$bench/one.g.vcf.gz"
fi

# Prints "wall cpu peak-MB" of the best of two runs (by wall time).
measure() {
    best=""
    for i in 1 2; do
        /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" sh -c "$1" >/dev/null 2>&1
        read -r e u s m <"$tmp/t"
        line=$(awk -v e="$e" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %.0f", e, u + s, m / 1024 }')
        best=$(printf '%s\n%s\n' "$best" "$line" | awk 'NF { if (b == "" || $1 < w) { w = $1; b = $0 } } END { print b }')
    done
    echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }

echo "region 20:$start-$end, $(bcftools view -H "$bench/one.g.vcf.gz" | wc -l) records per input, $threads threads"
for n in $counts; do
    list="$tmp/inputs$n.txt"
    : >"$list"
    i=1
    while [ "$i" -le "$n" ]; do
        f="$bench/copy$i.g.vcf.gz"
        if [ ! -s "$f.tbi" ]; then
            echo "s$i" >"$tmp/name"
            bcftools reheader -s "$tmp/name" -o "$f" "$bench/one.g.vcf.gz"
            tabix -f -p vcf "$f"
        fi
        echo "$f" >>"$list"
        i=$((i + 1))
    done
    ours=$(measure "'$build/driver' -t $threads -r '$bench/bam/ref.fa' --algo GVCFtyper '$tmp/ours.vcf.gz' - <'$list'")
    stream=$(measure "'$build/driver' -t $threads -r '$bench/bam/ref.fa' --algo GVCFtyper --io_threads $io '$tmp/stream.vcf.gz' - <'$list'")
    peer=$(measure "bcftools merge -g '$bench/bam/ref.fa' --threads $threads -l '$list' -Oz -o '$tmp/peer.vcf.gz'")
    sites=$(bcftools view -H "$tmp/ours.vcf.gz" | wc -l)
    same=$(if [ "$(bcftools view -H "$tmp/ours.vcf.gz" | md5sum)" = "$(bcftools view -H "$tmp/stream.vcf.gz" | md5sum)" ]; then echo same; else echo DIFFERENT; fi)
    set -- $peer
    pw=$1 pc=$2 pm=$3
    set -- $ours
    echo "$n inputs: GVCFtyper shard mode wall ${1}s cpu ${2}s peak ${3} MB ($sites sites, $(rate "$sites" "$1") sites/s);" \
        "ratio wall $(ratio "$1" "$pw")"
    set -- $stream
    echo "$n inputs: GVCFtyper streaming ($io io threads) wall ${1}s cpu ${2}s peak ${3} MB ($(rate "$sites" "$1") sites/s," \
        "records $same as shard mode); ratio wall $(ratio "$1" "$pw")"
    echo "$n inputs: bcftools merge wall ${pw}s cpu ${pc}s peak ${pm} MB"
done
