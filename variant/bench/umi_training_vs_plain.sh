#!/bin/sh
# Wall time of LocusCollector with --consensus (the UMI error-model training
# pass) against the same run without it, at 8 threads, on UMI read pairs
# simulated by the tests' umi_training_sim.py: a 30x sample (no training
# site reaches the minimum depth) and the deep amplicon sample (300 loci at
# 1,000x or more, strand suffixes). Prints both times, their ratio, and the
# rates of the depth counting and the family collection from their timers.
# Usage: umi_training_vs_plain.sh BUILD_DIR
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
sim="$here/../test/algo/umi/umi_training_sim.py"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 "$sim" "$tmp/deep" 11 --strands >"$tmp/deep.txt"
/usr/bin/python3 "$sim" "$tmp/low" 11 --depth 30 --two-read-families 3 --loci 3000 >"$tmp/low.txt"

wall() {
    start=$(date +%s.%N)
    "$@" 2>"$tmp/err" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

for kind in low deep; do
    d="$tmp/$kind"
    pairs=$(awk '{print $4}' "$tmp/$kind.txt")
    families=$(awk '{print $6}' "$tmp/$kind.txt")
    plain=$(wall "$build/driver" -r "$d/ref.fa" -i "$d/umi.bam" -t 8 --algo LocusCollector --umi_tag RX "$d/p.txt.gz")
    train=$(wall "$build/driver" -r "$d/ref.fa" -i "$d/umi.bam" -t 8 --algo LocusCollector --consensus --umi_tag RX \
        "$d/c.txt.gz")
    accum=$(awk '$1 == "LocusDepthCount::accum:" {print $8}' "$tmp/err")
    collect=$(awk '$1 == "umi_model_collect_data:" {print $8}' "$tmp/err")
    echo "$kind: $pairs pairs, $families families; plain ${plain}s, training ${train}s, ratio" \
        "$(echo "scale=2; $train / $plain" | bc)"
    if [ -n "$accum" ] && [ -n "$collect" ]; then
        echo "  depth counting $(echo "scale=0; 2 * $pairs / $accum" | bc) reads/s (timer ${accum}s)," \
            "family collection $(echo "scale=0; $families / $collect" | bc) families/s (timer ${collect}s)"
    fi
done
uptime
