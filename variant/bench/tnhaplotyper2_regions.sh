#!/bin/sh
# TNhaplotyper2's region steps on the tumor/normal fixture of the tests
# (test/support/tn_fixture.sh) over a 10 Mb slice of human chromosome 20,
# normal at 30x and tumor at 60x, at N threads with the haplotype BAM: the
# shares of "assemble_region", "pairhmm", "realign" and "calc_region" in the
# summed time of "region", PairHMM pairs per second (read clips x haplotypes
# of every region, counted from the haplotype BAM) and realignments per
# second (reads of the BAM placed on a haplotype); then the same run with
# likelihood chunks off ("phmm_chunk_size" 0) for the chunked/inline ratio.
# The data are made once and kept in the user's cache
# (~/.cache/variant-bench/tn-<MEGABASES>).
# Usage: tnhaplotyper2_regions.sh BUILD_DIR [N] [MEGABASES]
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

run() {
    "$build/driver" -t "$threads" -r "$data/ref.fa" -i "$data/tn.bam" --algo TNhaplotyper2 --tumor_sample tumor \
        --normal_sample normal "$@" --bam_output "$tmp/hap.bam" "$tmp/out.vcf.gz" 2>"$tmp/err"
}
# The real seconds of a named timer line ("name: N calls U user S sys R real").
timer() { awk -v n="$1:" '$1 == n { print $(NF - 1) }' "$tmp/err"; }

start=$(date +%s.%N)
run
wall=$(echo "$(date +%s.%N) - $start" | bc)
region=$(timer region)
echo "TNhaplotyper2 -t $threads on $mb Mb: wall ${wall}s, region ${region}s summed over threads"
for t in assemble_region pairhmm realign calc_region; do
    echo "  $t: $(timer $t)s, share $(echo "scale=3; $(timer $t) / $region" | bc)"
done
# Per region (ZH prefix): haplotypes x clips is the PairHMM's read-haplotype pairs.
samtools view "$tmp/hap.bam" | awk -v phmm="$(timer pairhmm)" -v realign="$(timer realign)" '
    { for (i = 12; i <= NF; ++i) if ($i ~ /^ZH:Z:/) zh = substr($i, 6)
      split(zh, p, "_H"); region = p[1]
      if ($1 == "HAPLOTYPE") ++haps[region]; else { ++reads[region]; if (p[2] != "-1") ++placed } }
    END { for (r in reads) pairs += reads[r] * haps[r]
          printf "  PairHMM read-haplotype pairs %d, %.0f per second of \"pairhmm\"\n", pairs, pairs / phmm
          printf "  realigned reads %d, %.0f per second of \"realign\"\n", placed, placed / realign }'
chunked=$(timer pairhmm)
run --phmm_chunk_size 0
echo "  \"pairhmm\" chunked ${chunked}s, inline $(timer pairhmm)s (summed over engine threads)"
