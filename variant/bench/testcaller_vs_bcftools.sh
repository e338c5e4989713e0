#!/bin/sh
# The caller base's output path: the test caller (_TestCaller, a SNP every 100
# bases and gVCF reference blocks between) over a random reference, against
# `bcftools view -Oz --threads N` rewriting the same output, with 1 and N
# threads: wall and CPU seconds and their ratios.
# Usage: testcaller_vs_bcftools.sh BUILD_DIR [MEGABASES] [N]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [MEGABASES] [N]}
mb=${2:-50}
threads=${3:-$(nproc)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Five contigs of random bases, 60 per line.
awk -v mb="$mb" 'BEGIN {
    srand(7); split("A C G T", b, " ");
    for (c = 1; c <= 5; ++c) {
        print ">chr" c; n = int(mb * 1000000 / 5);
        for (i = 0; i < n; i += 60) { line = ""; for (j = 0; j < 60 && i + j < n; ++j) line = line b[int(rand() * 4) + 1]; print line }
    }
}' >"$tmp/ref.fa"
samtools faidx "$tmp/ref.fa"

. "$(dirname "$0")/measure.sh"

for t in 1 "$threads"; do
    ours=$(measure "$build/variant/test/driver_test" -t "$t" -r "$tmp/ref.fa" --algo _TestCaller --emit_mode gvcf \
        --snp_every 100 "$tmp/out.g.vcf.gz")
    peer=$(measure bcftools view -Oz --threads "$t" -o "$tmp/peer.g.vcf.gz" "$tmp/out.g.vcf.gz")
    set -- $ours
    ow=$1 oc=$2
    set -- $peer
    pw=$1 pc=$2
    echo "threads $t: _TestCaller wall ${ow}s cpu ${oc}s; bcftools view -Oz wall ${pw}s cpu ${pc}s;" \
        "ratio wall $(ratio "$ow" "$pw") cpu $(ratio "$oc" "$pc")"
done
echo "records: $(bcftools view -H "$tmp/out.g.vcf.gz" | wc -l)"
