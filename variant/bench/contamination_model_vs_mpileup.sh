#!/bin/sh
# ContaminationModel on the contamination fixture of the tests
# (test/algo/onco/contamination/contamination_model_fixture.sh) over a slice of human
# chromosome 20 at 30x: tumor mix5.bam (5 % of another individual) with the
# matched normal n.bam, against `samtools mpileup -l sites.bed` over both BAMs
# in one process: wall seconds at 1 and N threads (the goal at N threads: at
# most mpileup's wall time). The data are made once and kept in the user's
# cache (~/.cache/variant-bench/contamination-model).
# Usage: contamination_model_vs_mpileup.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}
threads=${2:-$(nproc)}
mb=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
base=$cache/contamination-$mb data=$cache/contamination-model-$mb
sh "$here/../test/algo/onco/contamination/contamination_model_fixture.sh" "$data" "$base" "$threads" $((mb * 1000000))
gzip -dc "$data/af.vcf.gz" | awk '!/^#/ { print $1 "\t" $2 - 1 "\t" $2 }' >"$tmp/sites.bed"
echo "slice chr20:30000001-$((30000000 + mb * 1000000)), $(samtools view -c "$base/mix5.bam") +" \
    "$(samtools view -c "$data/n.bam") reads, $(wc -l <"$tmp/sites.bed") population sites"
for t in 1 "$threads"; do
    set -- $(measure "$build/driver" -t "$t" -r "$base/ref.fa" -i "$base/mix5.bam" -i "$data/n.bam" \
        --algo ContaminationModel -v "$data/af.vcf.gz" --tumor_sample s1 --normal_sample N \
        --tumor_segments "$tmp/seg.tsv" "$tmp/c.tsv")
    echo "ContaminationModel -t $t: wall ${1}s, cpu ${2}s; $(tail -1 "$tmp/c.tsv")"
done
set -- $(measure samtools mpileup -l "$tmp/sites.bed" -f "$base/ref.fa" "$base/mix5.bam" "$data/n.bam")
echo "samtools mpileup (one process, both BAMs): wall ${1}s, cpu ${2}s"
