#!/bin/sh
# Fixture KT: structural variants on a two-contig slice of chromosome 20.
# Writes in DIR:
#   ref.fa (contigs "a" and "b", LENGTH bases each from 30 Mb and 40 Mb of
#     chromosome 20) with .fai;
#   germline.vcf.gz: the individual's SNPs and 1-20 base indels from
#     mason_chr20.sh (het-truth mode), phased, sample "N";
#   sv.fa: haplotype 1 of the individual (bcftools consensus -H 1) with the
#     six structural variants of kt_svs.py applied (deletions of 2 kb and
#     20 kb, a 5 kb inversion, a 3 kb tandem duplication, a reciprocal
#     translocation between the contigs, a 300-base insertion);
#   sv_truth.vcf.gz (+ .tbi): those variants in reference coordinates;
#   sv_junctions.tsv: their novel adjacencies, both sides each
#     ("contig pos side", 1-based, R or L);
#   sv.bam (+ .bai): the homozygous structural-variant sample, SVDEPTH x of
#     dwgsim pairs (2x150, insert 400 +- 40, its own mutations off) from
#     sv.fa alone, bwa mem (a fixed batch size: alignments do not depend on
#     the thread count), read group and SM "SV".
# With MODE "tn" also the tumor/normal pair:
#   somatic.vcf.gz (+ .tbi): 150 SNVs and 30 indels of 1-15 bases
#     (kt_somatic.py), normalised, GT 1|0, sample "T";
#   tumor.fa: haplotype 1 with the somatic events, then the same six
#     structural variants (kt_svs.py on sv_truth.vcf.gz);
#   normal.bam: 15x from each of the two haplotypes, SM "N";
#   tumor.bam: 30x from haplotype 2, 18x from haplotype 1 and 12x from
#     tumor.fa (purity 0.4: somatic allele fraction 0.2), SM "T".
# Made once: callers at the same time wait for the first (a lock beside DIR),
# later ones find DIR/complete holding the stamp of the scripts and arguments.
# Usage: kt_fixture.sh DIR LENGTH SEED THREADS [SVDEPTH [MODE]]
# (LENGTH 150000 in the tests; 10000000, 20 Mb in all, for benchmarks.)
set -eu
dir=$1 length=$2 seed=$3 threads=$4 sv_depth=${5:-30} mode=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/kt_fixture.sh" "$here/kt_svs.py" "$here/kt_somatic.py" "$here/mason_chr20.sh" | cksum)"
stamp="$stamp $length $seed $sv_depth $mode"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
sh "$here/mason_chr20.sh" "$dir" 30000000,40000000 "$length" "$seed" "$threads" 1e-3 het-truth
cd "$dir"
bcftools view truth.vcf.gz 2>/dev/null | awk 'BEGIN { OFS = "\t" } /^#CHROM/ { $10 = "N" } { print }' |
    bgzip >germline.vcf.gz
tabix -p vcf germline.vcf.gz
rm -f truth.vcf.gz truth.vcf.gz.tbi
bcftools consensus -H 1 -f ref.fa germline.vcf.gz 2>/dev/null >h1.fa
bcftools consensus -H 2 -f ref.fa germline.vcf.gz 2>/dev/null >h2.fa

python3 "$here/kt_svs.py" ref.fa h1.fa germline.vcf.gz "$seed" sv
bgzip -f sv.vcf
mv sv.vcf.gz sv_truth.vcf.gz
tabix -f -p vcf sv_truth.vcf.gz
mv sv.junctions.tsv sv_junctions.tsv

# reads FASTA DEPTH SEED PREFIX: dwgsim pairs into PREFIX.bwa.read[12].fastq.gz.
reads() {
    total=$(awk '!/^>/ { n += length($0) } END { print n }' "$1")
    pairs=$(awk -v l="$total" -v d="$2" 'BEGIN { printf "%d", l * d / 300 + 0.5 }')
    dwgsim -N "$pairs" -1 150 -2 150 -d 400 -s 40 -r 0 -R 0 -y 0 -n 0 -e 0.001-0.005 -E 0.001-0.005 -z "$3" \
        -P "$4_" -o 1 "$1" "$4" >/dev/null 2>&1
}
# align SAMPLE BAM PREFIX: the pairs of PREFIX aligned, sorted and indexed.
align() {
    bwa mem -t "$threads" -K 10000000 -R "@RG\tID:$1\tSM:$1" ref.fa "$3.bwa.read1.fastq.gz" "$3.bwa.read2.fastq.gz" \
        2>/dev/null | samtools sort -@ "$threads" -o "$2" - 2>/dev/null
    samtools index "$2"
    rm -f "$3".bwa.read1.fastq.gz "$3".bwa.read2.fastq.gz "$3".bfast.fastq.gz "$3".mutations.*
}

bwa index ref.fa 2>/dev/null
reads sv.fa "$sv_depth" $((seed + 3)) sv
align SV sv.bam sv

if [ "$mode" = tn ]; then
    python3 "$here/kt_somatic.py" ref.fa germline.vcf.gz sv_truth.vcf.gz "$seed" somatic.raw.vcf
    bcftools norm -f ref.fa somatic.raw.vcf 2>/dev/null | bgzip >somatic.vcf.gz
    tabix -f -p vcf somatic.vcf.gz
    rm -f somatic.raw.vcf
    # Haplotype 1 with the somatic events, then the structural variants.
    { bcftools view -h germline.vcf.gz 2>/dev/null
      { bcftools view -H germline.vcf.gz
        bcftools view -H somatic.vcf.gz | awk 'BEGIN { OFS = "\t" } { $8 = "."; print }'
      } 2>/dev/null | sort -k1,1 -k2,2n; } | bgzip >t.vcf.gz
    tabix -f -p vcf t.vcf.gz
    bcftools consensus -H 1 -f ref.fa t.vcf.gz 2>/dev/null >t1.fa
    python3 "$here/kt_svs.py" ref.fa t1.fa t.vcf.gz "$seed" tumor sv_truth.vcf.gz
    rm -f t.vcf.gz t.vcf.gz.tbi t1.fa tumor.vcf tumor.junctions.tsv
    # Normal: 15x each haplotype. Tumor: 30x haplotype 2, 18x haplotype 1,
    # 12x the tumor haplotype.
    reads h1.fa 15 $((seed + 4)) n1
    reads h2.fa 15 $((seed + 5)) n2
    for x in n1 n2; do
        cat "$x.bwa.read1.fastq.gz" >>n.bwa.read1.fastq.gz
        cat "$x.bwa.read2.fastq.gz" >>n.bwa.read2.fastq.gz
    done
    rm -f n1.* n2.*
    align N normal.bam n
    reads h2.fa 30 $((seed + 6)) t2
    reads h1.fa 18 $((seed + 7)) t1
    reads tumor.fa 12 $((seed + 8)) tt
    for x in t2 t1 tt; do
        cat "$x.bwa.read1.fastq.gz" >>t.bwa.read1.fastq.gz
        cat "$x.bwa.read2.fastq.gz" >>t.bwa.read2.fastq.gz
    done
    rm -f t2.* t1.* tt.*
    align T tumor.bam t
fi
rm -f ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
echo "$stamp" >complete
