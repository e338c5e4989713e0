#!/usr/bin/env python3
"""Spliced RNA reads simulated at test time.

A slice of human chromosome 20 (Debian's vt-examples) becomes the reference
"chr20s"; a gene model written here places multi-exon genes along it, each
with a second isoform that skips an exon (so that reads of one isoform run
into the other's intron); the transcripts' sequences are cut out and
art_illumina draws 2x100 pairs from them. The pairs are aligned with STAR
(unique alignments get MAPQ 255), hisat2 and minimap2 -ax splice, each sorted
and indexed. Deterministic for a seed.

usage: rna_split_fixture.py DIR START LENGTH SEED THREADS COVERAGE [ALIGNERS]
writes DIR/ref.fa(.fai), DIR/genes.gtf and, for each of the comma-separated
ALIGNERS (default star,hisat2,minimap2), DIR/<aligner>.bam with its .bai
"""
import os
import random
import subprocess
import sys

CHR20 = "/usr/share/doc/vt/examples/ref/20.fa.gz"
CONTIG = "chr20s"


def run(args, **kw):
    subprocess.run(args, check=True, stdout=kw.pop("stdout", subprocess.DEVNULL), stderr=subprocess.DEVNULL, **kw)


def read_fasta(path):
    seq = []
    with open(path) as f:
        for line in f:
            if not line.startswith(">"):
                seq.append(line.strip())
    return "".join(seq)


def gene_model(length, rng):
    """Genes as lists of exons [start, end), 0-based, about one per 40 kb."""
    genes = []
    at = 5000
    while at + 30000 < length:
        exons = []
        pos = at
        for _ in range(rng.randint(4, 7)):
            size = rng.randint(90, 400)
            exons.append((pos, pos + size))
            pos += size + rng.randint(150, 6000)
        genes.append(exons)
        at = pos + rng.randint(5000, 15000)
    return genes


def sorted_bam(sam, bam, threads):
    run(["samtools", "sort", "-@", str(threads), "-o", bam, sam])
    run(["samtools", "index", bam])
    os.remove(sam)


def main():
    out, start, length, seed, threads, coverage = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(
        sys.argv[4]), int(sys.argv[5]), sys.argv[6]
    aligners = sys.argv[7].split(",") if len(sys.argv) > 7 else ["star", "hisat2", "minimap2"]
    os.makedirs(out, exist_ok=True)
    os.chdir(out)
    with open("slice.fa", "w") as f:
        run(["samtools", "faidx", CHR20, "20:%d-%d" % (start + 1, start + length)], stdout=f)
    ref = read_fasta("slice.fa")
    os.remove("slice.fa")
    with open("ref.fa", "w") as f:
        f.write(">%s\n" % CONTIG)
        for i in range(0, len(ref), 60):
            f.write(ref[i:i + 60] + "\n")
    run(["samtools", "faidx", "ref.fa"])

    rng = random.Random(seed)
    genes = gene_model(len(ref), rng)
    with open("genes.gtf", "w") as gtf, open("tx.fa", "w") as tx:
        for g, exons in enumerate(genes):
            isoforms = [exons, exons[:1] + exons[2:]]
            for t, iso in enumerate(isoforms):
                gid, tid = "g%d" % g, "g%d.%d" % (g, t)
                for s, e in iso:
                    gtf.write('%s\tsim\texon\t%d\t%d\t.\t+\t.\tgene_id "%s"; transcript_id "%s";\n' %
                              (CONTIG, s + 1, e, gid, tid))
                tx.write(">%s\n%s\n" % (tid, "".join(ref[s:e] for s, e in iso)))

    run(["art_illumina", "-ss", "HS25", "-i", "tx.fa", "-p", "-l", "100", "-f", coverage, "-m", "220", "-s", "20",
         "-rs", str(seed), "-na", "-o", "r"])
    reads = ["r1.fq", "r2.fq"]

    if "star" in aligners:
        star(reads, threads)
    if "hisat2" in aligners:
        hisat2(reads, threads)
    if "minimap2" in aligners:
        minimap2(reads, threads)
    subprocess.run(["rm", "-rf", "star", "tx.fa"] + reads, check=True)


def star(reads, threads):
    os.makedirs("star", exist_ok=True)
    run(["STAR", "--runMode", "genomeGenerate", "--genomeDir", "star", "--genomeFastaFiles", "ref.fa",
         "--sjdbGTFfile", "genes.gtf", "--sjdbOverhang", "99", "--genomeSAindexNbases", "10", "--runThreadN",
         str(threads), "--outFileNamePrefix", "star/"])
    run(["STAR", "--genomeDir", "star", "--readFilesIn"] + reads +
        ["--runThreadN", str(threads), "--outSAMunmapped", "Within", "--outSAMattributes", "NH", "HI", "AS",
         "nM", "NM", "MC", "--outSAMattrRGline", "ID:rg1", "SM:s1", "LB:lib1", "PL:ILLUMINA",
         "--outFileNamePrefix", "star/"])
    sorted_bam("star/Aligned.out.sam", "star.bam", threads)


def hisat2(reads, threads):
    run(["hisat2-build", "-p", str(threads), "ref.fa", "hisat2"])
    run(["hisat2", "-p", str(threads), "--reorder", "-x", "hisat2", "-1", reads[0], "-2", reads[1], "--rg-id",
         "rg1", "--rg", "SM:s1", "-S", "hisat2.sam"])
    sorted_bam("hisat2.sam", "hisat2.bam", threads)
    for name in os.listdir("."):
        if name.startswith("hisat2.") and name.endswith(".ht2"):
            os.remove(name)


def minimap2(reads, threads):
    # Soft clips on supplementary alignments too, so that no input carries
    # hard clips.
    with open("minimap2.sam", "w") as f:
        run(["minimap2", "-ax", "splice", "-Y", "-t", str(threads), "-R", "@RG\\tID:rg1\\tSM:s1", "ref.fa"] + reads,
            stdout=f)
    sorted_bam("minimap2.sam", "minimap2.bam", threads)


if __name__ == "__main__":
    main()
