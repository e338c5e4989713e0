#!/bin/sh
# A genome small for the thread count: 1 Mb of chromosome 20 at 30x
# (support/mason_chr20.sh). AlignmentStat + InsertSizeMetricAlgo at N
# threads in the old default shards (1 Mb, given explicitly) and in the
# shards the driver now picks, wall against CPU, with the tables compared
# (md5 after the command-line line); ReadWriter against
# `samtools view -b -@N`, at the default shards and at the small-genome size
# given explicitly (which the driver does not pick for a BAM: its blocks end
# where shards end; the records are compared). Not a test: prints numbers
# and the machine's load before and after.
# Usage: small_genome_vs_samtools.sh BUILD_DIR [N [DATA_DIR]]
# DATA_DIR: an earlier mason_chr20.sh output (ref.fa, sim.bam), used as is.
set -eu
build=${1:?usage: $0 BUILD_DIR [N [DATA_DIR]]}
threads=${2:-8}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
data=${3:-}
if [ -z "$data" ]; then
    sh "$here/../test/support/mason_chr20.sh" "$tmp/data" 3000000 1000000 5 "$threads" >/dev/null 2>&1
    data=$tmp/data
fi
ref=$data/ref.fa bam=$data/sim.bam

. "$here/measure.sh"

# The shard size the driver picks for 1 Mb on N threads: whole 1000-base
# steps of a quarter of each thread's share, at least 10 kb.
small=$(awk -v n="$threads" 'BEGIN { s = int((1000000 + 4 * n - 1) / (4 * n)); if (s < 10000) s = 10000;
    s = int((s + 999) / 1000) * 1000; if (s > 1000000) s = 1000000; print s }')
tables() { tail -n +2 "$1.aln" | md5sum | cut -c1-12; tail -n +2 "$1.is" | md5sum | cut -c1-12; }

echo "load before: $(uptime)"
echo "data: $(samtools view -c "$bam") records on $(cut -f2 "$ref.fai") bases; $threads threads, small shards $small"
set -- $(measure "$build/driver" -r "$ref" -i "$bam" -t "$threads" --traverse_param 1000000/1000 \
    --algo AlignmentStat "$tmp/old.aln" --algo InsertSizeMetricAlgo "$tmp/old.is")
ow=$1 oc=$2
set -- $(measure "$build/driver" -r "$ref" -i "$bam" -t "$threads" \
    --algo AlignmentStat "$tmp/new.aln" --algo InsertSizeMetricAlgo "$tmp/new.is")
nw=$1 nc=$2
echo "AlignmentStat + InsertSizeMetricAlgo, 1 Mb shards: wall ${ow}s cpu ${oc}s (cpu / wall $(ratio "$oc" "$ow"))"
echo "AlignmentStat + InsertSizeMetricAlgo, picked shards: wall ${nw}s cpu ${nc}s (cpu / wall $(ratio "$nc" "$nw"))," \
    "wall new / old $(ratio "$nw" "$ow")"
if [ "$(tables "$tmp/old")" = "$(tables "$tmp/new")" ]; then
    echo "  tables identical: $(tables "$tmp/new" | tr '\n' ' ')"
else
    echo "  TABLES DIFFER"
fi

set -- $(measure samtools view -b -@"$threads" -o "$tmp/peer.bam" "$bam")
pw=$1 pc=$2
set -- $(measure "$build/driver" -r "$ref" -i "$bam" -t "$threads" --algo ReadWriter "$tmp/rw.bam")
rw=$1 rc=$2
set -- $(measure "$build/driver" -r "$ref" -i "$bam" -t "$threads" --traverse_param "$small/1000" \
    --algo ReadWriter "$tmp/rws.bam")
sw=$1 sc=$2
echo "samtools view -b -@$threads: wall ${pw}s cpu ${pc}s"
echo "ReadWriter -t $threads (picked = 1 Mb shards): wall ${rw}s cpu ${rc}s; wall / samtools $(ratio "$rw" "$pw")"
echo "ReadWriter -t $threads --traverse_param $small/1000: wall ${sw}s cpu ${sc}s; wall / samtools $(ratio "$sw" "$pw")"
same=differ
[ "$(samtools view --no-PG "$tmp/rw.bam" | md5sum)" = "$(samtools view --no-PG "$tmp/rws.bam" | md5sum)" ] && same=identical
echo "  records $same; file md5 $(md5sum <"$tmp/rw.bam" | cut -c1-12) against $(md5sum <"$tmp/rws.bam" | cut -c1-12)"
echo "load after: $(uptime)"
