#!/bin/sh
# Duplicate marking end to end: LocusCollector then Dedup (with metrics) at N
# threads against picard MarkDuplicates and against the samtools pipeline
# collate | fixmate -m | sort | markdup at N threads, all on the same BAM in
# the same run. Prints wall and CPU seconds, peak RSS, our "markDup",
# "vcfadvance" and "write" timers, the duplicate counts and the wall ratios.
# Usage: dedup_vs_picard.sh BUILD_DIR [BAM REF [N]]
# Without BAM and REF, dwgsim pairs at COVERAGE (default 30) over chr20 of
# vt-examples are aligned with bwa mem once, and DUP_RATE (default 0.15) of
# the templates get 1-3 copies with fresh qualities (dedup_fixture.py plant);
# both are kept in BENCH_DIR (default ~/.cache/variant-bench/dedup). Not a test:
# prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [BAM REF [N]]}
bam=${2:-}
ref=${3:-}
threads=${4:-$(nproc)}
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/dedup}
coverage=${COVERAGE:-30}
rate=${DUP_RATE:-0.15}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
tmp=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

if [ -z "$bam" ]; then
    ref=$work/chr20.fa
    aligned=$work/chr20.sim.bam
    bam=$work/chr20.dups.bam
    if [ ! -f "$aligned.bai" ]; then
        gzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >"$ref"
        samtools faidx "$ref"
        length=$(cut -f2 "$ref.fai")
        pairs=$((length * coverage / 200))
        dwgsim -N "$pairs" -1 100 -2 100 -d 400 -s 100 -z 1 "$ref" "$work/sim" >/dev/null 2>&1
        bwa index "$ref" >/dev/null 2>&1
        bwa mem -t "$threads" -R '@RG\tID:rg1\tSM:s1\tLB:lib1' "$ref" "$work/sim.bwa.read1.fastq.gz" \
            "$work/sim.bwa.read2.fastq.gz" 2>/dev/null | samtools sort -@"$threads" -o "$aligned" -
        samtools index "$aligned"
        rm -f "$work"/sim.bwa.read*.fastq.gz "$work"/sim.bfast.fastq.gz
    fi
    if [ ! -f "$bam.bai" ]; then
        /usr/bin/python3 "$here/../test/algo/dedup/dedup_fixture.py" plant --dup-rate "$rate" "$aligned" "$bam"
        samtools index "$bam"
    fi
fi

# Runs a command, keeping its stderr; prints "wall cpu peak_rss_MiB".
measure() {
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" "$@" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "dedup_vs_picard.sh: $* failed" >&2; exit 1; }
    read -r e u s m <"$tmp/t"
    awk -v e="$e" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %.0f", e, u + s, m / 1024 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
timer() { awk -v name="$1" '$1 == name ":" { print $8 }' "$tmp/err"; }
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

echo "file: $bam ($(samtools view -c -@"$threads" "$bam") records), threads $threads"

r=$(measure "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo LocusCollector "$tmp/score.txt.gz")
set -- $r
lw=$1 lc=$2 lrss=$3
r=$(measure "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo Dedup --score_info "$tmp/score.txt.gz" \
    --metrics "$tmp/ours.txt" "$tmp/ours.bam")
set -- $r
dw=$1 dc=$2 drss=$3
ow=$(add "$lw" "$dw") oc=$(add "$lc" "$dc") orss=$(max "$lrss" "$drss")
ours=$(samtools view -c -@"$threads" -f 0x400 "$tmp/ours.bam")
echo "ours: LocusCollector wall ${lw}s cpu ${lc}s peak ${lrss} MiB; Dedup wall ${dw}s cpu ${dc}s peak ${drss} MiB;" \
    "timers markDup $(timer markDup)s vcfadvance $(timer vcfadvance)s write $(timer write)s real;" \
    "total wall ${ow}s cpu ${oc}s peak ${orss} MiB; $ours records flagged"
rm -f "$tmp/ours.bam" "$tmp/ours.bam.bai"

r=$(measure PicardCommandLine MarkDuplicates "I=$bam" "O=$tmp/picard.bam" "M=$tmp/picard.txt" \
    VALIDATION_STRINGENCY=SILENT QUIET=true "TMP_DIR=$tmp")
set -- $r
pw=$1 pc=$2 prss=$3
picard=$(samtools view -c -@"$threads" -f 0x400 "$tmp/picard.bam")
echo "picard MarkDuplicates: wall ${pw}s cpu ${pc}s peak ${prss} MiB; $picard records flagged"
rm -f "$tmp/picard.bam"

r=$(measure sh -c "samtools collate -@$threads -O -u '$bam' '$tmp/collate' |
    samtools fixmate -@$threads -m -u - - | samtools sort -@$threads -u -T '$tmp/sort' - |
    samtools markdup -@$threads - '$tmp/samtools.bam'")
set -- $r
sw=$1 sc=$2 srss=$3
samtools_count=$(samtools view -c -@"$threads" -f 0x400 "$tmp/samtools.bam")
echo "samtools collate|fixmate|sort|markdup: wall ${sw}s cpu ${sc}s peak ${srss} MiB (largest process);" \
    "$samtools_count records flagged"
echo "wall ratio picard/ours $(ratio "$pw" "$ow"), samtools/ours $(ratio "$sw" "$ow");" \
    "cpu ratio picard/ours $(ratio "$pc" "$oc"), samtools/ours $(ratio "$sc" "$oc")"
