#!/bin/sh
# RNASplitReadsAtJunction (--reassign_mapq 255:60) at 1 and 2 threads against
# samtools view -b at the same thread count copying the same BAM (the same
# bytes in, about as many out), timed interleaved, best wall of REPEATS
# (default 3) each. Prints wall and CPU seconds, the stage's "advance" and
# "splitReads" timers, the md5 of our output and the wall ratio; then one
# locus of 60,000 spliced reads with about 52,000 distinct junctions (some
# with mismatching ends, so that overhangs get clipped), and the peak RSS of
# a locus that 100,000 spliced reads with one junction cover.
# Usage: rna_split_vs_samtools.sh BUILD_DIR [BAM REF]
# Without BAM and REF, about READS (default 262,000) 2x100 reads are drawn by
# art_illumina from the gene model of rna_split_fixture.py over 2 Mb of chr20
# of vt-examples and aligned with STAR once; they are kept in
# BENCH_DIR/READS (BENCH_DIR default ~/.cache/variant-bench/rnasplit). SHARDS
# (default 100000/1000) is the driver's --traverse_param: the 2 Mb slice in
# the default 1 Mb shards would keep all but two walkers idle. THREADS
# (default "1 2") lists the thread counts. Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [BAM REF]}
bam=${2:-}
ref=${3:-}
threads=${THREADS:-1 2}
repeats=${REPEATS:-3}
reads=${READS:-262000}
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/rnasplit}
shards=${SHARDS:-100000/1000}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
tmp=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

if [ -z "$bam" ]; then
    ref=$work/$reads/ref.fa
    bam=$work/$reads/star.bam
    if [ ! -f "$bam.bai" ]; then
        # The fixture's 10-fold coverage gives about 17,000 reads.
        coverage=$((reads / 1700))
        /usr/bin/python3 "$here/../test/algo/rnasplit/rna_split_fixture.py" "$work/$reads" 30000000 2000000 7 \
            2 "$coverage" star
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
# Keeps in $best the line of the lower first field.
better() { if [ -z "$best" ] || awk -v a="$1" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$*; fi; }

echo "file: $bam ($(samtools view -c "$bam") records), shards $shards, $(uptime)"
for t in $threads; do
    ours="" peer=""
    i=0
    while [ "$i" -lt "$repeats" ]; do
        best=$ours
        better $(measure "$build/driver" -t "$t" --traverse_param "$shards" -r "$ref" -i "$bam" \
            --algo RNASplitReadsAtJunction --reassign_mapq 255:60 "$tmp/split.bam")
        [ "$best" = "$ours" ] || { ours=$best; timers="advance $(timer advance) s, splitReads $(timer splitReads) s"; }
        best=$peer
        better $(measure samtools view -b -@"$t" -o "$tmp/copy.bam" "$bam")
        peer=$best
        i=$((i + 1))
    done
    set -- $ours
    ow=$1
    echo "threads $t: RNASplitReadsAtJunction wall $1 s, cpu $2 s, peak $3 MiB ($timers)," \
        "md5 $(md5sum <"$tmp/split.bam" | cut -d' ' -f1)"
    set -- $peer
    echo "threads $t: samtools view -b wall $1 s, cpu $2 s, peak $3 MiB; wall ratio (ours / samtools) $(ratio "$ow" "$1")"
done

# One locus: 60,000 reads starting within 100 bases, each 50M nN 50M with n
# drawn from 2,000 lengths; every tenth read mismatches the reference in two
# of the five bases at either side of its junction.
distinct=$(/usr/bin/python3 - "$ref" "$tmp/junctions.sam" <<'EOF'
import random
import sys

ref = "".join(l.strip() for l in open(sys.argv[1]) if not l.startswith(">"))
name = open(sys.argv[1]).readline()[1:].split()[0]
rng = random.Random(5)
other = {"A": "C", "C": "G", "G": "T", "T": "A"}
reads = sorted((100000 + rng.randrange(100), 1000 + rng.randrange(2000)) for _ in range(60000))
with open(sys.argv[2], "w") as out:
    out.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:%s\tLN:%d\n@RG\tID:rg1\tSM:s1\n" % (name, len(ref)))
    for i, (s, n) in enumerate(reads):
        seq = list(ref[s:s + 50] + ref[s + 50 + n:s + 100 + n])
        if i % 10 == 0:
            for k in rng.sample(range(45, 55), 2):
                seq[k] = other.get(seq[k], "A")
        out.write("j%d\t0\t%s\t%d\t255\t50M%dN50M\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n" %
                  (i, name, s + 1, n, "".join(seq), "I" * 100))
print(len(set(reads)))
EOF
)
samtools view -b -o "$tmp/junctions.bam" "$tmp/junctions.sam"
samtools index "$tmp/junctions.bam"
for t in $threads; do
    set -- $(measure "$build/driver" -t "$t" -r "$ref" -i "$tmp/junctions.bam" --algo RNASplitReadsAtJunction \
        "$tmp/junctions.out.bam")
    echo "one locus, 60000 reads, $distinct distinct junctions, threads $t: wall $1 s, cpu $2 s," \
        "splitReads $(timer splitReads) s, md5 $(md5sum <"$tmp/junctions.out.bam" | cut -d' ' -f1)"
done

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
set -- $(measure "$build/driver" -t 2 -r "$ref" -i "$tmp/locus.bam" --algo RNASplitReadsAtJunction \
    "$tmp/locus.out.bam")
echo "one locus, 100000 spliced reads: wall $1 s, cpu $2 s, peak $3 MiB, splitReads $(timer splitReads) s"
