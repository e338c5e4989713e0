#!/bin/sh
# Peak memory of the GVCFtyper's streaming mode as the number of inputs grows:
# joint genotyping of N gVCFs over one contig, against `bcftools merge -g
# ref.fa` of the same inputs (wall, CPU, peak memory and the ratios), for each
# N of INPUT_COUNTS. The inputs are simulated here by gvcftyper_mem_gen.py: a
# random reference of BASES bases and BODIES random sample bodies (reference
# blocks of mean length BLOCK_MEAN, a variant record every ~1 kb), copy i
# taking body (i - 1) % BODIES + 1 under its own sample name. One run each.
# With DATA set the inputs are kept there and reused by the next run with the
# same settings; otherwise they live in a temporary directory. PEER=no leaves
# bcftools out (its columns then read "-").
# Usage: gvcftyper_mem_vs_bcftools.sh BUILD_DIR [THREADS] [INPUT_COUNTS] [IO_THREADS] [BASES] [BODIES] [BLOCK_MEAN]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [THREADS] [INPUT_COUNTS] [IO_THREADS] [BASES] [BODIES] [BLOCK_MEAN]}
build=$(cd "$build" && pwd)
threads=${2:-8}
counts=${3:-"10 100 500"}
io=${4:-4}
bases=${5:-5000000}
bodies=${6:-10}
blockMean=${7:-40}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
data=${DATA:-$tmp/data}
mkdir -p "$data"

largest=0
for n in $counts; do [ "$n" -le "$largest" ] || largest=$n; done
settings="$bases $bodies $blockMean"
if [ "$(cat "$data/settings" 2>/dev/null)" != "$settings" ]; then
    rm -rf "$data"/*
    start=$(date +%s)
    /usr/bin/python3 "$here/gvcftyper_mem_gen.py" "$data" "$bases" "$bodies" "$blockMean"
    samtools faidx "$data/ref.fa"
    k=1
    while [ "$k" -le "$bodies" ]; do
        # Without the end-of-file block: a copy is a header, a body, then one.
        bgzip -c "$data/body$k.txt" | head -c -28 >"$data/body$k.gz"
        rm -f "$data/body$k.txt"
        k=$((k + 1))
    done
    echo "$settings" >"$data/settings"
    echo "generated $bodies bodies in $(($(date +%s) - start)) s" >&2
fi
start=$(date +%s)
i=1
while [ "$i" -le "$largest" ]; do
    f="$data/copy$i.g.vcf.gz"
    if [ ! -s "$f" ]; then
        { cat "$data/header.txt"; printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample%d\n' "$i"; } |
            bgzip -c | head -c -28 >"$f.part"
        cat "$data/body$(((i - 1) % bodies + 1)).gz" >>"$f.part"
        printf '\037\213\010\004\000\000\000\000\000\377\006\000\102\103\002\000\033\000\003\000\000\000\000\000\000\000\000\000' >>"$f.part"
        mv "$f.part" "$f"
    fi
    i=$((i + 1))
done
# Indexes four at a time.
i=1
while [ "$i" -le "$largest" ]; do
    [ -s "$data/copy$i.g.vcf.gz.tbi" ] || echo "$data/copy$i.g.vcf.gz"
    i=$((i + 1))
done | xargs -r -P 4 -n 1 tabix -f -p vcf
echo "inputs ready in $(($(date +%s) - start)) s" >&2

# Prints "wall cpu peak-MB" of one run.
measure() {
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" sh -c "$1" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "gvcftyper_mem_vs_bcftools.sh: $1 failed" >&2; exit 1; }
    read -r e u s m <"$tmp/t"
    awk -v e="$e" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %.1f", e, u + s, m / 1024 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == "-") print "-"; else printf "%.2f", a / b }'; }

records=$(($(bgzip -dc "$data/copy1.g.vcf.gz" | grep -vc '^#')))
echo "one contig of $bases bases, $records records in the first input, $bodies distinct bodies," \
    "$threads threads, $io io threads; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| inputs | ours wall / CPU / peak | bcftools merge -g wall / CPU / peak | wall ratio | peak ratio | peak / peak at ${counts%% *} |"
echo "|---|---|---|---|---|---|"
first=""
for n in $counts; do
    list="$tmp/inputs$n.txt"
    i=1
    while [ "$i" -le "$n" ]; do echo "$data/copy$i.g.vcf.gz"; i=$((i + 1)); done >"$list"
    ours=$(measure "'$build/driver' -t $threads -r '$data/ref.fa' --algo GVCFtyper --io_threads $io '$tmp/ours.vcf.gz' - <'$list'")
    load=$(cut -d' ' -f1 /proc/loadavg)
    peer="- - -"
    [ "${PEER:-yes}" = no ] ||
        peer=$(measure "bcftools merge -g '$data/ref.fa' --threads $threads -l '$list' -Oz -o '$tmp/peer.vcf.gz'")
    md5=$(bgzip -dc "$tmp/ours.vcf.gz" | grep -v '^##' | md5sum | cut -c1-12)
    set -- $peer
    pw=$1 pc=$2 pm=$3
    set -- $ours
    ow=$1 oc=$2 om=$3
    [ -n "$first" ] || first=$om
    echo "| $n | ${ow} s / ${oc} s / ${om} MB | ${pw} s / ${pc} s / ${pm} MB | $(ratio "$ow" "$pw") |" \
        "$(ratio "$om" "$pm") | $(ratio "$om" "$first") |"
    echo "$n inputs: load $load after ours; records md5 $md5" >&2
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
