#!/bin/sh
# ApplyVarCal (an SNP model by sensitivity 99 and an INDEL model by cutoff 0)
# on synthetic call sets of 1 M and 5 M records with matching recal VCFs, at
# -t 1 and -t 8, against bcftools annotate -a snp.recal.vcf.gz | bcftools
# filter -s LOW_VQSLOD timed in the same run (and the same annotation from a
# table keyed by position, which bcftools does apply). Prints wall time, records per
# second per thread, peak memory (which must stay flat in the record count)
# and the wall-time ratio at -t 8 (target: at most 0.5).
# Usage: apply_varcal_vs_bcftools.sh BUILD_DIR [RECORD_COUNT...]
set -e
build=${1:-build}
shift || true
counts=${*:-1000000 5000000}
driver=$build/driver
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/measure.sh"

# N records every 20 bases on contigs of 60 Mb: 85% SNPs, the others
# insertions and deletions of 1 to 3 bases; the recal VCFs of the two types
# and tranches files as VarCal writes them.
makeData() {
    n=$1 dir=$2
    mkdir -p "$dir"
    awk -v n="$n" -v dir="$dir" 'BEGIN {
        srand(7); len = 60000000; per = len / 20; contigs = int((n + per - 1) / per);
        ref = dir "/ref.fa"; line = sprintf("%060d", 0); gsub(/0/, "A", line);
        for (c = 1; c <= contigs; ++c) {
            printf ">c%d\n", c > ref;
            for (i = 0; i < len / 60; ++i) print line > ref;
        }
        calls = dir "/calls.vcf"; snp = dir "/snp.recal.vcf"; indel = dir "/indel.recal.vcf";
        head = "##fileformat=VCFv4.2\n";
        for (c = 1; c <= contigs; ++c) head = head sprintf("##contig=<ID=c%d,length=%d>\n", c, len);
        printf "%s", head "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n" \
            "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"MQ\">\n##INFO=<ID=QD,Number=1,Type=Float,Description=\"QD\">\n" \
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n" \
            "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n" \
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n" > calls;
        rh = head "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n" \
            "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"negative\">\n" \
            "##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"positive\">\n" \
            "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"log odds\">\n" \
            "##INFO=<ID=culprit,Number=1,Type=String,Description=\"culprit\">\n" \
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        printf "%s", rh > snp; printf "%s", rh > indel;
        for (i = 0; i < n; ++i) {
            c = int(i / per) + 1; pos = (i % per) * 20 + 10;
            r = rand(); k = 1 + int(rand() * 3); extra = substr("CGT", 1, k);
            if (r < 0.85) { rf = "A"; alt = "C" } else if (r < 0.925) { rf = "A"; alt = "A" extra } else { rf = "A" extra; alt = "A" }
            lod = sprintf("%.4f", (rand() - 0.3) * 20);
            flag = rand() < 0.1 ? "POSITIVE_TRAIN_SITE;" : (rand() < 0.05 ? "NEGATIVE_TRAIN_SITE;" : "");
            printf "c%d\t%d\t.\t%s\t%s\t%d\tPASS\tDP=%d;MQ=60;QD=%.2f\tGT:DP\t0/1:%d\n", c, pos, rf, alt,
                20 + int(rand() * 200), 10 + int(rand() * 40), rand() * 30, 10 + int(rand() * 40) > calls;
            printf "c%d\t%d\t.\tN\t<VQSR>\t.\t.\tEND=%d;%sVQSLOD=%s;culprit=DP\n", c, pos, pos + length(rf) - 1, flag,
                lod > (length(rf) == length(alt) ? snp : indel);
        }
    }'
    for t in snp indel; do
        printf '%s\n' "# Variant quality score tranches file" "# Version number 5" \
            "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,callsAtTruthSites,truthSensitivity" \
            "90.00,1,1,2.0000,2.0000,4.0000,VQSRTrancheSNP0.00to90.00,SNP,100,90,0.9000" \
            "99.00,1,1,2.0000,2.0000,1.0000,VQSRTrancheSNP90.00to99.00,SNP,100,99,0.9900" \
            "99.90,1,1,2.0000,2.0000,-2.0000,VQSRTrancheSNP99.00to99.90,SNP,1000,999,0.9990" \
            "100.00,1,1,2.0000,2.0000,-5.0000,VQSRTrancheSNP99.90to100.00,SNP,100,100,1.0000" >"$dir/$t.tranches"
    done
    samtools faidx "$dir/ref.fa"
    for f in calls snp.recal indel.recal; do
        bgzip -@ 8 -f "$dir/$f.vcf"
        tabix -f -p vcf "$dir/$f.vcf.gz"
    done
    # bcftools annotate matches a VCF's records by their alleles too, and the
    # recal VCF's are N and <VQSR>: the peer as specified transfers nothing.
    # A table keyed by position makes it do the work.
    bcftools query -f '%CHROM\t%POS\t%INFO/VQSLOD\t%INFO/culprit\n' "$dir/snp.recal.vcf.gz" | bgzip >"$dir/snp.tab.gz"
    tabix -f -s1 -b2 -e2 "$dir/snp.tab.gz"
    printf '%s\n' '##INFO=<ID=VQSLOD,Number=1,Type=Float,Description="log odds">' \
        '##INFO=<ID=culprit,Number=1,Type=String,Description="culprit">' >"$dir/snp.tab.hdr"
}

for n in $counts; do
    d=$tmp/$n
    makeData "$n" "$d"
    ours() {
        measurePeak "$driver" -r "$d/ref.fa" -t "$1" --algo ApplyVarCal --vcf "$d/calls.vcf.gz" \
            --vqsr_model "var_type=SNP,recal=$d/snp.recal.vcf.gz,tranches_file=$d/snp.tranches,sensitivity=99" \
            --vqsr_model "var_type=INDEL,recal=$d/indel.recal.vcf.gz,tranches_file=$d/indel.tranches,vqslod_cutoff=0" \
            "$d/out.vcf.gz"
    }
    t1=$(ours 1)
    t8=$(ours 8)
    peer=$(measurePeak sh -c "bcftools annotate -a '$d/snp.recal.vcf.gz' \
        -c INFO/VQSLOD,INFO/culprit,INFO/POSITIVE_TRAIN_SITE,INFO/NEGATIVE_TRAIN_SITE '$d/calls.vcf.gz' |
        bcftools filter -s LOW_VQSLOD -e 'INFO/VQSLOD<0' -Oz -o '$d/peer.vcf.gz'")
    byPos=$(measurePeak sh -c "bcftools annotate -a '$d/snp.tab.gz' -h '$d/snp.tab.hdr' \
        -c CHROM,POS,INFO/VQSLOD,INFO/culprit '$d/calls.vcf.gz' |
        bcftools filter -s LOW_VQSLOD -e 'INFO/VQSLOD<0' -Oz -o '$d/peer2.vcf.gz'")
    echo "$n records: ApplyVarCal -t 1 (wall cpu MiB): $t1"
    echo "$n records: ApplyVarCal -t 8 (wall cpu MiB): $t8"
    echo "$n records: bcftools annotate | filter:     $peer"
    echo "$n records: the same by position (table):   $byPos"
    echo "$n $t1 $t8 $peer" | awk '{ printf "records/s/thread: %.0f at -t 1, %.0f at -t 8; ratio wall -t 8 / peer %.2f\n",
        $1 / $2, $1 / $5 / 8, $5 / $8 }'
    rm -rf "$d"
done
