#!/bin/sh
# The Genotyper (SNPs and indels) on a 10 Mb slice of human chromosome 20
# (Debian's vt-examples) with 30x pairs simulated by dwgsim and aligned by
# bwa mem, against `bcftools mpileup | bcftools call -mv` on the same BAM:
# bases per second, wall and CPU seconds, their ratios and peak memory, with
# 1 and N threads (bcftools gets N compression threads; its calling has no
# others). The BAM is made once and kept in the user's cache
# (~/.cache/variant-bench/genotyper), not in a shared directory.
# Usage: genotyper_vs_bcftools.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}
threads=${2:-$(nproc)}
mb=${3:-10}
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/genotyper
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/chr20_bam.sh"

start=40000001
end=$((start + mb * 1000000 - 1))
bases=$((end - start + 1))
make_chr20_bam "$data" "$start" "$end"

# Prints "wall cpu peak-MB" of the best of three runs (by wall time).
measure() {
    best=""
    for i in 1 2 3; do
        /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" sh -c "$1" >/dev/null 2>"$tmp/err" ||
            { cat "$tmp/err" >&2; echo "genotyper_vs_bcftools.sh: $1 failed" >&2; exit 1; }
        read -r e u s m <"$tmp/t"
        line=$(awk -v e="$e" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %.0f", e, u + s, m / 1024 }')
        best=$(printf '%s\n%s\n' "$best" "$line" | awk 'NF { if (b == "" || $1 < w) { w = $1; b = $0 } } END { print b }')
    done
    echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
rate() { awk -v n="$bases" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }

echo "region 20:$start-$end ($bases bases), $(samtools view -c "$data/sim.bam") reads"
for t in 1 "$threads"; do
    ours=$(measure "'$build/driver' -t $t -r '$data/ref.fa' -i '$data/sim.bam' --algo Genotyper --var_type both '$tmp/ours.vcf.gz'")
    peer=$(measure "bcftools mpileup -f '$data/ref.fa' '$data/sim.bam' | bcftools call -mv --threads $t -Oz -o '$tmp/peer.vcf.gz'")
    set -- $ours
    ow=$1 oc=$2 om=$3
    set -- $peer
    pw=$1 pc=$2 pm=$3
    echo "threads $t: Genotyper wall ${ow}s cpu ${oc}s peak ${om} MB ($(rate "$ow") bases/s);" \
        "bcftools wall ${pw}s cpu ${pc}s peak ${pm} MB ($(rate "$pw") bases/s); ratio wall $(ratio "$ow" "$pw") cpu $(ratio "$oc" "$pc")"
done
echo "records: Genotyper $(bcftools view -H "$tmp/ours.vcf.gz" | wc -l), bcftools $(bcftools view -H "$tmp/peer.vcf.gz" | wc -l)"
