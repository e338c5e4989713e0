#!/bin/sh
# The VariantPhaser inputs on a slice of chromosome 20: support/mason_chr20.sh
# in "het" mode (heterozygous SNPs with a known phase and small indels,
# 2x150 pairs of both haplotypes at DEPTH x, bwa mem, sorted and indexed).
# Writes in DIR:
#   ref.fa (contig "chr20slice"), sim.bam, truth.vcf.gz (phased GTs);
#   in.vcf.gz: the truth with '|' turned into '/' (and no PS), the stage's input;
#   edge.vcf.gz: hand-written records the stage does not phase: already
#     phased with a PS, a FILTER value, a two-letter REF, symbolic and
#     multi-base ALTs, "./.", no GT key, fewer sample values than FORMAT keys;
#   two.vcf.gz: a header naming two samples;
#   calls.vcf.gz: bcftools mpileup | bcftools call -mv over sim.bam (GTs with '/';
#     SNPs only and without BAQ for long reads);
# every VCF bgzipped with its .tbi.
# With LONG_DEPTH, sim.bam holds long reads instead: pbsim with its CLR
# model (accuracy mean 0.98, length mean 10 kb) on each haplotype of the
# truth at LONG_DEPTH / 2, aligned by minimap2 -ax map-pb.
# Made once: callers at the same time wait for the first (a lock beside DIR),
# later ones find DIR/complete holding the stamp of the scripts and arguments.
# Usage: phaser_fixture.sh DIR SEED THREADS [DEPTH [LENGTH [START [LONG_DEPTH]]]]
# (DEPTH 10, LENGTH 2000000 and START 30000000 in the tests; the benchmark
# takes the whole chromosome at 30x.)
set -eu
dir=$1 seed=$2 threads=$3 depth=${4:-10} length=${5:-2000000} start=${6:-30000000} long=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../../support
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/phaser_fixture.sh" "$support/mason_chr20.sh" | cksum) $seed $depth $length $start $long"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
if [ -z "$long" ]; then
    sh "$support/mason_chr20.sh" "$dir" "$start" "$length" "$seed" "$threads" 1e-3 het "$depth"
    cd "$dir"
else
    sh "$support/mason_chr20.sh" "$dir" "$start" "$length" "$seed" "$threads" 1e-3 het-truth
    cd "$dir"
    model=$(dpkg -L pbsim | grep '/model_qc_clr$' | head -n 1)
    for h in 1 2; do
        bcftools consensus -H $h -f ref.fa truth.vcf.gz 2>/dev/null >"hap$h.fa"
        pbsim --data-type CLR --model_qc "$model" --depth $((long / 2)) --length-mean 10000 --length-sd 2000 \
            --length-min 2000 --length-max 30000 --accuracy-mean 0.98 --seed $((seed + h)) --prefix "h$h" \
            "hap$h.fa" >/dev/null 2>&1
        # Read names unique across the haplotypes.
        awk -v h=$h 'NR % 4 == 1 { sub(/^@/, "@h" h "_") } { print }' "h${h}_0001.fastq"
    done >long.fq
    minimap2 -ax map-pb -t "$threads" -R '@RG\tID:rg1\tSM:s1' ref.fa long.fq 2>/dev/null |
        samtools sort -@ "$threads" -o sim.bam - 2>/dev/null
    samtools index sim.bam
    rm -f hap1.fa hap2.fa hap1.fa.fai hap2.fa.fai h1_* h2_* long.fq
fi
# Indel calling and BAQ on long reads take minutes; the stage phases SNPs only.
fast=""
[ -n "$long" ] && fast="-I -B"
# mpileup and call run on one core: THREADS stretches of the slice at once,
# joined in order (a site's call rests on the reads over it alone).
len=$(cut -f 2 ref.fa.fai)
pids= stretches=
i=0
while [ $i -lt "$threads" ]; do
    # shellcheck disable=SC2086
    bcftools mpileup $fast -f ref.fa -r "chr20slice:$((len * i / threads + 1))-$((len * (i + 1) / threads))" \
        sim.bam 2>/dev/null | bcftools call -mv -Oz -o "calls.$i.vcf.gz" 2>/dev/null &
    pids="$pids $!" stretches="$stretches calls.$i.vcf.gz"
    i=$((i + 1))
done
for pid in $pids; do wait "$pid"; done
# shellcheck disable=SC2086
bcftools concat -Oz -o calls.vcf.gz $stretches 2>/dev/null
# shellcheck disable=SC2086
rm -f $stretches
tabix -p vcf calls.vcf.gz

bcftools view truth.vcf.gz 2>/dev/null |
    awk 'BEGIN { OFS = "\t" } !/^#/ { gsub(/\|/, "/", $10) } { print }' | bgzip >in.vcf.gz
tabix -p vcf in.vcf.gz

header() {
    bcftools view -h in.vcf.gz 2>/dev/null | grep -v '^#CHROM'
    printf '##FILTER=<ID=LowQual,Description="Low quality">\n'
    printf '##ALT=<ID=DEL,Description="Deletion">\n'
    printf '##FORMAT=<ID=PS,Number=1,Type=Integer,Description="Phase set">\n'
    printf '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">\n'
    printf '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n'
}
{
    header
    printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n'
    printf 'chr20slice\t1000\tphased\tA\tG\t50\tPASS\t.\tGT:PS\t1|0:1000\n'
    printf 'chr20slice\t2000\tlowqual\tA\tG\t50\tLowQual\t.\tGT\t0/1\n'
    printf 'chr20slice\t3000\ttworef\tAC\tA\t50\tPASS\t.\tGT\t0/1\n'
    printf 'chr20slice\t4000\tsymbolic\tA\t<DEL>\t50\tPASS\tEND=4100\tGT\t0/1\n'
    printf 'chr20slice\t5000\tmultibase\tA\tGT\t50\tPASS\t.\tGT\t0/1\n'
    printf 'chr20slice\t6000\tmissing\tA\tG\t50\tPASS\t.\tGT\t./.\n'
    printf 'chr20slice\t7000\tnogt\tA\tG\t50\tPASS\t.\tAD\t3,4\n'
    printf 'chr20slice\t8000\tshort\tA\tG\t50\tPASS\t.\tGT:AD:DP\t0|1\n'
} | bgzip >edge.vcf.gz
tabix -p vcf edge.vcf.gz
{
    header
    printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\n'
    printf 'chr20slice\t1000\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\t0/1\n'
} | bgzip >two.vcf.gz
tabix -p vcf two.vcf.gz
echo "$stamp" >complete
