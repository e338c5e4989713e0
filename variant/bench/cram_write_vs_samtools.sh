#!/bin/sh
# CRAM writing: ReadWriter (BAM in, CRAM + CRAI out) against
# `samtools view -C` on the same BAM at 1 and N threads, timed in the same
# run: wall and CPU seconds, peak memory, CRAM bytes, the ratios ours /
# samtools (target: wall at most 1.0 at both counts), with the default
# slices and with 1,000 reads per slice. Then checks that -t 1 and -t N
# wrote the same containers and index lines, and that samtools reads 30
# random regions of our file through our CRAI as it reads them from its own.
# Usage: cram_write_vs_samtools.sh BUILD_DIR [BAM REF] [N]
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
