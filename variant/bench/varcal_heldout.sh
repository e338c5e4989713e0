#!/bin/sh
# VarCal and ApplyVarCal judged on truth they did not train on: the reads of
# test/support/varcal_fixture.sh (12x on LENGTH bases of chromosome 20, 5 Mb
# by default) called by Haplotyper with a loose call confidence (2) so that
# false calls exist; the truth at every other position is the training and
# truth resource, the truth at the other positions is held out. Calls at
# training positions are left out of every score. For each annotation set (the six
# usual ones, then QD, FS, SOR and ReadPosRankSum) and each driver (BUILD_DIR's
# and, when given, BASELINE's) prints per class (SNP, INDEL): the number of
# sites of the negative model, the VQSLOD AUC
# of held-out true calls against false calls, and F1 on the held-out truth
# after ApplyVarCal at sensitivity 99.0, 99.5 and 99.9; then the F1 of the
# raw calls and of the usual hard filter. A VarCal run that stops prints its
# message instead of numbers.
# Usage: [FIXTURE_DIR=DIR] varcal_heldout.sh BUILD_DIR [LENGTH] [THREADS] [BASELINE_DRIVER]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [LENGTH] [THREADS] [BASELINE_DRIVER]}
length=${2:-5000000}
threads=${3:-8}
baseline=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../test/support
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# FIXTURE_DIR keeps the simulated reads and calls between runs.
fx=${FIXTURE_DIR:-$tmp/fx}

echo "load: $(uptime)"
sh "$support/varcal_fixture.sh" "$fx" "$length" 11 "$threads"
"$build/driver" -t "$threads" -r "$fx/ref.fa" -i "$fx/sim.bam" --algo Haplotyper --call_conf 2 --emit_conf 2 \
    "$tmp/calls.vcf.gz" 2>/dev/null
# Split by position: the two ALT alleles of a site are two truth records.
bcftools query -f '%CHROM\t%POS\n' "$fx/truth.vcf.gz" | uniq | awk 'NR % 2' >"$tmp/train.keys"
bcftools view -T "$tmp/train.keys" "$fx/truth.vcf.gz" -Oz -o "$tmp/train.vcf.gz" 2>/dev/null
bcftools view -T "^$tmp/train.keys" "$fx/truth.vcf.gz" -Oz -o "$tmp/heldout.vcf.gz" 2>/dev/null
tabix -f -p vcf "$tmp/train.vcf.gz"
tabix -f -p vcf "$tmp/heldout.vcf.gz"

# F1 per class of a VCF against the held-out truth, calls at training
# positions left out: "SNP_F1 INDEL_F1".
heldoutF1() {
    bcftools view -T "^$tmp/train.keys" "$1" -Oz -o "$tmp/scored.vcf.gz" 2>/dev/null
    tabix -f -p vcf "$tmp/scored.vcf.gz"
    sh "$support/call_accuracy.sh" x "$fx/ref.fa" "$tmp/heldout.vcf.gz" "$tmp/scored.vcf.gz" "$2" |
        awk '{ printf "%s ", $8 } END { print "" }'
}

# The held-out true calls and all false calls, per class.
mkdir -p "$tmp/keep"
heldoutF1 "$tmp/calls.vcf.gz" "$tmp/keep" >"$tmp/raw.f1"
zcat "$tmp/heldout.vcf.gz" | grep -v '^#' | cut -f1,2 >"$tmp/heldout.keys"
for kind in snps indels; do
    awk 'NR == FNR { h[$1 ":" $2] = 1; next } /^#/ || h[$1 ":" $2]' "$tmp/heldout.keys" "$tmp/keep/$kind.tp.vcf" \
        >"$tmp/$kind.true.vcf"
    cp "$tmp/keep/$kind.fp.vcf" "$tmp/$kind.false.vcf"
done
echo "held-out true calls, false calls: SNP $(grep -vc '^#' "$tmp/snps.true.vcf") $(grep -vc '^#' "$tmp/snps.false.vcf")," \
    "INDEL $(grep -vc '^#' "$tmp/indels.true.vcf") $(grep -vc '^#' "$tmp/indels.false.vcf")"

