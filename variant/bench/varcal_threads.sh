#!/bin/sh
# VarCal with its plot data on N synthetic sites (varcal_synthetic.py, 10^6
# by default: six annotations, 5% of the values missing) at -t 1 and -t 8,
# interleaved with the peer, bcftools view -i hard filtering the same
# records on the same annotations, for REPEATS rounds. Prints each run's
# wall time, training time (both models' fit and scoring) and plot time,
# then the best walls, the ratio -t 1 / -t 8 (target: at least 3), the plot
# against the training at each thread count (target: at most 1) and our
# walls against the peer's.
# Usage: varcal_threads.sh BUILD_DIR [N] [REPEATS]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [REPEATS]}
n=${2:-1000000}
repeats=${3:-3}
driver=$build/driver
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"

/usr/bin/python3 "$here/varcal_synthetic.py" "$tmp" "$n"
samtools faidx "$tmp/ref.fa"
for v in calls truth; do
    bgzip -f "$tmp/$v.vcf"
    tabix -p vcf "$tmp/$v.vcf.gz"
done

ours() {
    measureOnce "$driver" -t "$1" -r "$tmp/ref.fa" --algo VarCal --vcf "$tmp/calls.vcf.gz" \
        --resource "$tmp/truth.vcf.gz" --resource_param truth,training=true,truth=true,prior=15 \
        --annotation A1 --annotation A2 --annotation A3 --annotation A4 --annotation A5 --annotation A6 \
        --tranches_file "$tmp/t.tranches" --plot_file "$tmp/t.plot" "$tmp/recal.vcf.gz" | cut -d' ' -f1
    training=$(awk '$1 == "vqsr::trainGoodModel:" || $1 == "vqsr::trainBadModel:" { s += $8 } END { printf "%.2f", s }' \
        "$tmp/err")
    plot=$(stageTimer vqsr::writePlotData)
    echo "$training ${plot:-?}"
}

peer() {
    measureOnce bcftools view -i 'A1>-3 && A2>-3 && A3>-3 && A4<3 && A5<3 && A6<3' -Oz -o "$tmp/peer.vcf.gz" \
        "$tmp/calls.vcf.gz" | cut -d' ' -f1
}

# The smallest of the numbers on standard input.
best() { sort -g | head -n 1; }

echo "load: $(uptime)"
echo "$n sites"
: >"$tmp/t1"
: >"$tmp/t8"
: >"$tmp/peer"
round=1
while [ "$round" -le "$repeats" ]; do
    for t in 1 8; do
        r=$(ours "$t")
        set -- $r
        echo "  round $round -t $t: wall $1 s, training $2 s, plot $3 s"
        echo "$1 $2 $3" >>"$tmp/t$t"
    done
    p=$(peer)
    echo "  round $round bcftools view -i: wall $p s"
    echo "$p" >>"$tmp/peer"
    round=$((round + 1))
done
w1=$(cut -d' ' -f1 "$tmp/t1" | best)
w8=$(cut -d' ' -f1 "$tmp/t8" | best)
wp=$(best <"$tmp/peer")
echo "best wall: -t 1 $w1 s, -t 8 $w8 s, bcftools view -i $wp s"
echo "ratio -t 1 / -t 8: $(ratio "$w1" "$w8")"
for t in 1 8; do
    # The round with the best wall.
    set -- $(sort -g "$tmp/t$t" | head -n 1)
    if [ "$3" = "?" ]; then
        echo "-t $t: training $2 s, plot not timed"
    else
        echo "-t $t: training $2 s, plot $3 s, plot / training $(ratio "$3" "$2")"
    fi
done
echo "wall against the peer: -t 1 $(ratio "$w1" "$wp"), -t 8 $(ratio "$w8" "$wp")"
echo "load: $(uptime)"
