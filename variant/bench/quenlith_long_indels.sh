#!/bin/sh
# Quenlith over a slice of human chromosome 20 (Debian's vt-examples) that
# carries many insertions and deletions of 50 to 300 bases. Two simulations:
# "mason": mason_variator SNPs, short indels and SV indels (1e-4 per base;
# no inversions, translocations or duplications) on two haplotypes,
# mason_simulator 2x150 pairs at 30x; "dwgsim": an insertion or deletion
# (random inserted bases) every 2 kb, heterozygous on either strand or
# homozygous, dwgsim 2x150 pairs at 40x with no mutations of its own. Both
# are aligned by bwa mem, sorted and indexed. Quenlith runs with "snp,indel"
# and with "snp,indel,bnd", each at -t 1 and -t 8; every run must succeed and
# the two thread counts must give the same records. Prints the status and
# record count of each run and how many of the long indels have a call
# within 10 bases. The simulation is kept in DIR for further runs.
# Usage: quenlith_long_indels.sh DRIVER DIR [mason|dwgsim [START LENGTH SEED]]
set -eu
driver=$1 dir=$2 sim=${3:-mason} start=${4:-30000000} length=${5:-3000000} seed=${6:-11}
mason=/usr/lib/seqan/bin
mkdir -p "$dir"
cd "$dir"
if [ ! -s sim.bam.bai ]; then
    bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >chr20.fa
    samtools faidx chr20.fa
    samtools faidx chr20.fa "20:$((start + 1))-$((start + length))" | sed '1s/.*/>chr20slice/' >ref.fa
    rm -f chr20.fa chr20.fa.fai
    samtools faidx ref.fa
    if [ "$sim" = dwgsim ]; then
        # INFO "pl" names the strands that carry a variant: 1, 2 or both (3).
        awk -v seed="$seed" 'BEGIN { srand(seed) }
             NR > 1 { s = s $0 }
             END {
                 print "##fileformat=VCFv4.1"
                 print "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"
                 for (p = 1000; p < length(s) - 1000; p += 2000) {
                     n = 50 + int(rand() * 251)
                     w = toupper(substr(s, p, n + 1))
                     if (w ~ /[^ACGT]/) continue
                     r = rand(); pl = r < 0.4 ? 1 : r < 0.8 ? 2 : 3
                     if (rand() < 0.5) {
                         ins = ""
                         for (i = 0; i < n; ++i) ins = ins substr("ACGT", 1 + int(rand() * 4), 1)
                         printf "chr20slice\t%d\tsim_long_ins\t%s\t%s%s\t.\tPASS\tpl=%d\n", p, substr(w, 1, 1),
                             substr(w, 1, 1), ins, pl
                     } else {
                         printf "chr20slice\t%d\tsim_long_del\t%s\t%s\t.\tPASS\tpl=%d\n", p, w, substr(w, 1, 1), pl
                     }
                 }
             }' ref.fa >variants.vcf
        dwgsim -N $((length * 40 / 300)) -1 150 -2 150 -z "$seed" -e 0.002-0.01 -E 0.002-0.01 -r 0 -y 0 \
            -v variants.vcf ref.fa sim >/dev/null 2>&1
        mv sim.bwa.read1.fastq.gz r1.fq.gz
        mv sim.bwa.read2.fastq.gz r2.fq.gz
        rm -f sim.bfast.fastq.gz sim.mutations.txt sim.mutations.vcf
    else
        "$mason/mason_variator" -ir ref.fa -n 2 -s "$seed" --snp-rate 1e-3 --small-indel-rate 2e-4 \
            --min-small-indel-size 1 --max-small-indel-size 20 --sv-indel-rate 1e-4 --min-sv-size 50 \
            --max-sv-size 300 --sv-inversion-rate 0 --sv-translocation-rate 0 --sv-duplication-rate 0 \
            -ov variants.vcf >/dev/null 2>&1
        "$mason/mason_simulator" -ir ref.fa -iv variants.vcf -n $((length * 30 / 300)) --seed "$seed" \
            --num-threads 4 --illumina-read-length 150 -o r1.fq.gz -or r2.fq.gz >/dev/null 2>&1
    fi
    bwa index ref.fa 2>/dev/null
    bwa mem -t 4 -K 10000000 -R '@RG\tID:rg1\tSM:s1' ref.fa r1.fq.gz r2.fq.gz 2>/dev/null |
        samtools sort -@ 4 -o sim.bam - 2>/dev/null
    samtools index sim.bam
    rm -f r1.fq.gz r2.fq.gz ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
fi
awk '!/^#/ && $3 ~ /^sim_(sv_indel|long_)/ { print $2 }' variants.vcf >long.pos
echo "long indels planted: $(wc -l <long.pos)"
status=0
for types in snp,indel snp,indel,bnd; do
    for t in 1 8; do
        out=q.$types.t$t.vcf.gz
        rc=0
        "$driver" -t $t -r ref.fa -i sim.bam --algo Quenlith --var_type $types "$out" >run.$types.t$t.log 2>&1 ||
            rc=$?
        [ $rc -eq 0 ] || status=1
        bcftools view -H "$out" 2>/dev/null >q.$types.t$t.records || true
        echo "$types -t $t: status $rc, $(wc -l <q.$types.t$t.records) records"
    done
    if cmp -s q.$types.t1.records q.$types.t8.records; then
        echo "$types: -t 1 and -t 8 records identical"
    else
        echo "$types: -t 1 and -t 8 records differ"
        status=1
    fi
    found=$(awk 'NR == FNR { p[NR] = $1; n = NR; next }
                 { for (i = 1; i <= n; ++i) if ($2 >= p[i] - 10 && $2 <= p[i] + 10) hit[i] = 1 }
                 END { c = 0; for (i in hit) ++c; print c }' long.pos q.$types.t1.records)
    echo "$types: long indels with a call within 10 bases: $found"
done
exit $status
