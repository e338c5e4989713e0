#!/bin/sh
# The Haplotyper's region pass alone (activity, active regions and tasks with
# only the reference haplotype: --assemble_mode 5) on a slice of human
# chromosome 20 (Debian's vt-examples) with a diploid sample simulated by
# mason (SNPs and small indels, 2x150 pairs at 30x, bwa mem), against
# `bcftools mpileup -f` over the same slice cut into as many parallel
# processes as threads: wall seconds and their ratio (the goal is at most
# 0.5). Then the share of the "assemble_region" timer in a default run on one
# thread. The data are made once and kept in the user's cache
# (~/.cache/variant-bench/haplotyper, shared with haplotyper_vs_bcftools.sh).
# Usage: haplotyper_regions_vs_mpileup.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}
threads=${2:-$(nproc)}
mb=${3:-5}
support=$(cd "$(dirname "$0")/../test/support" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/haplotyper
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bases=$((mb * 1000000))
if [ "$(cat "$data/region" 2>/dev/null)" != "$bases" ] || [ ! -s "$data/sim.bam.bai" ]; then
    rm -rf "$data"
    sh "$support/mason_chr20.sh" "$data" 30000000 "$bases" 7 "$threads"
    echo "$bases" >"$data/region"
fi

# Wall seconds of a shell command; a failed command stops the benchmark.
wall() {
    if ! /usr/bin/time -f "%e" -o "$tmp/t" sh -c "$1" >/dev/null 2>"$tmp/err"; then
        echo "failed: $1" >&2
        tail -5 "$tmp/err" >&2
        exit 1
    fi
    tail -1 "$tmp/t"
}
# mpileup over n equal pieces of the slice, all at once.
mpileup_split() {
    n=$1
    step=$(((bases + n - 1) / n))
    cmd=""
    i=0
    while [ "$i" -lt "$n" ]; do
        b=$((i * step + 1))
        e=$(((i + 1) * step))
        [ "$e" -gt "$bases" ] && e=$bases
        cmd="$cmd (bcftools mpileup -f '$data/ref.fa' -r chr20slice:$b-$e '$data/sim.bam' >'$tmp/p$i.txt' || echo >'$tmp/failed') &"
        i=$((i + 1))
    done
    echo "rm -f '$tmp/failed'; $cmd wait; test ! -e '$tmp/failed'"
}

echo "slice chr20:30000001-$((30000000 + bases)) ($bases bases), $(samtools view -c "$data/sim.bam") reads"
for t in 1 "$threads"; do
    ours=$(wall "'$build/driver' -t $t -r '$data/ref.fa' -i '$data/sim.bam' --algo Haplotyper --assemble_mode 5 '$tmp/o.vcf.gz'")
    peer=$(wall "$(mpileup_split "$t")")
    echo "threads $t: region pass ${ours}s, bcftools mpileup in $t processes ${peer}s, ratio" \
        "$(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
done
"$build/driver" -t 1 -r "$data/ref.fa" -i "$data/sim.bam" --algo Haplotyper "$tmp/o.vcf.gz" 2>"$tmp/log" >/dev/null
awk '/^assemble_region:/ { a = $(NF - 1) } /^overall:/ { o = $(NF - 1) }
     END { printf "default run, 1 thread: assemble_region %.2fs of %.2fs wall (%.0f%%)\n", a, o, 100 * a / o }' "$tmp/log"
