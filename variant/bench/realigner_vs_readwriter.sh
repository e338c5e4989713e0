#!/bin/sh
# Realigner (with dwgsim's indels as known sites) against a ReadWriter copy of
# the same BAM, with 1 and N threads in the same run: wall and CPU seconds,
# reads per second and the wall-time ratio (no realignment peer is
# installable, so the copy is the yardstick; the goal is at most 2.5x at N
# threads). The input is simulated on first use and kept in DIR (default
# ~/.cache/variant-bench/realign): dwgsim pairs
# of 100 bases, 30x, half of the mutations indels, from LENGTH bases of
# chromosome 20 (vt-examples), aligned by bwa mem.
# Usage: realigner_vs_readwriter.sh BUILD_DIR [DIR] [N] [LENGTH]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [DIR] [N] [LENGTH]}
dir=${2:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/realign}
threads=${3:-$(nproc)}
length=${4:-4000000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$dir"
if [ ! -f "$dir/in.bam.bai" ]; then
    samtools faidx /usr/share/doc/vt/examples/ref/20.fa.gz "20:30000001-$((30000000 + length))" |
        sed '1s/.*/>chr20s/' >"$dir/ref.fa"
    samtools faidx "$dir/ref.fa"
    dwgsim -C 30 -1 100 -2 100 -r 0.001 -R 0.5 -y 0.01 -z 5 "$dir/ref.fa" "$dir/sim" >/dev/null 2>&1
    bwa index "$dir/ref.fa" 2>/dev/null
    bwa mem -t "$threads" -R '@RG\tID:rg1\tSM:s1\tLB:lib1\tPL:ILLUMINA' "$dir/ref.fa" \
        "$dir/sim.bwa.read1.fastq.gz" "$dir/sim.bwa.read2.fastq.gz" 2>/dev/null |
        samtools sort -@"$threads" -o "$dir/in.bam" -
    samtools index "$dir/in.bam"
    bcftools view -v indels -Oz -o "$dir/indels.vcf.gz" "$dir/sim.mutations.vcf"
    tabix -f -p vcf "$dir/indels.vcf.gz"
fi

. "$(dirname "$0")/measure.sh"
rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", n / t }'; }

reads=$(samtools view -c "$dir/in.bam")
echo "file: $dir/in.bam ($reads records, $length bases)"
for t in 1 "$threads"; do
    ours=$(measure "$build/driver" -t "$t" -r "$dir/ref.fa" -i "$dir/in.bam" --algo Realigner \
        -k "$dir/indels.vcf.gz" "$tmp/out.bam")
    copy=$(measure "$build/driver" -t "$t" -r "$dir/ref.fa" -i "$dir/in.bam" --algo ReadWriter "$tmp/copy.bam")
    set -- $ours
    ow=$1 oc=$2
    set -- $copy
    cw=$1 cc=$2
    echo "threads $t: Realigner wall ${ow}s cpu ${oc}s ($(rate "$reads" "$ow") reads/s);" \
        "ReadWriter wall ${cw}s cpu ${cc}s ($(rate "$reads" "$cw") reads/s); ratio wall $(ratio "$ow" "$cw") cpu $(ratio "$oc" "$cc")"
done
