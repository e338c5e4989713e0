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
# With "cohort N" there are 2N haplotypes and every SNP keeps only its first
# ALT (haplotypes with another one get the reference base), so a site has
# from none to all samples carrying it; haplotypes 2k-1 and 2k form sample
# "sk", simulated and aligned on its own (read group "rgk", seed SEED + k)
# into DIR/sk.bam with its truth DIR/sk.truth.vcf.gz.
# With "dwgsim DEPTH" the reads come from dwgsim instead: its own mutations
# off, 2x150 pairs at DEPTH x over the two haplotypes that bcftools
# consensus -H 1 and -H 2 make from the variants (half the pairs each, names
# prefixed "h1_" and "h2_"), the error rate rising from 0.1% to 1% along
# each read while every base quality is 30, so that errors pass for alleles.
# With "het-truth" the variants are those of "het", and only DIR/ref.fa and
# DIR/truth.vcf.gz are made (no reads). "het DEPTH" simulates DEPTH x
# instead of 30x.
# Usage: mason_chr20.sh DIR START[,START2] LENGTH SEED THREADS [SNP_RATE [het [DEPTH] | het-truth | cohort N | dwgsim DEPTH]]
set -eu
dir=$1 start=$2 length=$3 seed=$4 threads=$5 snp_rate=${6:-1e-3} mode=${7:-} samples=${8:-1}
depth=30
[ "$mode" = dwgsim ] && depth=${8:-12}
[ "$mode" = het ] && depth=${8:-30}
[ "$mode" = cohort ] || samples=1
mason=/usr/lib/seqan/bin
mkdir -p "$dir"
cd "$dir"
# A decompressed copy with its .fai named by VARIANT_CHR20_FA (one per build
# tree) saves decompressing the chromosome again.
chr20=${VARIANT_CHR20_FA:-}
if [ -z "$chr20" ] || [ ! -f "$chr20.fai" ]; then
    bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >chr20.fa
    samtools faidx chr20.fa
    chr20=chr20.fa
fi
# START may name two slices, "S1,S2": contigs "a" and "b" of LENGTH bases each.
case $start in
*,*)
    { samtools faidx "$chr20" "20:$((${start%,*} + 1))-$((${start%,*} + length))" | sed '1s/.*/>a/'
      samtools faidx "$chr20" "20:$((${start#*,} + 1))-$((${start#*,} + length))" | sed '1s/.*/>b/'; } >ref.fa
    length=$((2 * length)) ;;
*)
    samtools faidx "$chr20" "20:$((start + 1))-$((start + length))" | sed '1s/.*/>chr20slice/' >ref.fa ;;
esac
[ "$chr20" != chr20.fa ] || rm -f chr20.fa chr20.fa.fai
samtools faidx ref.fa
"$mason/mason_variator" -ir ref.fa -n $((2 * samples)) -s "$seed" --snp-rate "$snp_rate" --small-indel-rate 2e-4 \
    --min-small-indel-size 1 --max-small-indel-size 20 --sv-indel-rate 0 --sv-inversion-rate 0 \
    --sv-translocation-rate 0 --sv-duplication-rate 0 -ov variants.vcf >/dev/null 2>&1
if [ "$mode" = het ] || [ "$mode" = het-truth ]; then
    awk 'BEGIN { OFS = "\t" }
         !/^#/ && $3 ~ /^sim_snp_/ && ($10 == "1|2" || $10 == "2|1") {
             sub(/,.*/, "", $5); gsub(/2/, "0", $10) }
         { print }' variants.vcf >variants.het.vcf
    mv variants.het.vcf variants.vcf
fi
if [ "$mode" = cohort ]; then
    awk 'BEGIN { OFS = "\t" }
         !/^#/ && $3 ~ /^sim_snp_/ { sub(/,.*/, "", $5); gsub(/[2-9]/, "0", $10); if ($10 !~ /1/) next }
         { print }' variants.vcf >variants.first.vcf
    mv variants.first.vcf variants.vcf
fi
# "het-truth" aligns nothing.
[ "$mode" = het-truth ] || bwa index ref.fa 2>/dev/null

# simulate VCF SAMPLE SEED BAM TRUTH: reads of the haplotypes of VCF, aligned
# with read group "rg" + the sample's number, and the VCF as the sample's truth.
simulate() {
    # mason leaves FORMAT empty; the sample column gets the BAM's sample name.
    awk -v name="$2" 'BEGIN { OFS = "\t" }
         /^##/ { print; next }
         /^#/ { print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"; $10 = name; print; next }
         { $9 = "GT"; print }' "$1" | bgzip >haplotypes.vcf.gz
    tabix -f -p vcf haplotypes.vcf.gz
    bcftools norm -f ref.fa -m -any -Oz -o "$5" haplotypes.vcf.gz 2>/dev/null
    tabix -p vcf "$5"
    if [ "$mode" = het-truth ]; then
        rm -f haplotypes.vcf.gz haplotypes.vcf.gz.tbi
        return
    fi
    if [ "$mode" = dwgsim ]; then
        for h in 1 2; do
            bcftools consensus -H $h -f ref.fa haplotypes.vcf.gz 2>/dev/null >"h$h.fa"
            dwgsim -N $((length * depth / 600)) -1 150 -2 150 -r 0 -y 0 -e 0.001-0.01 -E 0.001-0.01 -q '?' \
                -z $(($3 + h)) -P "h${h}_" -o 1 "h$h.fa" "h$h" >/dev/null 2>&1
        done
        cat h1.bwa.read1.fastq.gz h2.bwa.read1.fastq.gz >r1.fq.gz
        cat h1.bwa.read2.fastq.gz h2.bwa.read2.fastq.gz >r2.fq.gz
        rm -f h1.* h2.*
        fq=fq.gz
    else
        # Plain FASTQ for the tests' slices: mason compresses on one thread,
        # for longer than it simulates. A whole chromosome's stays compressed
        # (gigabytes of temporary files otherwise).
        fq=fq
        [ $((length * depth / 300)) -le 1000000 ] || fq=fq.gz
        "$mason/mason_simulator" -ir ref.fa -iv "$1" -n $((length * depth / 300)) --seed "$3" \
            --num-threads "$threads" --illumina-read-length 150 -o "r1.$fq" -or "r2.$fq" >/dev/null 2>&1
    fi
    bwa mem -t "$threads" -K 10000000 -R "@RG\tID:rg${2#s}\tSM:$2" ref.fa "r1.$fq" "r2.$fq" 2>/dev/null |
        samtools sort -@ "$threads" -o "$4" - 2>/dev/null
    samtools index "$4"
    rm -f "r1.$fq" "r2.$fq" haplotypes.vcf.gz haplotypes.vcf.gz.tbi
}

if [ "$mode" = cohort ]; then
    k=1
    while [ "$k" -le "$samples" ]; do
        awk -v h=$((2 * k - 1)) 'BEGIN { OFS = "\t" }
             /^#/ { print; next }
             { split($10, g, "|"); $10 = g[h] "|" g[h + 1]; if ($10 != "0|0") print }' variants.vcf >"s$k.vcf"
        simulate "s$k.vcf" "s$k" $((seed + k)) "s$k.bam" "s$k.truth.vcf.gz"
        rm -f "s$k.vcf"
        k=$((k + 1))
    done
else
    simulate variants.vcf s1 "$seed" sim.bam truth.vcf.gz
fi
rm -f variants.vcf ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
