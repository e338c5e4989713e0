#!/bin/sh
# The metric stages in one pass of the driver against the picard tools that
# compute the same tables, on simulated reads of human chromosome 20 (GRCh37,
# from the vt-examples package): wall time and peak memory of every run, and
# per group of stages the ratio of its picard counterparts' summed wall time
# to ours at 1 and N threads; last, all twelve metric stages in one pass
# against every peer run one after the other.
# Usage: metrics_vs_picard.sh BUILD_DIR [COVERAGE] [N] [DATA_DIR]
# The data (dwgsim pairs of 100 bases at COVERAGE x, default 30, aligned by
# bwa mem, sorted and duplicate-marked by picard) is made once in DATA_DIR
# (default ~/.cache/variant-bench/metrics/COVERAGE) and kept. Not a test:
# prints numbers.
set -eu
build=$(readlink -f "${1:?usage: $0 BUILD_DIR [COVERAGE] [N] [DATA_DIR]}")
coverage=${2:-30}
threads=${3:-$(nproc)}
data=${4:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/metrics/$coverage}
vt=/usr/share/doc/vt/examples/ref/20.fa.gz
[ -f "$vt" ] || { echo "needs the vt-examples package" >&2; exit 1; }
mkdir -p "$data"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The chart-making picard tools refuse to start without R; the stub lets them
# write their metrics.
mkdir "$tmp/stub"
printf '#!/bin/sh\nexit 0\n' >"$tmp/stub/Rscript"
chmod +x "$tmp/stub/Rscript"
PATH="$tmp/stub:$PATH"
export PATH

ref=$data/chr20.fa
bam=$data/marked.bam
if [ ! -f "$bam.bai" ]; then
    echo "making data in $data (once)"
    [ -f "$ref.fai" ] || { gzip -dc "$vt" >"$ref"; samtools faidx "$ref"; }
    [ -f "$ref.bwt" ] || bwa index "$ref" 2>/dev/null
    length=$(cut -f2 "$ref.fai" | head -1)
    pairs=$((length / 200 * coverage))
    dwgsim -N "$pairs" -1 100 -2 100 -z 1 -y 0.01 "$ref" "$data/sim" >/dev/null 2>&1
    bwa mem -t "$threads" -R '@RG\tID:rg1\tSM:s1\tLB:lib1\tPU:rg1' "$ref" "$data/sim.bwa.read1.fastq.gz" \
        "$data/sim.bwa.read2.fastq.gz" 2>/dev/null | samtools sort -@ "$threads" -o "$data/sorted.bam" - 2>/dev/null
    PicardCommandLine MarkDuplicates I="$data/sorted.bam" O="$bam" M="$data/dup_metrics.txt" \
        VALIDATION_STRINGENCY=SILENT >/dev/null 2>&1
    samtools index "$bam"
    rm -f "$data/sorted.bam" "$data"/sim.bwa.read*.fastq.gz "$data/sim.bfast.fastq.gz"
fi

# Runs a command; prints "wall_seconds peak_rss_mb".
measure() {
    /usr/bin/time -f "%e %M" -o "$tmp/t" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    awk '{ printf "%.2f %.0f", $1, $2 / 1024 }' "$tmp/t"
}

records=$(samtools view -c "$bam")
echo "data: $bam ($records records, ${coverage}x)"
out=$tmp/out
mkdir "$out"

# Our stages of one group in one pass at 1 and N threads; sets ours_1 and ours_n.
run_ours() {
    for t in 1 "$threads"; do
        r=$(measure "$build/driver" -t "$t" -r "$ref" -i "$bam" "$@")
        echo "ours -t $t: wall ${r% *} s, peak RSS ${r#* } MB"
        eval "ours_$t=${r% *}"
    done
    eval "ours_n=\$ours_$threads"
}

# One picard counterpart; adds its wall time to picard_sum.
run_picard() {
    name=$1
    shift
    r=$(measure PicardCommandLine "$name" I="$bam" VALIDATION_STRINGENCY=SILENT "$@")
    echo "picard $name: wall ${r% *} s, peak RSS ${r#* } MB"
    picard_sum=$(awk -v a="$picard_sum" -v b="${r% *}" 'BEGIN { print a + b }')
}

