#!/bin/sh
# VariantPhaser over a simulated 30x BAM of human chromosome 20
# (test/algo/phaser/phaser_fixture.sh: mason het SNPs and small indels, 2x150
# pairs, bwa mem), at -t 1 and -t N, against
# `samtools mpileup -B -Q 10 --ff UNMAP,SECONDARY,QCFAIL,DUP` over the same
# BAM, the same per-base work (the stage's pileup counts bases of quality 10
# and up). Prints wall and CPU seconds, the ratio to mpileup at -t 1 (goal: at
# most 1), pileup bases per second (mpileup's depth summed over the
# positions) and written records per second. The data are made once and kept
# in the user's cache (~/.cache/variant-bench/phaser-*).
# Usage: phaser_vs_mpileup.sh BUILD_DIR [N [LENGTH [START]]]
# (LENGTH 63025520 and START 0: the whole chromosome.)
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N [LENGTH [START]]]}
threads=${2:-8}
length=${3:-63025520}
start=${4:-0}
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/phaser-$start-$length
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
sh "$here/../test/algo/phaser/phaser_fixture.sh" "$data" 7 "$threads" 30 "$length" "$start"

records=$(bcftools view -H "$data/in.vcf.gz" 2>/dev/null | wc -l)
bases=$(samtools mpileup -B -Q 10 --ff UNMAP,SECONDARY,QCFAIL,DUP -f "$data/ref.fa" "$data/sim.bam" 2>/dev/null |
    awk '{ n += $4 } END { printf "%.0f", n }')
echo "chr20:$((start + 1))-$((start + length)), $(samtools view -c "$data/sim.bam") reads, $records records," \
    "$bases pileup bases"
set -- $(measure "$build/driver" -t 1 -r "$data/ref.fa" -i "$data/sim.bam" --algo VariantPhaser \
    -v "$data/in.vcf.gz" "$tmp/out.vcf.gz")
t1=$1
echo "VariantPhaser -t 1: wall ${1}s, cpu ${2}s, $(rate "$bases" "$1") pileup bases/s, $(rate "$records" "$1") records/s"
set -- $(measure "$build/driver" -t "$threads" -r "$data/ref.fa" -i "$data/sim.bam" --algo VariantPhaser \
    -v "$data/in.vcf.gz" "$tmp/out.vcf.gz")
echo "VariantPhaser -t $threads: wall ${1}s, cpu ${2}s, $(rate "$bases" "$1") pileup bases/s," \
    "$(rate "$records" "$1") records/s"
set -- $(measure samtools mpileup -B -Q 10 --ff UNMAP,SECONDARY,QCFAIL,DUP -f "$data/ref.fa" -o "$tmp/p" \
    "$data/sim.bam")
echo "samtools mpileup: wall ${1}s, cpu ${2}s"
echo "ratio to mpileup at -t 1: $(ratio "$t1" "$1")"
