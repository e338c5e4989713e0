# Two million simulated reads on the whole of human chromosome 20 (vt-examples),
# shared by the CRAM benchmark scripts; sourced by them. make_chr20_reads DATA
# makes, unless DATA already holds them: chr20.fa (plain FASTA, indexed),
# sim.bam (dwgsim 150-base pairs aligned by bwa mem, sorted, indexed),
# sim.cram (samtools' CRAM 3.0 of it, with CRAI) and known.vcf.gz (dwgsim's
# variants, as known sites). About half an hour of CPU the first time;
# DATA defaults to ~/.cache/variant-bench/chr20, outside the repository.
chr20_reads_dir() { echo "${VARIANT_BENCH_CACHE:-$HOME/.cache/variant-bench}/chr20"; }

make_chr20_reads() {
    data=$1
    [ -s "$data/sim.cram.crai" ] && [ -s "$data/known.vcf.gz.tbi" ] && return 0
    mkdir -p "$data"
    if [ ! -s "$data/chr20.fa.fai" ]; then
        bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >"$data/chr20.fa"
        samtools faidx "$data/chr20.fa"
    fi
    [ -s "$data/chr20.fa.bwt" ] || bwa index "$data/chr20.fa" 2>/dev/null
    if [ ! -s "$data/sim.bam.bai" ]; then
        dwgsim -N 1000000 -1 150 -2 150 -z 11 -e 0.005 -E 0.005 -r 0.001 -R 0.15 -y 0 \
            "$data/chr20.fa" "$data/sim" >/dev/null 2>&1
        bwa mem -t "$(nproc)" -R '@RG\tID:rg1\tSM:s1' "$data/chr20.fa" "$data/sim.bwa.read1.fastq.gz" \
            "$data/sim.bwa.read2.fastq.gz" 2>/dev/null | samtools sort -@ 4 -m 1G -o "$data/sim.bam" - 2>/dev/null
        samtools index "$data/sim.bam"
        bgzip -c "$data/sim.mutations.vcf" >"$data/known.vcf.gz"
        rm -f "$data"/sim.bwa.* "$data"/sim.bfast.*
    fi
    if [ ! -s "$data/known.vcf.gz.tbi" ]; then
        [ -s "$data/known.vcf.gz" ] || bgzip -c "$data/sim.mutations.vcf" >"$data/known.vcf.gz"
        tabix -f -p vcf "$data/known.vcf.gz"
    fi
    if [ ! -s "$data/sim.cram.crai" ]; then
        samtools view -C -@ 4 -T "$data/chr20.fa" -o "$data/sim.cram" "$data/sim.bam"
        samtools index "$data/sim.cram"
    fi
}
