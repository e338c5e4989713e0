# A simulated 30x BAM on a slice of human chromosome 20, shared by the
# whole-run benchmark scripts; sourced by them. make_chr20_bam DATA START END
# makes DATA/ref.fa and DATA/sim.bam (dwgsim 150-base pairs aligned by bwa
# mem, one read group) unless DATA already holds them for that slice.
make_chr20_bam() {
    data=$1 start=$2 end=$3
    if [ -s "$data/sim.bam.bai" ] && [ "$(cat "$data/region" 2>/dev/null)" = "$start-$end" ]; then
        return 0
    fi
    rm -rf "$data"
    mkdir -p "$data"
    bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >"$data/chr20.fa"
    samtools faidx "$data/chr20.fa"
    samtools faidx "$data/chr20.fa" "20:$start-$end" | sed '1s/.*/>20/' >"$data/ref.fa"
    rm -f "$data/chr20.fa" "$data/chr20.fa.fai"
    samtools faidx "$data/ref.fa"
    pairs=$(((end - start + 1) * 30 / 300))
    dwgsim -N "$pairs" -1 150 -2 150 -z 11 -e 0.005 -E 0.005 -r 0.001 -R 0.15 -y 0 "$data/ref.fa" "$data/sim" >/dev/null 2>&1
    bwa index "$data/ref.fa" 2>/dev/null
    bwa mem -t 3 -R '@RG\tID:rg1\tSM:s1' "$data/ref.fa" "$data/sim.bwa.read1.fastq.gz" \
        "$data/sim.bwa.read2.fastq.gz" 2>/dev/null | samtools sort -@ 3 -o "$data/sim.bam" - 2>/dev/null
    samtools index "$data/sim.bam"
    rm -f "$data"/sim.bwa.* "$data"/sim.bfast.*
    echo "$start-$end" >"$data/region"
}
