#!/bin/sh
# Benchmark of the LongReadSV signature step (stage 0), not run in CI.
# On the long-read kit (longread_kit.sh, SCALE 1: 6 Mb, 15x per haplotype)
# and on its 20 Mb version (SCALE 3.34), it times the walk at -t 1 and -t 8
# against `samtools view -@8 -c -q 20` on the same BAM in the same run
# (target: at most twice samtools' time), reads per second of parseRead from
# the stage's timer at -t 1, and the bytes per read that the alignment
# records add to the peak RSS (a run that only fetches, debug 255, is the
# base).
# Usage: longreadsv_signatures.sh DRIVER WORKDIR [SCALES]
set -eu
driver=$1 work=$2 scales=${3:-"1 3.34"}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/longreadsv_bench_lib.sh"
for scale in $scales; do
    kit="$work/kit-$scale"
    sh "$kits/longread_kit.sh" "$kit" "$scale" 15 113 8
    bam="$kit/hifi.bam"
    set -- $(measure samtools view -@8 -c -q 20 -F 0x704 "$bam")
    peer=$1
    for t in 1 8; do
        set -- $(measure "$driver" -r "$kit/ref.fa" -i "$bam" -t "$t" --algo LongReadSV --stage 0 \
            --signature "$work/sig.txt" "$work/out.vcf")
        secs=$1 rss=$2
        reads=$(sed -n 's/^Parsed reads \([0-9]*\),.*/\1/p' "$work/err")
        parse=$(sed -n 's/^parseRead: [0-9]* calls [0-9.]* user [0-9.]* sys \([0-9.]*\) real/\1/p' "$work/err")
        set -- $(measure "$driver" -r "$kit/ref.fa" -i "$bam" -t "$t" --algo LongReadSV --stage 0 --debug 255 \
            --signature "$work/sig.txt" "$work/out.vcf")
        base=$2
        awk -v s="$scale" -v t="$t" -v secs="$secs" -v peer="$peer" -v reads="$reads" -v parse="$parse" \
            -v rss="$rss" -v base="$base" 'BEGIN {
            printf "scale %s -t %s: %.2f s, samtools -@8 %.2f s, ratio %.2f; %d reads", s, t, secs, peer, secs / peer, reads
            if (parse > 0) printf ", parseRead %.0f reads/s", reads / parse
            printf "; peak RSS %d KiB, fetch only %d KiB, %.0f bytes per read\n", rss, base, (rss - base) * 1024 / reads
        }'
    done
done
