#!/bin/sh
# Targeted normal samples on a slice of human chromosome 20 (Debian's
# vt-examples) for the copy-number stages. Writes in DIR:
#   ref.fa with .fai: bases [30000000, 30000000 + LENGTH) cut in two halves,
#     the first named "chr20b" and the second "chr20a", so that name order
#     and reference order differ;
#   targets.bed: NTARGETS targets of 150-300 bases named T0001, ... (in
#     reference order), placed at random (seeded) without overlap, at least
#     600 bases apart;
#   factors.tsv: the target name, its capture factor (log-normal, sigma 0.3)
#     and its bin (1-8, by rank of the factor);
#   het.vcf.gz: one individual's heterozygous SNPs from mason_variator at
#     rate 0.003, phased (no indels, so haplotype and reference coordinates
#     agree);
#   nK.bam (K = 1 .. NORMALS) and mn.bam (the matched normal, not for the
#     panel), each at DEPTH, read group and SM "nK" / "mn", sorted and
#     indexed;
#   truth.tsv: the tumor's segments (contig, 0-based start, end, copies of
#     haplotype 1 and of haplotype 2, call): each contig in quarters, chr20b
#     neutral 1:1, loss 1:0, neutral, gain 2:1 and chr20a neutral,
#     copy-neutral LOH 2:0, neutral, neutral;
#   tumor.bam: read group and SM "tumor", made segment by segment: of each
#     haplotype's pool, the reads starting in the segment at half per copy
#     (all of them for two copies, none for none).
# With LAYOUT "long" the truth is given in targets instead, each contig 150
# (NTARGETS must be 300), cut between targets: chr20b neutral 20, loss 30,
# neutral 20, gain 30, neutral 20, loss 10, neutral 20; chr20a gain 20,
# neutral 20, copy-neutral LOH 30, neutral 30, loss 30, neutral 20.
# Reads: per haplotype (bcftools consensus -H 1 / -H 2) and capture bin,
# art_illumina -p -l 100 -m 250 -s 30 over the targets padded by 250 bases,
# at a fold of DEPTH times the bin's mean factor; the reads of all bins
# of a haplotype are aligned by bwa mem once (a fixed batch size: alignments
# do not depend on the thread count) into a pool; every sample is drawn from
# the two pools with samtools view -s SEED.FRACTION at half of each.
# Deterministic for a seed.
# Made once: callers at the same time wait for the first (a lock beside DIR),
# later ones find DIR/complete holding the stamp of the script and arguments.
# Usage: cnv_fixture.sh DIR LENGTH NTARGETS NORMALS DEPTH SEED THREADS [LAYOUT]
# (the tests use 2000000 120 8 80, and 2000000 300 8 40 long; the benchmark
# scale is 10000000 1200 8 80.)
set -eu
dir=$1 length=$2 ntargets=$3 normals=$4 depth=$5 seed=$6 threads=$7 layout=${8:-}
case $layout in
'') ;;
long) [ "$ntargets" = 300 ] || { echo "cnv_fixture.sh: layout long needs 300 targets" >&2; exit 1; } ;;
*) echo "cnv_fixture.sh: unknown layout $layout" >&2; exit 1 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cksum <"$here/cnv_fixture.sh") $length $ntargets $normals $depth $seed${layout:+ $layout}"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
cd "$dir"

half=$((length / 2))
# A decompressed copy with its .fai named by VARIANT_CHR20_FA (one per build
# tree) saves decompressing the chromosome again.
chr20=${VARIANT_CHR20_FA:-}
if [ -z "$chr20" ] || [ ! -f "$chr20.fai" ]; then
    bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >chr20.fa
    samtools faidx chr20.fa
    chr20=chr20.fa
fi
{ samtools faidx "$chr20" "20:30000001-$((30000000 + half))" | sed '1s/.*/>chr20b/'
  samtools faidx "$chr20" "20:$((30000001 + half))-$((30000000 + 2 * half))" | sed '1s/.*/>chr20a/'; } >ref.fa
[ "$chr20" != chr20.fa ] || rm -f chr20.fa chr20.fa.fai
samtools faidx ref.fa

