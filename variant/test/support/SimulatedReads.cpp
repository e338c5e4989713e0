#include "support/SimulatedReads.h"

#include <zlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

std::string mustRun(const std::vector<std::string>& argv)
{
    CommandResult r = runCommand(argv);
    if (r.status != 0)
        throw std::runtime_error(argv[0] + " failed: " + r.err);
    return r.out;
}

std::vector<FastqRecord> readFastqGz(const std::string& path)
{
    std::istringstream in(mustRun({"/usr/bin/gzip", "-dc", path}));
    std::vector<FastqRecord> records;
    std::string name, seq, plus, qual;
    while (std::getline(in, name) && std::getline(in, seq) && std::getline(in, plus) && std::getline(in, qual))
        records.push_back({name.substr(1), seq, qual});
    return records;
}

void splitSam(const std::string& sam, std::string& header, std::vector<std::string>& records)
{
    std::istringstream in(sam);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '@')
            header += line + "\n";
        else if (!line.empty())
            records.push_back(line);
    }
}

void samToIndexedBam(const std::string& sam, const std::string& bamPath)
{
    std::string samPath = bamPath + ".sam";
    std::ofstream(samPath) << sam;
    mustRun({"/usr/bin/samtools", "sort", "-o", bamPath, samPath});
    mustRun({"/usr/bin/samtools", "index", bamPath});
}

SimulatedReads::SimulatedReads(int pairs, unsigned seed)
{
    std::mt19937 rng(seed);
    ref = dir.file("ref.fa");
    {
        std::ofstream fa(ref);
        for (auto& [name, length] : contigs) {
            fa << '>' << name << '\n';
            for (int i = 0; i < length; ++i) {
                fa << "ACGT"[rng() & 3];
                if (i % 60 == 59 || i == length - 1)
                    fa << '\n';
            }
        }
    }
    std::string prefix = dir.file("sim");
    mustRun({"/usr/bin/samtools", "faidx", ref});
    mustRun({"/usr/bin/dwgsim", "-N", std::to_string(pairs), "-1", "100", "-2", "100", "-z", std::to_string(seed),
             "-y", "0.05", ref, prefix});
    mustRun({"/usr/bin/bwa", "index", ref});
    std::string sam = mustRun({"/usr/bin/bwa", "mem", "-t", "2", "-R", "@RG\\tID:rg1\\tSM:s1\\tLB:lib1", ref,
                               prefix + ".bwa.read1.fastq.gz", prefix + ".bwa.read2.fastq.gz"});
    std::ofstream(dir.file("sim.sam")) << sam;
    bam = dir.file("sim.bam");
    mustRun({"/usr/bin/samtools", "sort", "-o", bam, dir.file("sim.sam")});
    mustRun({"/usr/bin/samtools", "index", bam});
}

// The chromosome as Debian's vt-examples ships it (block-gzipped FASTA).
static const char* const kChr20 = "/usr/share/doc/vt/examples/ref/20.fa.gz";

std::string chr20Bases(long start, int length)
{
    const char* path = kChr20;
    gzFile in = gzopen(path, "rb");
    if (!in)
        throw std::runtime_error(std::string("cannot open ") + path + " (package vt-examples, scripts/install-deps)");
    std::string out;
    long at = 0;
    bool header = true;
    char buffer[65536];
    int n;
    while (out.size() < (size_t)length && (n = gzread(in, buffer, sizeof buffer)) > 0) {
        for (int i = 0; i < n && out.size() < (size_t)length; ++i) {
            char c = buffer[i];
            if (header) {
                header = c != '\n';
                continue;
            }
            if (c == '\n' || c == '\r')
                continue;
            if (at++ >= start)
                out += c;
        }
    }
    gzclose(in);
    if (out.size() != (size_t)length)
        throw std::runtime_error(std::string("short read of ") + path);
    return out;
}

void writeChr20Slice(long start, int length, const std::string& contig, const std::string& path)
{
    const std::string bases = chr20Bases(start, length);
    {
        std::ofstream fa(path);
        fa << '>' << contig << '\n';
        for (size_t i = 0; i < bases.size(); i += 60)
            fa << bases.substr(i, 60) << '\n';
    }
    mustRun({"/usr/bin/samtools", "faidx", path});
}

