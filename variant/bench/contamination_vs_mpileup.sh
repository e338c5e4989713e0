#!/bin/sh
# ContaminationAssessment on the contamination fixture of the tests
# (test/algo/onco/contamination/contamination_fixture.sh) over a 10 Mb slice of human
# chromosome 20 at 30x with 5 % of the reads from another individual,
# against `samtools mpileup -A -B -Q 20 -q 20 -l sites.bed` over the same
# sites in one process: wall seconds at 1 and N threads (the goal at N
# threads: at most mpileup's wall time), and the rate of the likelihood
# kernel, bin updates (counted major and minor bases times grid points) per
# CPU second of the "calcReadEst" timer, and the stage's peak RSS (a merged
# site keeps 16 bytes in memory; its counted bases wait in a scratch file of
# the run, not its grid of likelihoods in memory).
# The data are made once and kept in the
# user's cache (~/.cache/variant-bench/contamination).
# Usage: contamination_vs_mpileup.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}
threads=${2:-$(nproc)}
mb=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/contamination-$mb
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
sh "$here/../test/algo/onco/contamination/contamination_fixture.sh" "$data" 30000000 $((mb * 1000000)) 7 "$threads"

"$build/driver" -t 1 -r "$data/ref.fa" -i "$data/mix5.bam" --algo ContaminationAssessment \
    --pop_vcf "$data/pop.vcf.gz" --genotype_vcf "$data/gt.vcf.gz" --base_report "$tmp/report.txt" "$tmp/cont.txt" \
    2>"$tmp/log"
awk 'NR > 1 { print $2 "\t" $3 - 1 "\t" $3 }' "$tmp/report.txt" >"$tmp/sites.bed"
echo "slice chr20:30000001-$((30000000 + mb * 1000000)), $(samtools view -c "$data/mix5.bam") reads," \
    "$(wc -l <"$tmp/sites.bed") sites; estimate: $(tail -1 "$tmp/cont.txt")"
for t in 1 "$threads"; do
    set -- $(measurePeak "$build/driver" -t "$t" -r "$data/ref.fa" -i "$data/mix5.bam" --algo ContaminationAssessment \
        --pop_vcf "$data/pop.vcf.gz" --genotype_vcf "$data/gt.vcf.gz" --base_report "$tmp/report.txt" "$tmp/cont.txt")
    echo "ContaminationAssessment -t $t: wall ${1}s, cpu ${2}s, peak ${3} MiB (uptime:$(uptime))"
done
set -- $(measure samtools mpileup -A -B -Q 20 -q 20 -l "$tmp/sites.bed" -f "$data/ref.fa" "$data/mix5.bam")
echo "samtools mpileup (one process): wall ${1}s, cpu ${2}s"
# Grid points at the default precision 0.1: ceil(100 / 0.1) + 1.
updates=$(awk 'NR > 1 { n += $10 + $11 } END { printf "%.0f", n * 1001 }' "$tmp/report.txt")
seconds=$(awk '$1 == "calcReadEst:" { print $4 + $6; exit }' "$tmp/log")
echo "kernel: $updates bin updates in ${seconds:-?} CPU seconds of calcReadEst:" \
    "$(awk -v u="$updates" -v s="${seconds:-0}" 'BEGIN { if (s > 0) printf "%.3g", u / s; else printf "?" }') per second"
