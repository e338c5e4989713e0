#!/bin/sh
# VariantEvaluator (driver -t 1 and -t 8) on a two-sample eval set against
# a comp set on human chromosome 20 (Debian's vt-examples), timed in the same
# run as bcftools stats -s - on the same two files. Prints wall and CPU
# seconds, the ratio ours / bcftools at -t 8 (target: at most 0.5) and the
# kernel rate in records per second per thread.
# Usage: variant_evaluator_vs_bcftools.sh BUILD_DIR [EVAL_RECORDS [COMP_RECORDS]]
# (defaults 5000000 and 1000000; the records are random SNPs and short
# indels with random genotypes and depths; the comp positions are drawn
# independently, so some fall on eval records).
set -eu
build=${1:?usage: $0 BUILD_DIR [EVAL_RECORDS [COMP_RECORDS]]}
nEval=${2:-5000000}
nComp=${3:-1000000}
driver=$build/driver
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/measure.sh"

bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz | sed '1s/.*/>20/' >"$tmp/ref.fa"
samtools faidx "$tmp/ref.fa"
length=$(cut -f2 "$tmp/ref.fa.fai")

# make N SAMPLES SEED: N sorted records over the contig.
make() {
    awk -v n="$1" -v samples="$2" -v seed="$3" -v len="$length" 'BEGIN {
        srand(seed); split("ACGT", b, ""); split("0/0 0/1 1/1 ./. 0|1", g, " ");
        print "##fileformat=VCFv4.2";
        print "##contig=<ID=20,length=" len ">";
        print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">";
        print "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">";
        head = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
        for (s = 1; s <= samples; s++) head = head "\ts" s;
        print head;
        step = (len - 100) / n; pos = 1;
        for (i = 0; i < n; i++) {
            pos += 1 + int(rand() * (2 * step - 1));
            if (pos >= len - 50) break;
            r = b[int(rand() * 4) + 1]; a = b[int(rand() * 4) + 1];
            if (a == r) a = (r == "A") ? "G" : "A";
            k = rand();
            if (k < 0.08) a = r a b[int(rand() * 4) + 1];
            else if (k < 0.16) { a = r; r = r b[int(rand() * 4) + 1] }
            line = "20\t" pos "\t.\t" r "\t" a "\t50\tPASS\t.\tGT:DP";
            for (s = 1; s <= samples; s++) line = line "\t" g[int(rand() * 5) + 1] ":" int(rand() * 40);
            print line
        }
    }' | bgzip -@ 8 >"$tmp/$4.vcf.gz"
    tabix -p vcf "$tmp/$4.vcf.gz"
}
make "$nEval" 2 1 eval
make "$nComp" 1 2 comp
records=$(bgzip -dc "$tmp/eval.vcf.gz" | grep -vc '^#')
echo "eval: $records records, 2 samples; comp: $(bgzip -dc "$tmp/comp.vcf.gz" | grep -vc '^#') records;" \
     "load: $(cut -d' ' -f1-3 /proc/loadavg) before the runs"

peer=$(measure bcftools stats -s - "$tmp/eval.vcf.gz" "$tmp/comp.vcf.gz")
echo "bcftools stats -s - (wall cpu): $peer"
for t in 1 8; do
    ours=$(measure "$driver" -t "$t" -r "$tmp/ref.fa" --algo VariantEvaluator --eval "$tmp/eval.vcf.gz" \
        --comp "$tmp/comp.vcf.gz" "$tmp/report.txt")
    echo "VariantEvaluator -t $t (wall cpu): $ours"
    echo "$records $t $ours $peer" | awk '{ printf "  ratio to bcftools wall %.2f; %.0f records/s per thread\n",
        $3 / $5, $1 / $3 / $2 }'
done
