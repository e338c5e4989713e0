#!/bin/sh
# The structural-variant side of Kaltrin (--disable_detector snv_indel) on
# fixture KT against `delly call -g ref.fa tumor.bam normal.bam` plus
# `delly filter -f somatic` (Debian's delly), in the same run: wall seconds,
# cpu and peak RSS of each at 8 threads, the ratio ours / delly (goal: at
# most 1), the structural-variant core's timers, and both recalls on the six
# simulated variants (goal: ours at least delly's - 0.05); then ours again
# with `bwa mem` as the core's mapper (--sv_map_cmd), which places clips
# whose other side gave no record (a tandem duplication whose left-side reads
# are mostly hard-clipped supplementary alignments); and a solver run
# (--sv_solver) over the files of our first run: its peak RSS (goal: below
# 100 MiB at LENGTH 3000000, 6 Mb in all; it fetches no reads, so it should
# stay near the driver's own footprint) and whether its records are that
# run's. The fixture (two contigs of LENGTH bases: 10 Mb each, KT-20Mb, by
# default) is made once in BENCH_DIR. Not a test: prints numbers.
# Usage: kaltrin_sv_vs_delly.sh BUILD_DIR [LENGTH]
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
r=$(measureOnce "$build/driver" -t 8 -r "$work/ref.fa" -i "$work/tumor.bam" -i "$work/normal.bam" --algo Kaltrin \
    --tumor_sample T --normal_sample N --disable_detector snv_indel --pre_output "$tmp/pre.vcf.gz" \
    --sv_data_tmp_output "$tmp/data.vcf.gz" --sv_mate_tmp_output "$tmp/mate.vcf.gz" "$tmp/ours.vcf.gz")
set -- $r
ours=$1
echo "ours -t 8: wall $1 s, cpu $2 s, peak $3 MiB"
for t in SVTrav SCDet BAMTrav RPProcess BRNTrav DCResolve done; do
    echo "  timer $t: $(stageTimer "$t") s"
done

r=$(measureOnce "$build/driver" -t 8 -r "$work/ref.fa" -i "$work/tumor.bam" -i "$work/normal.bam" --algo Kaltrin \
    --tumor_sample T --normal_sample N --disable_detector snv_indel --sv_solver --pre_output "$tmp/pre.vcf.gz" \
    --sv_data_tmp_output "$tmp/data.vcf.gz" --sv_mate_tmp_output "$tmp/mate.vcf.gz" "$tmp/solved.vcf.gz")
set -- $r
same=differ
[ "$(bcftools view -H "$tmp/solved.vcf.gz")" = "$(bcftools view -H "$tmp/ours.vcf.gz")" ] && same=same
echo "solver run over ours' files -t 8: wall $1 s, cpu $2 s, peak $3 MiB (goal: below 100); records $same as ours"

printf 'T\ttumor\nN\tcontrol\n' >"$tmp/samples.tsv"
cat >"$tmp/delly.sh" <<DELLY
set -e
OMP_NUM_THREADS=8 delly call -g "$work/ref.fa" -o "$tmp/all.bcf" "$work/tumor.bam" "$work/normal.bam" >/dev/null
delly filter -f somatic -s "$tmp/samples.tsv" -o "$tmp/somatic.bcf" "$tmp/all.bcf" >/dev/null
bcftools view -Oz -o "$tmp/delly.vcf.gz" "$tmp/somatic.bcf"
DELLY
r=$(measureOnce sh "$tmp/delly.sh")
set -- $r
echo "delly call + filter (8 threads): wall $1 s, cpu $2 s, peak $3 MiB"
echo "ratio ours / delly: $(ratio "$ours" "$1") (goal: at most 1)"

# The mapper needs an index beside the reference it is given; it is not timed.
cp "$work/ref.fa" "$work/ref.fa.fai" "$tmp/"
bwa index "$tmp/ref.fa" 2>/dev/null
printf '#!/bin/sh\nexec bwa mem -v 0 "$1" /dev/stdin\n' >"$tmp/map.sh"
chmod +x "$tmp/map.sh"
r=$(measureOnce "$build/driver" -t 8 -r "$tmp/ref.fa" -i "$work/tumor.bam" -i "$work/normal.bam" --algo Kaltrin \
    --tumor_sample T --normal_sample N --disable_detector snv_indel --sv_map_cmd "$tmp/map.sh" "$tmp/mapped.vcf.gz")
set -- $r
echo "ours -t 8 with --sv_map_cmd (bwa mem): wall $1 s, cpu $2 s, peak $3 MiB"
echo "ours:"
/usr/bin/python3 "$here/kaltrin_sv_score.py" "$work/sv_truth.vcf.gz" "$tmp/ours.vcf.gz"
echo "ours with --sv_map_cmd:"
/usr/bin/python3 "$here/kaltrin_sv_score.py" "$work/sv_truth.vcf.gz" "$tmp/mapped.vcf.gz"
echo "delly somatic:"
/usr/bin/python3 "$here/kaltrin_sv_score.py" "$work/sv_truth.vcf.gz" "$tmp/delly.vcf.gz"
