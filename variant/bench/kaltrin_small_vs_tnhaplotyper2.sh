#!/bin/sh
# Small variants of Kaltrin against our TNhaplotyper2 on the tumor/normal
# pair of fixture KT (test/support/kt_fixture.sh), at 8 threads, back to
# back in the same run: the whole Kaltrin run, Kaltrin with
# --disable_detector sv (the small-variant side alone) and TNhaplotyper2.
# TNhaplotyper2's calls are filtered by TNfilter (not timed). Both callers'
# PASS records and the somatic truth are normalised with
# `bcftools norm -m -any -f ref.fa` and matched with `bcftools isec`; the
# script prints per caller the PASS SNV and indel recall, precision and F1,
# the share of the individual's germline heterozygous sites called PASS, the
# mean tumor FORMAT AF of the true positives (truth 0.2), wall seconds, cpu
# and peak RSS, and for Kaltrin the timers "region", "pairhmm",
# "assemble_region", "realign" and "call_region" (seconds summed over
# threads, and their share of "region"); then the wall ratio of the
# small-variant side to TNhaplotyper2 (goal: at most 1.3; Kaltrin's SNV F1
# at least TNhaplotyper2's - 0.02). A caller without records scores zeros.
# The fixture (two contigs of LENGTH bases: 10 Mb each, KT-20Mb, by
# default) is made once in BENCH_DIR. Not a test: prints numbers.
# Usage: kaltrin_small_vs_tnhaplotyper2.sh BUILD_DIR [LENGTH]
set -eu
build=$(readlink -f "${1:?usage: $0 BUILD_DIR [LENGTH]}")
length=${2:-10000000}
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../test/support
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/kaltrin/$length}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"

sh "$support/kt_fixture.sh" "$work" "$length" 7 8 30 tn
echo "fixture: $work ($length bases per contig), uptime:$(uptime)"
ref=$work/ref.fa

# normalise IN OUT: biallelic records left-aligned against the reference,
# bgzipped and indexed.
normalise() {
    bcftools norm -m -any -f "$ref" -Oz -o "$2" "$1" 2>/dev/null
    tabix -f -p vcf "$2"
}
# pick IN TYPE OUT: the records of one type (snps or indels), indexed.
pick() {
    bcftools view -v "$2" -Oz -o "$3" "$1"
    tabix -f -p vcf "$3"
}
count() { bcftools view -H "$1" | wc -l; }

normalise "$work/somatic.vcf.gz" "$tmp/truth.vcf.gz"
for type in snps indels; do
    pick "$tmp/truth.vcf.gz" "$type" "$tmp/truth.$type.vcf.gz"
done
bcftools view -g het "$work/germline.vcf.gz" -Oz -o "$tmp/het.raw.vcf.gz"
normalise "$tmp/het.raw.vcf.gz" "$tmp/het.vcf.gz"
echo "truth: $(count "$tmp/truth.snps.vcf.gz") SNVs, $(count "$tmp/truth.indels.vcf.gz") indels;" \
    "germline heterozygous sites $(count "$tmp/het.vcf.gz")"

inputs="-t 8 -r $ref -i $work/tumor.bam -i $work/normal.bam"
samples="--tumor_sample T --normal_sample N"
timers="region pairhmm assemble_region realign call_region"

# run NAME STAGE [OPTIONS]: one timed run into $tmp/NAME.vcf.gz; its
# figures in $tmp/NAME.time, its timers in $tmp/NAME.err.
run() {
    name=$1 stage=$2
    shift 2
    # shellcheck disable=SC2086
    measureOnce "$build/driver" $inputs --algo "$stage" $samples "$@" "$tmp/$name.vcf.gz" >"$tmp/$name.time"
    cp "$tmp/err" "$tmp/$name.err"
    echo "  $name done, uptime:$(uptime)"
}
echo "runs (back to back):"
run kaltrin Kaltrin
run kaltrin_small Kaltrin --disable_detector sv
run tnhaplotyper2.raw TNhaplotyper2
# Its calls get their filters from TNfilter (with the statistics file written
# beside them), as in the two-step somatic workflow; not timed.
"$build/driver" -r "$ref" --algo TNfilter --tumor_sample T --normal_sample N -v "$tmp/tnhaplotyper2.raw.vcf.gz" \
    "$tmp/tnhaplotyper2.vcf.gz" 2>"$tmp/tnfilter.err" || { cat "$tmp/tnfilter.err" >&2; exit 1; }
