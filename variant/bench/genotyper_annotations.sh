#!/bin/sh
# The cost of the standard annotations: the Genotyper (SNPs and indels) with
# every standard annotation and the phasing keys against the Genotyper with
# none, on the same 10 Mb 30x BAM of human chromosome 20 as
# genotyper_vs_bcftools.sh (made once, kept in the user's cache):
# wall and CPU seconds and their ratios, with 1 and N threads.
# Usage: genotyper_annotations.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers (the target is at most 1.3 times the time
# without annotations).
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}
threads=${2:-$(nproc)}
mb=${3:-10}
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/genotyper
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
here=$(dirname "$0")
. "$here/chr20_bam.sh"
. "$here/measure.sh"

start=40000001
end=$((start + mb * 1000000 - 1))
make_chr20_bam "$data" "$start" "$end"

every="AC,AF,AN,DP,UDP,MQ,QD,AS_MQ,AS_QD,CCC,NCC,GQ_MEAN,GQ_STDDEV,InbreedingCoeff,AS_InbreedingCoeff,ExcessHet,MQ0"
every="$every,BaseQRankSum,ClippingRankSum,MQRankSum,ReadPosRankSum,ReadPosEndDist,NBQ,AS_BaseQRankSum,AS_MQRankSum"
every="$every,AS_ReadPosRankSum,FS,SOR,AS_FS,AS_SOR,SAC,RPA,RU,STR,GC,MBQ,MPOS,MFRL,MMQ,PGT,PID,Entropy,MLEAC,MLEAF"

echo "region 20:$start-$end, $(samtools view -c "$data/sim.bam") reads"
for t in 1 "$threads"; do
    run() { measure "$build/driver" -t "$t" -r "$data/ref.fa" -i "$data/sim.bam" --algo Genotyper --var_type both \
        --annotation "$1" "$tmp/$2.vcf.gz"; }
    r=$(run none bare)
    set -- $r
    bw=$1 bc=$2
    r=$(run "$every" annotated)
    set -- $r
    aw=$1 ac=$2
    echo "threads $t: without annotations wall ${bw}s cpu ${bc}s; with every one wall ${aw}s cpu ${ac}s;" \
        "ratio wall $(ratio "$aw" "$bw") cpu $(ratio "$ac" "$bc")"
done
echo "records: $(bcftools view -H "$tmp/annotated.vcf.gz" | wc -l)," \
    "INFO keys per record $(bcftools view -H "$tmp/annotated.vcf.gz" | awk -F'\t' '{ n += split($8, a, ";") } END { printf "%.1f", n / NR }')"
