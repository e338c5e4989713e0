#!/bin/sh
# Kaltrin2 against TNhaplotyper2 on the tumor/normal fixture of the tests
# (test/support/tn_fixture.sh, the data of tnhaplotyper2_calls_vs_bcftools.sh)
# over a MEGABASES slice of human chromosome 20 at N threads, in the same run:
# wall seconds, cpu and peak RSS of each (best of three), the ratio
# Kaltrin2 / TNhaplotyper2 (goal: at most 1.2), the summed "region" and
# "assemble_region" timers of one run each, and how many records the two
# VCFs share. The data are made once and kept in the user's cache
# (~/.cache/variant-bench/tn-<MEGABASES>).
# Usage: kaltrin2_vs_tnhaplotyper2.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers.
set -eu
build=$(readlink -f "${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}")
threads=${2:-8}
mb=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/tn-$mb
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
sh "$here/../test/support/tn_fixture.sh" "$data" $((mb * 1000000)) 11 "$threads" 0.1,0.2,0.4,0.8
echo "fixture: $data, uptime:$(uptime)"

for stage in TNhaplotyper2 Kaltrin2; do
    run="$build/driver -t $threads -r $data/ref.fa -i $data/tn.bam --algo $stage --tumor_sample tumor
         --normal_sample normal $tmp/$stage.vcf.gz"
    # shellcheck disable=SC2086
    r=$(measurePeak $run)
    # shellcheck disable=SC2086
    measureOnce $run >/dev/null
    set -- $r
    eval "wall_$stage=$1"
    echo "$stage -t $threads on $mb Mb: wall $1 s, cpu $2 s, peak $3 MiB;" \
        "timers region $(stageTimer region) s, assemble_region $(stageTimer assemble_region) s," \
        "pairhmm $(stageTimer pairhmm) s"
    bcftools query -f '%CHROM:%POS:%REF:%ALT:%FILTER\n' "$tmp/$stage.vcf.gz" | sort >"$tmp/$stage.txt"
done
echo "ratio Kaltrin2 / TNhaplotyper2 (wall): $(ratio "$wall_Kaltrin2" "$wall_TNhaplotyper2")"
echo "records: TNhaplotyper2 $(wc -l <"$tmp/TNhaplotyper2.txt"), Kaltrin2 $(wc -l <"$tmp/Kaltrin2.txt")," \
    "same site, alleles and filters $(comm -12 "$tmp/TNhaplotyper2.txt" "$tmp/Kaltrin2.txt" | wc -l)"
