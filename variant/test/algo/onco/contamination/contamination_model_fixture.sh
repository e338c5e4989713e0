#!/bin/sh
# The contamination fixture (contamination_fixture.sh: individual A mixed
# with B at 0, 1, 3 and 5 %, sample s1) made ready for ContaminationModel:
#   af.vcf.gz: its population sites with INFO AF (the ALT frequency), after
#     a key EAS_AF that must not be taken for it;
#   n.bam: mix0.bam (A alone) as read group n, sample N, the matched normal;
#   imbalance.bam: mix0.bam with a second copy of haplotype 1's pairs whose
#     first mate starts in [150000, 350000] (names with "d" appended), so
#     that A's heterozygous sites there show a minor allele fraction of 1/3.
# Made once: callers at the same time wait for the first (a lock beside
# DIR); DIR/complete holds a checksum of the scripts that made it.
# Usage: contamination_model_fixture.sh DIR BASEDIR THREADS [LENGTH]
#   (LENGTH of the slice, 500000 by default)
set -eu
dir=$1 base=$2 threads=$3 length=${4:-500000}
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/contamination_fixture.sh" "$base" 30000000 "$length" 7 "$threads"
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/contamination_model_fixture.sh" "$base/complete" | cksum)"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
cd "$dir"
gzip -dc "$base/pop.vcf.gz" | awk 'BEGIN { FS = OFS = "\t" }
    /^##INFO/ { print "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele frequency\">"; next }
    /^#/ { print; next }
    { f = $8; sub(".*" $5 "=", "", f); sub("[,}].*", "", f); $8 = "EAS_AF=0.3;AF=" f; print }' | bgzip >af.vcf.gz
tabix -p vcf af.vcf.gz
samtools addreplacerg -m overwrite_all -r '@RG\tID:n\tSM:N' -o n.bam "$base/mix0.bam"
samtools index n.bam
samtools view -h "$base/mix0.bam" | awk 'BEGIN { FS = OFS = "\t" } /^@/ { print; next } { print }
    $1 ~ /^A1:/ && (($2 % 128 >= 64 && $4 >= 150001 && $4 <= 350000) ||
                    ($2 % 256 >= 128 && $8 >= 150001 && $8 <= 350000)) { $1 = $1 "d"; print }' |
    samtools sort -@ "$threads" -o imbalance.bam - 2>/dev/null
samtools index imbalance.bam
echo "$stamp" >complete
