#!/bin/sh
# Kaltrin2 with --assemble_mode 9 (path CIGARs grown one haplotype at a time)
# from two drivers, BEFORE and AFTER a change, on the tumor/normal fixture of
# kaltrin2_vs_tnhaplotyper2.sh over KB kilobases (300 by default), at 1 and
# N threads: three runs of each, interleaved, with their wall and cpu
# seconds, the ratio after / before of the best walls, the
# "assemble_computecigar" timer of the last runs and the md5 of each VCF
# without its command-line header line (the two must agree). The data are
# made once and kept in the user's cache (~/.cache/variant-bench/tn-<KB>k).
# Usage: kaltrin2_assemble_mode9.sh BEFORE_DRIVER AFTER_DRIVER [N] [KB]
# Not a test: prints numbers.
set -eu
before=$(readlink -f "${1:?usage: $0 BEFORE_DRIVER AFTER_DRIVER [N] [KB]}")
after=$(readlink -f "${2:?usage: $0 BEFORE_DRIVER AFTER_DRIVER [N] [KB]}")
threads=${3:-8}
kb=${4:-300}
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/tn-${kb}k
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
sh "$here/../test/support/tn_fixture.sh" "$data" $((kb * 1000)) 11 "$threads" 0.1,0.2,0.4,0.8
echo "fixture: $data"

for t in 1 "$threads"; do
    for i in 1 2 3; do
        for which in before after; do
            eval "driver=\$$which"
            # shellcheck disable=SC2154
            r=$(measureOnce "$driver" -t "$t" -r "$data/ref.fa" -i "$data/tn.bam" --algo Kaltrin2 \
                --tumor_sample tumor --normal_sample normal --assemble_mode 9 "$tmp/$which.vcf.gz")
            set -- $r
            echo "$which -t $t run $i: wall $1 s, cpu $2 s, computecigar $(stageTimer '"assemble_computecigar"') s," \
                "uptime:$(uptime)"
            eval "best=\${best_$which:-}"
            eval "best_$which=$(awk -v a="$1" -v b="${best:-}" 'BEGIN { print (b == "" || a < b) ? a : b }')"
        done
    done
    md5_before=$(zcat "$tmp/before.vcf.gz" | grep -v CommandLine | md5sum | cut -d' ' -f1)
    md5_after=$(zcat "$tmp/after.vcf.gz" | grep -v CommandLine | md5sum | cut -d' ' -f1)
    echo "-t $t: best wall before $best_before s, after $best_after s," \
        "ratio after / before $(ratio "$best_after" "$best_before");" \
        "VCF md5 before $md5_before, after $md5_after$([ "$md5_before" = "$md5_after" ] || echo ' DIFFER')"
    unset best_before best_after
done
