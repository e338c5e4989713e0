#!/bin/sh
# RNASplitReadsAtJunction (--reassign_mapq 255:60) at 1 and 2 threads against
# samtools view -b at the same thread count copying the same BAM (the same
# bytes in, about as many out), in REPEATS (default 3) interleaved rounds
# (ours, samtools, ours, ...), each printed with the load average. Then the
# min and median wall of each, the ratio of the medians (ours / samtools; the
# goal at 2 threads is at most 1.3) and our speed-up from 1 to 2 threads; for
# our fastest run its CPU seconds, peak RSS, the stage's "advance" and
# "splitReads" timers and the md5 of its records (samtools view). This for
# two shapes: the STAR-aligned reads below in SHARDS, and thirty genes of 6 to
# 12 short exons written as spliced pairs by the script itself (GENE_PAIRS,
# default 130,000; soft clips, several junctions per read, a skipped exon in
# half the genes) within one default 1 Mb shard, where the second thread
# helps only through the block compression of the part. Then one locus of
# 60,000 spliced reads with about 52,000 distinct junctions (some with
# mismatching ends, so that overhangs get clipped), and the peak RSS of a
# locus that 100,000 spliced reads with one junction cover.
# Usage: rna_split_vs_samtools.sh BUILD_DIR [BAM REF]
# Without BAM and REF, about READS (default 262,000) 2x100 reads are drawn by
# art_illumina from the gene model of rna_split_fixture.py over 2 Mb of chr20
# of vt-examples and aligned with STAR once; they and the gene shape are kept
# in BENCH_DIR (default ~/.cache/variant-bench/rnasplit). SHARDS (default
# 100000/1000) is the driver's --traverse_param for the first shape: the 2 Mb
# slice in the default 1 Mb shards would keep all but two walkers idle.
# THREADS (default "1 2") lists the thread counts. Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [BAM REF]}
bam=${2:-}
ref=${3:-}
threads=${THREADS:-1 2}
repeats=${REPEATS:-3}
reads=${READS:-262000}
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/rnasplit}
shards=${SHARDS:-100000/1000}
gene_pairs=${GENE_PAIRS:-130000}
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
# "min median" of the numbers given.
minMedian() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        printf "%.2f %.2f", v[1], NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# compare LABEL BAM REF [DRIVER_OPTION...]: interleaved rounds of one shape
# at each thread count of $threads.
compare() {
    label=$1 in=$2 fa=$3
    shift 3
    opts=$*
    echo "$label: $in ($(samtools view -c "$in") records), $(uptime)"
    previous="" previousThreads=""
    for t in $threads; do
        fastest="" walls="" peers="" i=0
        while [ "$i" -lt "$repeats" ]; do
            i=$((i + 1))
            load=$(cut -d' ' -f1-3 /proc/loadavg)
            # shellcheck disable=SC2086 # the options are split into words
            run=$(measure "$build/driver" -t "$t" $opts -r "$fa" -i "$in" --algo RNASplitReadsAtJunction \
                --reassign_mapq 255:60 "$tmp/split.bam")
            wall=${run%% *}
            walls="$walls $wall"
            if [ -z "$fastest" ] || awk -v a="$wall" -v b="${fastest%% *}" 'BEGIN { exit !(a < b) }'; then
                fastest=$run
                timers="advance $(timer advance) s, splitReads $(timer splitReads) s"
                records=$(samtools view "$tmp/split.bam" | md5sum | cut -d' ' -f1)
            fi
            peer=$(measure samtools view -b -@"$t" -o "$tmp/copy.bam" "$in")
            peers="$peers ${peer%% *}"
            echo "  threads $t round $i (load $load): ours ${wall} s, samtools ${peer%% *} s"
        done
        # shellcheck disable=SC2086
        set -- $(minMedian $walls) $(minMedian $peers) $fastest
        echo "threads $t: RNASplitReadsAtJunction wall min $1 median $2 s; samtools view -b -@$t wall min $3" \
            "median $4 s; ratio of medians (ours / samtools) $(ratio "$2" "$4")"
        echo "threads $t: our fastest run cpu $6 s, peak $7 MiB ($timers), records md5 $records"
        [ -z "$previous" ] || echo "threads $t: our speed-up over $previousThreads threads (median)" \
            "$(ratio "$previous" "$2")"
        previous=$2 previousThreads=$t
    done
}

compare "STAR reads, shards $shards" "$bam" "$ref" --traverse_param "$shards"

