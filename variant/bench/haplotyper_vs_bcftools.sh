#!/bin/sh
# The Haplotyper on slices of human chromosome 20 (Debian's vt-examples)
# beside our Genotyper (--var_type both), `bcftools mpileup | bcftools call
# -mv` and freebayes, each of the peers split into N region processes, on
# three simulated diploid samples, all 2x150 pairs aligned by bwa mem:
# mason (SNPs 1e-3, indels 1-20 bases 2e-4) at 30x, and dwgsim (mutations
# 1e-3, 15% indels; per-base errors rising from 0.002 to 0.01 along each
# read) at 30x and 100x. For each: wall and CPU seconds with their ratios,
# the accuracy table (precision, recall, F1 and genotype concordance for
# SNPs and indels) and the true sites the Genotyper calls with QUAL >= 50
# that the Haplotyper misses; with BASELINE=DRIVER in the environment, that
# (older) driver's Haplotyper is scored too, as "Haplotyper-baseline".
# On the mason sample also the shares of the Haplotyper's main timers, and
# PairHMM cells and realignments per second:
# the run prints no counts, so they come from the dump of debug bit 3 on a
# 500 kb window (one thread, so each read's line is followed by its
# haplotypes: cells = read length x haplotype length per pair, one
# realignment per read), divided by the "pairhmm" and "realign" CPU seconds
# of a one-thread run on that window without debugging (the timers count
# the walker's thread only; the dump holds the PairHMM's matrices, about
# 1 GB per Mb, hence the window).
# Then a paralog sample (paralog_chr20.sh: 300 kb of chr20 with its own
# variants, plus six 2-10 kb pieces of it copied with 1-3 % divergence,
# which the reference lacks, read at a fifth of the 30x, so the copies'
# reads map onto their originals with MAPQ 60 and show their differences in
# about a sixth of the reads): precision and recall of the Haplotyper and
# the Genotyper, raw and with QD >= 2, and of bcftools call with QUAL >= 20,
# against the sample's own variants only.
# Then phasing in gVCF mode on a 200 kb slice with SNPs at 1e-2
# made heterozygous (the main data hold none: mason's SNPs are homozygous or
# two-ALT): the share of neighbouring phased heterozygous SNP pairs (one
# PID) whose PGT agree with the simulated haplotypes. The data are made once
# and kept in the user's cache (~/.cache/variant-bench/haplotyper*).
# Usage: [BASELINE=DRIVER] haplotyper_vs_bcftools.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}
threads=${2:-8}
mb=${3:-5}
support=$(cd "$(dirname "$0")/../test/support" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
length=$((mb * 1000000))
cache=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench
# Makes DIR with SIMULATOR ("mason" or "dwgsim") at COVERAGE unless it holds
# data of this length already.
simulate() {
    if [ "$(cat "$1/region" 2>/dev/null)" != "$length" ] || [ ! -s "$1/sim.bam.bai" ]; then
        rm -rf "$1"
        if [ "$2" = mason ]; then
            sh "$support/mason_chr20.sh" "$1" 30000000 "$length" 7 "$threads"
        else
            sh "$support/dwgsim_chr20.sh" "$1" 30000000 "$length" 7 "$threads" "$3"
        fi
        echo "$length" >"$1/region"
    fi
}
data=$cache/haplotyper
simulate "$data" mason 30
simulate "$cache/haplotyper-dwgsim30" dwgsim 30
simulate "$cache/haplotyper-dwgsim100" dwgsim 100

# "wall cpu" of one command.
measure() {
    /usr/bin/time -f "%e %U %S" -o "$tmp/t" sh -c "$1" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "haplotyper_vs_bcftools.sh: $1 failed" >&2; exit 1; }
    awk '{ printf "%.2f %.2f", $1, $2 + $3 }' "$tmp/t"
}
# Runs a command whose output is not wanted; on failure shows it and stops.
quiet() {
    "$@" >"$tmp/quiet.log" 2>&1 ||
        { cat "$tmp/quiet.log" >&2; echo "haplotyper_vs_bcftools.sh: $* failed" >&2; exit 1; }
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

. "$(dirname "$0")/peer_callers.sh"

# The PASS calls with an ALT genotype of VCF, split and normalised, into OUT.
normalised() {  # VCF OUT
    bcftools view -f PASS,. -i 'GT="alt"' "$1" 2>/dev/null | bcftools norm -f "$ref" -m -any 2>/dev/null |
        bcftools view -i 'GT="alt"' -Oz -o "$2" 2>/dev/null
    tabix -f -p vcf "$2"
}

# All callers on the sample in DIR, printed as LABEL; leaves the outputs in
# $tmp/NAME.
compare() {  # NAME LABEL DIR
    name=$1 label=$2 dir=$3
    ref=$dir/ref.fa bam=$dir/sim.bam
    top=$tmp
    tmp=$top/$name
    mkdir -p "$tmp"
    ours=$(measure "'$build/driver' -t $threads -r '$ref' -i '$bam' --algo Haplotyper '$tmp/ours.vcf.gz' >'$tmp/ours.log' 2>&1")
    geno=$(measure "'$build/driver' -t $threads -r '$ref' -i '$bam' --algo Genotyper --var_type both '$tmp/genotyper.vcf.gz' >/dev/null 2>&1")
    if [ -n "${BASELINE:-}" ]; then
        quiet "$BASELINE" -t "$threads" -r "$ref" -i "$bam" --algo Haplotyper "$tmp/baseline.vcf.gz"
    fi
    bcf=$(measure "$(split_run bcftools)")
    concat bcftools
    fb=$(measure "$(split_run freebayes)")
    concat freebayes
    ow=${ours% *} oc=${ours#* } gw=${geno% *} gc=${geno#* }
    bw=${bcf% *} bc=${bcf#* } fw=${fb% *} fc=${fb#* }
    echo
    echo "== $label: $mb Mb, $(samtools view -c "$bam") reads, $threads threads/processes, load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "Haplotyper wall ${ow}s cpu ${oc}s; Genotyper wall ${gw}s cpu ${gc}s;" \
        "bcftools wall ${bw}s cpu ${bc}s; freebayes wall ${fw}s cpu ${fc}s"
    echo "Haplotyper wall ratio to bcftools $(ratio "$ow" "$bw"), to freebayes $(ratio "$ow" "$fw")," \
        "to the Genotyper $(ratio "$ow" "$gw")"
    echo "caller class tp fp fn precision recall f1 gt_concordance"
    sh "$support/call_accuracy.sh" Haplotyper "$ref" "$dir/truth.vcf.gz" "$tmp/ours.vcf.gz"
    [ -z "${BASELINE:-}" ] ||
        sh "$support/call_accuracy.sh" Haplotyper-baseline "$ref" "$dir/truth.vcf.gz" "$tmp/baseline.vcf.gz"
    sh "$support/call_accuracy.sh" Genotyper "$ref" "$dir/truth.vcf.gz" "$tmp/genotyper.vcf.gz"
    sh "$support/call_accuracy.sh" bcftools "$ref" "$dir/truth.vcf.gz" "$tmp/bcftools.vcf.gz"
    sh "$support/call_accuracy.sh" freebayes "$ref" "$dir/truth.vcf.gz" "$tmp/freebayes.vcf.gz"
    normalised "$dir/truth.vcf.gz" "$tmp/t.vcf.gz"
    normalised "$tmp/ours.vcf.gz" "$tmp/h.vcf.gz"
    bcftools view -i 'QUAL >= 50' "$tmp/genotyper.vcf.gz" -Oz -o "$tmp/g50.vcf.gz"
    normalised "$tmp/g50.vcf.gz" "$tmp/g.vcf.gz"
    bcftools isec -c none -n=2 -w1 "$tmp/g.vcf.gz" "$tmp/t.vcf.gz" -Oz -o "$tmp/gtrue.vcf.gz" 2>/dev/null
    tabix -f -p vcf "$tmp/gtrue.vcf.gz"
    bcftools isec -c none -C -w1 "$tmp/gtrue.vcf.gz" "$tmp/h.vcf.gz" 2>/dev/null | grep -v '^#' |
        awk '{ n++; if (n <= 10) at = at " " $2 ":" $4 ">" $5 }
             END { printf "true Genotyper calls with QUAL >= 50 that the Haplotyper misses: %d%s\n", n, n ? " (" substr(at, 2) (n > 10 ? " ..." : "") ")" : "" }'
    tmp=$top
}

compare mason "mason 30x" "$data"
grep -E '^(pairhmm|assemble_region|realign|calc|call_region)\b' "$tmp/mason/ours.log" || true
compare dwgsim30 "dwgsim 30x" "$cache/haplotyper-dwgsim30"
compare dwgsim100 "dwgsim 100x" "$cache/haplotyper-dwgsim100"
echo
ref=$data/ref.fa bam=$data/sim.bam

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

paralog=$cache/haplotyper-paralog
if [ ! -s "$paralog/sim.bam.bai" ]; then
    rm -rf "$paralog"
    sh "$support/paralog_chr20.sh" "$paralog" 32000000 300000 5 "$threads"
fi
mkdir -p "$tmp/paralog"
ref=$paralog/ref.fa bam=$paralog/sim.bam
quiet "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo Haplotyper "$tmp/paralog/ours.vcf.gz"
quiet "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo Genotyper --var_type both "$tmp/paralog/genotyper.vcf.gz"
[ -z "${BASELINE:-}" ] ||
    quiet "$BASELINE" -t "$threads" -r "$ref" -i "$bam" --algo Haplotyper "$tmp/paralog/baseline.vcf.gz"
bcftools mpileup -f "$ref" -a AD,DP "$bam" 2>/dev/null | bcftools call -mv 2>/dev/null |
    bcftools view -i 'QUAL >= 20' -Oz -o "$tmp/paralog/bcftools.vcf.gz" 2>/dev/null
echo
echo "== paralog: $(samtools view -c "$bam") reads, $(grep -vc '^#' "$paralog/copies.tsv") copies of" \
    "$(awk '{ n += $3 - $2 } END { print n }' "$paralog/copies.tsv") bases, $threads threads"
echo "caller class tp fp fn precision recall f1 gt_concordance"
for caller in ours baseline genotyper; do
    [ -s "$tmp/paralog/$caller.vcf.gz" ] || continue
    label=$(echo "$caller" | sed 's/^ours$/Haplotyper/; s/^baseline$/Haplotyper-baseline/; s/^genotyper$/Genotyper/')
    sh "$support/call_accuracy.sh" "$label" "$ref" "$paralog/truth.vcf.gz" "$tmp/paralog/$caller.vcf.gz"
    bcftools view -i 'QD >= 2' "$tmp/paralog/$caller.vcf.gz" -Oz -o "$tmp/paralog/$caller.qd.vcf.gz" 2>/dev/null
    sh "$support/call_accuracy.sh" "$label-QD2" "$ref" "$paralog/truth.vcf.gz" "$tmp/paralog/$caller.qd.vcf.gz"
done
sh "$support/call_accuracy.sh" bcftools-QUAL20 "$ref" "$paralog/truth.vcf.gz" "$tmp/paralog/bcftools.vcf.gz"

phasing=$cache/haplotyper-phasing
if [ ! -s "$phasing/sim.bam.bai" ]; then
    rm -rf "$phasing"
    sh "$support/mason_chr20.sh" "$phasing" 30000000 200000 7 "$threads" 1e-2 het
fi
quiet "$build/driver" -t "$threads" -r "$phasing/ref.fa" -i "$phasing/sim.bam" --algo Haplotyper --emit_mode gvcf \
    "$tmp/ours.g.vcf.gz"
sh "$support/phasing_agreement.sh" "$phasing/truth.vcf.gz" "$tmp/ours.g.vcf.gz" |
    awk '{ printf "phasing: %d neighbouring phased heterozygous SNP pairs, %d agree with the truth (%.4f)\n", $1, $2, $3 }'
