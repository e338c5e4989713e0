#!/bin/sh
# Calls for the recalibration of indels, with enough false ones to rank: the
# diploid sample of mason_chr20.sh in its het-truth mode on a slice of
# chromosome 20 (indels at 2e-4), its two haplotypes (bcftools consensus)
# read by art_illumina as 2x150 pairs at 6x each with insertion and deletion
# errors at 1% per base, bwa mem, and bcftools mpileup | call with a loose
# prior: stray gaps of the reads become false indel calls (about four per
# true one). Writes in DIR the files of varcal_fixture.sh: ref.fa with .fai,
# sim.bam with .bai, truth.vcf.gz, known.vcf.gz (every other truth record)
# and calls.vcf.gz, each VCF with its .tbi. Deterministic for a seed; made
# once like those of varcal_fixture.sh (a lock beside DIR, DIR/complete).
# Usage: varcal_indel_fixture.sh DIR LENGTH SEED THREADS
set -eu
dir=$1 length=$2 seed=$3 threads=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/varcal_indel_fixture.sh" "$here/mason_chr20.sh" | cksum) $length $seed"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
sh "$here/mason_chr20.sh" "$dir" 30000000 "$length" "$seed" "$threads" 1e-3 het-truth
cd "$dir"
bwa index ref.fa 2>/dev/null
for h in 1 2; do
    bcftools consensus -H "$h" -f ref.fa truth.vcf.gz 2>/dev/null | sed "1s/.*/>h$h/" >"h$h.fa"
    art_illumina -ss HS25 -p -na -q -i "h$h.fa" -l 150 -f 6 -m 400 -s 50 -rs $((seed * 10 + h)) \
        -ir 0.01 -ir2 0.01 -dr 0.01 -dr2 0.01 -o "art$h" >/dev/null 2>&1
done
cat art11.fq art21.fq >r1.fq
cat art12.fq art22.fq >r2.fq
# A fixed batch size: the alignments do not depend on the thread count.
bwa mem -t "$threads" -K 10000000 -R '@RG\tID:rg\tSM:s1' ref.fa r1.fq r2.fq 2>/dev/null |
    samtools sort -o sim.bam - 2>/dev/null
samtools index sim.bam
bcftools mpileup -f ref.fa -a AD,DP -q 0 -Q 0 sim.bam 2>/dev/null |
    bcftools call -mv -P 0.05 -Oz -o calls.vcf.gz 2>/dev/null
tabix -f -p vcf calls.vcf.gz
bcftools view truth.vcf.gz 2>/dev/null | awk '/^#/ || n++ % 2 == 0' | bgzip >known.vcf.gz
tabix -f -p vcf known.vcf.gz
rm -f h1.fa h2.fa art*.fq r1.fq r2.fq ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
echo "$stamp" >complete
