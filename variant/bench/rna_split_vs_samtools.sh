#!/bin/sh
# RNASplitReadsAtJunction (--reassign_mapq 255:60) at N threads against
# samtools view -b -@N copying the same BAM (the same bytes in, about as many
# out). Prints wall and CPU seconds, peak RSS, the stage's "splitReads" and
# "write" timers with the share of CPU in "splitReads", and the wall ratio;
# then the peak RSS of a run over one locus that 100,000 spliced reads cover.
# Usage: rna_split_vs_samtools.sh BUILD_DIR [BAM REF [N]]
# Without BAM and REF, about READS (default 10,000,000) 2x100 reads are drawn
# by art_illumina from the gene model of rna_split_fixture.py over 2 Mb of
# chr20 of vt-examples and aligned with STAR once; they are kept in BENCH_DIR
# (default ~/.cache/variant-bench/rnasplit). SHARDS (default 100000/1000) is
# the driver's --traverse_param: the 2 Mb slice in the default 1 Mb shards
# would keep six of eight walkers idle. Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [BAM REF [N]]}
bam=${2:-}
ref=${3:-}
threads=${4:-$(nproc)}
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/rnasplit}
reads=${READS:-10000000}
shards=${SHARDS:-100000/1000}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
tmp=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

if [ -z "$bam" ]; then
    ref=$work/ref.fa
    bam=$work/star.bam
    if [ ! -f "$bam.bai" ]; then
        # The fixture's 10-fold coverage gives about 17,000 reads.
        coverage=$((reads / 1700))
        /usr/bin/python3 "$here/../test/algo/rnasplit/rna_split_fixture.py" "$work" 30000000 2000000 7 \
            "$threads" "$coverage" star
    fi
fi

# Runs a command, keeping its stderr; prints "wall cpu peak_rss_MiB".
measure() {
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" "$@" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "rna_split_vs_samtools.sh: $* failed" >&2; exit 1; }
    read -r e u s m <"$tmp/t"
    awk -v e="$e" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %.0f", e, u + s, m / 1024 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# A timer's CPU seconds (user + sys, summed over threads).
timer() { awk -v name="$1" '$1 == name ":" { printf "%.2f", $4 + $6 }' "$tmp/err"; }

echo "file: $bam ($(samtools view -c -@"$threads" "$bam") records), threads $threads, shards $shards"
set -- $(measure samtools view -b -@"$threads" -o "$tmp/copy.bam" "$bam")
sw=$1 sc=$2 sm=$3
echo "samtools view -b: wall $sw s, cpu $sc s, peak $sm MiB, $(samtools view -c -@"$threads" "$tmp/copy.bam") records"
set -- $(measure "$build/driver" -t "$threads" --traverse_param "$shards" -r "$ref" -i "$bam" \
    --algo RNASplitReadsAtJunction --reassign_mapq 255:60 "$tmp/split.bam")
ow=$1 oc=$2 om=$3
split=$(timer splitReads)
echo "RNASplitReadsAtJunction: wall $ow s, cpu $oc s, peak $om MiB, $(samtools view -c -@"$threads" "$tmp/split.bam")" \
    "records; splitReads $split s ($(awk -v a="$split" -v b="$oc" 'BEGIN { printf "%.0f", 100 * a / b }')% of cpu)," \
    "write $(timer write) s"
echo "wall ratio (ours / samtools): $(ratio "$ow" "$sw")"

# One locus: 100,000 spliced reads starting within 100 bases, all with the
# junction [+50, +2050), bases copied from the reference.
/usr/bin/python3 - "$ref" "$tmp/locus.sam" <<'EOF'
import random
import sys

ref = "".join(l.strip() for l in open(sys.argv[1]) if not l.startswith(">"))
name = open(sys.argv[1]).readline()[1:].split()[0]
rng = random.Random(3)
with open(sys.argv[2], "w") as out:
    out.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:%s\tLN:%d\n@RG\tID:rg1\tSM:s1\n" % (name, len(ref)))
    starts = sorted(100000 + rng.randrange(100) for _ in range(100000))
    for i, s in enumerate(starts):
        seq = ref[s:s + 50] + ref[s + 2050:s + 2100]
        out.write("l%d\t0\t%s\t%d\t255\t50M2000N50M\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n" % (i, name, s + 1, seq, "I" * 100))
EOF
samtools view -b -o "$tmp/locus.bam" "$tmp/locus.sam"
samtools index "$tmp/locus.bam"
set -- $(measure "$build/driver" -t "$threads" -r "$ref" -i "$tmp/locus.bam" --algo RNASplitReadsAtJunction \
    "$tmp/locus.out.bam")
echo "one locus, 100000 spliced reads: wall $1 s, cpu $2 s, peak $3 MiB, splitReads $(timer splitReads) s"
