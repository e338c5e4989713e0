#!/bin/sh
# Long-read duplicate marking (LongReadDedup) at 1 and N threads against
# samtools markdup -@N on the same BAM in the same run: wall and CPU seconds,
# peak RSS, reads per second, our "markDup" and "write" timers, the records
# flagged and the wall ratio ours/samtools (goal: at most 1.0).
# Usage: long_read_dedup_vs_samtools.sh BUILD_DIR [BAM [N]]
# Without BAM, long_read_fixture.py bench writes READS (default 1,000,000)
# reads of 1-3 kb over chr20's length, a tenth with 1-3 jittered copies, plus
# a pile of PILE (default 600,000) reads at one place (a sort past the
# 500,000-element threshold and one long tolerance scan); kept in BENCH_DIR
# (default ~/.cache/variant-bench/long-read-dedup). Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [BAM [N]]}
bam=${2:-}
threads=${3:-8}
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/long-read-dedup}
reads=${READS:-1000000}
pile=${PILE:-600000}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
tmp=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

if [ -z "$bam" ]; then
    bam=$work/long.$reads.$pile.bam
    if [ ! -f "$bam.bai" ]; then
        /usr/bin/python3 "$here/../test/algo/dedup/long_read_fixture.py" bench "$bam" chr20 63025520 \
            --reads "$reads" --pile "$pile"
        samtools index "$bam"
    fi
fi

measure() {
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" "$@" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "long_read_dedup_vs_samtools.sh: $* failed" >&2; exit 1; }
    read -r e u s m <"$tmp/t"
    awk -v e="$e" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %.0f", e, u + s, m / 1024 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }
timer() { awk -v name="$1" '$1 == name ":" { print $8 }' "$tmp/err"; }

records=$(samtools view -c -@"$threads" "$bam")
echo "file: $bam ($records records)"

for t in 1 "$threads"; do
    set -- $(measure "$build/driver" -t "$t" -i "$bam" --algo LongReadDedup "$tmp/ours.bam")
    flagged=$(samtools view -c -@"$threads" -f 0x400 "$tmp/ours.bam")
    echo "ours -t $t: wall ${1}s cpu ${2}s peak ${3} MiB, $(rate "$records" "$1") reads/s;" \
        "timers markDup $(timer markDup)s write $(timer write)s; $flagged records flagged"
    ow=$1
done

set -- $(measure samtools markdup -@"$threads" -T "$tmp/md" "$bam" "$tmp/samtools.bam")
sw=$1
flagged=$(samtools view -c -@"$threads" -f 0x400 "$tmp/samtools.bam")
echo "samtools markdup -@$threads: wall ${1}s cpu ${2}s peak ${3} MiB; $flagged records flagged" \
    "(exact 5' ends and strand, so fewer than ours)"
echo "wall ratio ours/samtools at $threads threads: $(ratio "$ow" "$sw")"
