#!/bin/sh
# The Haplotyper's region pass alone (activity, active regions and tasks with
# only the reference haplotype: --assemble_mode 5) on a slice of human
# chromosome 20 with 30x simulated pairs, against `bcftools mpileup -f` over
# the same slice cut into as many parallel processes as threads: wall seconds
# and their ratio (the goal is at most 0.5). Then the share of the
# "assemble_region" timer in a default run on one thread. The BAM is made once
# and kept in the user's cache (~/.cache/variant-bench/haplotyper-regions),
# not in a shared directory.
# Usage: haplotyper_regions_vs_mpileup.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}
threads=${2:-$(nproc)}
mb=${3:-5}
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/haplotyper-regions
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/chr20_bam.sh"

start=30000001
end=$((start + mb * 1000000 - 1))
bases=$((end - start + 1))
make_chr20_bam "$data" "$start" "$end"

# Wall seconds of a shell command; a failed command stops the benchmark.
wall() {
    if ! /usr/bin/time -f "%e" -o "$tmp/t" sh -c "$1" >/dev/null 2>"$tmp/err"; then
        echo "failed: $1" >&2
        tail -5 "$tmp/err" >&2
        exit 1
    fi
    tail -1 "$tmp/t"
}
# mpileup over n equal pieces of contig 20, all at once.
mpileup_split() {
    n=$1
    step=$(((bases + n - 1) / n))
    cmd=""
    i=0
    while [ "$i" -lt "$n" ]; do
        b=$((i * step + 1))
        e=$(((i + 1) * step))
        [ "$e" -gt "$bases" ] && e=$bases
        cmd="$cmd (bcftools mpileup -f '$data/ref.fa' -r 20:$b-$e '$data/sim.bam' >'$tmp/p$i.txt' || echo >'$tmp/failed') &"
        i=$((i + 1))
    done
    echo "rm -f '$tmp/failed'; $cmd wait; test ! -e '$tmp/failed'"
}

echo "slice 20:$start-$end ($bases bases), $(samtools view -c "$data/sim.bam") reads"
for t in 1 "$threads"; do
    ours=$(wall "'$build/driver' -t $t -r '$data/ref.fa' -i '$data/sim.bam' --algo Haplotyper --assemble_mode 5 '$tmp/o.vcf.gz'")
    peer=$(wall "$(mpileup_split "$t")")
    echo "threads $t: region pass ${ours}s, bcftools mpileup in $t processes ${peer}s, ratio" \
        "$(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
done
"$build/driver" -t 1 -r "$data/ref.fa" -i "$data/sim.bam" --algo Haplotyper "$tmp/o.vcf.gz" 2>"$tmp/log" >/dev/null
awk '/^assemble_region:/ { a = $(NF - 1) } /^overall:/ { o = $(NF - 1) }
     END { printf "default run, 1 thread: assemble_region %.2fs of %.2fs wall (%.0f%%)\n", a, o, 100 * a / o }' "$tmp/log"
