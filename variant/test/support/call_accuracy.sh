#!/bin/sh
# Accuracy of a call set against a truth set on one reference: both split
# and normalised (bcftools norm -m -any), PASS records with an ALT genotype
# only, matched by position and alleles (bcftools isec). Prints one line per
# class: "NAME SNP|INDEL tp fp fn precision recall f1 gt_concordance"
# (concordance: unphased GT equality among matched records).
# With KEEP, the split calls of each class are kept there as KEEP/snps.tp.vcf
# and KEEP/snps.fp.vcf (true and false calls), likewise indels.
# Usage: call_accuracy.sh NAME REF TRUTH CALLS [KEEP]
set -eu
name=$1 ref=$2 truth=$3 calls=$4 keep=${5:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prep() {
    bcftools view -f PASS,. -i 'GT="alt"' "$1" 2>/dev/null | bcftools norm -f "$ref" -m -any 2>/dev/null |
        bcftools view -i 'GT="alt"' -v "$2" -Oz -o "$3" 2>/dev/null
    tabix -f -p vcf "$3"
}
for class in snps indels; do
    prep "$truth" "$class" "$tmp/t.vcf.gz"
    prep "$calls" "$class" "$tmp/c.vcf.gz"
    rm -rf "$tmp/isec"
    bcftools isec -c none -p "$tmp/isec" "$tmp/c.vcf.gz" "$tmp/t.vcf.gz" 2>/dev/null
    fp=$(grep -vc '^#' "$tmp/isec/0000.vcf" || true)
    fn=$(grep -vc '^#' "$tmp/isec/0001.vcf" || true)
    tp=$(grep -vc '^#' "$tmp/isec/0003.vcf" || true)
    if [ -n "$keep" ]; then
        cp "$tmp/isec/0002.vcf" "$keep/$class.tp.vcf"
        cp "$tmp/isec/0000.vcf" "$keep/$class.fp.vcf"
    fi
    gt() { bcftools query -f '[%GT]\n' "$1" | awk '{ gsub(/\|/, "/"); split($0, a, "/"); if (a[1] > a[2]) print a[2] "/" a[1]; else print a[1] "/" a[2] }'; }
    gt "$tmp/isec/0002.vcf" >"$tmp/gc"
    gt "$tmp/isec/0003.vcf" >"$tmp/gt"
    same=$(paste "$tmp/gc" "$tmp/gt" | awk '$1 == $2' | wc -l)
    label=$(echo "$class" | sed 's/snps/SNP/; s/indels/INDEL/')
    awk -v n="$name" -v c="$label" -v tp="$tp" -v fp="$fp" -v fn="$fn" -v s="$same" 'BEGIN {
        p = tp + fp ? tp / (tp + fp) : 0; r = tp + fn ? tp / (tp + fn) : 0; f = p + r ? 2 * p * r / (p + r) : 0
        printf "%s %s %d %d %d %.4f %.4f %.4f %.4f\n", n, c, tp, fp, fn, p, r, f, tp ? s / tp : 0 }'
done
