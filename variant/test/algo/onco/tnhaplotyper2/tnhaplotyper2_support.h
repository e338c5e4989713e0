// Tiny tumor/normal inputs for the TNhaplotyper2 and Kaltrin2 stage tests:
// a 3,000-base random reference, BAMs written from SAM text, bgzipped VCFs,
// and a stage run with its statistics side file and debug lines.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/onco/tnhaplotyper2/TNhaplotyper2.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// Reads must end within these bases: one that ran past the end would get a sequence shorter than
// its CIGAR and qualities.
const int kLength = 3000;
const int kSite = 1000;   // 0-based; printed 1001

inline const std::string& reference()
{
    // Built once, on first use. The fixed seed and the plain remainder, instead of a library
    // distribution, give the same bases with any standard library.
    static const std::string ref = [] {
        std::mt19937 rng(91);
        std::string s;
        for (int i = 0; i < kLength; ++i)
            s += "ACGT"[rng() % 4];
        return s;
    }();
    return ref;
}

// Differs from the reference at any site: T, or A where the reference already has T.
inline char altBase(int site) { return reference()[(size_t)site] == 'T' ? 'A' : 'T'; }

struct Sam {
    std::string name;
    int flag = 0;
    int pos = 0;   // 0-based
    std::string cigar, seq, qual;
    std::string rg = "t";
    int mapq = 60;
    int matePos = -1;   // 0-based, -1 none
    int tlen = 0;
};

class Bam {
public:
    // A read of len reference bases from pos (quality 30), with base alt at
    // each of the alt positions.
    Sam& add(const std::string& rg, int pos, int len, const std::vector<int>& alts = {}, char qual = '?')
    {
        // The running number keeps names unique within a Bam, and tests rely on it: after four
        // tumor reads the next normal read is "n4".
        Sam r{rg + std::to_string(reads.size()), 0, pos, std::to_string(len) + "M",
              reference().substr((size_t)pos, (size_t)len), std::string((size_t)len, qual), rg};
        for (int p : alts)
            r.seq[(size_t)(p - pos)] = altBase(p);
        // The caller gets a reference into the vector, so it must be done with it before the next
        // add, which may move the elements.
        reads.push_back(r);
        return reads.back();
    }
    // n reads of 60 bases over site, the first alt of them with the alt base.
    void pile(const std::string& rg, int n, int alt, int site = kSite, char qual = '?')
    {
        for (int i = 0; i < n; ++i) {
            // Starts step back from site - 10 to site - 49 and then repeat, so the site lies at
            // offset 10 to 49 of the 60 bases, away from both read ends.
            Sam& r = add(rg, site - 10 - i % 40, 60, i < alt ? std::vector<int>{site} : std::vector<int>{});
            r.flag = i % 2 ? 16 : 0;
            r.qual[(size_t)(site - r.pos)] = qual;
        }
    }
    std::string write(const std::string& path, const std::vector<std::string>& samples = {"TUMOR", "NORMAL"}) const
    {
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:" + std::to_string(kLength) + "\n";
        // Sample i gets read group ids[i], so at most four samples fit. The default pair ties t to
        // TUMOR and n to NORMAL; a sample name given twice puts two read groups in one sample.
        const char* ids[] = {"t", "n", "x", "y"};
        for (size_t i = 0; i < samples.size(); ++i)
            sam += std::string("@RG\tID:") + ids[i] + "\tSM:" + samples[i] + "\n";
        // Adding 1 gives SAM's 1-based positions and also turns a matePos of -1 into 0, SAM's
        // value for no mate position.
        for (const Sam& r : reads)
            sam += r.name + "\t" + std::to_string(r.flag) + "\tchr1\t" + std::to_string(r.pos + 1) + "\t" +
                   std::to_string(r.mapq) + "\t" + r.cigar + "\t" + (r.matePos >= 0 ? "=" : "*") + "\t" +
                   std::to_string(r.matePos + 1) + "\t" + std::to_string(r.tlen) + "\t" + r.seq + "\t" + r.qual +
                   "\tRG:Z:" + r.rg + "\n";
        samToIndexedBam(sam, path);
        return path;
    }
    std::vector<Sam> reads;
};

inline std::string writeReference(const ScratchDir& dir)
{
    const std::string path = dir.file("ref.fa");
    // The temporary stream closes at the end of this statement, so the file is complete when
    // samtools indexes it.
    std::ofstream(path) << ">chr1\n" << reference() << "\n";
    mustRun({"/usr/bin/samtools", "faidx", path});
    return path;
}

// A bgzipped, indexed VCF on chr1 with the given data lines.
inline std::string writeVcf(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& lines,
                     const std::string& contig = "chr1", int length = kLength)
{
    const std::string plain = dir.file(name);
    std::ofstream out(plain);
    out << "##fileformat=VCFv4.2\n##contig=<ID=" << contig << ",length=" << length << ">\n"
        << "##INFO=<ID=AF,Number=A,Type=Float,Description=\"AF\">\n"
        << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const std::string& l : lines)
        out << l << "\n";
    // Closed by hand so that the text is flushed before bgzip reads it. bgzip puts the .gz in
    // place of the plain file, and -f lets a test reuse a name.
    out.close();
    mustRun({"/usr/bin/bgzip", "-f", plain});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"});
    return plain + ".gz";
}