namespace {

void alignPairs(const std::string& ref, const std::string& read1, const std::string& read2, const std::string& bam)
{
    mustRun({"/usr/bin/bwa", "index", ref});
    // A fixed batch size keeps the alignments independent of the thread count.
    const std::string sam = mustRun({"/usr/bin/bwa", "mem", "-t", "2", "-K", "10000000", "-R",
                                     "@RG\\tID:rg1\\tSM:s1\\tLB:lib1", ref, read1, read2});
    samToIndexedBam(sam, bam);
}

} // namespace

Chr20Simulation::Chr20Simulation(long start, int length, int pairs, unsigned seed, double errorRate,
                                 double mutationRate)
{
    ref = dir.file("ref.fa");
    writeChr20Slice(start, length, contig, ref);
    const std::string prefix = dir.file("sim"), e = std::to_string(errorRate);
    mustRun({"/usr/bin/dwgsim", "-N", std::to_string(pairs), "-1", "100", "-2", "100", "-z", std::to_string(seed),
             "-e", e, "-E", e, "-r", std::to_string(mutationRate), "-R", "0.3", "-y", "0", ref, prefix});
    bam = dir.file("sim.bam");
    alignPairs(ref, prefix + ".bwa.read1.fastq.gz", prefix + ".bwa.read2.fastq.gz", bam);
    truth = dir.file("truth.vcf");
    mustRun({"/usr/bin/bcftools", "norm", "-f", ref, "-o", truth, prefix + ".mutations.vcf"});
}

MasonChr20Simulation::MasonChr20Simulation(long start, int length, unsigned seed)
{
    // One pipeline for tests and benchmarks.
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR "/support/mason_chr20.sh", dir.path(), std::to_string(start),
             std::to_string(length), std::to_string(seed), "2"});
    ref = dir.file("ref.fa");
    bam = dir.file("sim.bam");
    truth = dir.file("truth.vcf");
    std::ofstream(truth) << mustRun({"/usr/bin/bgzip", "-dc", dir.file("truth.vcf.gz")});
}

MasonChr20Cohort::MasonChr20Cohort(long start, int length, unsigned seed, int samples)
{
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR "/support/mason_chr20.sh", dir.path(), std::to_string(start),
             std::to_string(length), std::to_string(seed), "2", "1e-3", "cohort", std::to_string(samples)});
    ref = dir.file("ref.fa");
    for (int k = 1; k <= samples; ++k) {
        bams.push_back(dir.file("s" + std::to_string(k) + ".bam"));
        truths.push_back(dir.file("s" + std::to_string(k) + ".truth.vcf.gz"));
    }
}

RecalCalls::RecalCalls(const std::string& where, int length, unsigned seed) : dir(where)
{
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR "/support/varcal_fixture.sh", dir, std::to_string(length),
             std::to_string(seed), "2"});
    ref = dir + "/ref.fa";
    bam = dir + "/sim.bam";
    truth = dir + "/truth.vcf.gz";
    known = dir + "/known.vcf.gz";
    calls = dir + "/calls.vcf.gz";
}

KtFixture::KtFixture(const std::string& where, int length, unsigned seed, const std::string& mode) : dir(where)
{
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR "/support/kt_fixture.sh", dir, std::to_string(length),
             std::to_string(seed), "2", "30", mode});
    ref = dir + "/ref.fa";
    germline = dir + "/germline.vcf.gz";
    svTruth = dir + "/sv_truth.vcf.gz";
    svJunctions = dir + "/sv_junctions.tsv";
    svBam = dir + "/sv.bam";
    if (mode == "tn") {
        somatic = dir + "/somatic.vcf.gz";
        normalBam = dir + "/normal.bam";
        tumorBam = dir + "/tumor.bam";
    }
}

TumorNormalFixture::TumorNormalFixture(const std::string& where, int length, unsigned seed,
                                       const std::string& purities)
    : dir(where)
{
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR "/support/tn_fixture.sh", dir, std::to_string(length),
             std::to_string(seed), "2", purities});
    ref = dir + "/ref.fa";
    germline = dir + "/germline.vcf.gz";
    somatic = dir + "/somatic.vcf.gz";
    normalBam = dir + "/normal.bam";
    tumorBam = dir + "/tumor.bam";
    bam = dir + "/tn.bam";
    cram = dir + "/tn.cram";
    dbsnp = dir + "/dbsnp.vcf.gz";
    cosmic = dir + "/cosmic.vcf.gz";
    pon = dir + "/pon.vcf.gz";
}
