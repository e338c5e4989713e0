#!/bin/sh
# Scores somatic calls against the truth of tn_fixture.sh. The PASS records
# of CALLS and the somatic truth are both split and normalised by
# bcftools norm -m -any -f ref.fa and matched by bcftools isec -c none
# (same position, REF and ALT). Prints, tab-separated:
#   recall TYPE VAF FOUND TOTAL VALUE   per allele-fraction tier, TYPE snv or indel
#   precision MATCHED PASS VALUE        over all PASS records
#   germline_het_pass PASS TOTAL VALUE  heterozygous germline SNVs among the PASS records
#   panel_pass PASS TOTAL VALUE         with PANEL: truth events at panel
#                                       positions that PASS (expected none)
# VALUE is FOUND / TOTAL (MATCHED / PASS, PASS / TOTAL), "nan" for 0 / 0.
# With PANEL (a run given --pon PANEL), the truth events at its positions
# are left out of the recall: the caller is meant to filter them.
# Usage: tn_score.sh FIXTURE_DIR CALLS.vcf[.gz] [WORK_DIR [PANEL.vcf.gz]]
set -eu
fx=$1 calls=$2 work=${3:-} panel=${4:-}
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
norm() { bcftools norm -m -any -f "$fx/ref.fa" "$@" 2>/dev/null; }
bcftools view -f PASS "$calls" 2>/dev/null | norm -Oz -o "$work/pass.vcf.gz" -
if [ -n "$panel" ]; then
    bcftools query -f '%CHROM\t%POS\n' "$panel" >"$work/panel.pos"
    bcftools view -T "^$work/panel.pos" "$fx/somatic.vcf.gz" 2>/dev/null | norm -Oz -o "$work/somatic.vcf.gz" -
    bcftools view -T "$work/panel.pos" "$fx/somatic.vcf.gz" 2>/dev/null | norm -Oz -o "$work/paneled.vcf.gz" -
    tabix -f -p vcf "$work/paneled.vcf.gz"
else
    norm -Oz -o "$work/somatic.vcf.gz" "$fx/somatic.vcf.gz"
fi
bcftools view -g het -v snps "$fx/germline.vcf.gz" 2>/dev/null | norm -Oz -o "$work/het.vcf.gz" -
for v in pass somatic het; do tabix -f -p vcf "$work/$v.vcf.gz"; done
# 0002: the PASS records found in the truth; 0003: the truth records found.
bcftools isec -c none -p "$work/somatic" "$work/pass.vcf.gz" "$work/somatic.vcf.gz" 2>/dev/null
bcftools isec -c none -p "$work/het" "$work/pass.vcf.gz" "$work/het.vcf.gz" 2>/dev/null
records() { grep -v '^#' "$1" || true; }
{ records "$work/somatic/0001.vcf" | awk '{ print "miss", $0 }'
  records "$work/somatic/0003.vcf" | awk '{ print "hit", $0 }'
} | awk 'BEGIN { OFS = "\t" }
    { type = length($5) == 1 && length($6) == 1 ? "snv" : "indel"
      match($9, /VAF=[^;]*/); vaf = substr($9, RSTART + 4, RLENGTH - 4)
      key = type "\t" vaf; total[key]++; if ($1 == "hit") found[key]++ }
    END { for (k in total) print "recall", k, found[k] + 0, total[k], sprintf("%.6f", (found[k] + 0) / total[k]) }' |
    sort -k2,2 -k3,3g
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "nan"; else printf "%.6f\n", a / b }'; }
matched=$(records "$work/somatic/0002.vcf" | wc -l)
pass=$(records "$work/somatic/0000.vcf" | wc -l)
pass=$((pass + matched))
printf 'precision\t%d\t%d\t%s\n' "$matched" "$pass" "$(ratio "$matched" "$pass")"
het_pass=$(records "$work/het/0003.vcf" | wc -l)
het_total=$((het_pass + $(records "$work/het/0001.vcf" | wc -l)))
printf 'germline_het_pass\t%d\t%d\t%s\n' "$het_pass" "$het_total" "$(ratio "$het_pass" "$het_total")"
if [ -n "$panel" ]; then
    bcftools isec -c none -p "$work/panel" "$work/pass.vcf.gz" "$work/paneled.vcf.gz" 2>/dev/null
    panel_pass=$(records "$work/panel/0003.vcf" | wc -l)
    panel_total=$((panel_pass + $(records "$work/panel/0001.vcf" | wc -l)))
    printf 'panel_pass\t%d\t%d\t%s\n' "$panel_pass" "$panel_total" "$(ratio "$panel_pass" "$panel_total")"
fi
