#!/bin/sh
# CRAM writing: ReadWriter (BAM in, CRAM + CRAI out) against
# `samtools view -C` on the same BAM at 1 and N threads, timed in the same
# run: wall and CPU seconds, peak memory, CRAM bytes, the ratios ours /
# samtools (target: wall at most 1.0 at both counts), with the default
# slices and with 1,000 reads per slice. Then checks that -t 1 and -t N
# wrote the same containers and index lines, and that samtools reads 30
# random regions of our file through our CRAI as it reads them from its own.
# First, ROUNDS (5) interleaved rounds at N threads with their load, the
# minimum and median wall of each and their ratio (ROUNDS_ONLY=1: only those).
# Usage: [ROUNDS=k] [ROUNDS_ONLY=1] cram_write_vs_samtools.sh BUILD_DIR [BAM REF] [N]
# Without BAM and REF: 2 million reads on human chromosome 20, simulated and
# aligned once (chr20_reads.sh). Not a test: prints numbers; a failing
# command stops it with a message.
set -eu
build=${1:?usage: $0 BUILD_DIR [BAM REF] [N]}
here=$(dirname "$0")
. "$here/chr20_reads.sh"
if [ $# -ge 3 ]; then
    bam=$2 ref=$3
else
    data=$(chr20_reads_dir)
    make_chr20_reads "$data"
    bam=$data/sim.bam ref=$data/chr20.fa
fi
threads=${4:-8}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "cram_write_vs_samtools.sh: $* failed" >&2; exit 1; }
[ -f "$bam.bai" ] || samtools index "$bam" || fail "samtools index $bam"
. "$here/measure.sh"
load() { uptime | sed 's/.*load average: //'; }

echo "file: $bam ($(samtools view -c "$bam") records); load: $(load)"
# ROUNDS interleaved rounds of ours and samtools at N threads (default
# slices): each round's wall and the load average before it, then the
# minimum and median of each and the ratio ours / samtools (target: at
# most 1.0). ROUNDS=0 skips them; ROUNDS_ONLY=1 stops after them.
rounds=${ROUNDS:-5}
if [ "$rounds" -gt 0 ]; then
    : >"$tmp/ours.w"
    : >"$tmp/peer.w"
    round=1
    while [ "$round" -le "$rounds" ]; do
        l1=$(cut -d' ' -f1-3 /proc/loadavg)
        set -- $(measureOnce "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo ReadWriter "$tmp/round.cram")
        ow=$1
        l2=$(cut -d' ' -f1-3 /proc/loadavg)
        set -- $(measureOnce samtools view -C -@"$threads" -T "$ref" -o "$tmp/round_peer.cram" "$bam")
        pw=$1
        echo "$ow" >>"$tmp/ours.w"
        echo "$pw" >>"$tmp/peer.w"
        echo "round $round, threads $threads: ReadWriter ${ow}s (load $l1), samtools view -C ${pw}s (load $l2)"
        round=$((round + 1))
    done
    # The minimum and median of a file of numbers.
    stats() { sort -n "$1" | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f", v[1], m }'; }
    set -- $(stats "$tmp/ours.w") $(stats "$tmp/peer.w")
    echo "threads $threads, $rounds rounds: ReadWriter min ${1}s median ${2}s; samtools view -C min ${3}s median ${4}s;" \
        "ratio min $(ratio "$1" "$3") median $(ratio "$2" "$4"); load $(cut -d' ' -f1-3 /proc/loadavg)"
    if [ "${ROUNDS_ONLY:-0}" = 1 ]; then exit 0; fi
fi

for slice in default 1000; do
    ours_opt="" peer_opt=""
    if [ "$slice" != default ]; then
        ours_opt="--cram_write_options reads_per_slice=$slice"
        peer_opt="--output-fmt-option seqs_per_slice=$slice"
    fi
    for t in 1 "$threads"; do
        # shellcheck disable=SC2086
        set -- $(measurePeak "$build/driver" -t "$t" -r "$ref" -i "$bam" --algo ReadWriter $ours_opt "$tmp/out$t.cram")
        [ -s "$tmp/out$t.cram" ] || fail "ReadWriter -t $t"
        ow=$1 oc=$2 om=$3
        # shellcheck disable=SC2086
        set -- $(measurePeak samtools view -C -@"$t" -T "$ref" $peer_opt -o "$tmp/peer.cram" "$bam")
        pw=$1 pc=$2 pm=$3
        echo "reads per slice $slice, threads $t: ReadWriter wall ${ow}s cpu ${oc}s peak ${om} MiB" \
            "($(stat -c %s "$tmp/out$t.cram") bytes); samtools view -C wall ${pw}s cpu ${pc}s peak ${pm} MiB" \
            "($(stat -c %s "$tmp/peer.cram") bytes); ratio wall $(ratio "$ow" "$pw") cpu $(ratio "$oc" "$pc"); load $(load)"
    done
    # The header names the command line; everything after it must be the same.
    first() { zcat "$1.crai" | head -1 | cut -f4; }
    a=$(first "$tmp/out1.cram") b=$(first "$tmp/out$threads.cram")
    if [ "$(tail -c +$((a + 1)) "$tmp/out1.cram" | md5sum)" = "$(tail -c +$((b + 1)) "$tmp/out$threads.cram" | md5sum)" ] &&
        [ "$(zcat "$tmp/out1.cram.crai" | awk -v o="$a" '{ $4 -= o; print }' | md5sum)" = \
            "$(zcat "$tmp/out$threads.cram.crai" | awk -v o="$b" '{ $4 -= o; print }' | md5sum)" ]; then
        echo "reads per slice $slice: -t 1 and -t $threads wrote the same containers and index lines"
    else
        echo "reads per slice $slice: -t 1 and -t $threads DIFFER"
    fi
done

# Our file and CRAI against samtools' own CRAM of the input (the last made: 1,000 reads per slice).
samtools index "$tmp/peer.cram"
[ "$(samtools view -T "$ref" "$tmp/out1.cram" | md5sum)" = "$(samtools view -T "$ref" "$tmp/peer.cram" | md5sum)" ] &&
    echo "records: our CRAM decodes to samtools' records" || echo "records: our CRAM DIFFERS from samtools'"
bad=0
for region in $(awk -v seed=11 'BEGIN { srand(seed) } { len[NR] = $2; name[NR] = $1 }
        END { for (i = 0; i < 30; i++) { k = int(rand() * NR) + 1; b = int(rand() * len[k]) + 1;
              e = b + int(rand() * 200000); if (e > len[k]) e = len[k]; print name[k] ":" b "-" e } }' "$ref.fai"); do
    [ "$(samtools view -T "$ref" "$tmp/out1.cram" "$region" | md5sum)" = \
        "$(samtools view -T "$ref" "$tmp/peer.cram" "$region" | md5sum)" ] || {
        bad=$((bad + 1))
        echo "region $region: records differ"
    }
done
echo "30 random regions through our CRAI: $((30 - bad)) equal to samtools' CRAM"
