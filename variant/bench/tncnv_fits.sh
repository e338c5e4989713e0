#!/bin/sh
# The tumor/normal copy-number stage without reads (a tumor site file in
# their place) on SITES simulated heterozygous sites: four contigs, two
# targets per site, eight segments per contig of distinct copy ratio and
# minor allele fraction, depth about 60, the copy-number segments given as
# the true ones. Nearly all of such a run is the segmentation and the joint
# fits. Times the driver of BUILD_DIR beside OLD_DRIVER (another build's
# driver, for before/after) at -t 1 and -t N, interleaved, best of REPEATS (3),
# and checks that both write the same bytes. The data are made at run time.
# Usage: [OLD_DRIVER=path] [REPEATS=3] [THREAD_COUNTS="1 N"] tncnv_fits.sh BUILD_DIR [N] [SITES]
# Not a test: prints numbers.
set -eu
build=${1:?usage: [OLD_DRIVER=path] $0 BUILD_DIR [N] [SITES]}
threads=${2:-8}
sites=${3:-100000}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"

python3 - "$tmp" "$sites" <<'EOF'
import math, random, sys
out, sites = sys.argv[1], int(sys.argv[2])
g = random.Random(5)
contigs, per = 4, sites // 4
# (log2 copy ratio, minor allele fraction, call) of the segments in turn.
levels = [(0, 0.5, "0"), (-1, 0.02, "-"), (0.585, 0.33, "+"), (0, 0.02, "0"),
          (0.32, 0.4, "+"), (-0.42, 0.25, "-"), (1, 0.25, "+"), (0, 0.5, "0")]
def poisson(mean):
    k, p, limit = 0, g.random(), math.exp(-mean)
    while p > limit:
        k += 1
        p *= g.random()
    return k
bed, table, seg, het = [], ["contig\tstart\tstop\tname\ttumor"], \
    ["Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call"], ["CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT"]
with open(out + "/ref.fa", "w") as fa:
    for c in range(contigs):
        name, targets = "chr%d" % (c + 1), 2 * per
        # Uneven segment lengths: cut points drawn, then sorted.
        cuts = sorted(g.sample(range(20, targets - 20), len(levels) - 1))
        bounds = [0] + cuts + [targets]
        for k in range(len(levels)):
            lo, hi = bounds[k], bounds[k + 1]
            ratio, maf, call = levels[(k + c) % len(levels)]
            seg.append("tumor\t%s\t%d\t%d\t%d\t%.4f\t%s" % (name, 100 + 250 * lo + 1, 300 + 250 * (hi - 1), hi - lo, ratio, call))
            for i in range(lo, hi):
                start = 100 + 250 * i
                bed.append("%s\t%d\t%d\tT%d_%d" % (name, start, start + 200, c, i))
                table.append("%s\t%d\t%d\tT%d_%d\t%.6f" % (name, start + 1, start + 200, c, i, ratio + g.gauss(0, 0.15)))
                if i % 2 == 0:
                    n = max(poisson(60), 1)
                    f = maf if g.random() < 0.5 else 1 - maf
                    alt = sum(g.random() < f for _ in range(n))
                    het.append("%s\t%d\t%d\t%d" % (name, start + 101, n - alt, alt))
        length = 250 * targets + 1000
        fa.write(">%s\n" % name)
        line = "N" * 60 + "\n"
        fa.write(line * (length // 60) + "N" * (length % 60) + "\n")
for path, rows in (("targets.bed", bed), ("tumor.tn.tsv", table), ("tumor.seg", seg), ("tumor.het", het)):
    with open(out + "/" + path, "w") as f:
        f.write("\n".join(rows) + "\n")
EOF
samtools faidx "$tmp/ref.fa"

tncnv() {
    "$1" -t "$2" -r "$tmp/ref.fa" --interval "$tmp/targets.bed" --algo TNcnv --tumor_sample tumor \
        --normal_sample normal --tan_normal "$tmp/tumor.tn.tsv" --cnv "$tmp/tumor.seg" --tumor_het "$tmp/tumor.het" \
        "$3"
}
sums() { cat "$1.seg" "$1.af.param" "$1.cr.param" | md5sum | cut -c1-32; }
echo "$(($(wc -l <"$tmp/tumor.het") - 1)) sites, $(($(wc -l <"$tmp/targets.bed"))) targets; load: $(uptime)"
for t in ${THREAD_COUNTS:-1 $threads}; do
    best_new="" best_old=""
    for i in $(seq "${REPEATS:-3}"); do
        start=$(date +%s.%N)
        tncnv "$build/driver" "$t" "$tmp/new" 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
        wall=$(echo "$(date +%s.%N) - $start" | bc)
        best_new=$(printf '%s\n%s\n' "$best_new" "$wall" | awk 'NF && (b == "" || $1 < b) { b = $1 } END { print b }')
        if [ -n "${OLD_DRIVER:-}" ]; then
            start=$(date +%s.%N)
            tncnv "$OLD_DRIVER" "$t" "$tmp/old" 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
            wall=$(echo "$(date +%s.%N) - $start" | bc)
            best_old=$(printf '%s\n%s\n' "$best_old" "$wall" | awk 'NF && (b == "" || $1 < b) { b = $1 } END { print b }')
        fi
    done
    line="TNcnv -t $t: wall $(printf '%.2f' "$best_new")s, outputs $(sums "$tmp/new")"
    if [ -n "${OLD_DRIVER:-}" ]; then
        same=same
        cmp -s "$tmp/new.seg" "$tmp/old.seg" && cmp -s "$tmp/new.af.param" "$tmp/old.af.param" &&
            cmp -s "$tmp/new.cr.param" "$tmp/old.cr.param" || same=DIFFERENT
        line="$line; old driver wall $(printf '%.2f' "$best_old")s, outputs $(sums "$tmp/old") ($same);"
        line="$line new / old $(ratio "$best_new" "$best_old")"
    fi
    echo "$line"
done
echo "$(($(wc -l <"$tmp/new.seg") - 1)) segments; load: $(uptime)"
