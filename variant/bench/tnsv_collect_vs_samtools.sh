#!/bin/sh
# TNsv collection (data and mate files) over the structural-variant kit
# against `samtools view -@N -c` decoding the same BAM, timed in the same run:
# wall and CPU seconds (best of three) of both and the ratio ours / samtools
# (goal: at most 2 at 8 threads). The kit (variant/test/algo/sv/sv_kit.sh,
# two 5 Mb contigs, tumor 40x, normal 30x) is made once in BENCH_DIR
# (default ~/.cache/variant-bench/tnsv/LENGTH). Not a test: prints numbers.
# Usage: tnsv_collect_vs_samtools.sh BUILD_DIR [N [LENGTH]] (LENGTH of each
# contig, 5000000 by default)
set -eu
build=$(readlink -f "${1:?usage: $0 BUILD_DIR [N [LENGTH]]}")
threads=${2:-8}
length=${3:-5000000}
here=$(cd "$(dirname "$0")" && pwd)
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/tnsv/$length}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"

sh "$here/../test/algo/sv/sv_kit.sh" "$work" "$length" 95 "$threads"
bam=$work/sv.bam
echo "data: $bam ($(samtools idxstats "$bam" | awk '{ n += $3 } END { print n }') mapped records), uptime:$(uptime)"
r=$(measure samtools view -@ "$threads" -c "$bam")
sw=${r% *}
echo "samtools view -@$threads -c: wall ${sw}s cpu ${r#* }s"
r=$(measure "$build/driver" -t "$threads" -r "$work/ref.fa" -i "$bam" --algo TNsv --tumor_sample TUMOR \
    --normal_sample NORMAL --data_tmp_output "$tmp/d.vcf.gz" --mate_tmp_output "$tmp/m.vcf.gz" name)
ow=${r% *}
echo "TNsv -t $threads: wall ${ow}s cpu ${r#* }s ($(zcat "$tmp/d.vcf.gz" | grep -vc '^#') data, $(zcat "$tmp/m.vcf.gz" | grep -vc '^#') mate lines)"
awk -v o="$ow" -v s="$sw" 'BEGIN { printf "ratio TNsv / samtools: %.2f (goal: at most 2)\n", o / s }'
