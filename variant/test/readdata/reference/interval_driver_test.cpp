// Interval files and region strings given to the real driver: what it walks
// ("contig: N intervals M bases") or how it refuses, for files that are pipes,
// files that hold no interval or a BED line cut short, and contig names that
// hold a ':' themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/RunCommand.h"
#include "support/TestReference.h"

namespace {

const std::string driver = DRIVER_PATH;

bool contains(const std::string& s, const std::string& p) { return s.find(p) != std::string::npos; }

void mustRun(const std::vector<std::string>& argv)
{
    const CommandResult r = runCommand(argv);
    if (r.status != 0)
        throw std::runtime_error(argv[0] + " failed: " + r.err);
}

// A reference with an ordinary contig and one named like GRCh38's HLA
// alleles, and a BAM with their header and no reads.
struct Genome {
    ScratchDir dir;
    std::string ref = dir.file("ref.fa"), bam = dir.file("reads.bam");
    Genome()
    {
        std::ofstream fa(ref);
        fa << ">chr20s\n" << randomBases(5000, 3) << "\n>HLA-A*01:01:01:01\n" << randomBases(3000, 4) << "\n";
        fa.close();
        mustRun({"/usr/bin/samtools", "faidx", ref});
        std::ofstream(dir.file("h.sam")) << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr20s\tLN:5000\n"
                                            "@SQ\tSN:HLA-A*01:01:01:01\tLN:3000\n@RG\tID:g\tSM:s\n";
        mustRun({"/usr/bin/samtools", "view", "-b", "-o", bam, dir.file("h.sam")});
        mustRun({"/usr/bin/samtools", "index", bam});
    }
    // A walk with driver options args, run through bash when shell is set
    // (args then hold shell words).
    CommandResult walk(const std::vector<std::string>& args, bool shell = false) const
    {
        std::vector<std::string> argv = {driver, "-r", ref, "-i", bam};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--algo", "QualDistribution", dir.file("out.txt")});
        if (!shell)
            return runCommand(argv);
        std::string line;
        for (const std::string& a : argv)
            line += (line.empty() ? "" : " ") + a;
        return runCommand({"/bin/bash", "-c", line});
    }
};

std::string write(const Genome& g, const std::string& name, const std::string& text)
{
    const std::string path = g.dir.file(name);
    std::ofstream(path) << text;
    return path;
}

TEST(IntervalDriver, FilesWithoutAnIntervalOrWithABedLineCutShortAreRefused)
{
    Genome g;
    struct Case {
        std::string name, text;
        std::vector<std::string> err;   // each in the driver's stderr
    };
    const std::vector<Case> cases = {
        {"cut.bed", "# targets\nchr20s\t100\n", {"Missing chromEnd after chr20s 100 at line 2\n"}},
        {"cut_blank.bed", "chr20s 100\n", {"Missing chromEnd after chr20s 100 at line 1\n"}},
        {"later.txt", "chr20s:1-10\nchr20s\t100\n", {"Missing chromEnd after chr20s 100 at line 2\n"}},
        {"empty.bed", "", {"Error: --interval: No intervals in file "}},
        {"comments.bed", "# nothing here\n\n", {"Error: --interval: No intervals in file "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(g, c.name, c.text);
        const CommandResult r = g.walk({"--interval", path});
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& e : c.err)
            EXPECT_TRUE(contains(r.err, e)) << r.err;
        EXPECT_TRUE(contains(r.err, path)) << r.err;
        EXPECT_FALSE(contains(r.err, "\ncontig: ")) << r.err;
    }
}

// Region texts in a file keep their reading: a remark after a region, and a
// contig with a number after its region's ':'.
TEST(IntervalDriver, RegionTextFilesKeepTheirReading)
{
    Genome g;
    struct Case {
        std::string text, walked;
    };
    const std::vector<Case> cases = {
        {"chr20s:11-20\n", "contig: 1 intervals 10 bases"},
        {"chr20s:11-20\texon\n", "contig: 1 intervals 10 bases"},
        {"chr20s:11-20 7\n", "contig: 1 intervals 10 bases"},
        {"chr20s\n", "contig: 1 intervals 5000 bases"},
        {"chr20s remark\n", "contig: 1 intervals 5000 bases"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CommandResult r = g.walk({"--interval", write(g, "regions.txt", c.text)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "\n" + c.walked + "\n")) << r.err;
    }
}

// Process substitution and FIFOs pass pipes: they are read once, though the
// driver opens them for a check before the load.
TEST(IntervalDriver, PipesAreReadAsTextFiles)
{
    Genome g;
    CommandResult r = g.walk({"--interval", "<(printf 'chr20s\\t10\\t110\\nchr20s\\t200\\t250\\n')"}, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "\ncontig: 2 intervals 150 bases\n")) << r.err;

    const std::string fifo = g.dir.file("regions.txt.gz");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Bounded: a driver that refuses the FIFO leaves its writer waiting.
    std::thread writer([&] {
        runCommand({"/usr/bin/timeout", "10", "/bin/bash", "-c", "printf 'chr20s:1-50\\n' | bgzip > " + fifo});
    });
    r = g.walk({"--interval", fifo});
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "\ncontig: 1 intervals 50 bases\n")) << r.err;

    // A stage's own target file: two targets read (too few to call), not none.
    const std::string bed = write(g, "named.bed", "chr20s\t10\t110\tt1\nchr20s\t200\t300\tt2\n");
    r = runCommand({"/bin/bash", "-c", driver + " -r " + g.ref + " -i " + g.bam + " --algo CNV --target <(cat " +
                                           bed + ") --create_pon " + g.dir.file("out.pon")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "Error: Need more target probes for CNV calling.")) << r.err;

    // Devices are no streams of text.
    r = g.walk({"--interval", "/dev/null"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "Error: --interval: Cannot read file /dev/null: not a regular file\n")) << r.err;
}

// A region text that names a contig of the reference whole is that contig,
// though the name holds ':' and '*'; with coordinates after it, the text
// splits at its last ':' as before.
TEST(IntervalDriver, ContigNamesWithColonsAreTakenWhole)
{
    Genome g;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--interval", "HLA-A*01:01:01:01"}, 0, "\ncontig: 1 intervals 3000 bases\n"},
        {{"--interval", "HLA-A*01:01:01:01:1000-2000"}, 0, "\ncontig: 1 intervals 1001 bases\n"},
        {{"--interval", "HLA-A*01:01:01:01:1-100,HLA-A*01:01:01:01"}, 0, "\ncontig: 1 intervals 3000 bases\n"},
        {{"--interval", "HLA-A*01:01:01:01,chr20s:1-10", "--interval_padding", "5"}, 0,
         "\ncontig: 2 intervals 3015 bases\n"},
        {{"--interval", "HLA-A*01:01:01:01,chr99:1-5"}, 1,
         "Error: The contigs in the interval list don't match the reference\n"},
        // The shorter name has a target of its own: the list stays wrong.
        {{"--interval", "HLA-A*01:01:01:01,HLA-A*01:01:01:7"}, 1,
         "Error: The contigs in the interval list don't match the reference\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const CommandResult r = g.walk(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    const CommandResult r = g.walk({"--interval", write(g, "hla.txt", "HLA-A*01:01:01:01\nchr20s:1-10\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "\ncontig: 2 intervals 3010 bases\n")) << r.err;
}

} // namespace
