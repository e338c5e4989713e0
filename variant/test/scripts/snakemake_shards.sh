#!/bin/sh
# The Snakemake workflow of examples/shards, run locally on data simulated
# here (two germline samples on a random two-contig reference, a
# tumor/normal pair on 60 kb of chromosome 20), must give the records of one
# run over the whole genome: the merged gVCFs, the joint calls, the merged
# TNhaplotyper2 calls with their stats, the orientation and contamination
# tables and the filtered calls. Headers may differ only in their command
# lines. Shards are cut at a simulated variant, where an edge hurts most.
# Usage: snakemake_shards.sh DRIVER SNAKEFILE TEST_SOURCE_DIR
set -eu
driver=$(readlink -f "$1") snakefile=$(readlink -f "$2") support=$(readlink -f "$3")/support
algo=$(readlink -f "$3")/algo
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
T=2
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }
# Records: everything but the meta lines, which carry command lines and dates.
records() { bgzip -dc "$1" | grep -v '^##' | md5sum; }
same_records() { [ "$(records "$1")" = "$(records "$2")" ] || fail "records of $2 differ from the single run's $1"; }
same_file() { cmp -s "$1" "$2" || fail "$2 differs from the single run's $1"; }
flow() {   # flow DIR: the workflow with DIR/config.yaml, in DIR
    (cd "$1" && snakemake -s "$snakefile" --configfile config.yaml --cores "$T" --quiet >snakemake.log 2>&1) ||
        { cat "$1/snakemake.log" >&2; echo "FAILED: snakemake in $1" >&2; exit 1; }
}

# ---- germline
mkdir -p "$work/g"
cd "$work/g"
$python - <<'PY'
import random
random.seed(5)
with open("ref.fa", "w") as f:
    for name, length in (("chrA", 40000), ("chrB", 20000), ("chrC", 3000)):
        seq = "".join(random.choice("ACGT") for _ in range(length))
        f.write(">%s\n" % name)
        for i in range(0, length, 60):
            f.write(seq[i:i + 60] + "\n")
PY
samtools faidx ref.fa
bwa index ref.fa 2>/dev/null
for s in 1 2; do
    dwgsim -N 6000 -1 100 -2 100 -e 0.002 -E 0.002 -z $((s + 6)) -y 0.05 ref.fa sim$s >/dev/null 2>&1
    bwa mem -t $T -K 10000000 -R "@RG\tID:rg$s\tSM:s$s\tLB:lib$s\tPL:ILLUMINA" ref.fa sim$s.bwa.read1.fastq.gz \
        sim$s.bwa.read2.fastq.gz 2>/dev/null | samtools sort -o s$s.bam - 2>/dev/null
    samtools index s$s.bam
done
# A cut at the first simulated variant of chrA past 15 kb: one shard ends
# on it, the next begins after it; the second shard runs on into chrB.
cut=$(awk '$1 == "chrA" && $2 > 15000 { print $2; exit }' sim1.mutations.txt)
cat >config.yaml <<EOF
driver: $driver
reference: ref.fa
shards: ["chrA:1-$cut", "chrA:$((cut + 1))-40000,chrB", "chrC"]
germline: {s1: s1.bam, s2: s2.bam}
EOF
flow "$work/g"
for s in 1 2; do
    "$driver" -t $T -r ref.fa -i s$s.bam --algo Haplotyper --emit_mode gvcf one.s$s.g.vcf.gz 2>/dev/null
    same_records one.s$s.g.vcf.gz germline/s$s.g.vcf.gz
done
"$driver" -t $T -r ref.fa --algo GVCFtyper one.joint.vcf.gz one.s1.g.vcf.gz one.s2.g.vcf.gz 2>/dev/null
same_records one.joint.vcf.gz germline/joint.vcf.gz
n=$(bgzip -dc one.joint.vcf.gz | grep -vc '^#')
[ "$n" -ge 20 ] || fail "only $n joint calls: the comparison shows nothing"
# Metric stages take no shard: they read the whole input in one run.
printf 'chrA\t100\t900\n' >targets.bed
while read -r stage options; do
    # shellcheck disable=SC2086
    msg=$("$driver" -r ref.fa -i s1.bam --shard chrA:1-$cut --algo $stage $options metric.out 2>&1 || true)
    echo "$msg" | grep -qx "Error: Algo $stage does not support sharded traversal mode" ||
        fail "$stage on a shard: $msg"
done <<EOF
MeanQualityByCycle
QualDistribution
QualityYield
BaseDistributionByCycle
AlignmentStat
InsertSizeMetricAlgo
GCBias --summary gc_summary.txt
WgsMetricsAlgo
HsMetricAlgo --targets_list targets.bed --baits_list targets.bed
SequenceArtifactMetricsAlgo
CoverageMetrics
CollectVCMetrics --dbsnp one.joint.vcf.gz -v one.joint.vcf.gz
EOF

# ---- somatic
sh "$support/tn_fixture.sh" "$work/s" 60000 7 $T 0.2,0.8 30 60 >/dev/null 2>&1
cd "$work/s"
$python "$algo/onco/filter/tn_artefacts.py" population ref.fa germline.vcf.gz somatic.vcf.gz /dev/null 7 300 pop.vcf
bgzip -f pop.vcf
tabix -f -p vcf pop.vcf.gz
# Cuts at two planted somatic events, in their active regions.
set -- $(bcftools query -f '%POS\n' somatic.vcf.gz | awk 'NR == 3 || NR == 8')
cat >config.yaml <<EOF
driver: $driver
reference: ref.fa
shards: ["chr20slice:1-$1", "chr20slice:$(($1 + 1))-$2", "chr20slice:$(($2 + 1))-60000"]
somatic: {tumor_bam: tumor.bam, normal_bam: normal.bam, tumor_sample: tumor, normal_sample: normal,
          population: pop.vcf.gz, pon: pon.vcf.gz}
EOF
flow "$work/s"
"$driver" -t $T -r ref.fa -i tumor.bam -i normal.bam \
    --algo TNhaplotyper2 --tumor_sample tumor --normal_sample normal --germline_vcf pop.vcf.gz --pon pon.vcf.gz \
    one.tnhap2.vcf.gz \
    --algo OrientationBias --tumor_sample tumor one.orientation.tsv \
    --algo ContaminationModel --tumor_sample tumor --normal_sample normal -v pop.vcf.gz \
    --tumor_segments one.segments.tsv one.contamination.tsv 2>/dev/null
"$driver" -t $T -r ref.fa --algo TNfilter -v one.tnhap2.vcf.gz --tumor_sample tumor --normal_sample normal \
    --orientation_priors one.orientation.tsv --contamination one.contamination.tsv \
    --tumor_segments one.segments.tsv one.filtered.vcf.gz 2>/dev/null
same_records one.tnhap2.vcf.gz somatic/tnhap2.vcf.gz
same_file one.tnhap2.vcf.gz.stats somatic/tnhap2.vcf.gz.stats
same_file one.orientation.tsv somatic/orientation.tsv
same_file one.contamination.tsv somatic/contamination.tsv
same_file one.segments.tsv somatic/segments.tsv
same_records one.filtered.vcf.gz somatic/filtered.vcf.gz
n=$(bcftools view -H -f PASS one.filtered.vcf.gz | wc -l)
[ "$n" -ge 10 ] || fail "only $n PASS calls: the comparison shows nothing"

[ $failed = 0 ] || exit 1
echo "examples/shards: the workflow's merged parts equal single runs (germline: 2 gVCFs, joint calls; somatic: calls, stats, orientation, contamination, segments, filtered calls)"
