#!/bin/sh
# Dedup with UMI consensus on a simulated 30x UMI BAM (PAIRS read pairs,
# default 10,000,000, families of 3-10 over one random contig) at 1 and N
# threads: wall and CPU seconds, peak RSS, reads per second, scaling, the
# "umi_model_consensus" timer, whether both outputs hold the same records
# and the mismatch rate against the reference of consensus and member
# records over 2 Mb (samtools calmd -e); then grouping without consensus
# against samtools markdup --barcode-tag RX -@N on the same BAM
# (umi_dedup_vs_samtools.sh).
# Usage: umi_consensus_dedup.sh BUILD_DIR [N]
# A 30x sample has no site deep enough to train the consensus model, so the
# model comes from a deep amplicon simulation (umi_training_sim.py) trained
# by LocusCollector --consensus and its "consensus_mod_1" line is put into
# the 30x score file. Data and model are kept in BENCH_DIR (default
# ~/.cache/variant-bench/umi-consensus-30x). Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N]}
threads=${2:-8}
work=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/umi-consensus-30x}
pairs=${PAIRS:-10000000}
here=$(cd "$(dirname "$0")" && pwd)
driver=$build/driver
mkdir -p "$work"
tmp=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

data=$work/sim.$pairs
bam=$data/in.bam
ref=$data/ref.fa
if [ ! -f "$bam.bai" ]; then
    mkdir -p "$data"
    "$build/variant/bench/bench_umi_family_sim" "$data" --pairs "$pairs" |
        samtools view -@"$threads" -b -o "$bam" -
    samtools faidx "$ref"
    samtools index "$bam"
fi

model=$work/consensus_mod_1.txt
if [ ! -s "$model" ]; then
    /usr/bin/python3 "$here/../test/algo/umi/umi_training_sim.py" "$tmp/train" 7 --loci 300 --pcr-cycles 5 \
        --pcr-error 1e-4 >/dev/null
    "$driver" -t "$threads" -r "$tmp/train/ref.fa" -i "$tmp/train/umi.bam" --algo LocusCollector --consensus \
        --umi_tag RX "$tmp/train.txt.gz" 2>"$tmp/train.err"
    zcat "$tmp/train.txt.gz" | grep '^##consensus_mod_1=' >"$tmp/model" || {
        cat "$tmp/train.err" >&2
        echo "$(basename "$0"): the amplicon simulation trained no consensus model" >&2
        exit 1
    }
    mv "$tmp/model" "$model"
fi

. "$here/measure.sh"

records=$(samtools view -c -@"$threads" "$bam")
echo "file: $bam ($records records); load: $(cut -d' ' -f1-3 /proc/loadavg)"

set -- $(measureOnce "$driver" -t "$threads" -r "$ref" -i "$bam" --algo LocusCollector --consensus --umi_tag RX \
    "$tmp/plain.txt.gz")
echo "LocusCollector --consensus -t $threads: wall ${1}s cpu ${2}s peak ${3} MiB"
zcat "$tmp/plain.txt.gz" | awk -v model="$model" \
    '!done && /^#CHROM/ { while ((getline line < model) > 0) print line; done = 1 } { print }' |
    bgzip >"$tmp/score.txt.gz"
tabix -p vcf "$tmp/score.txt.gz"

for t in 1 "$threads"; do
    set -- $(measureOnce "$driver" -t "$t" -r "$ref" -i "$bam" --algo Dedup --score_info "$tmp/score.txt.gz" \
        "$tmp/out$t.bam")
    grep -q "consensus mode is off" "$tmp/err" && {
        echo "$(basename "$0"): Dedup ran without the consensus model" >&2
        exit 1
    }
    echo "Dedup consensus -t $t: wall ${1}s cpu ${2}s peak ${3} MiB, $(rate "$records" "$1") reads/s;" \
        "timers umi_model_consensus $(stageTimer umi_model_consensus)s markDup $(stageTimer markDup)s" \
        "write $(stageTimer write)s"
    eval "wall$t=$1"
    samtools view -@"$threads" "$tmp/out$t.bam" | md5sum | cut -d' ' -f1 >"$tmp/sum$t"
done
made=$(samtools view -@"$threads" "$tmp/out1.bam" | awk '/^UMI-/ { n++ } END { print n + 0 }')
echo "records out: $(samtools view -c -@"$threads" "$tmp/out1.bam") ($made consensus records);" \
    "-t 1 and -t $threads records $(cmp -s "$tmp/sum1" "$tmp/sum$threads" && echo identical || echo DIFFER)"
samtools view -b -o "$tmp/region.bam" "$tmp/out1.bam" chrU:1-2000000
samtools calmd -e "$tmp/region.bam" "$ref" 2>/dev/null | samtools view | awk '
    { s = $10; n = gsub(/[ACGTN]/, "", s); k = $1 ~ /^UMI-/ ? "c" : "r"; m[k] += n; b[k] += length($10) }
    END { printf "mismatches per base over chrU:1-2000000: consensus %.2e, members %.2e\n",
          m["c"] / (b["c"] + (b["c"] == 0)), m["r"] / (b["r"] + (b["r"] == 0)) }'
eval "echo \"scaling -t $threads over -t 1: \$(ratio \"\$wall1\" \"\$wall$threads\")\""

BAM=$bam REF=$ref sh "$here/umi_dedup_vs_samtools.sh" "$build" "$threads"
