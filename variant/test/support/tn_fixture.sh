#!/bin/sh
# A tumor/normal pair on a slice of chromosome 20 with known germline and
# somatic variants. Writes in DIR:
#   ref.fa (contig "chr20slice") with .fai;
#   germline.vcf.gz: the normal individual's SNPs and 1-20 base indels from
#     mason_chr20.sh (het-truth mode), split, normalised and phased, sample
#     "normal";
#   somatic.vcf.gz: SNVs and 1-15 base indels picked by tn_somatic.py, at
#     least 300 bases from each other and from germline events, off N runs,
#     normalised, GT 1|0, sample "tumor", INFO TIER (the purity of the event)
#     and VAF (its allele fraction in the tumor, purity / 2). The events take
#     the purities in turn along the slice, so one tumor holds every tier;
#   normal.bam: dwgsim pairs at NORMAL_DEPTH from the two germline
#     haplotypes (bcftools consensus -H 1 and -H 2), read group and SM
#     "normal";
#   tumor.bam: TUMOR_DEPTH pairs, read group and SM "tumor": haplotype 2 at
#     half the depth, and haplotype 1 at half the depth of which a share p
#     carries every event of purity p. Haplotype 1 with the somatic events of
#     purity >= p_j (purities ascending, p_0 = 0) gets depth
#     (p_j - p_{j-1}) * TUMOR_DEPTH / 2 and the plain haplotype 1
#     (1 - max p) * TUMOR_DEPTH / 2, so that at every event the allele
#     fraction is its purity / 2, as in a tumor of purity p mixed with normal
#     cells at (1 - p) of the depth;
#   tn.bam (both samples merged) with .bai and tn.cram (over ref.fa) with .crai;
#   dbsnp.vcf.gz: the germline sites with IDs rs<POS>, plus every fifth
#     somatic SNV position with another allele;
#   cosmic.vcf.gz: every third somatic event;
#   pon.vcf.gz: every tenth germline site and every seventh somatic event
#     (from the fourth on), with INFO AC;
# every VCF bgzipped with its .tbi, every BAM sorted and indexed.
# Reads: dwgsim with its own mutations off, 2x150, insert 400 +- 40, no N,
# error rates rising along the read (qualities follow them), fixed seeds;
# bwa mem with a fixed batch size (alignments do not depend on the thread
# count). Pairs whose mates overlap are dropped, so every base of a template
# is read once.
# Made once: callers at the same time wait for the first (a lock beside DIR),
# later ones find DIR/complete holding the stamp of the scripts and arguments.
# With MODE "nested": two slices of LENGTH bases each as contigs "a" and "b"
# (chromosome 20 from 30 Mb and from 40 Mb), somatic SNVs, 2-3 base MNPs and
# 1-30 base indels at least 200 bases apart (tn_somatic.py pick-nested),
# inserts of 400 +- 50 and the samples "TUMOR" and "NORMAL"; the rest as
# above. With MODE "pairs": every somatic event is a pair of SNVs 10-45
# bases apart on haplotype 1 with one purity (tn_somatic.py pick-pairs).
# Usage: tn_fixture.sh DIR LENGTH SEED THREADS [PURITIES [NORMAL_DEPTH [TUMOR_DEPTH [MODE]]]]
# (LENGTH 300000 with purities 0.2,0.8 in the tests; 10000000 with
# 0.1,0.2,0.4,0.8 for the benchmark; depths 30 and 60 by default.)
set -eu
dir=$1 length=$2 seed=$3 threads=$4 purities=${5:-0.2,0.8} normal_depth=${6:-30} tumor_depth=${7:-60} mode=${8:-}
start=30000000 pick=pick spread=40 tumor_sm=tumor normal_sm=normal total=$length
if [ "$mode" = nested ]; then
    start=30000000,40000000 pick=pick-nested spread=50 tumor_sm=TUMOR normal_sm=NORMAL total=$((2 * length))
fi
[ "$mode" != pairs ] || pick=pick-pairs
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/tn_fixture.sh" "$here/tn_somatic.py" "$here/mason_chr20.sh" | cksum) $length $seed $purities"
stamp="$stamp $normal_depth $tumor_depth"
[ -z "$mode" ] || stamp="$stamp $mode"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
sh "$here/mason_chr20.sh" "$dir" "$start" "$length" "$seed" "$threads" 1e-3 het-truth
cd "$dir"
contig=chr20slice
bcftools view truth.vcf.gz 2>/dev/null | awk 'BEGIN { OFS = "\t" } /^#CHROM/ { $10 = "normal" } { print }' |
    bgzip >germline.vcf.gz
