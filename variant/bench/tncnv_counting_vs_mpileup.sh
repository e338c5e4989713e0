#!/bin/sh
# The tumor/normal copy-number stage on a pair like the tests' (the
# copy-number fixture, test/support/cnv_fixture.sh: a tumor of known
# segments and its matched normal at 40x, TARGETS targets, about one
# heterozygous site in two targets): the counting pass (the run's wall time
# less that of its finishing steps, from the "done" timer) at 1 and N
# threads against `samtools mpileup` with the same filters on both BAMs in
# one process (the goal: at most its wall time), and the finishing steps'
# time. The tumor's segments and tangent table come from CNV runs against a
# panel of three normals. The data are made once and kept in the user's
# cache (~/.cache/variant-bench/tncnv-TARGETS).
# Usage: tncnv_counting_vs_mpileup.sh BUILD_DIR [N] [TARGETS]
# (the issue's scale is 20000 targets; 2000 makes the data in minutes).
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [TARGETS]}
threads=${2:-$(nproc)}
targets=${3:-20000}
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/tncnv-$targets
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
sh "$here/../test/support/cnv_fixture.sh" "$data" $((targets * 1000)) "$targets" 3 40 7 "$threads"

"$build/driver" -t "$threads" -r "$data/ref.fa" -i "$data/n1.bam" -i "$data/n2.bam" -i "$data/n3.bam" \
    --algo CNV --target "$data/targets.bed" --create_pon "$tmp/pon.h5" 2>"$tmp/log"
"$build/driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo CNV --pon "$tmp/pon.h5" \
    "$tmp/tumor.seg" 2>"$tmp/log"
tncnv() {
    "$build/driver" -t "$1" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/mn.bam" \
        --interval "$data/targets.bed" --algo TNcnv --tumor_sample tumor --normal_sample mn \
        --tan_normal "$tmp/tumor.seg.tn.tsv" --cnv "$tmp/tumor.seg" "$tmp/out"
}
for t in 1 "$threads"; do
    tncnv "$t" 2>"$tmp/log"
    # "done: 1 calls U user S sys R real", "overall: M mem U user S sys R real"
    awk -v t="$t" '$1 == "done:" { d = $(NF - 1) } $1 == "overall:" { o = $(NF - 1) }
        END { printf "TNcnv -t %s: wall %.2fs, counting %.2fs, finishing steps %.2fs\n", t, o, o - d, d }' "$tmp/log"
done
echo "$(($(wc -l <"$tmp/out_normal.het") - 1)) normal and $(($(wc -l <"$tmp/out_tumor.het") - 1)) tumor sites," \
    "$(($(wc -l <"$tmp/out.seg") - 1)) segments"
set -- $(measure samtools mpileup -B -x -A -q 30 -Q 20 --ff UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY \
    -l "$data/targets.bed" -f "$data/ref.fa" "$data/tumor.bam" "$data/mn.bam")
echo "samtools mpileup (both BAMs, one process): wall ${1}s, cpu ${2}s"
