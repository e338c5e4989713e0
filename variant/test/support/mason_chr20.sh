#!/bin/sh
# Simulated diploid sample on a slice of human chromosome 20 (Debian's
# vt-examples): mason_variator SNPs (rate 1e-3 unless given) and indels of 1-20 bases
# (rate 2e-4) on two haplotypes, mason_simulator 2x150 pairs at 30x, bwa mem
# with one read group (a fixed batch size: alignments do not depend on the
# thread count), samtools sort and index. Writes DIR/ref.fa (contig
# "chr20slice"), DIR/truth.vcf.gz (split and normalised, phased GTs) and
# DIR/sim.bam. Deterministic for a seed. mason gives every haplotype a
# non-reference base at a SNP, so its SNPs are homozygous or two-ALT; with
# "het" the two-ALT ones keep only their first ALT, on its own haplotype,
# which yields heterozygous SNPs with a known phase.
# Usage: mason_chr20.sh DIR START LENGTH SEED THREADS [SNP_RATE [het]]
set -eu
dir=$1 start=$2 length=$3 seed=$4 threads=$5 snp_rate=${6:-1e-3} het=${7:-}
mason=/usr/lib/seqan/bin
mkdir -p "$dir"
cd "$dir"
bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >chr20.fa
samtools faidx chr20.fa
samtools faidx chr20.fa "20:$((start + 1))-$((start + length))" | sed '1s/.*/>chr20slice/' >ref.fa
rm -f chr20.fa chr20.fa.fai
samtools faidx ref.fa
"$mason/mason_variator" -ir ref.fa -n 2 -s "$seed" --snp-rate "$snp_rate" --small-indel-rate 2e-4 \
    --min-small-indel-size 1 --max-small-indel-size 20 --sv-indel-rate 0 --sv-inversion-rate 0 \
    --sv-translocation-rate 0 --sv-duplication-rate 0 -ov variants.vcf >/dev/null 2>&1
if [ "$het" = het ]; then
    awk 'BEGIN { OFS = "\t" }
         !/^#/ && $3 ~ /^sim_snp_/ && ($10 == "1|2" || $10 == "2|1") {
             sub(/,.*/, "", $5); gsub(/2/, "0", $10) }
         { print }' variants.vcf >variants.het.vcf
    mv variants.het.vcf variants.vcf
fi
"$mason/mason_simulator" -ir ref.fa -iv variants.vcf -n $((length * 30 / 300)) --seed "$seed" \
    --num-threads "$threads" --illumina-read-length 150 -o r1.fq.gz -or r2.fq.gz >/dev/null 2>&1
bwa index ref.fa 2>/dev/null
bwa mem -t "$threads" -K 10000000 -R '@RG\tID:rg1\tSM:s1' ref.fa r1.fq.gz r2.fq.gz 2>/dev/null |
    samtools sort -@ "$threads" -o sim.bam - 2>/dev/null
samtools index sim.bam
# mason leaves FORMAT empty; the sample column gets the BAM's sample name.
awk 'BEGIN { OFS = "\t" }
     /^##/ { print; next }
     /^#/ { print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"; $10 = "s1"; print; next }
     { $9 = "GT"; print }' variants.vcf | bcftools norm -f ref.fa -m -any -Oz -o truth.vcf.gz 2>/dev/null
tabix -p vcf truth.vcf.gz
rm -f r1.fq.gz r2.fq.gz variants.vcf ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
