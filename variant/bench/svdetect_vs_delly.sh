#!/bin/sh
# Structural-variant collection plus detection in split-read mode and in the
# default read-pair mode (the test stage "_SVDetect" of driver_test) on the
# structural-variant kit against `delly call` plus `delly filter -f somatic`
# on the per-sample BAMs, in the same run: wall seconds and peak RSS of each
# at 1 and 8 threads, the ratios ours / delly (goal: at most 1 at 8
# threads), the read-pair scan's reads per second (timer BAMTrav) and the
# largest pair cache of a scan chunk, the realignment step through the bwa
# wrapper (the mapper's own wall time and the run's extra wall time, in the
# default mode and for the local events), and the accuracy of every run by
# the kit's scoring (variant/test/algo/sv/svdetect_score.py). The kit (two
# contigs of LENGTH bases, 5 Mb each by default: the 10 Mb kit) is made once
# in BENCH_DIR. Not a test: prints numbers.
# Usage: svdetect_vs_delly.sh BUILD_DIR [LENGTH]
set -eu
build=$(readlink -f "${1:?usage: $0 BUILD_DIR [LENGTH]}")
length=${2:-5000000}
here=$(cd "$(dirname "$0")" && pwd)
kitdir=$here/../test/algo/sv
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/tnsv/$length}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"

sh "$kitdir/sv_kit.sh" "$work" "$length" 95 8
echo "kit: $work ($length bases per contig), uptime:$(uptime)"
for t in 1 8; do
    r=$(measureOnce "$build/variant/test/driver_test" -t "$t" -r "$work/ref.fa" -i "$work/sv.bam" --algo _SVDetect \
        --tumor_sample TUMOR --normal_sample NORMAL --pairend_mode 0 "$tmp/bnd$t.vcf.gz")
    set -- $r
    eval "ours$t=$1"
    echo "ours -t $t: wall $1 s, cpu $2 s, peak $3 MiB; BRNTrav $(stageTimer BRNTrav) s"
done
reads=$(samtools view -c "$work/sv.bam")
for t in 1 8; do
    r=$(measureOnce "$build/variant/test/driver_test" -t "$t" -r "$work/ref.fa" -i "$work/sv.bam" --algo _SVDetect \
        --tumor_sample TUMOR --normal_sample NORMAL --pair_counts "$tmp/pairs$t.vcf.gz")
    set -- $r
    eval "pairs$t=$1"
    scan=$(stageTimer BAMTrav)
    echo "ours read-pair mode -t $t: wall $1 s, cpu $2 s, peak $3 MiB; BAMTrav $scan s, $(rate "$reads" "$scan") reads/s"
    grep '^read-pair stage:' "$tmp/err"
done
# The mapper's own time is taken inside the mapper text (the step appends the
# reference, FASTQ and SAM arguments to it).
for mode in "0 1 default" "1 0 local"; do
    set -- $mode
    for mapper in "" "/usr/bin/time -a -o $tmp/mapper.$3 -f %e sh $kitdir/bwa_mapper.sh"; do
        r=$(measureOnce "$build/variant/test/driver_test" -t 8 -r "$work/ref.fa" -i "$work/sv.bam" --algo _SVDetect \
            --tumor_sample TUMOR --normal_sample NORMAL --syn_mode "$1" --pairend_mode "$2" \
            ${mapper:+--mapper "$mapper"} "$tmp/$3${mapper:+mapped}.vcf.gz")
        wall=${r%% *}
        if [ -z "$mapper" ]; then
            plain=$wall
            echo "ours $3 mode -t 8: wall $wall s"
        else
            echo "ours $3 mode -t 8 with the bwa wrapper: wall $wall s (+$(awk -v a="$wall" -v b="$plain" \
                'BEGIN { printf "%.2f", a - b }') s), mapper $(cat "$tmp/mapper.$3") s," \
                "$(zcat "$tmp/$3mapped.vcf.gz" | grep -vc '^#') records against $(zcat "$tmp/$3.vcf.gz" | grep -vc '^#')"
        fi
    done
done

printf 'TUMOR\ttumor\nNORMAL\tcontrol\n' >"$tmp/samples.tsv"
for t in 1 8; do
    cat >"$tmp/delly.sh" <<EOF
set -e
OMP_NUM_THREADS=$t delly call -g "$work/ref.fa" -o "$tmp/all.bcf" "$work/tumor.bam" "$work/normal.bam" >/dev/null
delly filter -f somatic -s "$tmp/samples.tsv" -o "$tmp/somatic.bcf" "$tmp/all.bcf" >/dev/null
bcftools view -Oz -o "$tmp/delly.vcf.gz" "$tmp/somatic.bcf"
EOF
    r=$(measureOnce sh "$tmp/delly.sh")
    set -- $r
    eval "delly$t=$1"
    echo "delly call + filter ($t threads): wall $1 s, cpu $2 s, peak $3 MiB"
done
echo "ratio ours / delly at 8 threads: $(ratio "$ours8" "$delly8") (goal: at most 1); at 1: $(ratio "$ours1" "$delly1")"
echo "read-pair mode / delly at 8 threads: $(ratio "$pairs8" "$delly8") (goal: at most 1); at 1: $(ratio "$pairs1" "$delly1")"
echo "ours (split-read mode, BND and local events):"
/usr/bin/python3 "$kitdir/svdetect_score.py" "$work/truth.bedpe" "$work/germline.bed" "$tmp/bnd8.vcf.gz" "$tmp/local.vcf.gz"
echo "ours (read-pair mode):"
/usr/bin/python3 "$kitdir/svdetect_score.py" "$work/truth.bedpe" "$work/germline.bed" "$tmp/pairs8.vcf.gz"
echo "ours (read-pair mode realigned through bwa):"
/usr/bin/python3 "$kitdir/svdetect_score.py" "$work/truth.bedpe" "$work/germline.bed" "$tmp/defaultmapped.vcf.gz"
echo "ours (local events realigned through bwa):"
/usr/bin/python3 "$kitdir/svdetect_score.py" "$work/truth.bedpe" "$work/germline.bed" "$tmp/bnd8.vcf.gz" "$tmp/localmapped.vcf.gz"
echo "delly somatic:"
/usr/bin/python3 "$kitdir/svdetect_score.py" "$work/truth.bedpe" "$work/germline.bed" "$tmp/delly.vcf.gz"
