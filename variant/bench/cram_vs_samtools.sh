#!/bin/sh
# CRAM reading against samtools on the same file, timed in the same run:
# - ReadWriter CRAM to BAM against `samtools view -b` at 1 and N threads:
#   wall and CPU seconds, peak memory, and the wall ratio ours / samtools
#   (target: at most 1.0); the records of both BAMs must be equal;
# - decoding only, in records per second: our whole-file read and 1,000-base
#   window cursors (1 and 8 threads) against `samtools view -c -@1` and -@8;
# - 30 random regions read through the CRAI by ReadWriter --interval and by
#   `samtools view`: the records must be equal.
# Usage: cram_vs_samtools.sh BUILD_DIR [CRAM REF] [N]
# Without CRAM and REF: 2 million reads on human chromosome 20, simulated
# and aligned once (chr20_reads.sh). Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [CRAM REF] [N]}
here=$(dirname "$0")
. "$here/chr20_reads.sh"
if [ $# -ge 3 ]; then
    cram=$2 ref=$3
else
    data=$(chr20_reads_dir)
    make_chr20_reads "$data"
    cram=$data/sim.cram ref=$data/chr20.fa
fi
threads=${4:-8}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
records() { samtools view "$1" | md5sum | cut -c1-32; }

echo "file: $cram ($(samtools view -c -T "$ref" "$cram") records); load: $(uptime | sed 's/.*load average: //')"
for t in 1 "$threads"; do
    set -- $(measurePeak "$build/driver" -t "$t" -r "$ref" -i "$cram" --algo ReadWriter "$tmp/ours.bam")
    ow=$1 oc=$2 om=$3
    set -- $(measurePeak samtools view -@"$t" -b -T "$ref" -o "$tmp/peer.bam" "$cram")
    pw=$1 pc=$2 pm=$3
    same=differ
    [ "$(records "$tmp/ours.bam")" = "$(records "$tmp/peer.bam")" ] && same=equal
    echo "threads $t: ReadWriter CRAM->BAM wall ${ow}s cpu ${oc}s peak ${om} MiB;" \
        "samtools view -b wall ${pw}s cpu ${pc}s peak ${pm} MiB; ratio wall $(ratio "$ow" "$pw") cpu $(ratio "$oc" "$pc");" \
        "records $same; load $(uptime | sed 's/.*load average: //')"
done

# Decoding only.
CRAM_BENCH_FILE=$cram CRAM_BENCH_REF=$ref "$build/variant/bench/bench_cram_bench" \
    --benchmark_format=csv --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null >"$tmp/ours.csv"
# CSV columns: name, iterations, real_time, cpu_time, time_unit, bytes_per_second, items_per_second, ...
ours() { awk -F, -v n="$1" '$1 == n { printf "%.0f", $7 }' "$tmp/ours.csv"; }
n=$(samtools view -c -T "$ref" "$cram")
peer_rate() { set -- $(measure samtools view -c -T "$ref" -@"$1" "$cram"); rate "$n" "$1"; }
whole=$(ours '"BM_CRAMReadWhole/real_time_median"')
w1=$(ours '"BM_CRAMWindows1000/1/real_time_median"')
w8=$(ours '"BM_CRAMWindows1000/8/real_time_median"')
s1=$(peer_rate 1)
s8=$(peer_rate 8)
echo "decoding, records/s: ours whole file $whole, 1,000-base windows x1 $w1, x8 $w8;" \
    "samtools view -c -@1 $s1, -@8 $s8; wall ratio ours/samtools: whole $(ratio "$s1" "$whole")," \
    "windows x1 $(ratio "$s1" "$w1"), x8 $(ratio "$s8" "$w8")"

# Region reads through the CRAI.
bad=0
for region in $(awk -v seed=7 'BEGIN { srand(seed) } { len[NR] = $2; name[NR] = $1 }
        END { for (i = 0; i < 30; i++) { k = int(rand() * NR) + 1; b = int(rand() * len[k]) + 1;
              e = b + int(rand() * 200000); if (e > len[k]) e = len[k]; print name[k] ":" b "-" e } }' "$ref.fai"); do
    "$build/driver" -t "$threads" -r "$ref" -i "$cram" --interval "$region" --algo ReadWriter "$tmp/r.bam" >/dev/null 2>&1
    # ReadWriter writes each read once, with the interval's first step: the reads samtools lists.
    [ "$(records "$tmp/r.bam")" = "$(samtools view -T "$ref" "$cram" "$region" | md5sum | cut -c1-32)" ] || {
        bad=$((bad + 1))
        echo "region $region: records differ"
    }
done
echo "30 random regions through the CRAI: $((30 - bad)) equal to samtools view"