tabix -p vcf germline.vcf.gz
rm -f truth.vcf.gz truth.vcf.gz.tbi

bcftools view germline.vcf.gz 2>/dev/null >germline.vcf
python3 "$here/tn_somatic.py" "$pick" ref.fa germline.vcf "$seed" "$purities" somatic.raw.vcf
bcftools norm -f ref.fa somatic.raw.vcf 2>/dev/null | bgzip >somatic.vcf.gz
tabix -p vcf somatic.vcf.gz
rm -f somatic.raw.vcf

# Haplotypes: germline alone, and germline with the somatic events of each
# purity and above.
bcftools consensus -H 1 -f ref.fa germline.vcf.gz 2>/dev/null >h1.fa
bcftools consensus -H 2 -f ref.fa germline.vcf.gz 2>/dev/null >h2.fa
sorted=$(echo "$purities" | tr , '\n' | sort -g)
j=0
for p in $sorted; do
    j=$((j + 1))
    { grep '^#' germline.vcf
      { grep -v '^#' germline.vcf
        bcftools view somatic.vcf.gz 2>/dev/null |
            awk -v p="$p" 'BEGIN { OFS = "\t" } !/^#/ { split($8, a, /TIER=/); if (a[2] + 0 >= p + 0) { $8 = "."; print } }'
      } | sort -k1,1 -k2,2n; } | bgzip >m.vcf.gz
    tabix -f -p vcf m.vcf.gz
    bcftools consensus -H 1 -f ref.fa m.vcf.gz 2>/dev/null >"m$j.fa"
done
rm -f m.vcf.gz m.vcf.gz.tbi germline.vcf

# simulate FASTA DEPTH SEED PREFIX: pairs into PREFIX.bwa.read[12].fastq.gz.
simulate() {
    pairs=$(awk -v l="$total" -v d="$2" 'BEGIN { printf "%d", l * d / 300 + 0.5 }')
    [ "$pairs" -gt 0 ] || return 0
    dwgsim -N "$pairs" -1 150 -2 150 -d 400 -s "$spread" -r 0 -R 0 -y 0 -n 0 -e 0.001-0.005 -E 0.001-0.005 -z "$3" \
        -P "$4_" -o 1 "$1" "$4" >/dev/null 2>&1
}
# align SAMPLE BAM PREFIX...: the pairs of every PREFIX, aligned and sorted.
# A pair is dropped when its mates overlap: the left mate's aligned end (its
# own CIGAR, or the mate's MC tag when it is the right mate) reaches the right
# mate's start. Both mates decide alike.
align() {
    sample=$1 bam=$2
    shift 2
    for x in "$@"; do cat "$x.bwa.read1.fastq.gz"; done >r1.fq.gz
    for x in "$@"; do cat "$x.bwa.read2.fastq.gz"; done >r2.fq.gz
    bwa mem -t "$threads" -K 10000000 -R "@RG\tID:$sample\tSM:$sample" ref.fa r1.fq.gz r2.fq.gz 2>/dev/null |
        awk 'BEGIN { FS = OFS = "\t" }
             function span(c,   n, s) { s = 0
                 while (match(c, /^[0-9]+[MIDNSHP=X]/)) {
                     n = substr(c, RLENGTH, 1); if (n ~ /[MDN=X]/) s += substr(c, 1, RLENGTH - 1)
                     c = substr(c, RLENGTH + 1) }
                 return s }
             /^@/ { print; next }
             function bit(f, b) { return int(f / b) % 2 }
             bit($2, 1) && !bit($2, 4) && !bit($2, 8) && $7 == "=" {
                 mc = ""
                 for (i = 12; i <= NF; ++i) if (substr($i, 1, 5) == "MC:Z:") mc = substr($i, 6)
                 if ($4 < $8 || ($4 == $8 && bit($2, 64))) left = $4 + span($6)
                 else left = $8 + span(mc)
                 if (left > ($4 < $8 ? $8 : $4)) next
             }
             { print }' |
        samtools sort -@ "$threads" -o "$bam" - 2>/dev/null
    samtools index "$bam"
    rm -f r1.fq.gz r2.fq.gz
}

