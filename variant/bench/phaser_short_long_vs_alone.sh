#!/bin/sh
# VariantPhaser over a short-read and a long-read BAM of one sample together,
# against the two BAMs phased alone (the yardstick: the pair should cost at
# most the sum of the two runs, in wall time and in peak memory). The data:
# test/algo/phaser/phaser_fixture.sh on LENGTH bases of chromosome 20 from
# START (mason het SNPs and small indels, 4,352 hets in the default 5 Mb), 2x150
# pairs at 30x by mason and bwa mem, and pbsim CLR reads at 30x aligned by
# minimap2 -ax map-pb; both phase the short-read kit's in.vcf.gz.
# ROUNDS interleaved rounds (short alone, long alone, both) at -t N, each run
# printed with its wall seconds, peak RSS (/usr/bin/time -f %M) and the load
# average; then the min and median of each, the sum short + long and the
# ratio both / sum. The data are made once and kept in the user's cache
# (~/.cache/variant-bench/phaser-*). The mpileup peer of the stage stays in
# phaser_vs_mpileup.sh. With PEER_BUILD set to another build dir (say one of
# an earlier commit), each run of ours is followed by the same run of the
# peer, both are summed up alike, and the ratios ours / peer of the pair
# (both) close the report.
# Usage: [PEER_BUILD=DIR] phaser_short_long_vs_alone.sh BUILD_DIR [N [ROUNDS [LENGTH [START]]]]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N [ROUNDS [LENGTH [START]]]]}
threads=${2:-8}
rounds=${3:-5}
length=${4:-5000000}
start=${5:-30000000}
peer=${PEER_BUILD:-}
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
short=$cache/phaser-$start-$length
long=$cache/phaser-long-$start-$length
sh "$here/../test/algo/phaser/phaser_fixture.sh" "$short" 7 "$threads" 30 "$length" "$start"
sh "$here/../test/algo/phaser/phaser_fixture.sh" "$long" 7 "$threads" 30 "$length" "$start" 30
hets=$(bcftools view -H -g het "$short/in.vcf.gz" 2>/dev/null | wc -l)
echo "chr20:$((start + 1))-$((start + length)), $hets hets, $(samtools view -c "$short/sim.bam") short reads," \
    "$(samtools view -c "$long/sim.bam") long reads, -t $threads, $rounds rounds"

# run KIND INPUTS...: one run of ours, its "wall peak_MiB" appended to
# $tmp/KIND; then, with a peer, the same of the peer to $tmp/KIND-peer.
run() {
    once "$build" "$@"
    [ -z "$peer" ] || {
        k=$1
        shift
        once "$peer" "$k-peer" "$@"
    }
}

once() {
    dir=$1
    kind=$2
    shift 2
    /usr/bin/time -f "%e %M" -o "$tmp/t" "$dir/driver" -t "$threads" -r "$short/ref.fa" "$@" --algo VariantPhaser \
        -v "$short/in.vcf.gz" "$tmp/$kind.vcf.gz" >/dev/null 2>"$tmp/err" || {
        cat "$tmp/err" >&2
        echo "$(basename "$0"): $kind run failed" >&2
        exit 1
    }
    read -r e m <"$tmp/t"
    line=$(awk -v e="$e" -v m="$m" 'BEGIN { printf "%.2f %.0f", e, m / 1024 }')
    echo "$line" >>"$tmp/$kind"
    set -- $line
    echo "  $kind: wall ${1}s, peak ${2} MiB, load $(cut -d' ' -f1-3 /proc/loadavg)"
}

i=1
while [ $i -le "$rounds" ]; do
    echo "round $i"
    run short -i "$short/sim.bam"
    run long -i "$long/sim.bam"
    run both -i "$short/sim.bam" -i "$long/sim.bam"
    i=$((i + 1))
done

# stat KIND COLUMN: "min median" of one column of a kind's runs.
stat() {
    cut -d' ' -f"$2" "$tmp/$1" | sort -n | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%s %s", v[1], m }'
}
# summary SUFFIX: wall and peak of the runs of kinds ending in SUFFIX.
summary() {
    sfx=$1
    for col in 1 2; do
        unit=s what=wall
        [ $col = 2 ] && unit=" MiB" what=peak
        set -- $(stat "short$sfx" $col) $(stat "long$sfx" $col) $(stat "both$sfx" $col)
        smin=$(awk -v a="$1" -v b="$3" 'BEGIN { print a + b }')
        smed=$(awk -v a="$2" -v b="$4" 'BEGIN { print a + b }')
        echo "$what: short min $1$unit median $2$unit; long min $3$unit median $4$unit;" \
            "sum min $smin$unit median $smed$unit; both min $5$unit median $6$unit;" \
            "both/sum min $(ratio "$5" "$smin") median $(ratio "$6" "$smed")"
    done
}
[ -z "$peer" ] || echo "ours ($build):"
summary ""
[ -n "$peer" ] || exit 0
echo "peer ($peer):"
summary -peer
for col in 1 2; do
    what=wall
    [ $col = 2 ] && what=peak
    set -- $(stat both $col) $(stat both-peer $col)
    echo "both $what ours/peer: min $(ratio "$1" "$3") median $(ratio "$2" "$4")"
done
