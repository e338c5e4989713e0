/*
 * Makes sequencing test data by running external simulators, aligners and indexers, and gives
 * tests the paths of the resulting files. The simulations built here go through sharedCopy, which
 * has the data made under a name and stamp and copies them into the instance's own directory. The
 * fixtures that take a directory run a support script in it instead and only fill in paths. Data
 * from chromosome 20 start at chr20Fasta, which also sets the environment variable for the
 * scripts, so it has to run before them. A failing command surfaces as an exception from mustRun.
 */
#include "support/SimulatedReads.h"

#include "support/MadeOnce.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string mustRun(const std::vector<std::string>& argv)
{
    // Any status but 0 throws with the command's standard error, including 127 for a program that
    // could not be started and 128 or more for one killed by a signal.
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
    // A record is stored only when all four of its lines were read, so an incomplete one at the
    // end is dropped.
    while (std::getline(in, name) && std::getline(in, seq) && std::getline(in, plus) && std::getline(in, qual))
        records.push_back({name.substr(1), seq, qual});
    return records;
}

// Appends to both outputs without clearing them. Header lines keep their newline so they can be
// written back as they are; records lose theirs, and blank lines are dropped.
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
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // samtools opens it. The .sam file stays beside the BAM.
    std::ofstream(samPath) << sam;
    mustRun({"/usr/bin/samtools", "sort", "-o", bamPath, samPath});
    mustRun({"/usr/bin/samtools", "index", bamPath});
}

namespace {

// The text of support files the data are made by: an edited maker makes its
// data again.
std::string makerText(const std::vector<std::string>& files)
{
    std::string text;
    for (const std::string& f : files) text += readFile(VARIANT_TEST_SOURCE_DIR + "/support/" + f);
    // The stamp carries a hash in place of the full source text.
    return std::to_string(std::hash<std::string>{}(text));
}

// Data made once per build tree, copied into the test's own folder: a test
// that writes beside its inputs (an index, an output named like an input)
// cannot spoil them for the tests after it. Data before their indexes, times
// kept, so no index looks older than its data.
void sharedCopy(const std::string& name, const std::string& stamp, const std::string& into,
                const std::function<void(const std::string& dir)>& make)
{
    const std::string from = madeOnce(name, stamp, make);
    // The sorted order puts data before their indexes, since a name sorts before its own
    // extensions: "ref.fa" before "ref.fa.fai", "sim.bam" before "sim.bam.bai".
    for (const std::string& n : listDir(from)) {
        const fs::path src = fs::path(from) / n, dst = fs::path(into) / n;
        if (!fs::is_regular_file(src)) continue;
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
        // copy_file does not promise to keep the modification time, so it is set from the source
        // afterwards.
        fs::last_write_time(dst, fs::last_write_time(src));
    }
}

} // namespace

SimulatedReads::SimulatedReads(int pairs, unsigned seed)
{
    ref = dir.file("ref.fa");
    bam = dir.file("sim.bam");
    // The arguments go into the name, so different sets are kept apart; the text of this source
    // file goes into the stamp only.
    const std::string key = std::to_string(pairs) + "-" + std::to_string(seed);
    sharedCopy("SimulatedReads-" + key, key + " " + makerText({"SimulatedReads.cpp"}), dir.path(),
               [&](const std::string& d) {
        std::mt19937 rng(seed);
        const std::string fasta = d + "/ref.fa";
        {
            // The inner scope closes the FASTA file before samtools, dwgsim and bwa read it.
            std::ofstream fa(fasta);
            for (auto& [name, length] : contigs) {
                fa << '>' << name << '\n';
                for (int i = 0; i < length; ++i) {
                    // The standard fixes the output of mt19937, so taking its low two bits gives
                    // the same bases for a seed with any library; a distribution class would not
                    // promise that.
                    fa << "ACGT"[rng() & 3];
                    // Breaks after every 60th base and after the last one, because faidx needs
                    // lines of equal length except the last. The 5000 bases of chrC make 83 full
                    // lines and one of 20.
                    if (i % 60 == 59 || i == length - 1)
                        fa << '\n';
                }
            }
        }
        const std::string prefix = d + "/sim";
        mustRun({"/usr/bin/samtools", "faidx", fasta});
        mustRun({"/usr/bin/dwgsim", "-N", std::to_string(pairs), "-1", "100", "-2", "100", "-z",
                 std::to_string(seed), "-y", "0.05", fasta, prefix});
        mustRun({"/usr/bin/bwa", "index", fasta});
        // The doubled backslashes hand bwa a literal \t, which it turns into tabs in the read
        // group line.
        std::string sam = mustRun({"/usr/bin/bwa", "mem", "-t", "2", "-R", "@RG\\tID:rg1\\tSM:s1\\tLB:lib1", fasta,
                                   prefix + ".bwa.read1.fastq.gz", prefix + ".bwa.read2.fastq.gz"});
        std::ofstream(d + "/sim.sam") << sam;
        mustRun({"/usr/bin/samtools", "sort", "-o", d + "/sim.bam", d + "/sim.sam"});
        mustRun({"/usr/bin/samtools", "index", d + "/sim.bam"});
    });
}

