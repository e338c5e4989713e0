#!/bin/sh
# RepeatModel against `samtools view -@N -c` decoding the same BAM in the
# same run (no repeat-model peer is installable): wall and CPU seconds at N
# threads (default 8), the wall ratio, the reference scan ("repeat" timer)
# per Mb and the reads counted into the histograms per second.
# Usage: repeat_model_vs_samtools.sh BUILD_DIR [BAM REF [N]]
# Without BAM and REF, the shared 30x simulation over 5 Mb of chr20
# (chr20_bam.sh) is made once in BENCH_DIR. Not a test: prints numbers.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [BAM REF [N]]}
bam=${2:-}
ref=${3:-}
threads=${4:-8}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
. "$here/chr20_bam.sh"

if [ -z "$bam" ]; then
    data=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench}/chr20_5mb
    make_chr20_bam "$data" 30000001 35000000
    bam=$data/sim.bam
    ref=$data/ref.fa
fi
mb=$(awk '{ n += $2 } END { printf "%.3f", n / 1e6 }' "$ref.fai")

set -- $(measure "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo RepeatModel --detail "$tmp/detail.txt" \
    "$tmp/model.txt")
ow=$1 oc=$2
"$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo RepeatModel "$tmp/model.txt" 2>"$tmp/timers" >/dev/null
scan=$(awk '$1 == "repeat:" { print $8 }' "$tmp/timers")
reads=$(awk -F'\t' '{ n = split($3, items, ","); for (k = 1; k <= n; ++k) { split(items[k], f, ":"); s += f[2] } }
    END { print s + 0 }' "$tmp/detail.txt")
sites=$(wc -l <"$tmp/detail.txt")
set -- $(measure samtools view -@"$threads" -c "$bam")
pw=$1 pc=$2
echo "reference ${mb} Mb; threads $threads: RepeatModel wall ${ow}s cpu ${oc}s, $sites contexts, $reads reads" \
    "counted ($(ratio "$reads" "$ow")/s); repeat scan ${scan:-?}s real ($(ratio "${scan:-0}" "$mb") s/Mb);" \
    "samtools view -c wall ${pw}s cpu ${pc}s; ratio wall $(ratio "$ow" "$pw")"
