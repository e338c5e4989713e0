#!/bin/sh
# Quenlith on a slice of human chromosome 20 (Debian's vt-examples) with the
# diploid sample of the Haplotyper benchmark (mason SNPs 1e-3, indels 1-20
# bases 2e-4, 2x150 pairs at 30x, bwa mem; the same cached data), in one
# run beside our Haplotyper, `bcftools mpileup | bcftools call -mv` and
# freebayes, the peers split into N region processes: wall and CPU seconds,
# Quenlith's peak RSS, its wall ratio to the Haplotyper (target <= 1.2) and
# to freebayes (target <= 1), the accuracy table (precision, recall, F1 and
# genotype concordance per class; targets SNP F1 >= 0.995, indel F1 >= 0.97,
# GT >= 0.99, F1 at least the Haplotyper's - 0.005) and the shares of
# Quenlith's "pairhmm", "assemble_region" and "realign" timers; then both
# callers in gVCF mode: wall seconds and the ratio to their own VCF mode
# (Quenlith's target <= 1.3).
# Usage: quenlith_vs_haplotyper.sh BUILD_DIR [N] [MEGABASES]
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

# "wall cpu peak_MiB" of one command.
measure() {
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" sh -c "$1" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "quenlith_vs_haplotyper.sh: $1 failed" >&2; exit 1; }
    awk '{ printf "%.2f %.2f %.0f", $1, $2 + $3, $4 / 1024 }' "$tmp/t"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

. "$(dirname "$0")/peer_callers.sh"

q=$(measure "'$build/driver' -t $threads -r '$ref' -i '$bam' --algo Quenlith '$tmp/quenlith.vcf.gz' >'$tmp/quenlith.log' 2>&1")
h=$(measure "'$build/driver' -t $threads -r '$ref' -i '$bam' --algo Haplotyper '$tmp/haplotyper.vcf.gz' >'$tmp/haplotyper.log' 2>&1")
qg=$(measure "'$build/driver' -t $threads -r '$ref' -i '$bam' --algo Quenlith --emit_mode gvcf '$tmp/quenlith.g.vcf.gz' >/dev/null 2>&1")
hg=$(measure "'$build/driver' -t $threads -r '$ref' -i '$bam' --algo Haplotyper --emit_mode gvcf '$tmp/haplotyper.g.vcf.gz' >/dev/null 2>&1")
bcf=$(measure "$(split_run bcftools)")
concat bcftools
fb=$(measure "$(split_run freebayes)")
concat freebayes
set -- $q
qw=$1 qc=$2 qm=$3
set -- $h
hw=$1 hc=$2
set -- $qg
qgw=$1 qgc=$2
set -- $hg
hgw=$1 hgc=$2
set -- $bcf
bw=$1 bc=$2
set -- $fb
fw=$1 fc=$2
echo "slice of $mb Mb, $(samtools view -c "$bam") reads, $threads threads/processes"
echo "Quenlith wall ${qw}s cpu ${qc}s peak ${qm} MiB; Haplotyper wall ${hw}s cpu ${hc}s;" \
    "bcftools wall ${bw}s cpu ${bc}s; freebayes wall ${fw}s cpu ${fc}s"
echo "Quenlith wall ratio to the Haplotyper $(ratio "$qw" "$hw") (target <= 1.2), to freebayes $(ratio "$qw" "$fw")" \
    "(target <= 1), to bcftools $(ratio "$qw" "$bw")"
echo "gVCF mode: Quenlith wall ${qgw}s cpu ${qgc}s, ratio to its VCF mode $(ratio "$qgw" "$qw") (target <= 1.3);" \
    "Haplotyper wall ${hgw}s cpu ${hgc}s, ratio to its VCF mode $(ratio "$hgw" "$hw");" \
    "Quenlith to the Haplotyper $(ratio "$qgw" "$hgw")"
echo "caller class tp fp fn precision recall f1 gt_concordance"
for caller in quenlith haplotyper bcftools freebayes; do
    sh "$support/call_accuracy.sh" "$caller" "$ref" "$data/truth.vcf.gz" "$tmp/$caller.vcf.gz"
done
# Timer lines: name, then CPU and wall columns; the share is of Quenlith's CPU seconds.
awk -v total="$qc" '$1 ~ /^(pairhmm|assemble_region|realign):$/ {
        cpu = $4 + $6; printf "%s %.2f CPU s (%.1f%% of the run)\n", $1, cpu, total ? 100 * cpu / total : 0 }' \
    "$tmp/quenlith.log"
