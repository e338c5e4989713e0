#!/bin/sh
# Extra wall time of Quenlith's live model-apply pass (--model M --apply F)
# over the same run writing only its calls (target: at most 10 %), with M a
# germline model that DNAModelTrain learns from Quenlith's own calls of the
# callers' 30x mason simulation over 5 Mb of chr20 (labels from the
# simulator's truth); N threads (default 8). Not a test: prints numbers.
# Usage: quenlith_apply_overhead.sh BUILD_DIR [N]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [N]}
threads=${2:-8}
support=$here/../test/support
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/haplotyper
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
if [ "$(cat "$data/region" 2>/dev/null)" != 5000000 ] || [ ! -s "$data/sim.bam.bai" ]; then
    rm -rf "$data"
    sh "$support/mason_chr20.sh" "$data" 30000000 5000000 7 "$threads"
    echo 5000000 >"$data/region"
fi
ref=$data/ref.fa bam=$data/sim.bam
export MIROVANE_MODEL_KEY="$build/model_key.pem" OMP_WAIT_POLICY=PASSIVE

echo '{"model_ID":"apply-bench","algo_name":"Quenlith","algo_param":"--min_base_qual 10","model_version":20220301}' \
    >"$tmp/params.json"
echo '{"num_trees": 100}' >"$tmp/hp.json"
"$build/driver" --algo DNAModelTrain -p "$tmp/params.json" "$tmp/stencil.model" >/dev/null 2>&1
"$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo Quenlith --model "$tmp/stencil.model" "$tmp/calls.vcf.gz" \
    >/dev/null 2>&1
python3 "$support/germline_bench.py" "$tmp/calls.vcf.gz" "$data/truth.vcf.gz" "$tmp/bench.vcf"
bgzip -f "$tmp/bench.vcf"
tabix -f -p vcf "$tmp/bench.vcf.gz"
"$build/driver" -t "$threads" -r "$ref" --algo DNAModelTrain -v "$tmp/calls.vcf.gz" --truth "$tmp/bench.vcf.gz" \
    -m "$tmp/stencil.model" -h "$tmp/hp.json" "$tmp/germline.model" >/dev/null 2>&1

set -- $(measure "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo Quenlith --model "$tmp/germline.model" \
    "$tmp/plain.vcf.gz")
pw=$1 pc=$2
set -- $(measure "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo Quenlith --model "$tmp/germline.model" \
    --apply "$tmp/applied.vcf.gz" "$tmp/out.vcf.gz")
aw=$1 ac=$2
records=$(bgzip -dc "$tmp/applied.vcf.gz" | grep -vc '^#' || true)
echo "threads $threads: Quenlith --model wall ${pw}s cpu ${pc}s; with --apply wall ${aw}s cpu ${ac}s," \
    "$records records applied; extra wall $(awk -v a="$aw" -v p="$pw" 'BEGIN { printf "%.1f", 100 * (a - p) / p }') %" \
    "(target <= 10 %)"