report() {
    echo "picard sum: wall ${picard_sum} s"
    awk -v g="$1" -v p="$picard_sum" -v a="$ours_1" -v b="$ours_n" -v n="$threads" \
        'BEGIN { printf "%s: ratio picard sum / ours: %.1f at -t 1, %.1f at -t %d (goal: at least 10 at -t 8)\n", g, p / a, p / b, n }'
}

echo "== the per-read stages"
run_ours --algo MeanQualityByCycle "$out/mq.txt" --algo QualDistribution "$out/qd.txt" \
    --algo QualityYield "$out/qy.txt" --algo BaseDistributionByCycle "$out/bd.txt"
picard_sum=0
run_picard MeanQualityByCycle O="$out/p_mq.txt" CHART="$out/p_mq.pdf" PF_READS_ONLY=true
run_picard QualityScoreDistribution O="$out/p_qd.txt" CHART="$out/p_qd.pdf" PF_READS_ONLY=true
run_picard CollectQualityYieldMetrics O="$out/p_qy.txt"
run_picard CollectBaseDistributionByCycle O="$out/p_bd.txt" CHART="$out/p_bd.pdf"
report "per-read stages"

echo "== alignment summary and insert size"
run_ours --algo AlignmentStat "$out/aln.txt" --algo InsertSizeMetricAlgo "$out/is.txt"
picard_sum=0
adapters=""
for a in AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT \
    AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAGACCGATCTCGTATGCCGTCTTCTGCTTG \
    AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT \
    AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG \
    AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG; do
    adapters="$adapters ADAPTER_SEQUENCE=$a"
done
# shellcheck disable=SC2086
run_picard CollectAlignmentSummaryMetrics O="$out/p_aln.txt" R="$ref" MAX_INSERT_SIZE=100000 $adapters
run_picard CollectInsertSizeMetrics O="$out/p_is.txt" H="$out/p_is.pdf" DEVIATIONS=10 MINIMUM_PCT=0.05
report "AlignmentStat + InsertSizeMetricAlgo"
for t in 1 "$threads"; do
    r=$(measure "$build/driver" -t "$t" -r "$ref" -i "$bam" --algo AlignmentStat "$out/aln1.txt")
    awk -v w="${r% *}" -v n="$records" -v t="$t" \
        'BEGIN { printf "AlignmentStat alone -t %d: wall %.2f s, %.0f records/s\n", t, w, n / w }'
done

echo "== hybrid selection: 20,000 exon-sized targets, baits 50 bases wider"
hs_t=$data/hs_targets
hs_b=$data/hs_baits
if [ ! -f "$hs_b.interval_list" ]; then
    contig=$(cut -f1 "$ref.fai" | head -1)
    length=$(cut -f2 "$ref.fai" | head -1)
    awk -v c="$contig" -v n="$length" -v t="$hs_t.bed" -v b="$hs_b.bed" 'BEGIN {
        srand(11); step = int((n - 200000) / 20000)
        for (i = 0; i < 20000; i++) {
            s = 100000 + i * step + int(rand() * (step - 500)); e = s + 100 + int(rand() * 200)
            printf "%s\t%d\t%d\n", c, s, e > t; printf "%s\t%d\t%d\n", c, s - 50, e + 50 > b
        } }'
    [ -f "${ref%.fa}.dict" ] || samtools dict -o "${ref%.fa}.dict" "$ref"
    for x in "$hs_t" "$hs_b"; do
        PicardCommandLine BedToIntervalList I="$x.bed" O="$x.interval_list" SD="${ref%.fa}.dict" >/dev/null 2>&1
    done
fi
run_ours --algo HsMetricAlgo --targets_list "$hs_t.bed" --baits_list "$hs_b.bed" "$out/hs.txt"
picard_sum=0
run_picard CollectHsMetrics O="$out/p_hs.txt" R="$ref" TARGET_INTERVALS="$hs_t.interval_list" \
    BAIT_INTERVALS="$hs_b.interval_list" NEAR_DISTANCE=250 MINIMUM_MAPPING_QUALITY=20 MINIMUM_BASE_QUALITY=20 \
    CLIP_OVERLAPPING_READS=true COVERAGE_CAP=200
report "HsMetricAlgo"
awk -v n="$records" -v a="$ours_1" -v b="$ours_n" -v t="$threads" \
    'BEGIN { printf "HsMetricAlgo: %.0f records/s at -t 1, %.0f at -t %d\n", n / a, n / b, t }'