// The chromosome as Debian's vt-examples ships it (gzipped FASTA).
static const char* const kChr20 = "/usr/share/doc/vt/examples/ref/20.fa.gz";

// The chromosome decompressed and indexed once per build tree. The slice
// scripts run by this process use the copy too (VARIANT_CHR20_FA).
const std::string& chr20Fasta()
{
    // Runs once per process, so the environment variable is set even when the data were made by an
    // earlier process. If it throws, the next call tries again.
    static const std::string path = [] {
        struct stat st {};
        if (::stat(kChr20, &st) != 0)
            throw std::runtime_error(std::string("cannot open ") + kChr20 +
                                     " (package vt-examples, scripts/install-deps)");
        // Size and modification time stand in for the contents, so a replaced package file changes
        // the stamp without the whole file being read.
        const std::string stamp = std::string(kChr20) + " " + std::to_string(st.st_size) + " " +
                                  std::to_string(st.st_mtime);
        const std::string fa = madeOnce("chr20", stamp, [](const std::string& d) {
            // The shell is needed for the redirection; the output path arrives as $0, so it needs
            // no escaping inside the script.
            mustRun({"/bin/sh", "-c", std::string("bgzip -dc ") + kChr20 + " >\"$0\"", d + "/chr20.fa"});
            mustRun({"/usr/bin/samtools", "faidx", d + "/chr20.fa"});
        }) + "/chr20.fa";
        ::setenv("VARIANT_CHR20_FA", fa.c_str(), 1);
        return fa;
    }();
    return path;
}

std::string chr20Bases(long start, int length)
{
    const std::string& fa = chr20Fasta();
    // The one line of the .fai: name, length, offset, bases and bytes per line.
    std::istringstream fai(readFile(fa + ".fai"));
    std::string name;
    long total = 0, offset = 0, lineBases = 0, lineBytes = 0;
    // Rejects an unreadable index, a line length that would divide by zero, and a range that
    // leaves the chromosome.
    if (!(fai >> name >> total >> offset >> lineBases >> lineBytes) || lineBases <= 0 || start < 0 ||
        start + length > total)
        throw std::runtime_error("short read of " + fa);
    std::ifstream in(fa, std::ios::binary);
    // Skips whole lines in bytes, then the rest in bases. With offset 7, 60 bases and 61 bytes per
    // line, start 125 lies at 7 + 2 * 61 + 5 = 134. The division must come before the
    // multiplication.
    in.seekg(offset + start / lineBases * lineBytes + start % lineBases);
    std::string out;
    out.reserve(length);
    // Line ends are skipped and not counted, so the loop stops at length bases or at the end of
    // the file; the check below tells the two apart.
    for (char c; out.size() < (size_t)length && in.get(c);)
        if (c != '\n' && c != '\r')
            out += c;
    if (out.size() != (size_t)length)
        throw std::runtime_error("short read of " + fa);
    return out;
}

