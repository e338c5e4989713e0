#!/bin/sh
# A first run that lacks a model, a panel of normals, a population
# allele-frequency file or a resource VCF stops with a message that says what
# to give and names a section of README.md; that section must exist and show
# the option in use. Runs the real driver on a tiny reference and BAM.
# Usage: first_run_hints.sh DRIVER README
set -eu
driver=$(readlink -f "$1") readme=$(readlink -f "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
awk 'BEGIN { srand(3); printf ">c1\n"; for (i = 0; i < 2000; i++) printf "%s", substr("ACGT", int(rand() * 4) + 1, 1); print "" }' >ref.fa
samtools faidx ref.fa
printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@RG\tID:r\tSM:s1\n' | samtools view -b -o in.bam -
samtools index in.bam
printf 'c1\t100\t300\n' >targets.bed
printf '##fileformat=VCFv4.2\n##contig=<ID=c1,length=2000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n' |
    bgzip >calls.vcf.gz
tabix -p vcf calls.vcf.gz

bad=0
# driver arguments | the whole error line | what the named section must show
while IFS='|' read -r args want shown; do
    # shellcheck disable=SC2086
    status=0
    "$driver" $args >out.txt 2>err.txt || status=$?
    got=$(grep '^Error: ' err.txt || true)
    if [ "$status" != 1 ] || [ "$got" != "$want" ]; then
        printf 'driver %s\n  status %s, want 1\n  got:  %s\n  want: %s\n' "$args" "$status" "$got" "$want" >&2
        bad=1
        continue
    fi
    section=$(echo "$want" | sed -n 's/.*README\.md, section "\([^"]*\)".*/\1/p')
    body=$(awk -v h="## $section" '$0 == h { on = 1; next } /^## / { on = 0 } on' "$readme")
    if [ -z "$body" ]; then
        echo "README.md has no section \"$section\", which driver $args names" >&2
        bad=1
    elif ! echo "$body" | grep -qe "$shown"; then
        echo "README.md section \"$section\" does not show $shown" >&2
        bad=1
    fi
done <<'EOF'
-r ref.fa -i in.bam --algo LongReadSV out.vcf|Error: LongReadSV: missing model file; give one with --model (README.md, section "Long reads", trains one with scripts/train-longreadsv-model)|scripts/train-longreadsv-model
-r ref.fa -i in.bam --algo CNV --target targets.bed tumor.seg|Error: CNV: You need to define the file of Panel of Normals to run CNV, or use --create_pon option to create Panel of Normals. README.md, section "Copy number", shows how to make one from normal samples.|--create_pon
-r ref.fa -i in.bam --algo ContaminationModel --tumor_sample s1 contamination.tsv|Error: ContaminationModel: Germline population vcf (--vcf or -v) is required. Give a VCF of common SNPs with their population allele frequency (INFO AF), as README.md, section "Somatic small variants", does.|ContaminationModel .*-v pop.vcf.gz
-r ref.fa --algo VarCal --vcf calls.vcf.gz --tranches_file t out.vcf|Error: VarCal: missing options --resource and --resource_param; give a VCF of known true sites with its role, as README.md, section "Variant recalibration", does|--resource_param truth,
EOF
[ "$bad" = 0 ] && echo "each missing input named what to give and a README section that shows it"
exit "$bad"
