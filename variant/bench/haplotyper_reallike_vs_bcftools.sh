#!/bin/sh
# The Haplotyper on real-like reads at high depth beside `bcftools mpileup |
# bcftools call -mv` (split into as many region processes as threads), CPU
# (user+sys) and wall seconds of each in interleaved rounds (ours, peer,
# ours, peer ...) with the load average at each round, then min and median
# of each and the ratios ours/peer. The sample (paralog_chr20.sh with
# "reallike"): 330 kb of human chromosome 20 (Debian's vt-examples) whose
# reference holds six segmental duplications diverged by 1-3 %, with its own
# variants and six diverged copies that the reference lacks; dwgsim 2x150
# pairs at DEPTH x (default 80) over the two haplotypes and a fifth of that
# over the copies, per-base errors rising from 0.002 to 0.01 along each read,
# indel errors in homopolymer runs and the shapes of real pairs (adapter
# read-through and tails, chimeric heads, junk heads and tails); bwa mem, so
# that mismapped copies, soft clips, supplementary records and MAPQ 0 come
# out as they do on real reads. The data are made once and kept in the
# user's cache (~/.cache/variant-bench/haplotyper-reallike). With
# BASELINE=BUILD_DIR in the environment, that (older) build's Haplotyper runs
# in each round too, after ours: its figures, the ratios ours/baseline and
# whether both wrote the same records.
# Usage: [BASELINE=BUILD_DIR] haplotyper_reallike_vs_bcftools.sh BUILD_DIR [N [ROUNDS [DEPTH]]]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N [ROUNDS [DEPTH]]]}
threads=${2:-2}
rounds=${3:-5}
depth=${4:-80}
here=$(cd "$(dirname "$0")" && pwd)
support=$(cd "$here/../test/support" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
length=330000 seed=11
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/haplotyper-reallike
if [ "$(cat "$data/made" 2>/dev/null)" != "$length $depth $seed" ] || [ ! -s "$data/sim.bam.bai" ]; then
    rm -rf "$data"
    sh "$support/paralog_chr20.sh" "$data" 32000000 "$length" "$seed" "$threads" "$depth" $((depth / 5)) 6 reallike
    echo "$length $depth $seed" >"$data/made"
fi
ref=$data/ref.fa bam=$data/sim.bam
. "$here/peer_callers.sh"

# Appends "wall cpu" of a shell command to FILE; a failure stops the script.
timed() {  # FILE COMMAND
    /usr/bin/time -f "%e %U %S" -o "$tmp/t" sh -c "$2" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "haplotyper_reallike_vs_bcftools.sh: $2 failed" >&2; exit 1; }
    awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$tmp/t" >>"$1"
    tail -1 "$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# "min median" of column COL of FILE.
stats() {  # FILE COL
    sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f", v[1], m }'
}

echo "real-like sample: $length bases, $(samtools view -c "$bam") records" \
    "($(samtools view -c -f 2048 "$bam") supplementary, $(samtools view -c -F 4 "$bam" | awk -v t="$(samtools view -c -F 4 -q 1 "$bam")" '{ print $1 - t }') mapped with MAPQ 0," \
    "$(samtools view -F 4 "$bam" | awk '$6 ~ /S/' | wc -l) soft-clipped), $threads threads/processes"
ours="'$build/driver' -t $threads -r '$ref' -i '$bam' --algo Haplotyper '$tmp/ours.vcf.gz'"
peer=$(split_run bcftools)
baseline=${BASELINE:+"'$BASELINE/driver' -t $threads -r '$ref' -i '$bam' --algo Haplotyper '$tmp/baseline.vcf.gz'"}
i=1
while [ "$i" -le "$rounds" ]; do
    o=$(timed "$tmp/ours.txt" "$ours")
    b=${baseline:+, baseline wall/cpu $(timed "$tmp/baseline.txt" "$baseline") s}
    p=$(timed "$tmp/peer.txt" "$peer")
    echo "round $i: Haplotyper wall/cpu $o s$b, bcftools wall/cpu $p s, load $(cut -d' ' -f1-3 /proc/loadavg)"
    i=$((i + 1))
done
set -- $(stats "$tmp/ours.txt" 1) $(stats "$tmp/ours.txt" 2) $(stats "$tmp/peer.txt" 1) $(stats "$tmp/peer.txt" 2)
echo "Haplotyper wall min $1 median $2, cpu min $3 median $4"
echo "bcftools   wall min $5 median $6, cpu min $7 median $8"
echo "ratio ours/peer: wall min $(ratio "$1" "$5") median $(ratio "$2" "$6"), cpu min $(ratio "$3" "$7") median $(ratio "$4" "$8")"
if [ -n "$baseline" ]; then
    set -- $(stats "$tmp/ours.txt" 1) $(stats "$tmp/ours.txt" 2) $(stats "$tmp/baseline.txt" 1) $(stats "$tmp/baseline.txt" 2)
    echo "baseline   wall min $5 median $6, cpu min $7 median $8"
    echo "ratio ours/baseline: wall min $(ratio "$1" "$5") median $(ratio "$2" "$6"), cpu min $(ratio "$3" "$7") median $(ratio "$4" "$8")"
    same=no
    [ "$(bcftools view -H "$tmp/ours.vcf.gz" | md5sum)" = "$(bcftools view -H "$tmp/baseline.vcf.gz" | md5sum)" ] && same=yes
    echo "records identical to the baseline's: $same"
fi
concat bcftools
echo "calls: Haplotyper $(bcftools view -H "$tmp/ours.vcf.gz" | wc -l), bcftools $(bcftools view -H "$tmp/bcftools.vcf.gz" | wc -l)"
