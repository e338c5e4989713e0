#!/bin/sh
# Edited amplicons on a slice of human chromosome 20 (Debian's vt-examples)
# for GeneEditEvaluator: gene_edit_sim.py writes the allele sequences with
# their pair counts (LAYOUT, "edits" by default, names its amplicon kinds),
# art_illumina simulates 2x150 amplicon pairs of each (qualities shifted up
# by QSHIFT, 10 by default, so that base errors are rare), bwa mem aligns
# the treated (read group T) and mock (M) pairs, samtools merges, sorts and
# indexes them. Writes DIR/ref.fa (contig "chr20slice"), DIR/targets.bed,
# DIR/truth.txt and DIR/in.bam. Deterministic; made once per DIR: callers
# at the same time (ctest runs each test in its own process) wait for the
# first behind a lock beside DIR, later ones find DIR/complete holding the
# stamp of the scripts and arguments.
# Usage: gene_edit_fixture.sh DIR START AMPLICONS PAIRS THREADS [LAYOUT [QSHIFT]]
set -eu
dir=$1 start=$2 amplicons=$3 pairs=$4 threads=$5 layout=${6:-edits} qshift=${7:-10}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/gene_edit_fixture.sh" "$here/gene_edit_sim.py" | cksum) $start $amplicons $pairs $layout $qshift"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
cd "$dir"
length=$((amplicons * 2000))
sh "$here/../../support/chr20_slice.sh" "$start" "$length"
mkdir -p alleles
/usr/bin/python3 "$here/gene_edit_sim.py" alleles ref.fa alleles "$amplicons" "$pairs" "$layout"
mv alleles/targets.bed alleles/truth.txt .
bwa index ref.fa 2>/dev/null
seed=1
for sample in T M; do
    : >"$sample.1.fq"
    : >"$sample.2.fq"
    for fa in alleles/${sample}_*.fa; do
        n=${fa##*_}
        n=${n%.fa}
        [ "$n" -gt 0 ] || continue
        art_illumina -ss HS25 -amp -p -na -i "$fa" -l 150 -c "$n" -qs "$qshift" -qs2 "$qshift" -rs "$seed" -o art \
            >/dev/null 2>&1
        cat art1.fq >>"$sample.1.fq"
        cat art2.fq >>"$sample.2.fq"
        seed=$((seed + 1))
    done
    bwa mem -t "$threads" -K 10000000 -R "@RG\\tID:$sample\\tSM:$sample" ref.fa "$sample.1.fq" "$sample.2.fq" \
        2>/dev/null | samtools sort -@ "$threads" -o "$sample.bam" - 2>/dev/null
done
samtools merge -f -@ "$threads" in.unsorted.bam T.bam M.bam
samtools sort -@ "$threads" -o in.bam in.unsorted.bam 2>/dev/null
samtools index in.bam
rm -rf alleles art1.fq art2.fq T.1.fq T.2.fq M.1.fq M.2.fq T.bam M.bam in.unsorted.bam ref.fa.amb ref.fa.ann \
    ref.fa.bwt ref.fa.pac ref.fa.sa
echo "$stamp" >complete
