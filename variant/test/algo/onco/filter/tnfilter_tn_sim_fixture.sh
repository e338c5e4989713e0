#!/bin/sh
# The tumor/normal kit (tn_fixture.sh, made in KIT) with STRAND strand
# artefacts and NORMAL normal artefacts injected (tn_artefacts.py inject-tn),
# a population VCF of the germline SNPs and 1000 other common SNPs
# (tn_artefacts.py population), and the calls of DRIVER's TNhaplotyper2 at
# 8 threads with that VCF as its germline resource, germline sites called.
# Writes in DIR: ref.fa with .fai, tumor.bam, normal.bam and tn.bam with
# their .bai, truth.tsv, pop.vcf.gz with .tbi and calls.vcf.gz.
# Made once: callers at the same time wait for the first (a lock beside DIR),
# later ones find DIR/complete holding the stamp of the scripts, the kit, the
# driver and the arguments.
# Usage: tnfilter_tn_sim_fixture.sh DIR KIT DRIVER SEED STRAND NORMAL
set -eu
dir=$1 kit=$2 driver=$3 seed=$4 strand=$5 normal=$6
here=$(cd "$(dirname "$0")" && pwd)
kit=$(cd "$kit" && pwd)
case $driver in /*) ;; *) driver=$PWD/$driver ;; esac
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/tnfilter_tn_sim_fixture.sh" "$here/tn_artefacts.py" "$kit/complete" "$driver" | cksum)"
stamp="$stamp $seed $strand $normal"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
cp "$kit/ref.fa" "$kit/ref.fa.fai" "$dir/"
cd "$dir"
/usr/bin/python3 "$here/tn_artefacts.py" inject-tn "$kit/tumor.bam" "$kit/normal.bam" ref.fa "$kit/germline.vcf.gz" \
    "$kit/somatic.vcf.gz" "$seed" "$strand" "$normal" tumor.bam normal.bam truth.tsv
samtools merge -f tn.bam normal.bam tumor.bam 2>/dev/null
samtools index tn.bam
/usr/bin/python3 "$here/tn_artefacts.py" population ref.fa "$kit/germline.vcf.gz" "$kit/somatic.vcf.gz" truth.tsv \
    "$seed" 1000 pop.vcf
bgzip -f pop.vcf
tabix -f -p vcf pop.vcf.gz
"$driver" -t 8 -r ref.fa -i tn.bam --algo TNhaplotyper2 --tumor_sample tumor --normal_sample normal \
    --germline_vcf pop.vcf.gz --call_germline_sites calls.vcf.gz >/dev/null 2>&1
echo "$stamp" >complete