# Thirty genes in 1 Mb of chr20: spliced pairs drawn from each gene's
# transcripts (half the genes also skip their second exon), written as STAR
# writes them (MAPQ 255 when unique, NH and HI) with a read group, some
# soft-clipped.
genes=$work/genes-$gene_pairs
if [ ! -f "$genes/pairs.bam.bai" ]; then
    mkdir -p "$genes"
    samtools faidx /usr/share/doc/vt/examples/ref/20.fa.gz 20:40000001-41000000 | sed '1s/.*/>chr20g/' \
        >"$genes/ref.fa"
    samtools faidx "$genes/ref.fa"
    /usr/bin/python3 - "$genes/ref.fa" "$gene_pairs" "$tmp/pairs.sam" <<'EOF'
import random
import sys

ref = "".join(l.strip() for l in open(sys.argv[1]) if not l.startswith(">")).upper()
name = open(sys.argv[1]).readline()[1:].split()[0]
pairs = int(sys.argv[2])
rng = random.Random(11)
genes, at = [], 5000
for g in range(30):
    exons, pos = [], at
    for _ in range(rng.randint(6, 12)):
        size = rng.randint(50, 220)
        exons.append((pos, pos + size))
        pos += size + rng.randint(80, 4000)
    genes.append([exons, exons[:1] + exons[2:]] if g % 2 else [exons])
    at = pos + rng.randint(2000, 8000)
assert at < len(ref)
weights = [rng.lognormvariate(0, 1) for _ in genes]
quals = ["".join(rng.choice("FFFFFFFF:,#") for _ in range(100)) for _ in range(500)]
other = {"A": "C", "C": "G", "G": "T", "T": "A"}


def pieces(exons, begin, end):
    """Genome pieces [start, end) of the transcript's bases [begin, end)."""
    out, t = [], 0
    for s, e in exons:
        lo, hi = max(begin, t), min(end, t + e - s)
        if lo < hi:
            out.append([s + lo - t, s + hi - t])
        t += e - s
    return out


def record(blocks, mapq):
    """[pos, cigar, seq, end] with a few mismatches and maybe a soft clip."""
    seq = list("".join(ref[s:e] for s, e in blocks))
    for k in range(len(seq)):
        if rng.random() < 0.003:
            seq[k] = other.get(seq[k], "A")
    clip = ["", ""]
    if rng.random() < 0.08:
        side, k = rng.randrange(2), rng.randint(3, 15)
        block = blocks[-side]
        if block[1] - block[0] > k:
            if side == 0:
                block[0] += k
                seq[:k] = [rng.choice("ACGT") for _ in range(k)]
            else:
                block[1] -= k
                seq[-k:] = [rng.choice("ACGT") for _ in range(k)]
            clip[side] = "%dS" % k
    cigar = clip[0]
    for i, (s, e) in enumerate(blocks):
        if i:
            cigar += "%dN" % (s - blocks[i - 1][1])
        cigar += "%dM" % (e - s)
    return [blocks[0][0] + 1, cigar + clip[1], "".join(seq), blocks[-1][1]]


with open(sys.argv[3], "w") as out:
    out.write("@HD\tVN:1.4\n@SQ\tSN:%s\tLN:%d\n@RG\tID:rg1\tSM:s1\n" % (name, len(ref)))
    for p in range(pairs):
        exons = rng.choice(genes[rng.choices(range(len(genes)), weights)[0]])
        length = sum(e - s for s, e in exons)
        frag = min(length, max(200, int(rng.gauss(260, 40))))
        start = rng.randrange(length - frag + 1)
        mapq, nh = (255, 1) if rng.random() < 0.92 else (rng.choice((0, 1, 3)), rng.randint(2, 4))
        left = record(pieces(exons, start, start + 100), mapq)
        right = record(pieces(exons, start + frag - 100, start + frag), mapq)
        flags = (99, 147) if rng.random() < 0.5 else (163, 83)
        span = right[3] - left[0] + 1
        for r, flag, mate, tlen in ((left, flags[0], right, span), (right, flags[1], left, -span)):
            out.write("p%d\t%d\t%s\t%d\t%d\t%s\t=\t%d\t%d\t%s\t%s\tNH:i:%d\tHI:i:1\tRG:Z:rg1\n" %
                      (p, flag, name, r[0], mapq, r[1], mate[0], tlen, r[2], rng.choice(quals), nh))
EOF
    samtools sort -@2 -o "$genes/pairs.bam" "$tmp/pairs.sam"
    samtools index "$genes/pairs.bam"
    rm -f "$tmp/pairs.sam"
fi
compare "thirty genes, one shard" "$genes/pairs.bam" "$genes/ref.fa"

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
        "splitReads $(timer splitReads) s, records md5 $(samtools view "$tmp/junctions.out.bam" | md5sum | cut -d' ' -f1)"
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
