#!/bin/sh
# QualCal (tables from reads) at 1 and N threads against decoding the same
# BAM with `samtools view -@N -c`, and ReadWriter with and without -q (the
# table applied while reads load): wall and CPU seconds, bases per second
# and the ratios. No recalibration peer is installable; the decode time is
# the yardstick.
# Usage: qcal_vs_samtools.sh BUILD_DIR [START LENGTH COVERAGE] [N]
# Reads are simulated at COVERAGE (default 30) over [START, START + LENGTH)
# of the vt-examples chromosome 20 (default: all of it), with known sites.
# With QCAL_DATA=chr20 the 2 million reads of chr20_reads.sh are used
# instead, their read group given the platform ILLUMINA (without one, both
# QualCal and -q leave a read group alone).
# The tags -q adds are weighed by samtools too: rewriting the plain output
# and the -q output with `samtools view -b` shows what writing them costs a
# peer. Not a test: prints numbers, and the machine's load before and after.
set -eu
build=${1:?usage: $0 BUILD_DIR [START LENGTH COVERAGE] [N]}
start=${2:-0}
length=${3:-63025520}
coverage=${4:-30}
threads=${5:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# QCAL_DATA: a directory holding ref.fa, sim.bam and known.vcf.gz of an
# earlier simulation (with their indexes), used as they are.
data=${QCAL_DATA:-}
if [ "$data" = chr20 ]; then
    . "$here/chr20_reads.sh"
    chr20=$(chr20_reads_dir)
    make_chr20_reads "$chr20"
    samtools view -H "$chr20/sim.bam" | sed '/^@RG/{/\tPL:/!s/$/\tPL:ILLUMINA/}' >"$tmp/header.sam"
    samtools reheader "$tmp/header.sam" "$chr20/sim.bam" >"$tmp/sim.bam"
    samtools index "$tmp/sim.bam"
    ln -s "$chr20/chr20.fa" "$tmp/ref.fa"
    ln -s "$chr20/chr20.fa.fai" "$tmp/ref.fa.fai"
    ln -s "$chr20/known.vcf.gz" "$tmp/known.vcf.gz"
    ln -s "$chr20/known.vcf.gz.tbi" "$tmp/known.vcf.gz.tbi"
    data=$tmp
elif [ -z "$data" ]; then
    /usr/bin/python3 "$here/../test/algo/qcal/simulate_miscalibrated.py" "$tmp" --start "$start" --length "$length" \
        --coverage "$coverage" --threads "$threads" --no-truth >/dev/null 2>&1
    data=$tmp
fi
ref=$data/ref.fa bam=$data/sim.bam known=$data/known.vcf.gz

. "$(dirname "$0")/measure.sh"

echo "load before: $(uptime)"
records=$(samtools view -c "$bam")
bases=$(samtools view "$bam" | awk '{ n += length($10) } END { print n }')
echo "file: $records records, $bases bases"
"$build/driver" -r "$ref" -i "$bam" -t "$threads" --algo QualCal -k "$known" "$tmp/recal.table" >/dev/null 2>&1
r=$(measure samtools view -@"$threads" -c "$bam")
set -- $r
dw=$1 dc=$2
echo "samtools view -@$threads -c: wall ${dw}s cpu ${dc}s"
for t in 1 "$threads"; do
    r=$(measure "$build/driver" -r "$ref" -i "$bam" -t "$t" --algo QualCal -k "$known" "$tmp/t.table")
    set -- $r
    echo "QualCal -t $t: wall $1s cpu $2s, $(awk -v b="$bases" -v w="$1" 'BEGIN { printf "%.0f", b / w }') bases/s," \
        "wall / decode wall $(ratio "$1" "$dw"), cpu / decode cpu $(ratio "$2" "$dc")"
done
r=$(measure "$build/driver" -r "$ref" -i "$bam" -t "$threads" --algo ReadWriter "$tmp/plain.bam")
set -- $r
pw=$1 pc=$2
r=$(measure "$build/driver" -r "$ref" -i "$bam" -t "$threads" -q "$tmp/recal.table" --algo ReadWriter "$tmp/q.bam")
set -- $r
echo "ReadWriter -t $threads: wall ${pw}s cpu ${pc}s; with -q wall $1s cpu $2s; ratio wall $(ratio "$1" "$pw") cpu $(ratio "$2" "$pc")"
# The BI and BD tags -q adds, and the recalibrated qualities themselves,
# compress far worse than the input: output sizes show how much of the
# difference is compression. indel=false leaves the tags out.
r=$(measure "$build/driver" -r "$ref" -i "$bam" -t "$threads" \
    --read_filter "QualCalFilter,table=$tmp/recal.table,indel=false" --algo ReadWriter "$tmp/n.bam")
set -- $r
echo "  with -q and indel=false: wall $1s cpu $2s; ratio wall $(ratio "$1" "$pw") cpu $(ratio "$2" "$pc")"
echo "  output bytes: plain $(stat -c %s "$tmp/plain.bam"), -q $(stat -c %s "$tmp/q.bam"), indel=false $(stat -c %s "$tmp/n.bam")"
r=$(measure samtools view -b -@"$threads" -o "$tmp/again.bam" "$tmp/plain.bam")
set -- $r
sw=$1 sc=$2
r=$(measure samtools view -b -@"$threads" -o "$tmp/again.bam" "$tmp/q.bam")
set -- $r
echo "samtools view -b -@$threads rewriting the plain output: wall ${sw}s cpu ${sc}s; the -q output: wall $1s cpu $2s;" \
    "ratio wall $(ratio "$1" "$sw") cpu $(ratio "$2" "$sc")"
echo "load after: $(uptime)"
