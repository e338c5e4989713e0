#!/bin/sh
# The structural-variant test kit: a two-contig reference from chromosome 20
# (vt-examples), a normal genome with two germline deletions and a tumor
# genome carrying them and the somatic events of sv_kit.py (truth.bedpe,
# germline.bed), reads by dwgsim (2x150, insert 400 +- 50, no mutations of
# its own): tumor = tumor genome 20x + normal genome 20x + the subclone's
# piece 20x (aligned on its own, so that the other reads align as before),
# normal = normal genome 30x; bwa mem with SM TUMOR and NORMAL, sorted and
# indexed per sample (tumor.bam, normal.bam) and merged (sv.bam).
# Made once: callers at the same time wait for the first (a lock beside DIR),
# later ones find DIR/complete holding the stamp of the scripts and arguments.
# Usage: sv_kit.sh DIR LENGTH SEED THREADS [SHIFT] (LENGTH 300000 in the
# tests, 5000000 for the benchmark; SHIFT, default 0, moves the chrB ends of
# the translocations that many bases past their chrA ends).
set -eu
dir=$1 length=$2 seed=$3 threads=$4 shift=${5:-0}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/sv_kit.sh" "$here/sv_kit.py" | cksum) $length $seed $shift"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
cd "$dir"
# A decompressed copy with its .fai named by VARIANT_CHR20_FA (one per build
# tree) saves decompressing the chromosome again.
chr20=${VARIANT_CHR20_FA:-}
if [ -z "$chr20" ] || [ ! -f "$chr20.fai" ]; then
    bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >chr20.fa
    samtools faidx chr20.fa
    chr20=chr20.fa
fi
/usr/bin/python3 "$here/sv_kit.py" make "$chr20" "$length" "$seed" . "$shift"
[ "$chr20" != chr20.fa ] || rm -f chr20.fa chr20.fa.fai
samtools faidx ref.fa
bwa index ref.fa 2>/dev/null
# simulate FASTA DEPTH SEED PREFIX
simulate() {
    bases=$(awk '!/^>/ { n += length($0) } END { print n }' "$1")
    pairs=$(awk -v l="$bases" -v d="$2" 'BEGIN { printf "%d", l * d / 300 + 0.5 }')
    dwgsim -N "$pairs" -1 150 -2 150 -d 400 -s 50 -r 0 -R 0 -y 0 -n 0 -e 0.001-0.005 -E 0.001-0.005 -z "$3" \
        -P "$4_" -o 1 "$1" "$4" >/dev/null 2>&1
}
# align SAMPLE BAM PREFIX...
align() {
    sample=$1 bam=$2
    shift 2
    for x in "$@"; do cat "$x.bwa.read1.fastq.gz"; done >r1.fq.gz
    for x in "$@"; do cat "$x.bwa.read2.fastq.gz"; done >r2.fq.gz
    bwa mem -t "$threads" -K 10000000 -R "@RG\tID:$sample\tSM:$sample" ref.fa r1.fq.gz r2.fq.gz 2>/dev/null |
        samtools sort -@ "$threads" -o "$bam" - 2>/dev/null
    samtools index "$bam"
    rm -f r1.fq.gz r2.fq.gz
}
# dwgsim runs on one core and each run has its own seed: all at once.
simulate tumor.fa 20 $((seed + 1)) th &
th=$!
simulate normal.fa 20 $((seed + 2)) tn &
tn=$!
simulate normal.fa 30 $((seed + 3)) nn &
nn=$!
simulate subclone.fa 20 $((seed + 4)) ts &
ts=$!
wait $th
wait $tn
wait $nn
wait $ts
align TUMOR genomes.bam th tn
align TUMOR subclone.bam ts
samtools merge -f -c -p -@ "$threads" tumor.bam genomes.bam subclone.bam
samtools index tumor.bam
rm -f genomes.bam genomes.bam.bai subclone.bam subclone.bam.bai
align NORMAL normal.bam nn
samtools merge -f -@ "$threads" sv.bam tumor.bam normal.bam
samtools index sv.bam
rm -f ./*.fastq.gz ./*.bfast.fastq.gz ./*.mutations.*
echo "$stamp" >complete