# Targets and capture factors.
python3 - "$half" "$ntargets" "$seed" "$layout" <<'EOF'
import math, random, sys
half, n, seed, layout = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
# (targets, copies of haplotype 1, of haplotype 2, call) per contig
runs = {"long": {"chr20b": [(20, 1, 1, "neutral"), (30, 1, 0, "loss"), (20, 1, 1, "neutral"), (30, 2, 1, "gain"),
                            (20, 1, 1, "neutral"), (10, 1, 0, "loss"), (20, 1, 1, "neutral")],
                 "chr20a": [(20, 2, 1, "gain"), (20, 1, 1, "neutral"), (30, 2, 0, "loh"), (30, 1, 1, "neutral"),
                            (30, 1, 0, "loss"), (20, 1, 1, "neutral")]}}.get(layout)
rng = random.Random(seed)
targets = []
truth = []
for c, contig in enumerate(("chr20b", "chr20a")):
    m = (n + 1 - c) // 2
    slots = (half - 2000) // m            # one target per slot keeps them apart
    if runs:
        # Cut 300 bases before a slot: past the padded reads of the target
        # before, short of those of the next.
        cut = lambda k: 0 if k == 0 else half if k == m else 1000 + k * slots - 300
        k = 0
        for size, c1, c2, call in runs[contig]:
            truth.append("%s\t%d\t%d\t%d\t%d\t%s\n" % (contig, cut(k), cut(k + size), c1, c2, call))
            k += size
        assert k == m
    for k in range(m):
        size = rng.randint(150, 300)
        start = 1000 + k * slots + rng.randint(0, max(0, slots - size - 600))
        targets.append((contig, start, start + size, "T%04d" % (len(targets) + 1)))
factors = [math.exp(rng.gauss(0, 0.3)) for _ in targets]
order = sorted(range(n), key=lambda i: factors[i])
bins = [0] * n
for rank, i in enumerate(order):
    bins[i] = 1 + rank * 8 // n
with open("targets.bed", "w") as bed, open("factors.tsv", "w") as out:
    for (contig, start, end, name), f, b in zip(targets, factors, bins):
        bed.write("%s\t%d\t%d\t%s\n" % (contig, start, end, name))
        out.write("%s\t%.6f\t%d\n" % (name, f, b))
if runs:
    open("truth.tsv", "w").write("".join(truth))
EOF

# One individual's heterozygous SNPs, phased.
/usr/lib/seqan/bin/mason_variator -ir ref.fa -n 2 -s "$seed" --snp-rate 0.003 --small-indel-rate 0 \
    --sv-indel-rate 0 --sv-inversion-rate 0 --sv-translocation-rate 0 --sv-duplication-rate 0 \
    -ov variants.vcf >/dev/null 2>&1
awk 'BEGIN { OFS = "\t" }
     /^##/ { print; next }
     /^#/ { print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"; $10 = "mn"; print; next }
     { sub(/,.*/, "", $5); gsub(/2/, "0", $10); $9 = "GT"; if ($10 == "0|1" || $10 == "1|0") print }' \
    variants.vcf | bgzip >het.vcf.gz
tabix -p vcf het.vcf.gz
rm -f variants.vcf

