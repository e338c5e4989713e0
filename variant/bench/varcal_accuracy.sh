#!/bin/sh
# VarCal on simulated calls with truth (test/support/varcal_fixture.sh, a
# 12x sample on LENGTH bases of chromosome 20, 5 Mb by default): the SNP
# model (DP, MQ, VDB, SGB, RPBZ) and the INDEL model (DP, MQ, VDB, IDV,
# IMF) at -t 8 with the truth as training/truth resource and every other
# truth record as known; prints the run times, the AUC of VQSLOD for true
# against false calls (matched by call_accuracy.sh), and the tranches.
# Usage: varcal_accuracy.sh BUILD_DIR [LENGTH] [THREADS]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [LENGTH] [THREADS]}
length=${2:-5000000}
threads=${3:-8}
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../test/support
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"

echo "load: $(uptime)"
sh "$support/varcal_fixture.sh" "$tmp/fx" "$length" 11 "$threads"
sh "$support/call_accuracy.sh" calls "$tmp/fx/ref.fa" "$tmp/fx/truth.vcf.gz" "$tmp/fx/calls.vcf.gz" "$tmp"
for model in "SNP snps DP MQ VDB SGB RPBZ" "INDEL indels DP MQ VDB IDV IMF"; do
    set -- $model
    type=$1 kind=$2
    shift 2
    annotations=""
    for a in "$@"; do annotations="$annotations --annotation $a"; done
    # shellcheck disable=SC2086
    r=$(measureOnce "$build/driver" -t "$threads" -r "$tmp/fx/ref.fa" --algo VarCal --vcf "$tmp/fx/calls.vcf.gz" \
        --var_type "$type" --resource "$tmp/fx/truth.vcf.gz" \
        --resource_param truth,known=false,training=true,truth=true,prior=15 \
        --resource "$tmp/fx/known.vcf.gz" --resource_param known,known=true,training=false,truth=false,prior=2 \
        --max_mq 60 $annotations --tranches_file "$tmp/$type.tranches" "$tmp/$type.vcf.gz")
    auc=$(/usr/bin/python3 "$support/roc_auc.py" "$tmp/$type.vcf.gz" "$tmp/$kind.tp.vcf" "$tmp/$kind.fp.vcf")
    echo "$type: wall $(echo "$r" | cut -d' ' -f1) s, peak $(echo "$r" | cut -d' ' -f3) MiB;" \
        "AUC, true calls, false calls: $auc"
    cat "$tmp/$type.tranches"
done
echo "load: $(uptime)"
