#!/bin/sh
# QuenlithHP against the RepeatModel pass over the same BAM (no repeat
# caller peer is installable) and `samtools view -@N -c` decoding it, all in
# the same run: wall and CPU seconds at N threads (default 8), the wall
# ratios, the sites written per second and the statistics lines (usable
# sites) per second. The model is the one RepeatModel learns from the BAM.
# Usage: quenlith_hp_vs_samtools.sh BUILD_DIR [BAM REF [N]]
# Without BAM and REF, the callers' 30x mason simulation over 5 Mb of chr20
# (~/.cache/variant-bench/haplotyper, shared with quenlith_vs_haplotyper.sh).
# Not a test: prints numbers.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [BAM REF [N]]}
bam=${2:-}
ref=${3:-}
threads=${4:-8}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"

if [ -z "$bam" ]; then
    # The dwgsim slice holds too few repeat-length changes for RepeatModel to
    # learn a model, so the default is the callers' mason slice.
    data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/haplotyper
    if [ "$(cat "$data/region" 2>/dev/null)" != 5000000 ] || [ ! -s "$data/sim.bam.bai" ]; then
        rm -rf "$data"
        sh "$here/../test/support/mason_chr20.sh" "$data" 30000000 5000000 7 "$threads"
        echo 5000000 >"$data/region"
    fi
    bam=$data/sim.bam ref=$data/ref.fa
fi
mb=$(awk '{ n += $2 } END { printf "%.3f", n / 1e6 }' "$ref.fai")

set -- $(measure "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo RepeatModel "$tmp/model.txt")
mw=$1 mc=$2
set -- $(measure "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo QuenlithHP --repeat_model "$tmp/model.txt" \
    --repeat_stat "$tmp/stat.txt" "$tmp/calls.vcf.gz")
qw=$1 qc=$2
sites=$(bgzip -dc "$tmp/calls.vcf.gz" | grep -vc '^#' || true)
usable=$(wc -l <"$tmp/stat.txt")
set -- $(measure samtools view -@"$threads" -c "$bam")
pw=$1 pc=$2
echo "reference ${mb} Mb; threads $threads: QuenlithHP wall ${qw}s cpu ${qc}s, $sites sites called" \
    "($(ratio "$sites" "$qw")/s), $usable usable sites ($(ratio "$usable" "$qw")/s);" \
    "RepeatModel wall ${mw}s cpu ${mc}s; samtools view -c wall ${pw}s cpu ${pc}s;" \
    "ratio wall vs RepeatModel $(ratio "$qw" "$mw"), vs samtools $(ratio "$qw" "$pw")"
