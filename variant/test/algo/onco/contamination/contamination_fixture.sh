#!/bin/sh
# Reads of one individual (A) contaminated by another (B) at known fractions,
# on a slice of human chromosome 20 (Debian's vt-examples). A population
# site every 50 bases (REF the major allele, minor frequency drawn from
# [0.05, 0.5]) and the two individuals' haplotypes drawn under Hardy-Weinberg
# (contamination_sim.py); bcftools consensus makes the four haplotypes;
# dwgsim (no mutations, 2x150, fragments of 400 +- 10 bases, so mates never
# overlap) gives A 15x per haplotype and B 0.75x per haplotype; bwa mem
# aligns them all once, and the BAMs are cut from that alignment:
#   mix0.bam mix1.bam mix3.bam mix5.bam: A at (1 - c) 30x plus B at c 30x
#     for c = 0, 1, 3 and 5 % (read group rg1, sample s1);
#   lanes.bam: mix0 as read group lane1 and mix5 as lane2 (sample s1);
#   samples.bam: mix0 as sample s1, mix3 as sample s2 and 20 pairs of A as
#     sample s3;
# and ref.fa (contig "chr20slice"), pop.vcf.gz (INFO CEU={X=f,Y=f}) and
# gt.vcf.gz (A's genotypes, ALT the minor allele), each indexed.
# Made once: callers at the same time wait for the first (a lock beside
# DIR); DIR/complete holds a checksum of the scripts that made it.
# Usage: contamination_fixture.sh DIR START LENGTH SEED THREADS
set -eu
dir=$1 start=$2 length=$3 seed=$4 threads=$5
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/contamination_fixture.sh" "$here/contamination_sim.py" | cksum) $start $length $seed"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
cd "$dir"
sh "$here/../../../support/chr20_slice.sh" "$start" "$length"
python3 "$here/contamination_sim.py" sites ref.fa "$seed" .
for f in pop gt haps; do
    bgzip -f $f.vcf
    tabix -f -p vcf $f.vcf.gz
done
# Pool P's pairs are named P:index, in P.1.fastq and P.2.fastq.
pool() {
    bcftools consensus -f ref.fa -s "$1" -H "$2" haps.vcf.gz 2>/dev/null >"$3.fa"
    dwgsim -H -N "$4" -1 150 -2 150 -d 400 -s 10 -r 0 -R 0 -y 0 -e 0.001 -E 0.001 -z "$5" "$3.fa" "$3" \
        >/dev/null 2>&1
    for m in 1 2; do
        gzip -dc "$3.bwa.read$m.fastq.gz" | awk -v p="$3" 'NR % 4 == 1 { print "@" p ":" (NR - 1) / 4; next } { print }' \
            >"$3.$m.fastq"
    done
    rm -f "$3".fa* "$3".bwa.* "$3".bfast.* "$3".mutations.*
}
samtools faidx ref.fa chr20slice >/dev/null
# dwgsim runs on one core and each pool has its own seed: all at once,
# beside the index.
pool A 1 A1 $((length * 15 / 300)) $((seed + 1)) &
pools=$!
pool A 2 A2 $((length * 15 / 300)) $((seed + 2)) &
pools="$pools $!"
pool B 1 B1 $((length * 75 / 30000)) $((seed + 3)) &
pools="$pools $!"
pool B 2 B2 $((length * 75 / 30000)) $((seed + 4)) &
pools="$pools $!"
bwa index ref.fa 2>/dev/null
for pid in $pools; do wait "$pid"; done
for m in 1 2; do cat A1.$m.fastq A2.$m.fastq B1.$m.fastq B2.$m.fastq >reads$m.fastq; done
rm -f A1.?.fastq A2.?.fastq B1.?.fastq B2.?.fastq
bwa mem -t "$threads" -K 10000000 ref.fa reads1.fastq reads2.fastq 2>/dev/null >aligned.sam
rm -f reads1.fastq reads2.fastq ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
# cut_bam BAM: BAM.bam from the alignment, sorted and indexed. The cuts run
# two at a time, the cutting itself on one core.
cut_bam() {
    python3 "$here/contamination_sim.py" cut aligned.sam "$1" $((length * 15 / 300)) $((length * 75 / 30000)) |
        samtools sort -o "$1.bam" - 2>/dev/null
    samtools index "$1.bam"
}
for two in "mix0 mix1" "mix3 mix5" "lanes samples"; do
    cut_bam "${two% *}" &
    first=$!
    cut_bam "${two#* }"
    wait $first
done
rm -f aligned.sam haps.vcf.gz haps.vcf.gz.tbi
echo "$stamp" >complete
