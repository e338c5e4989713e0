#!/bin/sh
# Kaltrin's small variants (--disable_detector sv) on the tumor/normal pair
# of fixture KT over one interval, with the interval in one shard and cut
# into shards of 1 Mb and of 100 kb: per shard size the records, the keys
# (contig, position, REF, ALT) written more than once, and the records that
# differ from the one-shard run, each with its distance to the nearest seam;
# then how many differ farther than 1,000 bases from every seam (goal: 0).
# The fixture (two contigs of LENGTH bases: 10 Mb each, KT-20Mb, by default)
# is made once in BENCH_DIR. Not a test: prints numbers.
# Usage: kaltrin_shard_seams.sh BUILD_DIR [LENGTH [INTERVAL [THREADS]]]
# (INTERVAL 1-based, default a:1-3000000).
set -eu
build=$(readlink -f "${1:?usage: $0 BUILD_DIR [LENGTH [INTERVAL [THREADS]]]}")
length=${2:-10000000}
interval=${3:-a:1-3000000}
threads=${4:-8}
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../test/support
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/kaltrin/$length}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sh "$support/kt_fixture.sh" "$work" "$length" 7 8 30 tn
echo "fixture: $work ($length bases per contig), interval $interval, uptime:$(uptime)"
start=$(echo "$interval" | sed 's/.*:\([0-9]*\)-.*/\1/')
span=$(echo "$interval" | awk -F '[:-]' '{ print $3 - $2 + 1 }')

# run SHARD: the interval cut into shards of SHARD bases, into $tmp/SHARD.vcf.gz.
run() {
    /usr/bin/time -f "%e" -o "$tmp/t" "$build/driver" -t "$threads" --traverse_param "$1/1000" \
        --interval "$interval" -r "$work/ref.fa" -i "$work/tumor.bam" -i "$work/normal.bam" --algo Kaltrin \
        --tumor_sample T --normal_sample N --disable_detector sv "$tmp/$1.vcf.gz" 2>"$tmp/err" || {
        cat "$tmp/err" >&2
        exit 1
    }
    echo "shard $1: wall $(cat "$tmp/t") s"
}
run "$span"
for size in 1000000 100000; do
    run "$size"
    bcftools view -H "$tmp/$span.vcf.gz" >"$tmp/a"
    bcftools view -H "$tmp/$size.vcf.gz" >"$tmp/b"
    # Seams lie every SIZE bases from the interval start (0-based).
    awk -F '\t' -v size="$size" -v start="$start" '
        function seam(pos,  o) { o = (pos - start) % size; return o < size - o ? o : size - o }
        { key = $1 ":" $2 ":" $4 ":" $5 }
        FNR == NR { one[key] = $0; n1++; next }
        { n2++; if (key in two) dup++; two[key] = $0 }
        END {
            for (k in one) if (two[k] != one[k]) { split(one[k], c, "\t"); d = seam(c[2]); diff++; if (d > 1000) far++
                                                 printf "  differs: %s (%d from a seam)\n", k, d }
            for (k in two) if (!(k in one)) { split(two[k], c, "\t"); d = seam(c[2]); diff++; if (d > 1000) far++
                                            printf "  only here: %s (%d from a seam)\n", k, d }
            printf "shard %d: %d records (one shard: %d), %d keys written twice, %d differ, %d of them farther than 1000 from a seam\n",
                size, n2, n1, dup, diff, far
        }' "$tmp/a" "$tmp/b"
done
