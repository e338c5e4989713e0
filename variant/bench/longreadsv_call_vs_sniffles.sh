#!/bin/sh
# Benchmark of the whole LongReadSV stage with its calling run, not run in CI.
# On the calling benchmark kit (longread_kit.sh KIND "bench": 5 Mb of chr20,
# 72 planted deletions and insertions, CLR-like reads 15x per haplotype,
# minimap2 -ax map-pb) it runs the stage at -t 8 with a model without booster
# and the peer `sniffles --threads 8` on the same BAM, scores both against the
# truth (longreadsv_call_score.py: same type, position within 100 bases,
# length within 20 %) and prints the F1 table; then wall time, peak RSS and
# CPU time of both (target: at most 2x sniffles' wall time), of our run
# writing the haplotype BAM too, the calling run's share (stage 2 alone
# against the whole run) and the whole stage at -t 1, 4 and 8; last, REPEATS
# interleaved rounds of ours and sniffles at -t 8 and -t 1 with the load and
# our ratios to sniffles (target: peak RSS at most 4x sniffles' at -t 8).
# The model file comes from bench_longreadsv_train_bench --plain-model.
# KIND "chr20" runs the same on the whole of chromosome 20 (the 5 Mb kit's
# events twelve times over; simulating and aligning it takes a while).
# Usage: longreadsv_call_vs_sniffles.sh DRIVER TRAIN_BENCH_BINARY WORKDIR [DEPTH [KIND [REPEATS]]]
set -eu
driver=$1 bench=$2 work=$3 depth=${4:-15} kind=${5:-bench} repeats=${6:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/longreadsv_bench_lib.sh"
driver=$(readlink -f "$driver") bench=$(readlink -f "$bench") work=$(readlink -f "$work")
# A whole run with a model writes its kept candidates to ".apply" (its
# candidate path is empty): into the work folder, not the caller's.
cd "$work"
kit="$work/kit-$kind-$depth"
sh "$kits/longread_kit.sh" "$kit" 1 "$depth" 122 8 "$kind"
ref="$kit/ref.fa" bam="$kit/hifi.bam"
# The model is sealed with the driver's key.
MIROVANE_MODEL_KEY="$(dirname "$driver")/model_key.pem" "$bench" --plain-model "$work/plain.model"
set -- $(measure "$driver" -r "$ref" -i "$bam" -t 8 --algo LongReadSV --model "$work/plain.model" "$work/ours.vcf.gz")
ours=$1 ours_rss=$2 ours_cpu=$3
set -- $(measure "$driver" -r "$ref" -i "$bam" -t 8 --algo LongReadSV --model "$work/plain.model" \
    --bam_output "$work/hap.bam" "$work/hap.vcf.gz")
echo "-t 8 with the haplotype BAM: $1 s, peak RSS $2 KiB, CPU $3 s"
set -- $(measure sniffles --input "$bam" --reference "$ref" --allow-overwrite --vcf "$work/sniffles.vcf" --threads 8)
peer=$1 peer_rss=$2 peer_cpu=$3
/usr/bin/python3 "$here/longreadsv_call_score.py" "$kit/truth.vcf.gz" "LongReadSV=$work/ours.vcf.gz" \
    "sniffles=$work/sniffles.vcf"
awk -v a="$ours" -v ar="$ours_rss" -v ac="$ours_cpu" -v p="$peer" -v pr="$peer_rss" -v pc="$peer_cpu" 'BEGIN {
    printf "-t 8: LongReadSV %.2f s (peak RSS %d KiB), sniffles %.2f s (%d KiB), ratio %.2f\n", a, ar, p, pr, a / p
    printf "CPU: LongReadSV %.2f s, sniffles %.2f s, ratio %.2f\n", ac, pc, ac / pc }'
"$driver" -r "$ref" -i "$bam" -t 8 --algo LongReadSV --stage 0 --signature "$work/s.txt" "$work/o.vcf" 2>/dev/null
"$driver" -r "$ref" -t 8 --algo LongReadSV --stage 1 --signature "$work/s.txt" --candidate "$work/c.txt" \
    "$work/o.vcf" 2>/dev/null
set -- $(measure "$driver" -r "$ref" -i "$bam" -t 8 --algo LongReadSV --stage 2 --candidate "$work/c.txt" \
    --model "$work/plain.model" "$work/s2.vcf.gz")
awk -v c="$1" -v a="$ours" 'BEGIN { printf "calling run (stage 2, walk included) %.2f s, %.0f %% of the whole run\n", c, 100 * c / a }'
for t in 1 4 8; do
    set -- $(measure "$driver" -r "$ref" -i "$bam" -t "$t" --algo LongReadSV --model "$work/plain.model" \
        "$work/t$t.vcf.gz")
    echo "whole stage -t $t: $1 s, peak RSS $2 KiB, CPU $3 s"
done
for r in $(seq "$repeats"); do
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    for t in 8 1; do
        set -- $(measure "$driver" -r "$ref" -i "$bam" -t "$t" --algo LongReadSV --model "$work/plain.model" \
            "$work/t$t.vcf.gz")
        ours="$*"
        set -- $(measure sniffles --input "$bam" --reference "$ref" --allow-overwrite --vcf "$work/sniffles.vcf" \
            --threads "$t")
        echo "$ours $*" | awk -v r="$r" -v l="$load" -v t="$t" '{
            printf "repeat %d (load %s) -t %d: LongReadSV %.2f s, %.1f MB, CPU %.2f s; ", r, l, t, $1, $2 / 1024, $3
            printf "sniffles %.2f s, %.1f MB, CPU %.2f s; ", $4, $5 / 1024, $6
            printf "ratios wall %.2f, peak RSS %.2f, CPU %.2f\n", $1 / $4, $2 / $5, $3 / $6 }'
    done
done
