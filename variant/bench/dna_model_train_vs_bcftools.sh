#!/bin/sh
# Germline training (DNAModelTrain) on N labelled synthetic calls
# (dna_model_train_bench --write): matrix collection (--out_mat 1) in
# records per second at -t 1 and -t 8, against `bcftools query` printing the
# same INFO and FORMAT fields of the same VCF (target: at most 2x its time at
# 8 threads); then training on the SNP matrices through our adapter against
# the same boosting written directly against XGBoost (target: at most 1.1x).
# Usage: dna_model_train_vs_bcftools.sh BUILD_DIR [N] [ITERATIONS]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [ITERATIONS]}
n=${2:-1000000}
iterations=${3:-200}
bench=$build/variant/bench/bench_dna_model_train_bench
driver=$build/driver
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/measure.sh"
export MIROVANE_MODEL_KEY="$build/model_key.pem"
# Waiting OpenMP threads spin by default: on a shared machine that makes the
# training times follow the load more than the code, for both trainers.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-PASSIVE}"

"$bench" --write "$tmp" "$n"
bgzip -f "$tmp/calls.vcf"
tabix -p vcf "$tmp/calls.vcf.gz"
samtools faidx "$tmp/ref.fa"
"$driver" --algo DNAModelTrain -p "$tmp/params.json" "$tmp/stencil.model" 2>/dev/null
echo '{}' >"$tmp/hp.json"

collect() {
    measure "$driver" -t "$1" -r "$tmp/ref.fa" --algo DNAModelTrain -v "$tmp/calls.vcf.gz" -m "$tmp/stencil.model" \
        -h "$tmp/hp.json" --out_mat 1 "$tmp/m$1"
}
one=$(collect 1)
eight=$(collect 8)
fields='%CHROM\t%POS\t%QUAL\t%INFO/AC\t%INFO/DP\t%INFO/MQ\t%INFO/MQRankSum\t%INFO/FS\t%INFO/SOR\t%INFO/QD\t%INFO/NBQ'
fields="$fields"'\t%INFO/ReadPosEndDist\t%INFO/MLEAF\t%INFO/RU\t%INFO/RPA\t%INFO/LABEL[\t%GT\t%AD\t%DP\t%GQ\t%PL]\n'
peer=$(measure bcftools query -f "$fields" "$tmp/calls.vcf.gz")
echo "$n records; wall and cpu seconds"
echo "DNAModelTrain --out_mat 1 -t 1: $one"
echo "DNAModelTrain --out_mat 1 -t 8: $eight"
echo "bcftools query:                 $peer"
echo "$n $one $eight $peer" | awk '{ printf "records/s -t 1 %.0f, -t 8 %.0f, bcftools %.0f; wall ratio -t 8 to bcftools %.2f (target <= 2)\n",
                                             $1 / $2, $1 / $4, $1 / $6, $4 / $6 }'

rows=$(wc -l <"$tmp/m8.SNP.train")
adapter=$(measure "$bench" --adapter "$tmp/m8" "$iterations" 8)
direct=$(measure "$bench" --direct "$tmp/m8" "$iterations" 8)
echo "training $iterations iterations on $rows SNP rows, 8 threads"
echo "adapter: $adapter"
echo "direct XGBoost: $direct"
set -- $adapter $direct
echo "wall ratio adapter to direct $(ratio "$1" "$3") (target <= 1.1)"
