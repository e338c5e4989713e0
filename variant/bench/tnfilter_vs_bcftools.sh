#!/bin/sh
# TNfilter on a synthetic call set of RECORDS records (default 10^6) over a
# 10 Mb slice of human chromosome 20 (vt-examples), at 1 and N threads,
# against `bcftools view -Oz` of the same file in the same run: wall and CPU
# seconds of each (the goal at N threads: at most 4 times the peer's wall
# time; the stage reads its input four times), and the records per second of
# each pass from the stage's timers ("learn_filter" covers the three
# learning passes, "predict_filter" the output pass). The data are made once
# and kept in the user's cache (~/.cache/variant-bench/tnfilter-<RECORDS>).
# Usage: tnfilter_vs_bcftools.sh BUILD_DIR [N] [RECORDS]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [RECORDS]}
threads=${2:-$(nproc)}
records=${3:-1000000}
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
run() {
    "$build/driver" -t "$1" -r "$data/ref.fa" --algo TNfilter -v "$data/calls.vcf.gz" --tumor_sample T \
        --normal_sample N "$tmp/out.vcf.gz"
}
cat >"$tmp/stage.sh" <<EOF
exec "$build/driver" -t "\$1" -r "$data/ref.fa" --algo TNfilter -v "$data/calls.vcf.gz" --tumor_sample T \\
    --normal_sample N "$tmp/out.vcf.gz"
EOF
one=$(measure sh "$tmp/stage.sh" 1)
many=$(measure sh "$tmp/stage.sh" "$threads")
peer=$(measure bcftools view -Oz -o "$tmp/peer.vcf.gz" "$data/calls.vcf.gz")
echo "records $records: TNfilter -t 1: $one; -t $threads: $many; bcftools view -Oz: $peer (wall cpu seconds)"
echo "$many $peer" | awk -v t="$threads" '{ printf "ratio at %s threads (wall): %.2f (goal <= 4)\n", t, $1 / $3 }'
run 1 2>"$tmp/timers" >/dev/null
awk '/learn_filter|predict_filter/ { calls = $2; cpu = $4 + $6;
    printf "%s %d records, %.0f records per CPU second\n", $1, calls, calls / (cpu > 0 ? cpu : 1) }' "$tmp/timers"
