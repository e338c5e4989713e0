#!/bin/sh
# The Haplotyper on a slice of human chromosome 20 (Debian's vt-examples)
# with a diploid sample simulated by mason (SNPs 1e-3, indels 1-20 bases
# 2e-4, 2x150 pairs at 30x, bwa mem), against `bcftools mpileup | bcftools
# call -mv` and freebayes, each of the peers split into N region processes:
# wall and CPU seconds with their ratios, the accuracy table (precision,
# recall, F1 and genotype concordance for SNPs and indels) and the shares of
# the Haplotyper's main timers; then phasing in gVCF mode: the share of
# neighbouring phased heterozygous variants (one PID) whose PGT agree with the
# simulated haplotypes (mason makes few heterozygous SNPs close together,
# so indels count too). The data are made once and kept in the
# user's cache (~/.cache/variant-bench/haplotyper).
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

# The peers run as N processes over equal slices, then concatenated.
split_run() {
    tool=$1
    step=$(((length + threads - 1) / threads))
    : >"$tmp/$tool.cmds"
    i=0
    while [ $i -lt "$threads" ]; do
        b=$((i * step + 1)) e=$(((i + 1) * step))
        [ $e -gt "$length" ] && e=$length
        r="chr20slice:$b-$e"
        if [ "$tool" = bcftools ]; then
            echo "bcftools mpileup -f '$ref' -a AD,DP -r $r '$bam' 2>/dev/null | bcftools call -mv -Oz -o '$tmp/$tool.$i.vcf.gz' 2>/dev/null" >>"$tmp/$tool.cmds"
        else
            echo "freebayes -f '$ref' -r $r '$bam' | bgzip >'$tmp/$tool.$i.vcf.gz'" >>"$tmp/$tool.cmds"
        fi
        i=$((i + 1))
    done
    echo "cat '$tmp/$tool.cmds' | xargs -P $threads -I{} sh -c '{}'"
}
concat() {
    ls "$tmp/$1".*.vcf.gz | sort -t. -k2 -n | xargs bcftools concat -Oz -o "$tmp/$1.vcf.gz" 2>/dev/null
}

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

"$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo Haplotyper --emit_mode gvcf "$tmp/ours.g.vcf.gz" >/dev/null 2>&1
bcftools query -f '%POS %REF %ALT [%GT]\n' "$data/truth.vcf.gz" >"$tmp/truth.txt"
bcftools query -i 'FMT/PGT!="."' -f '%POS %REF %ALT [%GT %PGT %PID]\n' "$tmp/ours.g.vcf.gz" >"$tmp/phased.txt"
awk 'FNR == NR { n[$1]++; gt[$1] = $4; next }
     { if ($4 != "0/1") next
       t = n[$1] == 1 ? gt[$1] : ""
       if ((t == "0|1" || t == "1|0") && pid == $6 && (pt == "0|1" || pt == "1|0")) {
           pairs++; if (($5 == ppgt) == (t == pt)) agree++ }
       pid = $6; ppgt = $5; pt = t }
     END { printf "phasing: %d neighbouring phased heterozygous pairs, %.4f agree with the truth\n", pairs, pairs ? agree / pairs : 0 }' \
    "$tmp/truth.txt" "$tmp/phased.txt"
