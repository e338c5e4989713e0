#!/bin/sh
# Simulated diploid sample on a slice of human chromosome 20 (Debian's
# vt-examples) whose genome also holds diverged copies of a few pieces of the
# slice that the reference lacks, as a paralog or a segmental duplication
# does: paralog_genome.py plants the sample's own variants (the truth) on two
# haplotypes and makes COPIES copies of 2-10 kb pieces, each diverged by
# 1-3 %. dwgsim makes 2x150 pairs from each haplotype at COVERAGE / 2 and
# from the copies at COPY_COVERAGE (default a fifth of COVERAGE, so a copy's
# differences show in about a sixth of the reads, as reads of a copy that
# only partly map here do), with per-base error rates rising from 0.002 to
# 0.01 along each read. bwa mem aligns them to the slice alone (one read
# group, a fixed batch size), so the copies' reads map onto their originals
# with MAPQ 60. Writes DIR/ref.fa (contig "chr20slice"), DIR/truth.vcf.gz
# (split and normalised), DIR/copies.tsv and DIR/sim.bam. Deterministic for
# a seed.
# Usage: paralog_chr20.sh DIR START LENGTH SEED THREADS [COVERAGE [COPY_COVERAGE [COPIES]]]
set -eu
dir=$1 start=$2 length=$3 seed=$4 threads=$5 coverage=${6:-30}
copy_coverage=${7:-$((coverage / 5))} copies=${8:-6}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
cd "$dir"
sh "$here/chr20_slice.sh" "$start" "$length"
python3 "$here/paralog_genome.py" ref.fa "$seed" "$copies"
copy_bases=$(awk '!/^>/ { n += length($0) } END { print n }' copies.fa)
# Mutations off: the genomes carry them already.
reads() {  # FASTA PAIRS SEED PREFIX
    dwgsim -N "$2" -1 150 -2 150 -r 0 -y 0 -e 0.002-0.01 -E 0.002-0.01 -z "$3" -P "$4" -o 1 "$1" "$4" \
        >/dev/null 2>&1
}
reads h1.fa $((length * coverage / 600)) $((seed + 1)) h1
reads h2.fa $((length * coverage / 600)) $((seed + 2)) h2
reads copies.fa $((copy_bases * copy_coverage / 300)) $((seed + 3)) cp
cat h1.bwa.read1.fastq.gz h2.bwa.read1.fastq.gz cp.bwa.read1.fastq.gz >r1.fq.gz
cat h1.bwa.read2.fastq.gz h2.bwa.read2.fastq.gz cp.bwa.read2.fastq.gz >r2.fq.gz
bwa index ref.fa 2>/dev/null
bwa mem -t "$threads" -K 10000000 -R '@RG\tID:rg1\tSM:s1\tLB:lib1' ref.fa r1.fq.gz r2.fq.gz 2>/dev/null |
    samtools sort -@ "$threads" -o sim.bam - 2>/dev/null
samtools index sim.bam
bcftools norm -f ref.fa -m -any truth.vcf -Oz -o truth.vcf.gz 2>/dev/null
tabix -p vcf truth.vcf.gz
rm -f h1.* h2.* cp.* copies.fa truth.vcf r1.fq.gz r2.fq.gz ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
