#!/bin/sh
# Benchmark of the LongReadSV candidate step (stage 1), not run in CI.
# On the long-read kit (longread_kit.sh, SCALE 1: 6 Mb, 15x per haplotype,
# 30x in all) it times stage 1 at -t 1, 4 and 16 (seconds, peak RSS, the
# "cluster" timer and groups per second); stage 0 and stage 1 together at
# -t 8 against the peer `sniffles --threads 8` on the same BAM in the same run
# (target: at most 1x); and one synthetic group of 20,000 deletion signatures
# within 10 kb (seconds and peak RSS of the clustering, almost all of it in
# the all-pairs merge of that group).
# Usage: longreadsv_candidates.sh DRIVER WORKDIR
set -eu
driver=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/longreadsv_bench_lib.sh"
kit="$work/kit-1"
sh "$kits/longread_kit.sh" "$kit" 1 15 113 8
ref="$kit/ref.fa" bam="$kit/hifi.bam"
set -- $(measure "$driver" -r "$ref" -i "$bam" -t 8 --algo LongReadSV --stage 0 --signature "$work/sig.txt" "$work/o.vcf")
stage0=$1
for t in 1 4 16; do
    set -- $(measure "$driver" -r "$ref" -t "$t" --algo LongReadSV --stage 1 --debug 1 --signature "$work/sig.txt" \
        --candidate "$work/cand.txt" "$work/o.vcf")
    secs=$1 rss=$2
    groups=$(sed -n 's/^SvCluster::cluster : \([0-9]*\) groups/\1/p' "$work/err")
    cl=$(sed -n 's/^cluster: [0-9]* calls [0-9.]* user [0-9.]* sys \([0-9.]*\) real/\1/p' "$work/err")
    awk -v t="$t" -v s="$secs" -v r="$rss" -v g="$groups" -v c="$cl" 'BEGIN {
        printf "kit 30x stage 1 -t %s: %.2f s, peak RSS %d KiB, %d groups, cluster %.3f s", t, s, r, g, c
        if (c > 0) printf ", %.0f groups/s", g / c
        printf "\n" }'
done
set -- $(measure "$driver" -r "$ref" -t 8 --algo LongReadSV --stage 1 --signature "$work/sig.txt" \
    --candidate "$work/cand.txt" "$work/o.vcf")
stage1=$1
cp "$work/err" "$work/stage1.err"
set -- $(measure sniffles --input "$bam" --reference "$ref" --vcf "$work/sn.vcf" --threads 8)
peer=$1
awk -v a="$stage0" -v b="$stage1" -v p="$peer" 'BEGIN {
    printf "stage 0 + 1 at -t 8: %.2f s; sniffles --threads 8: %.2f s; ratio %.2f\n", a + b, p, (a + b) / p }'
/usr/bin/python3 "$kits/longread_candidate_check.py" "$kit" "$work/cand.txt" "$work/stage1.err" --peer "$work/sn.vcf" || true

# One group: 20,000 deletion signatures of 20,000 reads, spans of 100 to
# 5,000 bases, starting within 10 kb of contig "1" (one kind and no jump, so
# no cut).
/usr/bin/python3 - "$work/syn.txt" <<'EOF'
import random
import sys
rng = random.Random(5)
rows = []
for i in range(20000):
    p = 100000 + rng.randrange(10000)
    rows.append(("1", p, "+", "1", p + 100 + rng.randrange(4900), "-", rng.randrange(50), "S"))
rows.sort(key=lambda r: (r[1], r[4], r[6]))
with open(sys.argv[1], "w") as f:
    for i, r in enumerate(rows):
        f.write("\t".join(str(x) for x in r) + "\tsyn%d\n" % i)
EOF
cp "$work/sig.txt.cov" "$work/syn.txt.cov"
set -- $(measure "$driver" -r "$ref" -t 8 --algo LongReadSV --stage 1 --signature "$work/syn.txt" \
    --candidate "$work/syn.cand" "$work/o.vcf")
cl=$(sed -n 's/^cluster: [0-9]* calls [0-9.]* user [0-9.]* sys \([0-9.]*\) real/\1/p' "$work/err")
echo "synthetic group of 20000 deletion signatures: $1 s in all, cluster $cl s, peak RSS $2 KiB, $(wc -l <"$work/syn.cand") candidates"