# Pools: per haplotype and bin, reads over the padded targets of the bin.
# pool H: haplotype H's reads in poolH.1.fq and poolH.2.fq.
pool() {
    h=$1
    bcftools consensus -H $h -f ref.fa het.vcf.gz 2>/dev/null >"h$h.fa"
    samtools faidx "h$h.fa"
    : >"pool$h.1.fq"
    : >"pool$h.2.fq"
    b=1
    while [ $b -le 8 ]; do
        awk -v b=$b '$3 == b { print $1 }' factors.tsv >"h$h.bin.names"
        mean=$(awk -v b=$b '$3 == b { s += $2; n++ } END { printf "%.4f", n ? s / n : 1 }' factors.tsv)
        awk 'NR == FNR { keep[$1] = 1; next } ($4 in keep) {
                 s = $2 - 250; if (s < 0) s = 0; print $1 ":" s + 1 "-" $3 + 250 }' "h$h.bin.names" targets.bed \
            >"h$h.bin.regions"
        if [ -s "h$h.bin.regions" ]; then
            samtools faidx -r "h$h.bin.regions" "h$h.fa" | sed "s/^>/>h${h}b${b}_/" >"h$h.bin.fa"
            fold=$(awk -v m="$mean" -v d="$depth" 'BEGIN { printf "%.3f", d * m }')
            art_illumina -ss HS25 -p -l 100 -m 250 -s 30 -f "$fold" -na -q -rs $((seed * 100 + h * 10 + b)) \
                -i "h$h.bin.fa" -o "h$h.bin" >/dev/null 2>&1
            cat "h$h.bin1.fq" >>"pool$h.1.fq"
            cat "h$h.bin2.fq" >>"pool$h.2.fq"
        fi
        b=$((b + 1))
    done
    rm -f "h$h.bin.names" "h$h.bin.regions" "h$h.bin.fa" "h$h.bin1.fq" "h$h.bin2.fq" "h$h.fa" "h$h.fa.fai"
}
# art_illumina runs on one core and each run has its own seed: both
# haplotypes at once, beside the index.
pool 1 &
pool1=$!
pool 2 &
pool2=$!
bwa index ref.fa 2>/dev/null
wait $pool1
wait $pool2
for h in 1 2; do
    bwa mem -t "$threads" -K 10000000 ref.fa "pool$h.1.fq" "pool$h.2.fq" 2>/dev/null |
        samtools sort -@ "$threads" -o "pool$h.bam" - 2>/dev/null
    samtools index "pool$h.bam"
    rm -f "pool$h.1.fq" "pool$h.2.fq"
done
rm -f ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa

# sample NAME SEED: half of each pool (DEPTH / 2 per haplotype). Only the
# sample's BAM is compressed; the samples are made two at a time.
sample() {
    for h in 1 2; do
        samtools view -u -s "$(($2 * 2 + h)).5" -o "$1.h$h.bam" "pool$h.bam"
    done
    samtools merge -u -f -o - "$1.h1.bam" "$1.h2.bam" |
        samtools addreplacerg -r "@RG\tID:$1\tSM:$1" -o "$1.bam" - 2>/dev/null
    samtools index "$1.bam"
    rm -f "$1.h1.bam" "$1.h2.bam"
}
k=1
while [ $k -le "$normals" ]; do
    sample "n$k" $((seed + k)) &
    other=$!
    if [ $k -lt "$normals" ]; then
        sample "n$((k + 1))" $((seed + k + 1))
    else
        sample mn $((seed + 1000))
    fi
    wait $other
    k=$((k + 2))
done
mn=
if [ $((normals % 2)) = 0 ]; then
    sample mn $((seed + 1000)) &
    mn=$!
fi

[ -n "$layout" ] || awk -v h="$half" 'BEGIN { OFS = "\t"; q = int(h / 4)
    split("1 1 neutral|1 0 loss|1 1 neutral|2 1 gain", b, "|")
    split("1 1 neutral|2 0 loh|1 1 neutral|1 1 neutral", a, "|")
    for (i = 1; i <= 4; ++i) { split(b[i], f, " "); print "chr20b", (i - 1) * q, i == 4 ? h : i * q, f[1], f[2], f[3] }
    for (i = 1; i <= 4; ++i) { split(a[i], f, " "); print "chr20a", (i - 1) * q, i == 4 ? h : i * q, f[1], f[2], f[3] } }' \
    >truth.tsv
samtools view -H pool1.bam >tumor.sam
while read -r contig start end c1 c2 call; do
    for h in 1 2; do
        [ $h = 1 ] && c=$c1 || c=$c2
        case $c in
        0) continue ;;
        1) frac="-s $((seed + 2000 + h)).5" ;;
        *) frac="" ;;
        esac
        # shellcheck disable=SC2086
        samtools view $frac "pool$h.bam" "$contig:$((start + 1))-$end" |
            awk -v s="$start" -v e="$end" '$4 > s && $4 <= e' >>tumor.sam
    done
done <truth.tsv
samtools sort -u -o - tumor.sam 2>/dev/null | samtools addreplacerg -r "@RG\tID:tumor\tSM:tumor" -o tumor.bam - 2>/dev/null
samtools index tumor.bam
rm -f tumor.sam
[ -z "$mn" ] || wait $mn
echo "$stamp" >complete
