#!/bin/sh
# Local assembly per region at 30x and 300x: dwgsim pairs with known variants
# on 60,000 bases of the human chromosome 20 (Debian's vt-examples), aligned
# by bwa mem, assembled by the test stage _Assemble in 250-base regions (one
# thread), without and with read down-sampling. Prints regions per second,
# peak memory and the 300x / 30x ratio of the time per region.
# Usage: assembly_vs_depth.sh BUILD_DIR [DOWNSAMPLE_COVERAGE]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [DOWNSAMPLE_COVERAGE]}
cover=${2:-50}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Bases 1,000,001 to 1,060,000 of the chromosome, as contig "slice".
bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz |
    awk 'NR == 1 { print ">slice"; next } NR > 16667 && NR <= 17667' >"$tmp/ref.fa"
samtools faidx "$tmp/ref.fa"
bwa index "$tmp/ref.fa" 2>/dev/null
regions=$(awk 'BEGIN { for (b = 1000; b < 59000; b += 250) printf "%sslice:%d-%d", (b > 1000 ? "," : ""), b + 1, b + 250 }')
count=$(echo "$regions" | tr ',' '\n' | wc -l)

# pairs for the depth: 100-base reads over 60,000 bases.
simulate() {
    depth=$1
    pairs=$((depth * 60000 / 200))
    dwgsim -N "$pairs" -1 100 -2 100 -z 3 -e 0.005 -E 0.005 -r 0.002 -R 0.3 -y 0 "$tmp/ref.fa" "$tmp/sim$depth" >/dev/null 2>&1
    bwa mem -t "$(nproc)" -K 10000000 -R '@RG\tID:rg1\tSM:s1' "$tmp/ref.fa" "$tmp/sim$depth.bwa.read1.fastq.gz" \
        "$tmp/sim$depth.bwa.read2.fastq.gz" 2>/dev/null | samtools sort -o "$tmp/sim$depth.bam" - 2>/dev/null
    samtools index "$tmp/sim$depth.bam"
}

# "seconds peak_kb" of one run.
measure() {
    /usr/bin/time -f "%e %M" -o "$tmp/t" "$build/variant/test/driver_test" -t 1 -r "$tmp/ref.fa" -i "$1" \
        --algo _Assemble --regions "$regions" $2 "$tmp/out.txt" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "assembly_vs_depth.sh: driver_test on $1 failed" >&2; exit 1; }
    cat "$tmp/t"
}

simulate 30
simulate 300
for mode in "" "--downsample $cover"; do
    r=$(measure "$tmp/sim30.bam" "$mode")
    set -- $r
    s30=$1 m30=$2
    r=$(measure "$tmp/sim300.bam" "$mode")
    set -- $r
    s300=$1 m300=$2
    awk -v n="$count" -v a="$s30" -v b="$s300" -v ma="$m30" -v mb="$m300" -v mode="${mode:-no down-sampling}" 'BEGIN {
        printf "%s: 30x %.1f regions/s (%.2f s, %d MB); 300x %.1f regions/s (%.2f s, %d MB); time per region 300x / 30x = %.2f\n",
            mode, n / a, a, ma / 1024, n / b, b, mb / 1024, b / a }'
done
