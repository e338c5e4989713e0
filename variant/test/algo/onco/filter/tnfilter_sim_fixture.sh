#!/bin/sh
# The tumor/normal kit (tn_fixture.sh, made in KIT) with sequencing
# artefacts injected into its tumor reads at 3 * COUNT sites
# (tn_artefacts.py). Writes in DIR: ref.fa with .fai, tumor.bam (the changed
# tumor reads), tn.bam (the kit's normal reads and the changed tumor reads)
# with their .bai, and truth.tsv (the sites and their kinds).
# Made once: callers at the same time wait for the first (a lock beside DIR),
# later ones find DIR/complete holding the stamp of the scripts, the kit and
# the arguments.
# Usage: tnfilter_sim_fixture.sh DIR KIT SEED COUNT
set -eu
dir=$1 kit=$2 seed=$3 count=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/tnfilter_sim_fixture.sh" "$here/tn_artefacts.py" "$kit/complete" | cksum) $seed $count"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
cp "$kit/ref.fa" "$kit/ref.fa.fai" "$dir/"
/usr/bin/python3 "$here/tn_artefacts.py" inject "$kit/tumor.bam" "$kit/ref.fa" "$kit/germline.vcf.gz" "$kit/somatic.vcf.gz" \
    "$seed" "$count" "$dir/tumor.bam" "$dir/truth.tsv"
samtools merge -f "$dir/tn.bam" "$kit/normal.bam" "$dir/tumor.bam" 2>/dev/null
samtools index "$dir/tn.bam"
echo "$stamp" >"$dir/complete"
