#!/bin/sh
# The heterozygous mason sample of mason_chr20.sh at DEPTH x on a slice of
# chromosome 20, its pairs given real-read shapes by real_read_shapes.py and
# aligned again by bwa mem (one read group, a fixed batch size), sorted and
# indexed: DIR/ref.fa, DIR/truth.vcf.gz and DIR/sim.bam. Deterministic for a seed.
# With "every", every read takes one of the shapes.
# Usage: real_read_shapes.sh DIR START LENGTH SEED THREADS DEPTH [every]
set -eu
dir=$1 start=$2 length=$3 seed=$4 threads=$5 depth=$6 every=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/mason_chr20.sh" "$dir" "$start" "$length" "$seed" "$threads" 1e-3 het "$depth"
cd "$dir"
samtools collate -u -O sim.bam | samtools fastq -1 r1.fq -2 r2.fq -0 /dev/null -s /dev/null - 2>/dev/null
python3 "$here/real_read_shapes.py" r1.fq r2.fq ref.fa s1.fq s2.fq "$seed" $every
bwa index ref.fa 2>/dev/null
bwa mem -t "$threads" -K 10000000 -R "@RG\tID:rg1\tSM:s1" ref.fa s1.fq s2.fq 2>/dev/null |
    samtools sort -@ "$threads" -o sim.bam - 2>/dev/null
samtools index sim.bam
rm -f r1.fq r2.fq s1.fq s2.fq ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
