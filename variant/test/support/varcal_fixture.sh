#!/bin/sh
# Calls for variant recalibration, with true and false sites: a diploid
# sample on a slice of chromosome 20 from mason_chr20.sh in its dwgsim mode
# (12x, SNPs at 2e-3, indels at 2e-4), called by bcftools mpileup | call with
# a loose prior on purpose so that false calls exist. Writes in DIR:
#   ref.fa (contig "chr20slice") with .fai, sim.bam with .bai;
#   truth.vcf.gz: the simulated variants, split and normalised (a training
#     and truth resource);
#   known.vcf.gz: every other record of the truth (a known resource);
#   calls.vcf.gz: the calls (INFO DP, MQ, VDB, SGB, RPBZ, IDV, IMF, ...);
# every VCF with its .tbi. Deterministic for a seed.
# The files are made once: test processes calling at the same time wait for
# the first (a lock beside DIR), and later calls find them complete (DIR/
# complete holds a checksum of the scripts that made them).
# Usage: varcal_fixture.sh DIR LENGTH SEED THREADS
# (LENGTH 300000 in the tests, 5000000 for the benchmark.)
set -eu
dir=$1 length=$2 seed=$3 threads=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/varcal_fixture.sh" "$here/mason_chr20.sh" | cksum) $length $seed"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
sh "$here/mason_chr20.sh" "$dir" 30000000 "$length" "$seed" "$threads" 2e-3 dwgsim 12
cd "$dir"
bcftools mpileup -f ref.fa -a AD,DP -q 0 -Q 0 sim.bam 2>/dev/null |
    bcftools call -mv -P 0.05 -Oz -o calls.vcf.gz 2>/dev/null
tabix -f -p vcf calls.vcf.gz
bcftools view truth.vcf.gz 2>/dev/null | awk '/^#/ || n++ % 2 == 0' | bgzip >known.vcf.gz
tabix -f -p vcf known.vcf.gz
echo "$stamp" >complete