# dwgsim runs on one core and each run has its own seed: all at once,
# beside the index.
bwa index ref.fa 2>/dev/null &
sims=$!
half_normal=$(awk -v d="$normal_depth" 'BEGIN { print d / 2 }')
simulate h1.fa "$half_normal" $((seed + 1)) n1 &
sims="$sims $!"
simulate h2.fa "$half_normal" $((seed + 2)) n2 &
sims="$sims $!"
half_tumor=$(awk -v d="$tumor_depth" 'BEGIN { print d / 2 }')
max=$(echo "$sorted" | tail -n 1)
simulate h1.fa "$(awk -v d="$half_tumor" -v p="$max" 'BEGIN { print d * (1 - p) }')" $((seed + 11)) t1 &
sims="$sims $!"
simulate h2.fa "$half_tumor" $((seed + 12)) t2 &
sims="$sims $!"
j=0 prev=0
for p in $sorted; do
    j=$((j + 1))
    simulate "m$j.fa" "$(awk -v d="$half_tumor" -v p="$p" -v q="$prev" 'BEGIN { print d * (p - q) }')" \
        $((seed + 20 + j)) "m$j" &
    sims="$sims $!"
    prev=$p
done
for pid in $sims; do wait "$pid"; done
align "$normal_sm" normal.bam n1 n2
# A part of depth 0 (purity 1, or two equal purities) has no reads.
parts=
for x in t1 t2 $(seq -f 'm%g' "$j"); do
    if [ -e "$x.bwa.read1.fastq.gz" ]; then parts="$parts $x"; fi
done
# shellcheck disable=SC2086
align "$tumor_sm" tumor.bam $parts

samtools merge -f -@ "$threads" tn.bam normal.bam tumor.bam 2>/dev/null
samtools index tn.bam
samtools view -@ "$threads" -C -T ref.fa -o tn.cram tn.bam 2>/dev/null
samtools index tn.cram
rm -f ./*.bwa.read1.fastq.gz ./*.bwa.read2.fastq.gz ./*.mutations.* ./*.bfast.fastq.gz h1.fa h2.fa m*.fa \
    ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa

# Side VCFs: sites only, the contig declared.
header() {
    echo "##fileformat=VCFv4.2"
    awk '{ printf "##contig=<ID=%s,length=%s>\n", $1, $2 }' ref.fa.fai
    echo "$1"
    printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
}
somatic_body() { bcftools view -H somatic.vcf.gz 2>/dev/null; }
germline_body() { bcftools view -H germline.vcf.gz 2>/dev/null; }
{ header '##INFO=<ID=dbSNPBuildID,Number=1,Type=Integer,Description="First dbSNP build">'
  { germline_body | awk 'BEGIN { OFS = "\t" } { print $1, $2, "rs" $2, $4, $5, ".", ".", "dbSNPBuildID=100" }'
    # Another allele at some somatic SNV positions.
    somatic_body | awk 'BEGIN { OFS = "\t"; split("A C G T", b, " ") }
        length($4) == 1 && length($5) == 1 && n++ % 5 == 0 {
            for (i = 1; i <= 4; ++i) if (b[i] != $4 && b[i] != $5) { other = b[i]; break }
            print $1, $2, "rs" $2, $4, other, ".", ".", "dbSNPBuildID=150" }'
  } | sort -k1,1 -k2,2n; } | bgzip >dbsnp.vcf.gz
{ header '##INFO=<ID=CNT,Number=1,Type=Integer,Description="Samples with the mutation">'
  somatic_body | awk 'BEGIN { OFS = "\t" } n++ % 3 == 0 { print $1, $2, "COSM" $2, $4, $5, ".", ".", "CNT=" n }'
} | bgzip >cosmic.vcf.gz
{ header '##INFO=<ID=AC,Number=A,Type=Integer,Description="Allele count in the panel">'
  { germline_body | awk 'BEGIN { OFS = "\t" } n++ % 10 == 0 { print $1, $2, ".", $4, $5, ".", ".", "AC=" (n % 4 + 1) }'
    somatic_body | awk 'BEGIN { OFS = "\t" } n++ % 7 == 3 { print $1, $2, ".", $4, $5, ".", ".", "AC=" (n % 3 + 1) }'
  } | sort -k1,1 -k2,2n; } | bgzip >pon.vcf.gz
for v in dbsnp cosmic pon; do tabix -f -p vcf "$v.vcf.gz"; done
echo "$stamp" >complete