echo "(the output thread's merge of one shard's per-target arrays: bench_hs_metric_bench hsMergeOneShard)"

echo "== variant-calling metrics: bcftools calls of the BAM against every second simulated site"
calls=$data/calls.vcf.gz
known=$data/known.vcf.gz
if [ ! -f "$known.tbi" ]; then
    bcftools mpileup --threads "$threads" -a AD -f "$ref" "$bam" -Ou 2>/dev/null |
        bcftools call --threads "$threads" -mv -Oz -o "$calls" 2>/dev/null
    tabix -f -p vcf "$calls"
    contig=$(cut -f1 "$ref.fai" | head -1)
    length=$(cut -f2 "$ref.fai" | head -1)
    { printf '##fileformat=VCFv4.2\n##contig=<ID=%s,length=%s>\n' "$contig" "$length"
      printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
      grep -v '^#' "$data/sim.mutations.vcf" | awk -F'\t' 'NR % 2 == 1 { printf "%s\t%s\t.\t%s\t%s\t.\t.\t.\n", $1, $2, $4, $5 }'
    } | bcftools sort -Oz -o "$known" 2>/dev/null
    tabix -f -p vcf "$known"
fi
[ -f "${ref%.fa}.dict" ] || samtools dict -o "${ref%.fa}.dict" "$ref"
vc_records=$(bcftools view -H "$calls" | wc -l)
echo "call set: $vc_records records"
for t in 1 "$threads"; do
    r=$(measure "$build/driver" -t "$t" -r "$ref" --algo CollectVCMetrics -v "$calls" -d "$known" "$out/vc")
    echo "ours -t $t: wall ${r% *} s, peak RSS ${r#* } MB"
    eval "ours_$t=${r% *}"
done
eval "ours_n=\$ours_$threads"
r=$(measure PicardCommandLine CollectVariantCallingMetrics INPUT="$calls" DBSNP="$known" \
    SEQUENCE_DICTIONARY="${ref%.fa}.dict" OUTPUT="$out/p_vc")
echo "picard CollectVariantCallingMetrics: wall ${r% *} s, peak RSS ${r#* } MB"
picard_sum=${r% *}
report "CollectVCMetrics"
awk -v n="$vc_records" -v a="$ours_1" -v b="$ours_n" -v t="$threads" \
    'BEGIN { printf "CollectVCMetrics: %.0f records/s at -t 1, %.0f at -t %d\n", n / a, n / b, t }'
echo "== whole-genome coverage and GC bias"
run_ours --algo WgsMetricsAlgo "$out/wgs.txt" --algo GCBias --summary "$out/gcs.txt" "$out/gc.txt"
picard_sum=0
run_picard CollectWgsMetrics O="$out/p_wgs.txt" R="$ref" MINIMUM_MAPPING_QUALITY=20 MINIMUM_BASE_QUALITY=20 \
    COVERAGE_CAP=250
run_picard CollectGcBiasMetrics O="$out/p_gc.txt" S="$out/p_gcs.txt" CHART="$out/p_gc.pdf" R="$ref" \
    SCAN_WINDOW_SIZE=100
report "WgsMetricsAlgo + GCBias"
# Rates of each stage alone: reference bases walked (usable or not) and
# windows counted per second of wall time.
bases=$(awk '{ n += $2 } END { print n }' "$ref.fai")
windows=$(awk -F'\t' '$1 == "All Reads" { n += $4 } END { print n }' "$out/gc.txt")
for t in 1 "$threads"; do
    r=$(measure "$build/driver" -t "$t" -r "$ref" -i "$bam" --algo WgsMetricsAlgo "$out/wgs1.txt")
    awk -v w="${r% *}" -v n="$bases" -v t="$t" \
        'BEGIN { printf "WgsMetricsAlgo alone -t %d: wall %.2f s, %.3g bases/s\n", t, w, n / w }'
    r=$(measure "$build/driver" -t "$t" -r "$ref" -i "$bam" --algo GCBias --summary "$out/gcs1.txt" "$out/gc1.txt")
    awk -v w="${r% *}" -v n="$windows" -v t="$t" \
        'BEGIN { printf "GCBias alone -t %d: wall %.2f s, %.3g windows/s\n", t, w, n / w }'
done

