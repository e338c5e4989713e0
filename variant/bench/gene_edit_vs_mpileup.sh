#!/bin/sh
# GeneEditEvaluator on simulated edited amplicons (gene_edit_fixture.sh:
# 20 amplicons of 2x150 art_illumina pairs, 10^5 pairs each, treated and
# mock) at -t 1 and -t 8, against samtools mpileup -B -d 0 -Q 6 -q 10 over
# the same targets (no edit-evaluation tool is packaged in Debian). Prints
# wall time, seconds per target, peak memory and the ratio to mpileup at
# -t 1 (target: at most 2), and how many distinct read names share a read
# name hash.
# Usage: gene_edit_vs_mpileup.sh BUILD_DIR [AMPLICONS [PAIRS]]
set -e
build=${1:-build}
amplicons=${2:-20}
pairs=${3:-100000}
driver=$build/driver
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/measure.sh"
here=$(cd "$(dirname "$0")" && pwd)
fx=$build/bench-fixtures/gene-edit-$amplicons-$pairs
sh "$here/../test/algo/genoediting/gene_edit_fixture.sh" "$fx" 40000000 "$amplicons" "$pairs" 8

run() {
    measurePeak "$driver" -t "$1" -r "$fx/ref.fa" -i "$fx/in.bam" --algo GeneEditEvaluator --treated_sample T \
        --mock_sample M --target_list "$fx/targets.bed" "$tmp/o"
}
t1=$(run 1)
t8=$(run 8)
mp=$(measurePeak samtools mpileup -B -d 0 -Q 6 -q 10 -l "$fx/targets.bed" -f "$fx/ref.fa" -o "$tmp/p" "$fx/in.bam")
echo "GeneEditEvaluator, $amplicons amplicons x $pairs pairs (treated and mock): wall user+sys peak_MiB"
for line in "-t1 $t1" "-t8 $t8" "mpileup $mp"; do
    echo "$line" | awk -v n="$amplicons" '{ printf "%s: %s s, %.3f s per target, %s s cpu, %s MiB\n", $1, $2, $2 / n, $3, $4 }'
done
echo "ratio to mpileup at -t 1: $(ratio "$(echo "$t1" | cut -d' ' -f1)" "$(echo "$mp" | cut -d' ' -f1)")"
samtools view "$fx/in.bam" | cut -f1 | sort -u >"$tmp/names"
/usr/bin/python3 - "$tmp/names" <<'PY'
import sys
B = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
seen = {}
for line in open(sys.argv[1]):
    name = line.rstrip("\n").encode()
    h = 0
    for b in name:
        h = (h * 131 + b) & 0xFFFFFFFFFFFFFFFF
    key = "".join(B[(h >> (6 * i)) & 63] for i in range(5))
    seen[key] = seen.get(key, 0) + 1
names = sum(seen.values())
shared = sum(n for n in seen.values() if n > 1)
print("read names %d, distinct hashes %d, names sharing a hash %d" % (names, len(seen), shared))
PY
