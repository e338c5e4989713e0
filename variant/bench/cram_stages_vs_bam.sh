#!/bin/sh
# Stages reading CRAM against the same stages reading the BAM the CRAM was
# made from, at N threads, each pair timed back to back: LocusCollector +
# Dedup, QualCal, Haplotyper and WgsMetricsAlgo. Prints each wall time, the
# ratio CRAM / BAM (target: at most 1.2) and whether the outputs are the
# same (command lines and dates left out; the records of a BAM output
# compared with their tags sorted, as CRAM decoding regenerates MD and NM in
# its own place). The stages read private copies whose read group names the
# platform ILLUMINA (without one QualCal leaves every read alone and would
# time the decoding only); the CRAM copy must decode to the cached CRAM's
# records, or the script stops.
# Usage: cram_stages_vs_bam.sh BUILD_DIR [N]
# Data: 2 million reads on human chromosome 20, simulated and aligned once
# (chr20_reads.sh), with dwgsim's variants as known sites. Not a test.
set -eu
build=${1:?usage: $0 BUILD_DIR [N]}
threads=${2:-8}
here=$(dirname "$0")
. "$here/chr20_reads.sh"
data=$(chr20_reads_dir)
make_chr20_reads "$data"
ref=$data/chr20.fa known=$data/known.vcf.gz
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
mkdir -p "$tmp/bam" "$tmp/cram"
for f in bam cram; do
    samtools view -H "$data/sim.$f" | sed '/^@RG/{/\tPL:/!s/$/\tPL:ILLUMINA/}' >"$tmp/header.$f.sam"
    samtools reheader "$tmp/header.$f.sam" "$data/sim.$f" >"$tmp/sim.$f"
    samtools index "$tmp/sim.$f"
done
[ "$(samtools view -@4 -T "$ref" "$data/sim.cram" | md5sum)" = "$(samtools view -@4 -T "$ref" "$tmp/sim.cram" | md5sum)" ] || {
    echo "$(basename "$0"): the CRAM with the platform added decodes to other records" >&2
    exit 1
}
load() { uptime | sed 's/.*load average: //'; }
# Wall seconds of the stage run on sim.bam or sim.cram: run FORMAT ARGS...
run() {
    f=$1
    shift
    set -- $(measureOnce "$build/driver" -t "$threads" -r "$ref" -i "$tmp/sim.$f" "$@")
    echo "$1"
}
# Text output without the lines that name the command line or the date.
text() { case "$1" in *.gz) bgzip -dc "$1" ;; *) cat "$1" ;; esac | grep -v -e '^#Mirovane' -e '^##' -e '^#.*[Cc]ommand'; }
records() { samtools view "$1" | awk -F'\t' -v OFS='\t' '{ n = split("", t); for (i = 12; i <= NF; i++) t[++n] = $i;
    for (i = 2; i <= n; i++) { v = t[i]; for (j = i - 1; j > 0 && t[j] > v; j--) t[j + 1] = t[j]; t[j + 1] = v }
    line = $1; for (i = 2; i <= 11; i++) line = line OFS $i; for (i = 1; i <= n; i++) line = line OFS t[i]; print line }' | md5sum; }
same() { [ "$(cd "$tmp/bam" && "$@")" = "$(cd "$tmp/cram" && "$@")" ] && echo same || echo DIFFERENT; }
report() { echo "$1: BAM wall ${2}s, CRAM wall ${3}s, ratio $(ratio "$3" "$2"); outputs $4; load $(load)"; }

echo "threads $threads; BAM $data/sim.bam, CRAM $data/sim.cram; load: $(load)"
for f in bam cram; do
    a=$(run "$f" --algo LocusCollector "$tmp/$f/score.txt.gz")
    b=$(run "$f" --algo Dedup --score_info "$tmp/$f/score.txt.gz" --metrics "$tmp/$f/dedup.txt" "$tmp/$f/dedup.bam")
    eval "dedup_$f=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a + b }')"
done
dedup_out() { text score.txt.gz | md5sum; text dedup.txt | md5sum; records dedup.bam; }
report "LocusCollector + Dedup" "$dedup_bam" "$dedup_cram" "$(same dedup_out)"
for f in bam cram; do eval "qcal_$f=$(run "$f" --algo QualCal -k "$known" "$tmp/$f/recal.table")"; done
report "QualCal" "$qcal_bam" "$qcal_cram" "$(same text recal.table)"
for f in bam cram; do eval "wgs_$f=$(run "$f" --algo WgsMetricsAlgo "$tmp/$f/wgs.txt")"; done
report "WgsMetricsAlgo" "$wgs_bam" "$wgs_cram" "$(same text wgs.txt)"
for f in bam cram; do eval "hap_$f=$(run "$f" --algo Haplotyper "$tmp/$f/calls.vcf.gz")"; done
report "Haplotyper" "$hap_bam" "$hap_cram" "$(same text calls.vcf.gz)"
