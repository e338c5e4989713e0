// Reads simulated at test time: dwgsim pairs aligned by bwa mem (with one
// read group) against a random three-contig reference, sorted and indexed
// by samtools, plus helpers to derive further inputs from SAM text.
// SimulatedReads, Chr20Simulation and MasonChr20Simulation
// are made once per build tree for each set of arguments; every instance
// holds its own copy of the files in dir, free to write beside them.
#pragma once

#include "support/RunCommand.h"

#include <string>
#include <utility>
#include <vector>

struct SimulatedReads {
    // pairs read pairs; about 5% random reads stay unmapped.
    explicit SimulatedReads(int pairs = 10000, unsigned seed = 7);

    ScratchDir dir;
    std::string ref;    // ref.fa with its .fai
    std::string bam;    // sim.bam, sorted and indexed
    std::vector<std::pair<std::string, int>> contigs = {{"chrA", 60000}, {"chrB", 40000}, {"chrC", 5000}};
};

// dwgsim pairs with known SNPs and indels on a stretch of the human
// chromosome 20 shipped by Debian's vt-examples, aligned by bwa mem with one
// read group (sorted, indexed). The truth is dwgsim's VCF as bcftools norm
// writes it. dwgsim and bwa are deterministic for a seed, so the data are
// the same on every run.
struct Chr20Simulation {
    // Bases [start, start + length) of the chromosome (0-based) become the
    // one contig "chr20slice"; pairs of 100-base reads with the given
    // per-base error rate; variants at mutationRate per base, a third indels.
    Chr20Simulation(long start, int length, int pairs, unsigned seed, double errorRate = 0.005,
                    double mutationRate = 0.002);

    ScratchDir dir;
    std::string contig = "chr20slice";
    std::string ref;     // ref.fa with its .fai
    std::string bam;     // sim.bam, sorted and indexed
    std::string truth;   // truth.vcf, normalised
};

// mason_variator SNPs and indels (1 to 20 bases) on two haplotypes of a
// stretch of the same chromosome, mason_simulator pairs of 150-base reads at
// 30x, aligned and sorted (support/mason_chr20.sh, which the benchmarks run
// too). The truth is the variants split into one ALT per record and
// normalised by bcftools norm. Deterministic for a seed.
struct MasonChr20Simulation {
    // Bases [start, start + length) (0-based) become the one contig "chr20slice".
    MasonChr20Simulation(long start, int length, unsigned seed);

    ScratchDir dir;
    std::string contig = "chr20slice";
    std::string ref;     // ref.fa with its .fai
    std::string bam;     // sim.bam, sorted and indexed
    std::string truth;   // truth.vcf, split and normalised
};

// Calls for variant recalibration with true and false sites
// (support/varcal_fixture.sh): a 12x dwgsim sample of two mason haplotypes
// on bases [30000000, 30000000 + length) of the chromosome, called by
// bcftools mpileup | call with a loose prior. Deterministic for a seed.
// The files are made once in dir and shared: by the tests of one process
// and, for a dir in the build tree, by every test process (read them only).
struct RecalCalls {
    RecalCalls(const std::string& dir, int length, unsigned seed);

    std::string dir;
    std::string contig = "chr20slice";
    std::string ref;    // ref.fa with its .fai
    std::string bam;    // sim.bam, sorted and indexed
    std::string truth;  // truth.vcf.gz: split, normalised, indexed
    std::string known;  // known.vcf.gz: every other truth record, indexed
    std::string calls;  // calls.vcf.gz, indexed
};

// The tumor/normal pair of support/tn_fixture.sh on bases [30000000,
// 30000000 + length) of the chromosome: germline SNPs and indels of the
// normal, somatic SNVs and indels of the tumor at allele fractions
// purity / 2 for each of purities (comma-separated), the normal at 30x and
// the tumor at 60x, and the side VCFs. Made once in dir like RecalCalls
// (read the files only).
struct TumorNormalFixture {
    TumorNormalFixture(const std::string& dir, int length, unsigned seed, const std::string& purities = "0.2,0.8");

    std::string dir;
    std::string contig = "chr20slice";
    std::string ref;       // ref.fa with its .fai
    std::string germline;  // germline.vcf.gz: phased, sample "normal"
    std::string somatic;   // somatic.vcf.gz: GT 1|0, INFO TIER and VAF, sample "tumor"
    std::string normalBam; // normal.bam, SM normal
    std::string tumorBam;  // tumor.bam, SM tumor
    std::string bam;       // tn.bam: both samples
    std::string cram;      // tn.cram over ref.fa
    std::string dbsnp, cosmic, pon; // sites-only VCFs, bgzipped and indexed
};

// Fixture KT of support/kt_fixture.sh: contigs "a" and "b" of length bases
// each (chromosome 20 from 30 Mb and 40 Mb), the individual's germline
// variants, and a homozygous sample of six structural variants on its
// haplotype 1. Made once in dir (read the files only).
struct KtFixture {
    // mode "tn" also makes the tumor/normal pair below.
    KtFixture(const std::string& dir, int length, unsigned seed, const std::string& mode = "");

    std::string dir;
    std::string ref;         // ref.fa with its .fai
    std::string germline;    // germline.vcf.gz: phased, sample "N"
    std::string svTruth;     // sv_truth.vcf.gz: the six variants in reference coordinates
    std::string svJunctions; // sv_junctions.tsv: "contig pos side" twice per novel adjacency
    std::string svBam;       // sv.bam: 30x of the rearranged haplotype alone, SM "SV"
    std::string somatic;     // mode "tn": somatic.vcf.gz, the seeded SNVs and indels
    std::string normalBam;   // mode "tn": normal.bam, 30x, SM "N"
    std::string tumorBam;    // mode "tn": tumor.bam, 60x at purity 0.4, SM "T"
};

// That chromosome decompressed and indexed (.fai), made once per build tree;
// the support scripts this process starts afterwards use it too.
const std::string& chr20Fasta();
// Bases [start, start + length) (0-based) of that chromosome, as stored.
std::string chr20Bases(long start, int length);
// Those bases as the one contig of a FASTA file, with its .fai.
void writeChr20Slice(long start, int length, const std::string& contig, const std::string& path);

struct FastqRecord {
    std::string name;
    std::string seq;
    std::string qual;
};
// The records of a gzip-compressed FASTQ file (names without '@').
std::vector<FastqRecord> readFastqGz(const std::string& path);

// Runs a command that must succeed; its standard output.
std::string mustRun(const std::vector<std::string>& argv);
// Header lines and record lines of a SAM text.
void splitSam(const std::string& sam, std::string& header, std::vector<std::string>& records);
// Writes SAM text as a sorted BAM file and indexes it.
void samToIndexedBam(const std::string& sam, const std::string& bamPath);
