#!/bin/sh
# The Haplotyper on a slice of human chromosome 20 (Debian's vt-examples)
# with a diploid sample simulated by mason (SNPs 1e-3, indels 1-20 bases
# 2e-4, 2x150 pairs at 30x, bwa mem), against `bcftools mpileup | bcftools
# call -mv` and freebayes, each of the peers split into N region processes:
# wall and CPU seconds with their ratios, the accuracy table (precision,
# recall, F1 and genotype concordance for SNPs and indels) and the shares of
# the Haplotyper's main timers; PairHMM cells and realignments per second:
# the run prints no counts, so they come from the dump of debug bit 3 on a
# 500 kb window (one thread, so each read's line is followed by its
# haplotypes: cells = read length x haplotype length per pair, one
# realignment per read), divided by the "pairhmm" and "realign" CPU seconds
# of a one-thread run on that window without debugging (the timers count
# the walker's thread only; the dump holds the PairHMM's matrices, about
# 1 GB per Mb, hence the window).
# Then phasing in gVCF mode on a 200 kb slice with SNPs at 1e-2
# made heterozygous (the main data hold none: mason's SNPs are homozygous or
# two-ALT): the share of neighbouring phased heterozygous SNP pairs (one
# PID) whose PGT agree with the simulated haplotypes. The data are made once
# and kept in the user's cache (~/.cache/variant-bench/haplotyper*).
# Usage: haplotyper_vs_bcftools.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}
threads=${2:-8}
mb=${3:-5}
support=$(cd "$(dirname "$0")/../test/support" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/haplotyper
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
length=$((mb * 1000000))
if [ "$(cat "$data/region" 2>/dev/null)" != "$length" ] || [ ! -s "$data/sim.bam.bai" ]; then
    rm -rf "$data"
    sh "$support/mason_chr20.sh" "$data" 30000000 "$length" 7 "$threads"
    echo "$length" >"$data/region"
fi
ref=$data/ref.fa bam=$data/sim.bam

# "wall cpu" of one command.
measure() {
    /usr/bin/time -f "%e %U %S" -o "$tmp/t" sh -c "$1" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "haplotyper_vs_bcftools.sh: $1 failed" >&2; exit 1; }
    awk '{ printf "%.2f %.2f", $1, $2 + $3 }' "$tmp/t"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

. "$(dirname "$0")/peer_callers.sh"

ours=$(measure "'$build/driver' -t $threads -r '$ref' -i '$bam' --algo Haplotyper '$tmp/ours.vcf.gz' >'$tmp/ours.log' 2>&1")
bcf=$(measure "$(split_run bcftools)")
concat bcftools
fb=$(measure "$(split_run freebayes)")
concat freebayes
set -- $ours
ow=$1 oc=$2
set -- $bcf
bw=$1 bc=$2
set -- $fb
fw=$1 fc=$2
echo "slice of $mb Mb, $(samtools view -c "$bam") reads, $threads threads/processes"
echo "Haplotyper wall ${ow}s cpu ${oc}s; bcftools wall ${bw}s cpu ${bc}s; freebayes wall ${fw}s cpu ${fc}s"
echo "wall ratio to bcftools $(ratio "$ow" "$bw"), to freebayes $(ratio "$ow" "$fw")"
echo "caller class tp fp fn precision recall f1 gt_concordance"
sh "$support/call_accuracy.sh" Haplotyper "$ref" "$data/truth.vcf.gz" "$tmp/ours.vcf.gz"
sh "$support/call_accuracy.sh" bcftools "$ref" "$data/truth.vcf.gz" "$tmp/bcftools.vcf.gz"
sh "$support/call_accuracy.sh" freebayes "$ref" "$data/truth.vcf.gz" "$tmp/freebayes.vcf.gz"
grep -E '^(pairhmm|assemble_region|realign|calc|call_region)\b' "$tmp/ours.log" || true

window=chr20slice:1-500000
"$build/driver" -t 1 -r "$ref" -i "$bam" --interval "$window" --algo Haplotyper "$tmp/window.vcf.gz" \
    >"$tmp/window.log" 2>&1
dbgloc="$window#8" "$build/driver" -t 1 -r "$ref" -i "$bam" --interval "$window" --algo Haplotyper \
    "$tmp/debug.vcf.gz" 2>"$tmp/dump.txt" >/dev/null
awk -F '\t' 'FNR == NR { split($0, f, " ")
                         if (f[1] ~ /^(pairhmm|realign):$/) seconds[substr(f[1], 1, length(f[1]) - 1)] = f[4] + f[6]
                         next }
     NF >= 6 && $2 ~ /^[0-9]+-[0-9]+$/ { reads++; L = length($3); next }
     NF == 2 && ($1 == "HAP" || $1 == "REF") { pairs++; cells += L * length($2) }
     END { printf "pairhmm on %s: %.0f read x haplotype pairs, %.4g cells, %.4g cells per CPU s (%.2f s)\n",
                  w, pairs, cells, seconds["pairhmm"] ? cells / seconds["pairhmm"] : 0, seconds["pairhmm"]
           printf "realign on %s: %.0f reads, %.0f reads per CPU s (%.2f s)\n", w, reads,
                  seconds["realign"] ? reads / seconds["realign"] : 0, seconds["realign"] }' \
    w="$window" "$tmp/window.log" "$tmp/dump.txt"
rm -f "$tmp/dump.txt"

phasing=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/haplotyper-phasing
if [ ! -s "$phasing/sim.bam.bai" ]; then
    rm -rf "$phasing"
    sh "$support/mason_chr20.sh" "$phasing" 30000000 200000 7 "$threads" 1e-2 het
fi
"$build/driver" -t "$threads" -r "$phasing/ref.fa" -i "$phasing/sim.bam" --algo Haplotyper --emit_mode gvcf \
    "$tmp/ours.g.vcf.gz" >/dev/null 2>&1
sh "$support/phasing_agreement.sh" "$phasing/truth.vcf.gz" "$tmp/ours.g.vcf.gz" |
    awk '{ printf "phasing: %d neighbouring phased heterozygous SNP pairs, %d agree with the truth (%.4f)\n", $1, $2, $3 }'
