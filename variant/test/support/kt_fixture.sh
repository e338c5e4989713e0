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
# h1.fa and h2.fa (the individual's two haplotypes) stay for the samples a
# tumor/normal pair adds on top: a later stage of this script makes them
# from the same files (the stamp below then takes its arguments too).
# Made once: callers at the same time wait for the first (a lock beside DIR),
# later ones find DIR/complete holding the stamp of the scripts and arguments.
# Usage: kt_fixture.sh DIR LENGTH SEED THREADS [SVDEPTH]
# (LENGTH 150000 in the tests; 10000000, 20 Mb in all, for benchmarks.)
set -eu
dir=$1 length=$2 seed=$3 threads=$4 sv_depth=${5:-30}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/kt_fixture.sh" "$here/kt_svs.py" "$here/mason_chr20.sh" | cksum) $length $seed $sv_depth"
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
rm -f ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
echo "$stamp" >complete
