#!/bin/sh
# TNfilter on a synthetic call set of RECORDS records (default 10^6) over a
# 10 Mb slice of human chromosome 20 (vt-examples) at N threads, against
# `bcftools view -Oz` of the same file, in REPEATS (default 3) interleaved
# rounds, each with the machine's load: wall and CPU seconds of each, the
# stage's time in the clustering fit (its "clustering_fit" timer, wall) and
# outside it, and the ratio of the time outside the fit to the peer's wall
# time (the goal: at most 2); then the min and median of each over the
# rounds, and the records per CPU second of each kind of pass from the last
# run's timers ("learn_filter" covers the three learning passes,
# "predict_filter" the output pass). The data are made once and kept in the
# user's cache (~/.cache/variant-bench/tnfilter-<RECORDS>). With
# BASELINE=BUILD_DIR in the environment, that (older) build's driver runs in
# each round too, after ours, and its times and the ratio of ours to it
# outside the fit are printed as well.
# Usage: [BASELINE=BUILD_DIR] tnfilter_vs_bcftools.sh BUILD_DIR [N] [RECORDS]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [RECORDS]}
threads=${2:-$(nproc)}
records=${3:-1000000}
repeats=${REPEATS:-3}
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/tnfilter-$records
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
mkdir -p "$data"
if [ ! -f "$data/complete" ]; then
    bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >"$tmp/chr20.fa"
    samtools faidx "$tmp/chr20.fa"
    samtools faidx "$tmp/chr20.fa" 20:30000001-40000000 | sed '1s/.*/>ctg1/' >"$data/ref.fa"
    samtools faidx "$data/ref.fa"
    /usr/bin/python3 - "$data" "$records" <<'PY'
