#!/bin/sh
# Simulated diploid sample on a slice of human chromosome 20 (Debian's
# vt-examples) by dwgsim: mutations at 1e-3 per base, 15% of them indels
# (-r 0.001 -R 0.15), 2x150 pairs at the given coverage with per-base
# error rates rising from 0.002 to 0.01 along each read (-e/-E
# 0.002-0.01), no random reads, bwa mem with one read group (a fixed batch
# size: alignments do not depend on the thread count), samtools sort and
# index. Writes DIR/ref.fa (contig "chr20slice"), DIR/truth.vcf.gz (dwgsim's
# mutations with phased GTs from their strand, split and normalised) and
# DIR/sim.bam. Deterministic for a seed.
# Usage: dwgsim_chr20.sh DIR START LENGTH SEED THREADS [COVERAGE]
set -eu
dir=$1 start=$2 length=$3 seed=$4 threads=$5 coverage=${6:-30}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
cd "$dir"
sh "$here/chr20_slice.sh" "$start" "$length"
dwgsim -N $((length * coverage / 300)) -1 150 -2 150 -z "$seed" -e 0.002-0.01 -E 0.002-0.01 -r 0.001 -R 0.15 \
    -y 0 ref.fa sim >/dev/null 2>&1
bwa index ref.fa 2>/dev/null
bwa mem -t "$threads" -K 10000000 -R '@RG\tID:rg1\tSM:s1\tLB:lib1' ref.fa sim.bwa.read1.fastq.gz \
    sim.bwa.read2.fastq.gz 2>/dev/null | samtools sort -@ "$threads" -o sim.bam - 2>/dev/null
samtools index sim.bam
# INFO "pl" tells the strands that carry a mutation: 1 the first, 2 the
# second, 3 both.
awk 'BEGIN { OFS = "\t" }
     /^##/ { print; next }
     /^#/ { print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"; print $0, "FORMAT", "s1"; next }
     { match($8, /pl=[0-9]+/); pl = substr($8, RSTART + 3, RLENGTH - 3)
       print $0, "GT", pl == 3 ? "1|1" : pl == 1 ? "1|0" : "0|1" }' sim.mutations.vcf |
    bcftools norm -f ref.fa -m -any -Oz -o truth.vcf.gz 2>/dev/null
tabix -p vcf truth.vcf.gz
rm -f sim.bwa.read1.fastq.gz sim.bwa.read2.fastq.gz sim.bfast.fastq.gz sim.mutations.txt sim.mutations.vcf \
    ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
