#!/bin/sh
# The long-read structural-variant kit: the reference and two haplotypes of
# longread_kit.py (truth.vcf.gz, conf.bed), HiFi-like reads simulated by
# pbsim in CCS mode with the package's CCS quality model (mean length 12,000,
# accuracy 0.99, DEPTH per haplotype, fixed seeds), aligned by minimap2
# -ax map-hifi, sorted and indexed as hifi.bam.
# Made once: callers at the same time wait for the first (a lock beside DIR),
# later ones find DIR/complete holding the stamp of the scripts and arguments.
# Usage: longread_kit.sh DIR SCALE DEPTH SEED THREADS [KIND] (SCALE 0.1 and
# DEPTH 6 in the tests; 1 and 15 for the full kit of the benchmark).
# KIND "calls" makes the calling kit instead ("longread_kit.py calls", SCALE
# unused): CLR-like reads of pbsim's CLR model aligned with -ax map-pb, still
# named hifi.bam. KIND "bench" makes the calling benchmark's 5 Mb kit the
# same way ("longread_kit.py bench"), KIND "chr20" the whole-chromosome one.
set -eu
dir=$1 scale=$2 depth=$3 seed=$4 threads=$5 kind=${6:-hifi}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/longread_kit.sh" "$here/longread_kit.py" "$here/../sv_kit.py" | cksum) $scale $depth $seed $kind"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
cd "$dir"
# A decompressed copy named by VARIANT_CHR20_FA (one per build tree) saves
# decompressing the chromosome again.
chr20=${VARIANT_CHR20_FA:-}
if [ -z "$chr20" ] || [ ! -f "$chr20" ]; then
    bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >chr20.fa
    chr20=chr20.fa
fi
if [ "$kind" = calls ] || [ "$kind" = bench ] || [ "$kind" = chr20 ]; then
    /usr/bin/python3 "$here/longread_kit.py" "$kind" "$chr20" . "$seed"
    data=CLR model=model_qc_clr preset=map-pb
else
    /usr/bin/python3 "$here/longread_kit.py" make "$chr20" . "$scale" "$seed"
    data=CCS model=model_qc_ccs preset=map-hifi
fi
[ "$chr20" != chr20.fa ] || rm -f chr20.fa
samtools faidx ref.fa
bgzip -f truth.vcf
tabix -f -p vcf truth.vcf.gz
model=$(dpkg -L pbsim | grep "/$model\$" | head -n 1)
# pbsim runs on one core and each haplotype has its own seed: both at once.
for h in 1 2; do
    pbsim --data-type "$data" --model_qc "$model" --depth "$depth" --length-mean 12000 --length-sd 2000 \
        --length-min 2000 --length-max 30000 --accuracy-mean 0.99 --seed $((seed + h)) --prefix "h$h" \
        "hap$h.fa" >/dev/null 2>&1 &
    eval "pbsim$h=\$!"
done
wait "$pbsim1"
wait "$pbsim2"
for h in 1 2; do
    # Read names unique across haplotypes and contigs.
    for f in h${h}_*.fastq; do
        awk -v p="h${h}_${f#h${h}_}" 'NR % 4 == 1 { sub(/^@/, "@" p "_") } { print }' "$f"
    done
done >reads.fq
sed -i 's/\.fastq_/_/' reads.fq
minimap2 -t "$threads" -ax "$preset" -R '@RG\tID:hifi\tSM:hifi' ref.fa reads.fq 2>/dev/null |
    samtools sort -@ "$threads" -o hifi.bam - 2>/dev/null
samtools index hifi.bam
rm -f reads.fq h1_* h2_* hap1.fa hap2.fa
echo "$stamp" >complete