void writeChr20Slice(long start, int length, const std::string& contig, const std::string& path)
{
    const std::string bases = chr20Bases(start, length);
    {
        std::ofstream fa(path);
        fa << '>' << contig << '\n';
        // substr stops at the end of the text, so the last line may be shorter than 60.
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
    bam = dir.file("sim.bam");
    truth = dir.file("truth.vcf");
    // to_string writes six decimals, 0.005 as "0.005000". dwgsim is given the same rounded text,
    // so rates that share a key also share their data.
    const std::string e = std::to_string(errorRate), key = std::to_string(start) + "-" + std::to_string(length) +
        "-" + std::to_string(pairs) + "-" + std::to_string(seed) + "-" + e + "-" + std::to_string(mutationRate);
    sharedCopy("Chr20Simulation-" + key, key + " " + makerText({"SimulatedReads.cpp"}), dir.path(),
               [&](const std::string& d) {
        const std::string fasta = d + "/ref.fa", prefix = d + "/sim";
        writeChr20Slice(start, length, contig, fasta);
        // The same error rate goes to both reads of a pair, and -y 0 turns off the random reads
        // that SimulatedReads asks for.
        mustRun({"/usr/bin/dwgsim", "-N", std::to_string(pairs), "-1", "100", "-2", "100", "-z",
                 std::to_string(seed), "-e", e, "-E", e, "-r", std::to_string(mutationRate), "-R", "0.3", "-y", "0",
                 fasta, prefix});
        alignPairs(fasta, prefix + ".bwa.read1.fastq.gz", prefix + ".bwa.read2.fastq.gz", d + "/sim.bam");
        // Normalising against the reference left-aligns the indels, so that they can be compared
        // with other normalised calls by position.
        mustRun({"/usr/bin/bcftools", "norm", "-f", fasta, "-o", d + "/truth.vcf", prefix + ".mutations.vcf"});
    });
}

MasonChr20Simulation::MasonChr20Simulation(long start, int length, unsigned seed)
{
    ref = dir.file("ref.fa");
    bam = dir.file("sim.bam");
    truth = dir.file("truth.vcf");
    // Called for its side effect: it sets VARIANT_CHR20_FA, which the script inherits. The
    // fixtures below call it first for the same reason.
    chr20Fasta();
    const std::string key = std::to_string(start) + "-" + std::to_string(length) + "-" + std::to_string(seed);
    // The script decides the data as much as this file does, so the stamp covers both.
    sharedCopy("MasonChr20Simulation-" + key, key + " " + makerText({"SimulatedReads.cpp", "mason_chr20.sh"}),
               dir.path(), [&](const std::string& d) {
        // One pipeline for tests and benchmarks.
        mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/mason_chr20.sh", d, std::to_string(start),
                 std::to_string(length), std::to_string(seed), "2"});
        std::ofstream(d + "/truth.vcf") << mustRun({"/usr/bin/bgzip", "-dc", d + "/truth.vcf.gz"});
    });
}

RecalCalls::RecalCalls(const std::string& where, int length, unsigned seed) : dir(where)
{
    chr20Fasta();
    // The script is started on every construction and works directly in dir, with no private copy.
    // The paths below are put together without checking that the files exist.
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/varcal_fixture.sh", dir, std::to_string(length),
             std::to_string(seed), "2"});
    ref = dir + "/ref.fa";
    bam = dir + "/sim.bam";
    truth = dir + "/truth.vcf.gz";
    known = dir + "/known.vcf.gz";
    calls = dir + "/calls.vcf.gz";
}

KtFixture::KtFixture(const std::string& where, int length, unsigned seed, const std::string& mode) : dir(where)
{
    chr20Fasta();
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/kt_fixture.sh", dir, std::to_string(length),
             std::to_string(seed), "2", "30", mode});
    ref = dir + "/ref.fa";
    germline = dir + "/germline.vcf.gz";
    svTruth = dir + "/sv_truth.vcf.gz";
    svJunctions = dir + "/sv_junctions.tsv";
    svBam = dir + "/sv.bam";
    // In any other mode these three paths stay empty.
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
    chr20Fasta();
    // The purities go to the script as one argument; the default "0.2,0.8" stands for allele
    // fractions 0.1 and 0.4.
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/tn_fixture.sh", dir, std::to_string(length),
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
