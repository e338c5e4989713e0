#!/bin/sh
# LocusCollector (score file, BGZF + tabix) against `samtools view -@N -c`
# decoding the same BAM in the same run, at 1 and N threads: wall and CPU
# seconds, the wall ratio at N threads, records per second, the spill-sort and
# merge times from the timer report, and peak RSS.
# Usage: locuscollector_vs_samtools.sh BUILD_DIR [BAM REF [N]]
# Without BAM and REF, dwgsim pairs at COVERAGE (default 30) over chr20 of
# vt-examples are aligned with bwa mem once and kept in BENCH_DIR (default
# ~/.cache/variant-bench/locuscollector). Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [BAM REF [N]]}
bam=${2:-}
ref=${3:-}
threads=${4:-$(nproc)}
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/locuscollector}
coverage=${COVERAGE:-30}
mkdir -p "$work"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ -z "$bam" ]; then
    ref=$work/chr20.fa
    bam=$work/chr20.sim.bam
    if [ ! -f "$bam.bai" ]; then
        gzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >"$ref"
        samtools faidx "$ref"
        length=$(cut -f2 "$ref.fai")
        pairs=$((length * coverage / 200))
        dwgsim -N "$pairs" -1 100 -2 100 -d 400 -s 100 -z 1 "$ref" "$work/sim" >/dev/null 2>&1
        bwa index "$ref" >/dev/null 2>&1
        bwa mem -t "$threads" -R '@RG\tID:rg1\tSM:s1\tLB:lib1' "$ref" "$work/sim.bwa.read1.fastq.gz" \
            "$work/sim.bwa.read2.fastq.gz" 2>/dev/null | samtools sort -@"$threads" -o "$bam" -
        samtools index "$bam"
        rm -f "$work"/sim.bwa.read*.fastq.gz "$work"/sim.bfast.fastq.gz
    fi
fi

# Runs a command, keeping its stderr; prints "wall cpu peak_rss_MiB".
measure() {
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" "$@" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "locuscollector_vs_samtools.sh: $* failed" >&2; exit 1; }
    read -r e u s m <"$tmp/t"
    awk -v e="$e" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %.0f", e, u + s, m / 1024 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
timer() { awk -v name="$1" '$1 == name ":" { print $8 }' "$tmp/err"; }

echo "file: $bam ($(samtools view -c -@"$threads" "$bam") records)"
for t in 1 "$threads"; do
    r=$(measure "$build/driver" -t "$t" -r "$ref" -i "$bam" --algo LocusCollector "$tmp/score.txt.gz")
    set -- $r
    ow=$1 oc=$2 orss=$3
    sort=$(timer VcfLineRecordHelper::sort)
    merge=$(timer LocusCollector::merge)
    records=$(bgzip -dc "$tmp/score.txt.gz" | grep -vc '^#')
    r=$(measure samtools view -@"$t" -c "$bam")
    set -- $r
    pw=$1 pc=$2
    echo "threads $t: LocusCollector wall ${ow}s cpu ${oc}s peak ${orss} MiB, $records records" \
        "($(ratio "$records" "$ow")/s), spill sort ${sort}s, merge ${merge}s real;" \
        "samtools view -c wall ${pw}s cpu ${pc}s; ratio wall $(ratio "$ow" "$pw")"
done
