#!/bin/sh
# Benchmark of the LongReadSV candidate model, not run in CI: seconds per
# boosting iteration of our trainer on 10^6 synthetic rows of ten features at
# -t 1 and -t 8 against a direct XGBoost loop with the mapped parameters in
# the same run (ratio; target at most 1.1x), rows per second of
# CandidateModel::predict, and candidates per second of a stage-99 run.
# XGBoost's idle threads spin unless OMP_WAIT_POLICY is PASSIVE.
# Usage: longreadsv_train.sh DRIVER BENCH_BINARY WORKDIR [ITERATIONS]
set -eu
driver=$1 bench=$2 work=$3 iterations=${4:-30}
mkdir -p "$work"
export OMP_WAIT_POLICY=PASSIVE
for t in 1 8; do
    a=$("$bench" --adapter 1000000 "$iterations" "$t" | sed -n 's/^adapter seconds_per_iteration \([0-9.]*\).*/\1/p')
    d=$("$bench" --direct 1000000 "$iterations" "$t" | sed -n 's/^direct seconds_per_iteration \([0-9.]*\).*/\1/p')
    echo "threads $t adapter_s_per_iter $a direct_s_per_iter $d ratio $(echo "$a $d" | awk '{ printf "%.3f", $1 / $2 }')"
done
"$bench" --predict 1000000
n=200000
"$bench" --write-tables "$work" "$n"
bgzip -f "$work/truth.vcf"
tabix -f -p vcf "$work/truth.vcf.gz"
/usr/bin/time -f "%e %M" -o "$work/time" "$driver" -r "$work/ref.fa" --algo LongReadSV --stage 99 \
    --candidate "$work/cand.txt" --truth_bed "$work/conf.bed" --truth_vcf "$work/truth.vcf.gz" "$work/o.vcf" \
    >/dev/null 2>"$work/err"
set -- $(cat "$work/time")
echo "stage99 candidates $n seconds $1 peak_kb $2 candidates_per_second $(echo "$n $1" | awk '{ printf "%.0f", $1 / $2 }')"
grep '^Tot_range' "$work/err"