const std::vector<std::string> kPair = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
const std::vector<std::string> kTumorOnly = {"--tumor_sample", "TUMOR"};

struct StageRun {
    CommandResult result;
    std::string stats;                   // the ".stats" file, empty when absent
    std::vector<std::string> debug;      // stderr lines
};

// The stage (or the test stage listing regions) over a BAM of these reads.
inline StageRun runStage(const ScratchDir& dir, const std::string& bam, std::vector<std::string> args,
             const std::vector<std::string>& driverOptions = {}, const char* dbgloc = nullptr,
             const char* algo = "TNhaplotyper2")
{
    // A leading underscore marks a stage that is run from the test driver, such as
    // "_TNhaplotyper2Walk".
    std::vector<std::string> argv = {algo[0] == '_' ? DRIVER_TEST_PATH : DRIVER_PATH, "-r", writeReference(dir), "-i",
                                     bam};
    argv.insert(argv.end(), driverOptions.begin(), driverOptions.end());
    argv.insert(argv.end(), {"--algo", algo});
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir.file("out.vcf.gz");
    argv.push_back(out);
    // The debug loci travel in the environment and are removed after the run, so that the next run
    // of the same test starts without them.
    if (dbgloc)
        setenv("dbgloc", dbgloc, 1);
    StageRun r{runCommand(argv), "", {}};
    unsetenv("dbgloc");
    if (access((out + ".stats").c_str(), F_OK) == 0)
        r.stats = readFile(out + ".stats");
    r.debug = splitLines(r.result.err);
    return r;
}

inline uint64_t callable(const StageRun& r)
{
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.stats.rfind("statistic\tvalue\ncallable\t", 0), 0u) << r.stats;
    // The 9 skips the eight letters of "callable" and the tab.
    return std::strtoull(r.stats.c_str() + r.stats.find("callable\t") + 9, nullptr, 10);
}

inline bool hasLine(const StageRun& r, const std::string& line)
{
    for (const std::string& l : r.debug)
        if (l == line)
            return true;
    return false;
}

inline bool hasLineAround(const StageRun& r, const std::string& head, const std::string& tail)
{
    // The length test keeps head and tail from sharing characters and the subtraction below from
    // wrapping around on a short line.
    for (const std::string& l : r.debug)
        if (l.size() >= head.size() + tail.size() && l.rfind(head, 0) == 0 &&
            l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

// Two partial runs, one record each, whose ".stats" files hold 1000 and 2345.
inline std::vector<std::string> writePartialRuns(const ScratchDir& dir)
{
    const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\n";
    std::vector<std::string> parts;
    const char* counts[] = {"1000", "2345"};
    for (int i = 0; i < 2; ++i) {
        const std::string plain = dir.file("p" + std::to_string(i) + ".vcf");
        std::ofstream(plain) << head << "chr1\t" << 100 + 500 * i << "\t.\tA\tC\t.\tPASS\t.\tGT\t0/1\n";
        mustRun({"/usr/bin/bgzip", "-f", plain});
        mustRun({"/usr/bin/tabix", "-p", "vcf", plain + ".gz"});
        parts.push_back(plain + ".gz");
        std::ofstream(plain + ".gz.stats") << "statistic\tvalue\ncallable\t" << counts[i] << "\n";
    }
    return parts;
}

// The stage built in merge mode, so that only the options are applied.
template <class Stage>
struct ParsedStageOf {
    // The arguments are laid out as on a command line: stage name, options under test, then the
    // merge output and one partial file. The part's count of 7 is what callableCount shows after
    // construction.
    ParsedStageOf(const char* algo, std::vector<std::string> args)
    {
        std::ofstream(dir.file("part.vcf")) << "";
        std::ofstream(dir.file("part.vcf.stats")) << "statistic\tvalue\ncallable\t7\n";
        args.insert(args.begin(), algo);
        args.insert(args.end(), {"--merge", dir.file("out.vcf"), dir.file("part.vcf")});
        text = args;
        // The pointers refer to the strings held in text, which must not be changed or resized
        // from here on.
        for (std::string& a : text)
            argv.push_back(a.data());
        ctx.runMode = RUN_NON_TRAVERSAL;
        stage = std::make_unique<Stage>(ctx, (int)argv.size(), argv.data());
    }
    // Members are destroyed in reverse order: the stage goes first, while its context and
    // arguments still exist, and the directory last.
    ScratchDir dir;
    std::vector<std::string> text;
    std::vector<char*> argv;
    AlgoContext ctx;
    std::unique_ptr<Stage> stage;
};

} // namespace