echo "== depth of coverage: the per-locus table against samtools depth -aa writing the same positions"
r=$(measure samtools depth -aa -o "$out/sd.txt" "$bam")
sd_wall=${r% *}
echo "samtools depth -aa: wall $sd_wall s, peak RSS ${r#* } MB, $(wc -l <"$out/sd.txt") positions"
rm -f "$out/sd.txt"
for t in 1 8 16; do
    /usr/bin/time -f "%e %M" -o "$tmp/t" "$build/driver" -t "$t" -r "$ref" -i "$bam" --algo CoverageMetrics \
        "$out/depth" 2>"$tmp/cov.err" >/dev/null || { cat "$tmp/cov.err" >&2; exit 1; }
    wall=$(awk '{ print $1 }' "$tmp/t")
    loci=$(($(wc -l <"$out/depth") - 1))
    bytes=$(stat -c %s "$out/depth")
    merge=$(awk '$1 == "CoverageMetrics::merge:" { print $8 }' "$tmp/cov.err")
    awk -v t="$t" -v w="$wall" -v m="$(awk '{ printf "%.0f", $2 / 1024 }' "$tmp/t")" -v n="$loci" -v b="$bytes" \
        -v g="${merge:-0}" -v s="$sd_wall" 'BEGIN {
        printf "CoverageMetrics -t %d: wall %.2f s, peak RSS %s MB, %.0f loci/s, %.1f MB/s written, merge %.0f%% of wall, samtools depth / ours %.1f (goal: at least 3 at -t 8)\n",
            t, w, m, n / w, b / w / 1e6, 100 * g / w, s / w }'
    rm -f "$out"/depth*
done

echo "== sequence artifacts against CollectSequencingArtifactMetrics and ConvertSequencingArtifactToOxoG"
run_ours --algo SequenceArtifactMetricsAlgo --dbsnp "$known" "$out/art"
picard_sum=0
run_picard CollectSequencingArtifactMetrics O="$out/p_art" R="$ref" DB_SNP="$known"
r=$(measure PicardCommandLine ConvertSequencingArtifactToOxoG INPUT_BASE="$out/p_art" OUTPUT_BASE="$out/p_art" R="$ref")
echo "picard ConvertSequencingArtifactToOxoG: wall ${r% *} s, peak RSS ${r#* } MB"
picard_sum=$(awk -v a="$picard_sum" -v b="${r% *}" 'BEGIN { print a + b }')
report "SequenceArtifactMetricsAlgo"
# Bases counted: each is recorded in two contexts, a reference base in the
# three substitutions of each, so the error summary holds 6 reference or 2
# alternative counts per base.
art_bases=$(awk -F'\t' 'NR > 2 { n += $4 / 6 + $5 / 2 } END { print n }' "$out/art.error_summary_metrics")
awk -v n="$art_bases" -v a="$ours_1" -v b="$ours_n" -v t="$threads" \
    'BEGIN { printf "SequenceArtifactMetricsAlgo c=1: %.3g bases/s at -t 1, %.3g at -t %d\n", n / a, n / b, t }'