import random, sys
out, n = sys.argv[1], int(sys.argv[2])
ref = "".join(l.strip() for l in open(out + "/ref.fa") if not l.startswith(">"))
rng = random.Random(5)
step = len(ref) // n
with open(out + "/calls.vcf", "w") as f:
    f.write("##fileformat=VCFv4.2\n##contig=<ID=ctg1,length=%d>\n" % len(ref))
    for key, num, typ in (("TLOD", "A", "Float"), ("MBQ", "R", "Integer"), ("MMQ", "R", "Integer"),
                          ("MFRL", "R", "Integer"), ("MPOS", "A", "Integer")):
        f.write('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, num, typ, key))
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="GT">\n')
    f.write('##FORMAT=<ID=AD,Number=R,Type=Integer,Description="AD">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\tN\n")
    for i in range(n):
        pos = i * step + 1
        r = ref[pos - 1].upper()
        alt = "C" if r != "C" else "G"
        depth = rng.randint(30, 120)
        k = max(3, int(depth * rng.choice((0.05, 0.1, 0.3, 0.45))))
        f.write("ctg1\t%d\t.\t%s\t%s\t.\t.\tTLOD=%.2f;MBQ=30,%d;MMQ=60,%d;MFRL=300,%d;MPOS=%d\tGT:AD\t0/1:%d,%d\t0/0:%d,0\n"
                % (pos, r, alt, 2.5 * k, rng.choice((15, 30, 30, 30)), rng.choice((20, 60, 60)),
                   rng.randint(250, 400), rng.choice((0, 10, 20, 30)), depth - k, k, depth))
PY
    bgzip -f "$data/calls.vcf"
    tabix -f -p vcf "$data/calls.vcf.gz"
    printf 'statistic\tvalue\ncallable\t10000000\n' >"$data/calls.vcf.gz.stats"
    echo ok >"$data/complete"
fi
cat >"$tmp/stage.sh" <<EOF
exec "\$2/driver" -t "\$1" -r "$data/ref.fa" --algo TNfilter -v "$data/calls.vcf.gz" --tumor_sample T \\
    --normal_sample N "$tmp/out.vcf.gz"
EOF
: >"$tmp/rounds"
: >"$tmp/baseline"
i=0
while [ "$i" -lt "$repeats" ]; do
    i=$((i + 1))
    load=$(cut -d' ' -f1 /proc/loadavg)
    ours=$(measureOnce sh "$tmp/stage.sh" "$threads" "$build")
    fit=$(stageTimer clustering_fit)
    cp "$tmp/err" "$tmp/timers"
    if [ -n "${BASELINE:-}" ]; then
        base=$(measureOnce sh "$tmp/stage.sh" "$threads" "$BASELINE")
        baseLine=$(echo "$base $(stageTimer clustering_fit) $ours ${fit:-0}" | awk -v i="$i" -v t="$threads" '{
            outside = $1 - $4
            printf "repeat %d baseline TNfilter -t %s: %.2f wall %.2f cpu, fit %.2f, outside the fit %.2f; ", i, t, $1, $2, $4, outside
            printf "ours / baseline outside the fit: %.2f\n", ($5 - $8) / outside }')
        echo "$base $(stageTimer clustering_fit)" | awk '{ print $1, $1 - $4 }' >>"$tmp/baseline"
    fi
    peer=$(measureOnce bcftools view -Oz -o "$tmp/peer.vcf.gz" "$data/calls.vcf.gz")
    echo "$ours ${fit:-0} $peer" | awk -v i="$i" -v t="$threads" -v load="$load" -v n="$records" '{
        outside = $1 - $4
        printf "repeat %d (load %s), %d records: TNfilter -t %s: %.2f wall %.2f cpu, fit %.2f, outside the fit %.2f; ", i, load, n, t, $1, $2, $4, outside
        printf "bcftools view -Oz: %.2f wall %.2f cpu; ratio outside the fit: %.2f (goal <= 2)\n", $5, $6, outside / $5 }'
    echo "$ours ${fit:-0} $peer" | awk '{ print $1, $4, $1 - $4, $5 }' >>"$tmp/rounds"
    [ -z "${BASELINE:-}" ] || echo "$baseLine"
done
# Min and median over the rounds of each column, each column sorted alone.
for c in 1 2 3 4; do
    sort -g -k"$c,$c" "$tmp/rounds" | awk -v c="$c" '{ v[NR] = $c } END {
        printf "%.2f %.2f\n", v[1], NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
done | tr '\n' ' ' | awk -v n="$records" -v t="$threads" '{
    printf "%d records, min/median of %s rounds: TNfilter -t %s wall %.2f/%.2f, fit %.2f/%.2f, outside the fit %.2f/%.2f; ", n, "'"$repeats"'", t, $1, $2, $3, $4, $5, $6
    printf "bcftools view -Oz wall %.2f/%.2f; ratio of medians outside the fit / bcftools %.2f (goal <= 2)\n", $7, $8, $6 / $8 }'
if [ -n "${BASELINE:-}" ]; then
    # Min and median of the baseline's wall and outside-the-fit columns, and
    # of ours outside the fit (column 3 of the rounds) against it.
    for c in 1 2; do
        sort -g -k"$c,$c" "$tmp/baseline" | awk -v c="$c" '{ v[NR] = $c } END {
            printf "%.2f %.2f\n", v[1], NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
    done | tr '\n' ' ' | awk -v t="$threads" -v ours="$(sort -g -k3,3 "$tmp/rounds" | awk '{ v[NR] = $3 } END {
        print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')" '{
        printf "baseline TNfilter -t %s wall %.2f/%.2f, outside the fit %.2f/%.2f; ", t, $1, $2, $3, $4
        printf "ratio of medians outside the fit, ours / baseline: %.2f\n", ours / $4 }'
fi
awk '/learn_filter|predict_filter/ { calls = $2; cpu = $4 + $6;
    printf "%s %d records, %.0f records per CPU second\n", $1, calls, calls / (cpu > 0 ? cpu : 1) }' "$tmp/timers"