cp "$tmp/tnhaplotyper2.raw.time" "$tmp/tnhaplotyper2.time"

# score NAME: accuracy of the PASS small variants of $tmp/NAME.vcf.gz.
score() {
    name=$1
    # Structural-variant records (symbolic or breakend ALTs) are of other
    # types and drop out with the type selection.
    bcftools view -f PASS -v snps,indels "$tmp/$name.vcf.gz" -Oz -o "$tmp/$name.pass.raw.vcf.gz"
    normalise "$tmp/$name.pass.raw.vcf.gz" "$tmp/$name.pass.vcf.gz"
    f1_snps=0
    for type in snps indels; do
        pick "$tmp/$name.pass.vcf.gz" "$type" "$tmp/$name.$type.vcf.gz"
        bcftools isec -p "$tmp/$name.$type.isec" "$tmp/truth.$type.vcf.gz" "$tmp/$name.$type.vcf.gz"
        fn=$(grep -vc '^#' "$tmp/$name.$type.isec/0000.vcf" || true)
        fp=$(grep -vc '^#' "$tmp/$name.$type.isec/0001.vcf" || true)
        tp=$(grep -vc '^#' "$tmp/$name.$type.isec/0003.vcf" || true)
        line=$(awk -v tp="$tp" -v fp="$fp" -v fn="$fn" 'BEGIN {
            r = tp + fn ? tp / (tp + fn) : 0; p = tp + fp ? tp / (tp + fp) : 0; f = r + p ? 2 * r * p / (r + p) : 0
            printf "%.3f %.3f %.3f", r, p, f }')
        # shellcheck disable=SC2086
        set -- $line
        [ "$type" = snps ] && f1_snps=$3
        echo "  PASS $type: TP $tp, FP $fp, FN $fn; recall $1, precision $2, F1 $3"
    done
    eval "f1_$name=$f1_snps"
    bcftools isec -n=2 -w 1 "$tmp/het.vcf.gz" "$tmp/$name.pass.vcf.gz" -o "$tmp/$name.het.vcf"
    awk -v n="$(grep -vc '^#' "$tmp/$name.het.vcf" || true)" -v d="$(count "$tmp/het.vcf.gz")" \
        'BEGIN { printf "  germline heterozygous sites PASS: %d of %d (%.4f)\n", n, d, d ? n / d : 0 }'
    for type in snps indels; do
        bcftools query -s T -f '[%AF]\n' "$tmp/$name.$type.isec/0003.vcf"
    done | awk '$1 != "." { s += $1; n++ } END { printf "  mean tumor AF of true positives: %.3f (%d records)\n", n ? s / n : 0, n }'
}

for name in kaltrin kaltrin_small tnhaplotyper2; do
    # shellcheck disable=SC2046
    set -- $(cat "$tmp/$name.time")
    eval "wall_$name=$1"
    echo "$name: wall $1 s, cpu $2 s, peak $3 MiB; records $(count "$tmp/$name.vcf.gz")"
    if [ "$name" != tnhaplotyper2 ]; then
        for t in $timers; do
            cp "$tmp/$name.err" "$tmp/err"
            s=$(stageTimer "$t")
            [ "$t" = region ] && region=${s:-0}
            awk -v t="$t" -v s="${s:-0}" -v r="$region" \
                'BEGIN { printf "  timer %s: %.2f s (%.1f%% of region)\n", t, s, (r > 0 ? 100 * s / r : 0) }'
        done
    fi
    score "$name"
done
# The wall_* and f1_* figures were set through eval above.
# shellcheck disable=SC2154
echo "small-variant side / TNhaplotyper2 (wall): $(ratio "$wall_kaltrin_small" "$wall_tnhaplotyper2") (goal: at most 1.3)"
# shellcheck disable=SC2154
echo "whole Kaltrin run / TNhaplotyper2 (wall): $(ratio "$wall_kaltrin" "$wall_tnhaplotyper2")"
# shellcheck disable=SC2154
awk -v k="$f1_kaltrin" -v t="$f1_tnhaplotyper2" \
    'BEGIN { printf "SNV F1: Kaltrin %.3f, TNhaplotyper2 %.3f (goal: Kaltrin at least %.3f)\n", k, t, t - 0.02 }'