snpHard='QD < 2 || FS > 60 || SOR > 3 || MQ < 40 || MQRankSum < -12.5 || ReadPosRankSum < -8'
indelHard='QD < 2 || FS > 200 || SOR > 10 || ReadPosRankSum < -20'
bcftools filter -s HardFilter -e "(TYPE=\"snp\" && ($snpHard)) || (TYPE!=\"snp\" && ($indelHard))" \
    "$tmp/calls.vcf.gz" -Oz -o "$tmp/hard.vcf.gz" 2>/dev/null
tabix -f -p vcf "$tmp/hard.vcf.gz"
mkdir -p "$tmp/hk"
heldoutF1 "$tmp/hard.vcf.gz" "$tmp/hk" >"$tmp/hard.f1"

printf '%-38s %-9s %-6s %-5s %-7s %-8s %-8s %-8s\n' annotations driver class neg AUC F1@99.0 F1@99.5 F1@99.9
drivers="new:$build/driver"
[ -n "$baseline" ] && drivers="baseline:$baseline $drivers"
for set in "QD MQ MQRankSum ReadPosRankSum FS SOR" "QD FS SOR ReadPosRankSum"; do
    for entry in $drivers; do
        label=${entry%%:*} driver=${entry#*:}
        annotations=""
        for a in $set; do annotations="$annotations --annotation $a"; done
        for type in SNP INDEL; do
            # shellcheck disable=SC2086
            if ! "$driver" -t "$threads" -r "$fx/ref.fa" --algo VarCal --vcf "$tmp/calls.vcf.gz" --var_type "$type" \
                --resource "$tmp/train.vcf.gz" --resource_param half,known=false,training=true,truth=true,prior=15 \
                $annotations --tranche 100 --tranche 99.9 --tranche 99.5 --tranche 99 --tranche 90 \
                --tranches_file "$tmp/$type.tranches" "$tmp/$type.recal.vcf.gz" 2>"$tmp/$type.err"; then
                rm -f "$tmp/$type.recal.vcf.gz"
            fi
        done
        for type in SNP INDEL; do
            kind=$(echo "$type" | sed 's/SNP/snps/; s/INDEL/indels/')
            name=$(echo "$set" | tr ' ' ,)
            # Sites of the negative model.
            neg=$(sed -n 's/^negative training data size //p' "$tmp/$type.err")
            if [ ! -f "$tmp/$type.recal.vcf.gz" ]; then
                printf '%-38s %-9s %-6s %-5s %s\n' "$name" "$label" "$type" "${neg:--}" \
                    "$(grep -v '^ ' "$tmp/$type.err" | tail -1)"
                continue
            fi
            auc=$(/usr/bin/python3 "$support/roc_auc.py" "$tmp/$type.recal.vcf.gz" "$tmp/$kind.true.vcf" \
                "$tmp/$kind.false.vcf" | cut -d' ' -f1)
            f1=""
            for s in 99.0 99.5 99.9; do
                "$driver" -t "$threads" -r "$fx/ref.fa" --algo ApplyVarCal --vcf "$tmp/calls.vcf.gz" --var_type "$type" \
                    --recal "$tmp/$type.recal.vcf.gz" --tranches_file "$tmp/$type.tranches" --sensitivity "$s" \
                    "$tmp/applied.vcf.gz" 2>/dev/null
                mkdir -p "$tmp/ak"
                column=$([ "$type" = SNP ] && echo 1 || echo 2)
                f1="$f1 $(heldoutF1 "$tmp/applied.vcf.gz" "$tmp/ak" | cut -d' ' -f"$column")"
            done
            # shellcheck disable=SC2086
            printf '%-38s %-9s %-6s %-5s %-7s %-8s %-8s %-8s\n' "$name" "$label" "$type" "$neg" "$auc" $f1
        done
    done
done
for row in "raw calls:raw" "hard filter:hard"; do
    for column in 1 2; do
        type=$([ "$column" = 1 ] && echo SNP || echo INDEL)
        printf '%-38s %-9s %-6s %-5s %-7s %-8s\n' "${row%%:*}" - "$type" - - "$(cut -d' ' -f"$column" "$tmp/${row#*:}.f1")"
    done
done
echo "load: $(uptime)"