for c in 4 5; do
    r=$(measure "$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo SequenceArtifactMetricsAlgo \
        --dbsnp "$known" --context_size "$c" "$out/art$c")
    echo "SequenceArtifactMetricsAlgo c=$c -t $threads: wall ${r% *} s, peak RSS ${r#* } MB"
    rm -f "$out/art$c".*
done

echo "== all twelve metric stages in one pass against every peer run one after the other"
all_stages="--algo MeanQualityByCycle $out/a_mq.txt --algo QualDistribution $out/a_qd.txt
    --algo QualityYield $out/a_qy.txt --algo BaseDistributionByCycle $out/a_bd.txt
    --algo AlignmentStat $out/a_aln.txt --algo InsertSizeMetricAlgo $out/a_is.txt
    --algo WgsMetricsAlgo $out/a_wgs.txt --algo GCBias --summary $out/a_gcs.txt $out/a_gc.txt
    --algo HsMetricAlgo --targets_list $hs_t.bed --baits_list $hs_b.bed $out/a_hs.txt
    --algo CoverageMetrics $out/a_depth
    --algo CollectVCMetrics -v $calls -d $known $out/a_vc
    --algo SequenceArtifactMetricsAlgo --dbsnp $known $out/a_art"
for t in 1 "$threads"; do
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e %M" -o "$tmp/t" "$build/driver" -t "$t" -r "$ref" -i "$bam" $all_stages \
        >/dev/null 2>"$tmp/all.err" || { cat "$tmp/all.err" >&2; exit 1; }
    r=$(awk '{ printf "%.2f %.0f", $1, $2 / 1024 }' "$tmp/t")
    echo "ours, twelve stages -t $t: wall ${r% *} s, peak RSS ${r#* } MB"
    eval "ours_$t=${r% *}"
    eval "rss_$t=${r#* }"
done
ours_n=$(eval "echo \$ours_$threads")
rss_n=$(eval "echo \$rss_$threads")
echo "our timers at -t $threads (name: calls, user, sys, real seconds):"
grep -E '^ *[A-Za-z_:]+: [0-9]+ calls' "$tmp/all.err" | sed 's/^/  /'
rm -f "$out"/a_*
picard_sum=0
run_picard MeanQualityByCycle O="$out/p_mq.txt" CHART="$out/p_mq.pdf" PF_READS_ONLY=true
run_picard QualityScoreDistribution O="$out/p_qd.txt" CHART="$out/p_qd.pdf" PF_READS_ONLY=true
run_picard CollectQualityYieldMetrics O="$out/p_qy.txt"
# shellcheck disable=SC2086
run_picard CollectAlignmentSummaryMetrics O="$out/p_aln.txt" R="$ref" MAX_INSERT_SIZE=100000 $adapters
run_picard CollectBaseDistributionByCycle O="$out/p_bd.txt" CHART="$out/p_bd.pdf"
run_picard CollectInsertSizeMetrics O="$out/p_is.txt" H="$out/p_is.pdf" DEVIATIONS=10 MINIMUM_PCT=0.05
run_picard CollectWgsMetrics O="$out/p_wgs.txt" R="$ref" MINIMUM_MAPPING_QUALITY=20 MINIMUM_BASE_QUALITY=20 \
    COVERAGE_CAP=250
run_picard CollectGcBiasMetrics O="$out/p_gc.txt" S="$out/p_gcs.txt" CHART="$out/p_gc.pdf" R="$ref" \
    SCAN_WINDOW_SIZE=100
run_picard CollectHsMetrics O="$out/p_hs.txt" R="$ref" TARGET_INTERVALS="$hs_t.interval_list" \
    BAIT_INTERVALS="$hs_b.interval_list" NEAR_DISTANCE=250 MINIMUM_MAPPING_QUALITY=20 MINIMUM_BASE_QUALITY=20 \
    CLIP_OVERLAPPING_READS=true COVERAGE_CAP=200
r=$(measure PicardCommandLine CollectVariantCallingMetrics INPUT="$calls" DBSNP="$known" \
    SEQUENCE_DICTIONARY="${ref%.fa}.dict" OUTPUT="$out/p_vc")
echo "picard CollectVariantCallingMetrics: wall ${r% *} s, peak RSS ${r#* } MB"
picard_sum=$(awk -v a="$picard_sum" -v b="${r% *}" 'BEGIN { print a + b }')
run_picard CollectSequencingArtifactMetrics O="$out/p_art" R="$ref" DB_SNP="$known"
r=$(measure PicardCommandLine ConvertSequencingArtifactToOxoG INPUT_BASE="$out/p_art" OUTPUT_BASE="$out/p_art" R="$ref")
echo "picard ConvertSequencingArtifactToOxoG: wall ${r% *} s, peak RSS ${r#* } MB"
picard_sum=$(awk -v a="$picard_sum" -v b="${r% *}" 'BEGIN { print a + b }')
r=$(measure samtools depth -aa -o "$out/sd.txt" "$bam")
echo "samtools depth -aa: wall ${r% *} s, peak RSS ${r#* } MB"
picard_sum=$(awk -v a="$picard_sum" -v b="${r% *}" 'BEGIN { print a + b }')
rm -f "$out/sd.txt"
echo "peers' sum: wall ${picard_sum} s"
awk -v p="$picard_sum" -v a="$ours_1" -v b="$ours_n" -v n="$threads" -v m="$rss_n" 'BEGIN {
    printf "twelve stages: ratio peers / ours %.1f at -t 1, %.1f at -t %d (goal: at least 10 at -t 8); our peak RSS %s MB at -t %d (goal: at most 2048)\n",
        p / a, p / b, n, m, n }'
