#!/bin/sh
# Dedup with UMI grouping on one deep amplicon against samtools markdup
# --barcode-tag RX on the same BAM, at 1 and N threads, each pair run back
# to back: wall and CPU seconds, peak RSS, the ratio of the walls, the
# records each flags, and whether our records, header (less @PG) and
# metrics (less the command line) are the same (md5) at 1 and N threads.
# Also our peak RSS at half the depth and at two amplicons of the full
# depth: it should follow one locus' depth, not the total.
# Usage: umi_amplicon_vs_samtools.sh BUILD_DIR [N]
# The reads are simulated at run time by umi_amplicon_sim.py (PAIRS read
# pairs, default 280,000, over one amplicon; 12-base UMIs in "RX", families
# of about 14 copies). Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N]}
threads=${2:-8}
pairs=${PAIRS:-280000}
here=$(cd "$(dirname "$0")" && pwd)
driver=$build/driver
tmp=$(mktemp -d "${TMPDIR:-/tmp}/umi-amplicon.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

. "$here/measure.sh"

# simulate NAME PAIRS AMPLICONS: $tmp/NAME.bam, its index and reference.
simulate() {
    /usr/bin/python3 "$here/umi_amplicon_sim.py" "$tmp/$1.fa" --pairs "$2" --amplicons "$3" |
        samtools view -@"$threads" -b -o "$tmp/$1.bam" -
    samtools index "$tmp/$1.bam"
    samtools faidx "$tmp/$1.fa"
    "$driver" -t "$threads" -r "$tmp/$1.fa" -i "$tmp/$1.bam" --algo LocusCollector --umi_tag RX \
        "$tmp/$1.score.txt.gz" 2>"$tmp/err" || {
        cat "$tmp/err" >&2
        exit 1
    }
}

# dedup NAME T OUT: prints "wall cpu peak" of Dedup at T threads.
dedup() {
    measureOnce "$driver" -t "$2" -r "$tmp/$1.fa" -i "$tmp/$1.bam" --algo Dedup \
        --score_info "$tmp/$1.score.txt.gz" --metrics "$tmp/$3.metrics" "$tmp/$3.out.bam"
}

simulate amp "$pairs" 1
echo "amplicon: $(samtools view -c "$tmp/amp.bam") records; load: $(cut -d' ' -f1-3 /proc/loadavg)"
for t in 1 "$threads"; do
    set -- $(dedup amp "$t" "ours$t")
    echo "Dedup (UMI grouping) -t $t: wall ${1}s cpu ${2}s peak ${3} MiB;" \
        "$(samtools view -c -f 0x400 "$tmp/ours$t.out.bam") flagged"
    ow=$1
    set -- $(measureOnce samtools markdup --barcode-tag RX -@"$t" -T "$tmp/md" "$tmp/amp.bam" "$tmp/st$t.bam")
    echo "samtools markdup --barcode-tag RX -@$t: wall ${1}s cpu ${2}s peak ${3} MiB;" \
        "$(samtools view -c -f 0x400 "$tmp/st$t.bam") flagged"
    echo "wall ratio at $t threads: $(ratio "$ow" "$1"); load: $(cut -d' ' -f1-3 /proc/loadavg)"
done
# The @PG line and the metrics' first line hold the command line (thread
# count, output name): compared are the records, the rest of the header and
# the rest of the metrics.
for t in 1 "$threads"; do
    {
        samtools view -H "$tmp/ours$t.out.bam" | grep -v '^@PG' | md5sum
        samtools view "$tmp/ours$t.out.bam" | md5sum
        tail -n +2 "$tmp/ours$t.metrics" | md5sum
    } >"$tmp/sum$t"
done
echo "-t 1 and -t $threads BAM and metrics: $(cmp -s "$tmp/sum1" "$tmp/sum$threads" && echo identical || echo DIFFER)"

simulate half $((pairs / 2)) 1
simulate two "$pairs" 2
set -- $(dedup half 1 half)
echo "peak RSS at -t 1: half depth ${3} MiB;" "$(set -- $(dedup two 1 two); echo "two amplicons ${3} MiB")"
