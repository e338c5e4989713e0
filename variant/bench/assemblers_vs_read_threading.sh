#!/bin/sh
# Time per region of the multi-k and feature-graph assemblers against the
# read-threading assembler on the same regions: dwgsim pairs with known
# variants on two 60,000-base stretches of the human chromosome 20 (Debian's
# vt-examples), one ordinary and the most repeat-rich one of 1-20 Mb (the
# largest share of 16-mers seen twice), at 30x and 300x, aligned by bwa mem
# and assembled by the test stage _Assemble in 250-base regions on one
# thread. Prints milliseconds per region and the ratio to read threading.
# The multi-k runs estimate for diploid reads of quality 20 with a k-mer
# missing rate of 1e-9 unless given; "--max_hap_cnt 16" is the germline
# caller's haplotype limit.
# Usage: assemblers_vs_read_threading.sh BUILD_DIR
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz | awk 'NR > 1' | tr -d '\n' >"$tmp/chr20.txt"

# The start (0-based) of the 60,000-base window of [1 Mb, 20 Mb) without N
# whose 16-mers repeat the most inside the window.
repeat_rich=$(python3 - "$tmp/chr20.txt" <<'EOF'
import sys
seq = open(sys.argv[1]).read()
best, at = -1.0, 0
for start in range(1000000, 20000000 - 60000, 60000):
    w = seq[start:start + 60000].upper()
    if 'N' in w:
        continue
    seen, again = set(), 0
    for i in range(0, len(w) - 16, 4):
        k = w[i:i + 16]
        if k in seen:
            again += 1
        seen.add(k)
    if again > best:
        best, at = again, start
print(at)
EOF
)

# slice NAME START: the 60,000 bases from START as contig "slice".
slice() {
    mkdir -p "$tmp/$1"
    { echo ">slice"; cut -c"$(($2 + 1))-$(($2 + 60000))" "$tmp/chr20.txt" | fold -w 60; } >"$tmp/$1/ref.fa"
    samtools faidx "$tmp/$1/ref.fa"
    bwa index "$tmp/$1/ref.fa" 2>/dev/null
}

# simulate NAME DEPTH: 100-base pairs over the slice.
simulate() {
    pairs=$(($2 * 60000 / 200))
    dwgsim -N "$pairs" -1 100 -2 100 -z 3 -e 0.005 -E 0.005 -r 0.002 -R 0.3 -y 0 "$tmp/$1/ref.fa" "$tmp/$1/sim$2" \
        >/dev/null 2>&1
    bwa mem -t "$(nproc)" -K 10000000 -R '@RG\tID:rg1\tSM:s1' "$tmp/$1/ref.fa" "$tmp/$1/sim$2.bwa.read1.fastq.gz" \
        "$tmp/$1/sim$2.bwa.read2.fastq.gz" 2>/dev/null | samtools sort -o "$tmp/$1/sim$2.bam" - 2>/dev/null
    samtools index "$tmp/$1/sim$2.bam"
}

regions=$(awk 'BEGIN { for (b = 1000; b < 59000; b += 250) printf "%sslice:%d-%d", (b > 1000 ? "," : ""), b + 1, b + 250 }')
count=$(echo "$regions" | tr ',' '\n' | wc -l)

# seconds NAME DEPTH OPTIONS...: wall seconds of one single-thread run.
seconds() {
    name=$1 depth=$2
    shift 2
    /usr/bin/time -f "%e" -o "$tmp/t" "$build/variant/test/driver_test" -t 1 -r "$tmp/$name/ref.fa" \
        -i "$tmp/$name/sim$depth.bam" --algo _Assemble --regions "$regions" "$@" "$tmp/out.txt" >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; echo "assemblers_vs_read_threading.sh: _Assemble $* on $name ${depth}x failed" >&2; exit 1; }
    cat "$tmp/t"
}

slice ordinary 1000000
slice repeats "$repeat_rich"
echo "repeat-rich slice starts at $repeat_rich"
for name in ordinary repeats; do
    for depth in 30 300; do
        simulate "$name" "$depth"
        base=$(seconds "$name" "$depth")
        awk -v n="$count" -v s="$base" -v w="$name $depth"x 'BEGIN { printf "%s read_threading: %.2f ms/region\n", w, 1000 * s / n }'
        for mode in "multi_k" "multi_k --max_hap_cnt 16" "multi_k --max_hap_cnt 16 --kmer_missing_rate 1e-4" \
            "multi_k --cigar dangling" "feature_graph" "feature_graph --extend_softclip"; do
            # shellcheck disable=SC2086
            s=$(seconds "$name" "$depth" --assembler $mode)
            awk -v n="$count" -v s="$s" -v b="$base" -v w="$name $depth"x -v m="$mode" 'BEGIN {
                printf "%s %s: %.2f ms/region, %.2f x read_threading\n", w, m, 1000 * s / n, s / b }'
        done
    done
done
