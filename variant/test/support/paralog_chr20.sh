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
# With "reallike" after COPIES the sample looks more like real data: the
# reference itself holds COPIES segmental duplications diverged by 1-3 %
# (reallike_traits.py dups, listed in DIR/dups.tsv) before the genome is
# made, so reads of either copy map with MAPQ 0 or onto the wrong one, and
# before alignment the reads gain indel errors in homopolymer runs
# (reallike_traits.py homopolymers) and the shapes of real pairs
# (real_read_shapes.py: adapters, chimeric heads, junk ends).
# Usage: paralog_chr20.sh DIR START LENGTH SEED THREADS [COVERAGE [COPY_COVERAGE [COPIES [reallike]]]]
set -eu
dir=$1 start=$2 length=$3 seed=$4 threads=$5 coverage=${6:-30}
copy_coverage=${7:-$((coverage / 5))} copies=${8:-6} mode=${9:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
cd "$dir"
sh "$here/chr20_slice.sh" "$start" "$length"
if [ "$mode" = reallike ]; then
    python3 "$here/reallike_traits.py" dups ref.fa "$seed" "$copies" >dups.tsv
    rm -f ref.fa.fai
    samtools faidx ref.fa
fi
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
in1=r1.fq.gz in2=r2.fq.gz
if [ "$mode" = reallike ]; then
    gzip -dc r1.fq.gz >r1.fq
    gzip -dc r2.fq.gz >r2.fq
    python3 "$here/reallike_traits.py" homopolymers r1.fq e1.fq $((seed + 4))
    python3 "$here/reallike_traits.py" homopolymers r2.fq e2.fq $((seed + 5))
    python3 "$here/real_read_shapes.py" e1.fq e2.fq ref.fa s1.fq s2.fq "$seed"
    in1=s1.fq in2=s2.fq
fi
bwa index ref.fa 2>/dev/null
bwa mem -t "$threads" -K 10000000 -R '@RG\tID:rg1\tSM:s1\tLB:lib1' ref.fa "$in1" "$in2" 2>/dev/null |
    samtools sort -@ "$threads" -o sim.bam - 2>/dev/null
samtools index sim.bam
bcftools norm -f ref.fa -m -any truth.vcf -Oz -o truth.vcf.gz 2>/dev/null
tabix -p vcf truth.vcf.gz
rm -f h1.* h2.* cp.* copies.fa truth.vcf r1.fq.gz r2.fq.gz ./*.fq ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
