#!/bin/sh
# The CNV stage's segments of the simulated tumor beside `cnvkit.py segment
# -m cbs` (Debian installs it as cnvkit) on the same tangent-normalised log2 ratios (converted to its .cnr
# layout), and the time of each; change points as the 0-based start of the
# first target after them (the peer orders contigs by name). Not a test: cnvkit (Debian) must be installed.
# usage: cnv_segment_vs_cnvkit.sh DRIVER FIXTURE_DIR WORK_DIR
# (FIXTURE_DIR as made by variant/test/support/cnv_fixture.sh)
set -eu
driver=$1 fx=$2 work=$3
mkdir -p "$work"
cd "$work"
normals=""
for k in 1 2 3 4 5 6 7 8; do normals="$normals -i $fx/n$k.bam"; done
# shellcheck disable=SC2086
"$driver" -t 8 -r "$fx/ref.fa" $normals --algo CNV --target "$fx/targets.bed" --create_pon pon.h5 >pon.log 2>&1
start=$(date +%s.%N)
"$driver" -t 8 -r "$fx/ref.fa" -i "$fx/tumor.bam" --algo CNV --pon pon.h5 tumor.seg >call.log 2>&1
ours=$(echo "$(date +%s.%N) - $start" | bc)
awk 'BEGIN { OFS = "\t"; print "chromosome", "start", "end", "gene", "depth", "log2", "weight" }
     NR > 1 { print $1, $2 - 1, $3, $4, 1, $5, 1 }' tumor.seg.tn.tsv >tumor.cnr
start=$(date +%s.%N)
$(command -v cnvkit || echo cnvkit.py) segment -m cbs -o tumor.cns tumor.cnr >cnvkit.log 2>&1
peer=$(echo "$(date +%s.%N) - $start" | bc)
echo "driver calling run (counting, tangent normalisation, segmentation): ${ours} s; cnvkit segment -m cbs: ${peer} s"
echo "driver change points:"
awk 'NR > 1 { if (NR > 2 && $2 == c) printf " %s:%d", $2, $3 - 1; c = $2 } END { print "" }' tumor.seg
echo "cnvkit change points:"
awk 'NR > 1 { if (NR > 2 && $1 == c) printf " %s:%d", $1, $2; c = $1 } END { print "" }' tumor.cns
echo "driver segments:"; cat tumor.seg
echo "cnvkit segments:"; cat tumor.cns
