#!/bin/sh
# Benchmark of LongReadSV against sniffles on SVs that lie close together and
# on long insertions, not run in CI. longreadsv_nearby_kit.py plants on 2.5 Mb
# of chr20 12 deletion pairs and 12 insertion pairs 20-480 b apart on
# different haplotypes, and 10 insertions of 5-10 kb; pbsim simulates reads of
# KIND "clr" (CLR model, minimap2 -ax map-pb) or "hifi" (CCS model, -ax
# map-hifi), mean length 12,000, mean accuracy ACCURACY (0.99; CLR reads are
# nearer 0.87), DEPTH in all (half per haplotype). Both
# callers run at -t THREADS on the same BAM; longreadsv_call_score.py scores
# them (type, position within 100 b, length within 20 %), for all events and
# per group (pairs, large insertions), and the calls of each in the groups'
# windows are listed. The model comes from bench_longreadsv_train_bench
# --plain-model, as in longreadsv_call_vs_sniffles.sh, unless MODEL names a
# trained one (scripts/train-longreadsv-model; CLR reads need its call_mode 1
# and group_mode 2).
# Usage: longreadsv_nearby_vs_sniffles.sh DRIVER TRAIN_BENCH_BINARY WORKDIR [DEPTH [KIND [THREADS [ACCURACY]]]]
set -eu
driver=$1 bench=$2 work=$3 depth=${4:-30} kind=${5:-hifi} threads=${6:-4} acc=${7:-0.99}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/longreadsv_bench_lib.sh"
driver=$(readlink -f "$driver") bench=$(readlink -f "$bench") work=$(readlink -f "$work")
cd "$work"
kit="$work/kit-$kind-$depth-$acc"
mkdir -p "$kit"
if [ ! -f "$kit/reads.bam.bai" ]; then
    bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >"$kit/chr20.fa"
    /usr/bin/python3 "$here/longreadsv_nearby_kit.py" "$kit/chr20.fa" "$kit" 163
    rm -f "$kit/chr20.fa"
    samtools faidx "$kit/ref.fa"
    bgzip -f "$kit/truth.vcf" && tabix -f -p vcf "$kit/truth.vcf.gz"
    case $kind in
    clr) data=CLR model=model_qc_clr preset=map-pb ;;
    *) data=CCS model=model_qc_ccs preset=map-hifi ;;
    esac
    model=$(dpkg -L pbsim | grep "/$model\$" | head -n 1)
    half=$(awk -v d="$depth" 'BEGIN { print d / 2 }')
    for h in 1 2; do
        (cd "$kit" && pbsim --data-type "$data" --model_qc "$model" --depth "$half" --length-mean 12000 \
            --length-sd 2000 --length-min 2000 --length-max 30000 --accuracy-mean "$acc" --seed $((163 + h)) \
            --prefix "h$h" "hap$h.fa" >/dev/null 2>&1) &
    done
    wait
    for h in 1 2; do
        for f in "$kit"/h${h}_*.fastq; do
            awk -v p="h${h}_$(basename "$f" .fastq)" 'NR % 4 == 1 { sub(/^@/, "@" p "_") } { print }' "$f"
        done
    done >"$kit/reads.fq"
    rm -f "$kit"/h[12]_*
    minimap2 -t "$threads" -ax "$preset" -R '@RG\tID:lr\tSM:lr' "$kit/ref.fa" "$kit/reads.fq" 2>/dev/null |
        samtools sort -@ "$threads" -o "$kit/reads.bam" - 2>/dev/null
    samtools index "$kit/reads.bam"
fi
ref="$kit/ref.fa" bam="$kit/reads.bam"
lrmodel=${MODEL:-$work/plain.model}
[ -n "${MODEL:-}" ] || [ -f "$lrmodel" ] ||
    MIROVANE_MODEL_KEY="$(dirname "$driver")/model_key.pem" "$bench" --plain-model "$lrmodel"
set -- $(measure "$driver" -r "$ref" -i "$bam" -t "$threads" --algo LongReadSV --model "$lrmodel" \
    "$work/ours.vcf.gz")
echo "LongReadSV: $1 s, peak RSS $2 KiB"
set -- $(measure sniffles --input "$bam" --reference "$ref" --allow-overwrite --vcf "$work/sniffles.vcf" \
    --threads "$threads")
echo "sniffles: $1 s, peak RSS $2 KiB"
echo "== all events ($kind, ${depth}x, accuracy $acc)"
/usr/bin/python3 "$here/longreadsv_call_score.py" "$kit/truth.vcf.gz" "LongReadSV=$work/ours.vcf.gz" \
    "sniffles=$work/sniffles.vcf"
# Pairs lie below 980,000, the large insertions above.
bgzip -f "$work/sniffles.vcf" && tabix -f -p vcf "$work/sniffles.vcf.gz"
tabix -f -p vcf "$work/ours.vcf.gz"
for group in "pairs 20:1-980000" "large 20:980001-2500000"; do
    set -- $group
    for f in truth ours sniffles; do
        src="$work/$f.vcf.gz"
        [ "$f" = truth ] && src="$kit/truth.vcf.gz"
        bcftools view -Oz -o "$work/$1.$f.vcf.gz" "$src" -r "$2" 2>/dev/null
        tabix -f -p vcf "$work/$1.$f.vcf.gz"
    done
    echo "== $1"
    /usr/bin/python3 "$here/longreadsv_call_score.py" "$work/$1.truth.vcf.gz" "LongReadSV=$work/$1.ours.vcf.gz" \
        "sniffles=$work/$1.sniffles.vcf.gz"
done
# One line per truth event: the nearest PASS call of each caller within 1 kb.
bcftools query -f '%POS\t%INFO/SVTYPE\t%INFO/SVLEN\t[%GT]\n' "$kit/truth.vcf.gz" | while read -r pos t len gt; do
    near() {
        bcftools query -i 'FILTER="PASS" || FILTER="."' -f '%POS:%INFO/SVTYPE:%INFO/SVLEN:[%GT] ' \
            -r "20:$((pos > 1000 ? pos - 1000 : 1))-$((pos + 1000))" "$1" 2>/dev/null
    }
    printf '%s %s %s %s | ours: %s | sniffles: %s\n' "$pos" "$t" "$len" "$gt" "$(near "$work/ours.vcf.gz")" \
        "$(near "$work/sniffles.vcf.gz")"
done
