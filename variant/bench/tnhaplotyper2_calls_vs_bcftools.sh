#!/bin/sh
# TNhaplotyper2's whole somatic run on the tumor/normal fixture of the tests
# (test/support/tn_fixture.sh) over a 10 Mb slice of human chromosome 20,
# normal at 30x and tumor at 60x, at N threads: wall time and peak RSS, the
# share of "call_region" in the summed "region" time, against a naive
# somatic pipeline (bcftools mpileup -a AD,DP over both samples, bcftools
# call -mv, kept where the tumor has 3 or more ALT reads and the normal none)
# split into N region processes; then recall per allele-fraction bin and
# class and precision of both against the somatic truth.
# The data are made once and kept in the user's cache
# (~/.cache/variant-bench/tn-<MEGABASES>).
# Usage: tnhaplotyper2_calls_vs_bcftools.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}
threads=${2:-8}
mb=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/tn-$mb
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sh "$here/../test/support/tn_fixture.sh" "$data" $((mb * 1000000)) 11 "$threads" 0.1,0.2,0.4,0.8
length=$((mb * 1000000))

start=$(date +%s.%N)
/usr/bin/time -f "%M" -o "$tmp/rss" "$build/driver" -t "$threads" -r "$data/ref.fa" -i "$data/tn.bam" \
    --algo TNhaplotyper2 --tumor_sample tumor --normal_sample normal "$tmp/ours.vcf.gz" 2>"$tmp/err"
ours=$(echo "$(date +%s.%N) - $start" | bc)
timer() { awk -v n="$1:" '$1 == n { print $(NF - 1) }' "$tmp/err"; }
echo "TNhaplotyper2 -t $threads on $mb Mb: wall ${ours}s, peak RSS $(cat "$tmp/rss") kB"
echo "  call_region $(timer call_region)s of region $(timer region)s, share" \
    "$(echo "scale=3; $(timer call_region) / $(timer region)" | bc)"

start=$(date +%s.%N)
step=$(((length + threads - 1) / threads))
i=0
while [ $i -lt "$threads" ]; do
    from=$((i * step + 1)) to=$(((i + 1) * step))
    (bcftools mpileup -f "$data/ref.fa" -a AD,DP -r "chr20slice:$from-$to" "$data/tn.bam" 2>/dev/null |
        bcftools call -mv -Oz -o "$tmp/naive$i.vcf.gz" 2>/dev/null) &
    i=$((i + 1))
done
wait
bcftools concat "$tmp"/naive[0-9]*.vcf.gz 2>/dev/null |
    bcftools view -s normal,tumor -i 'FMT/AD[1:1]>=3 && FMT/AD[0:1]=0' -Oz -o "$tmp/naive.vcf.gz"
naive=$(echo "$(date +%s.%N) - $start" | bc)
echo "naive pipeline in $threads region processes: wall ${naive}s; ratio $(echo "scale=2; $ours / $naive" | bc)"

bcftools norm -f "$data/ref.fa" -m -any "$data/somatic.vcf.gz" -Oz -o "$tmp/truth.vcf.gz" 2>/dev/null
bcftools query -f '%POS:%REF:%ALT\t%INFO/VAF\n' "$tmp/truth.vcf.gz" >"$tmp/truth.txt"
for tool in ours naive; do
    bcftools norm -f "$data/ref.fa" -m -any "$tmp/$tool.vcf.gz" 2>/dev/null |
        bcftools query -f '%POS:%REF:%ALT\n' >"$tmp/$tool.txt"
    awk -v tool="$tool" 'NR == FNR { split($1, k, ":"); c = length(k[2]) == length(k[3]) ? "snv" : "indel"
                                     bin[$1] = $2 " " c; ++all[$2 " " c]; next }
        { ++calls; if ($1 in bin) { ++ok; ++found[bin[$1]] } }
        END { for (b in all) printf "%s %-10s recall %.3f (%d of %d)\n", tool, b, found[b] / all[b], found[b], all[b]
              printf "%s precision %.3f of %d calls\n", tool, ok / calls, calls }' "$tmp/truth.txt" "$tmp/$tool.txt" |
        sort
done
