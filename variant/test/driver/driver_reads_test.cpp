// The driver with read inputs: the "reads" summary against samtools
// idxstats, per-shard read counts, identical fetches with 1 and 8 threads,
// contigs from the read headers, and the reference check.
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>

namespace {

const std::string kSamtools = "/usr/bin/samtools";

struct Inputs {
    SimulatedReads sim;
    std::string a, b;
    // Deals the simulated records out in turn, even indexes to a.bam and odd ones to b.bam, under
    // the same header. Each record is in exactly one file, so the counts of the two files add up
    // to the whole, and both files have reads in the same regions.
    Inputs()
    {
        std::string header;
        std::vector<std::string> records;
        splitSam(mustRun({kSamtools, "view", "-h", sim.bam}), header, records);
        std::string sa = header, sb = header;
        for (size_t i = 0; i < records.size(); ++i)
            (i % 2 ? sb : sa) += records[i] + "\n";
        a = sim.dir.file("a.bam");
        b = sim.dir.file("b.bam");
        samToIndexedBam(sa, a);
        samToIndexedBam(sb, b);
    }
};

// Built on first use and shared by the tests in this file. It is never deleted, so the BAM paths
// stay valid to the end of the process.
const Inputs& inputs()
{
    static Inputs* i = new Inputs();
    return *i;
}

// Adds up the mapped and unmapped columns of each line. The last line, with contig "*", holds the
// unmapped reads that have no position, so they are part of the total. The numbers come from the
// BAM's index.
long idxstatsTotal(const std::string& bam)
{
    long total = 0;
    std::istringstream in(mustRun({kSamtools, "idxstats", bam}));
    for (std::string contig, length, mapped, unmapped; in >> contig >> length >> mapped >> unmapped;)
        total += std::stol(mapped) + std::stol(unmapped);
    return total;
}

CommandResult runDriver(std::vector<std::string> args)
{
    args.insert(args.begin(), DRIVER_TEST_PATH);
    return runCommand(args);
}

}  // namespace

TEST(DriverReads, SummaryAndShardCountsMatchIdxstats)
{
    const Inputs& in = inputs();
    ScratchDir d;
    // "--unmapped" is needed for the totals to agree, because idxstats counts unmapped reads too.
    // "--progress 2" brings the line for each shard that is added up below.
    CommandResult r = runDriver({"-r", in.sim.ref, "-i", in.a, "-i", in.b, "--progress", "2", "--algo", "_TestStage",
                                 "--unmapped", d.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    long total = idxstatsTotal(in.a) + idxstatsTotal(in.b);
    // The line ends on both sides pin the whole line, so a longer number that only contains the
    // total does not match.
    EXPECT_NE(r.err.find("\nreads: " + std::to_string(total) + "\n"), std::string::npos) << r.err;
    // The one group is the read count of a shard. The rest of the pattern only has to tell these
    // lines from the others on stderr.
    std::regex shard(R"(\d+: \S+ rcv'd at \S+ s, finished in \S+ s, (\d+) reads,)");
    long sum = 0;
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), shard); it != std::sregex_iterator(); ++it)
        sum += std::stol((*it)[1]);
    // Whole contigs as shards: every record is loaded exactly once.
    EXPECT_EQ(sum, total);
    EXPECT_NE(r.err.find("\ninput file size: "), std::string::npos);
}

TEST(DriverReads, FetchesAreIdenticalWithOneAndEightThreads)
{
    const Inputs& in = inputs();
    ScratchDir d;
    std::string first;
    for (const char* threads : {"1", "8"}) {
        // The thread count is part of the name, so the second run cannot pass by leaving the first
        // run's listing in place.
        std::string reads = d.file(std::string("reads") + threads);
        CommandResult r = runDriver({"-r", in.sim.ref, "-i", in.a, "-i", in.b, "-t", threads, "--traverse_param",
                                     "7000/1000", "--algo", "_TestStage", "--unmapped", "--mask", "0x400", "--reads",
                                     reads, d.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string text = readFile(reads);
        // This also guards the branch below: an empty first listing would leave "first" empty, and
        // the second run would then be stored and not compared.
        EXPECT_GT(text.size(), 100000u);
        if (first.empty())
            first = text;
        else
            EXPECT_EQ(text, first);
    }
}

TEST(DriverReads, ContigsComeFromTheReadHeadersWithoutAReference)
{
    const Inputs& in = inputs();
    ScratchDir d;
    CommandResult r = runDriver({"-i", in.a, "--algo", "_TestStage", d.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = readFile(d.file("out"));
    // With no reference given, the lengths can only come from the BAM header. The region is
    // zero-based with an open end, so a contig of 60000 bases reads 0-60000.
    EXPECT_NE(out.find("chrA:0-60000"), std::string::npos) << out;
    EXPECT_NE(out.find("chrC:0-5000"), std::string::npos) << out;
}

TEST(DriverReads, ContigsMustMatchTheReference)
{
    const Inputs& in = inputs();
    ScratchDir d;
    std::string ref = d.file("short.fa");
    // The cut at 2000 bytes leaves only a part of chrA's 60000 bases, while the name stays the
    // same. The echo ends the line that was cut.
    mustRun({"/bin/sh", "-c", "head -c 2000 " + in.sim.ref + " > " + ref + " && echo >> " + ref});
    mustRun({kSamtools, "faidx", ref});
    CommandResult r = runDriver({"-r", ref, "-i", in.a, "--algo", "_TestStage", d.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Contig chrA has different size in the bam files than in the reference\n"),
              std::string::npos) << r.err;
}

TEST(DriverReads, ReplaceRgAppliesToTheNextInput)
{
    const Inputs& in = inputs();
    ScratchDir d;
    // The doubled backslash puts a backslash and a "t" into the argument, not a tab, so it is the
    // driver that receives the escape. The option stands before the first "-i", where it has an
    // input to act on.
    CommandResult r = runDriver({"-r", in.sim.ref, "--replace_rg", "rg1=ID:rg2\\tSM:s2", "-i", in.a, "-i", in.b,
                                 "--algo", "_TestStage", d.file("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Here the option follows the last "-i", so there is no input left for it to apply to, and the
    // message says so.
    r = runDriver({"-r", in.sim.ref, "-i", in.a, "--replace_rg", "rg1=ID:rg2", "--algo", "_TestStage", d.file("out")});
    EXPECT_NE(r.err.find("No input BAM is after option --replace_rg rg1=ID:rg2\n"), std::string::npos) << r.err;
    // The value has no "=", so it does not split into an old id and its replacement.
    r = runDriver({"-r", in.sim.ref, "--replace_rg", "rg1", "-i", in.a, "--algo", "_TestStage", d.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: replace_rg: Invalid option \"rg1\"\n"), std::string::npos) << r.err;
}

// A read input named twice, however it is spelt, would have its reads counted
// twice; another file with the same reads is a valid run.
TEST(DriverReads, AnInputGivenTwiceIsRefusedWhateverItsName)
{
    const Inputs& in = inputs();
    ScratchDir d;
    // For "/x/a.bam" this gives folder "/x" and name "a.bam", from which other spellings of the
    // path are put together.
    const std::string folder = in.a.substr(0, in.a.rfind('/')), name = in.a.substr(folder.size() + 1);
    const std::string soft = d.file("link.bam"), hard = d.file("hard.bam"), dirLink = d.file("dir");
    ASSERT_EQ(symlink(in.a.c_str(), soft.c_str()), 0);
    // A hard link can only be made within one file system, so both scratch directories have to be
    // on the same one. The assertion stops the test if they are not.
    ASSERT_EQ(link(in.a.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(folder.c_str(), dirLink.c_str()), 0);
    // Apart from the first entry, comparing the path texts would find no match in any of these,
    // though each leads to the same file.
    const std::string twice[] = {in.a, folder + "/./" + name, folder + "//" + name, soft, hard, dirLink + "/" + name};
    for (const std::string& second : twice) {
        SCOPED_TRACE(second);
        const std::string out = d.file("out.txt");
        // The repeated input comes third, after in.b, so the check must look at all earlier inputs
        // and not just the one before.
        CommandResult r = runCommand({DRIVER_PATH, "-r", in.sim.ref, "-i", in.a, "-i", in.b, "-i", second, "--algo",
                                      "AlignmentStat", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("driver: Input file " + second + " (-i) is the same file as input file " + in.a +
                             " (-i)\n"),
                  std::string::npos)
            << r.err;
        // The refusal comes before any work: there is no read summary and no output file.
        EXPECT_EQ(r.err.find("\nreads: "), std::string::npos) << r.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
    // A copy has the same bytes but is a file of its own, so it is accepted and its reads count
    // again, giving twice the total of a.bam.
    const std::string copy = d.file("copy.bam");
    mustRun({"/bin/cp", in.a, copy});
    mustRun({kSamtools, "index", copy});
    const std::string out = d.file("copy.txt");
    CommandResult r =
        runCommand({DRIVER_PATH, "-r", in.sim.ref, "-i", in.a, "-i", copy, "--algo", "AlignmentStat", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nreads: " + std::to_string(2 * idxstatsTotal(in.a)) + "\n"), std::string::npos) << r.err;
}

// A file written again after it was indexed: where the old index leads there
// is no record, and the run names the index, not the file, as the cause. The
// age alone never fails a run: an index older than a file it matches (a copy
// that kept no times) reads as before.
TEST(DriverReads, AnIndexOlderThanItsFileIsNamedWhenItLeadsNowhere)
{
    namespace fs = std::filesystem;
    const Inputs& in = inputs();
    ScratchDir d;
    // Sets the index time to one hour before that of its data. The gap is wide enough that coarse
    // file times cannot blur it.
    auto older = [](const std::string& index, const std::string& data) {
        fs::last_write_time(index, fs::last_write_time(data) - std::chrono::hours(1));
    };
    auto run = [&](const std::string& input, const std::string& out) {
        return runCommand({DRIVER_PATH, "-t", "2", "-r", in.sim.ref, "-i", input, "--algo", "ReadWriter", out});
    };
    // The index extension is added to the full data name, as in a.bam.bai or a.cram.crai.
    struct Case {
        const char* kind;     // extension of the data
        const char* index;    // extension of its index
    } cases[] = {{"bam", ".bai"}, {"cram", ".crai"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string a = d.file(std::string("a.") + c.kind), b = d.file(std::string("b.") + c.kind);
        if (std::string(c.kind) == "bam") {
            mustRun({"/bin/cp", in.a, a});
            mustRun({"/bin/cp", in.b, b});
        } else {
            // CRAM stores bases as differences from the reference, so writing it needs the FASTA.
            mustRun({kSamtools, "view", "-C", "-T", in.sim.ref, "-o", a, in.a});
            mustRun({kSamtools, "view", "-C", "-T", in.sim.ref, "-o", b, in.b});
        }
        mustRun({kSamtools, "index", a});
        // The records of a, without header lines, are what the driver must write back through an
        // index that is old but correct.
        const std::string viewA = mustRun({kSamtools, "view", "--no-PG", a});

        // Matching, older than its data: no word about it.
        older(a + c.index, a);
        CommandResult r = run(a, d.file("same.bam"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("index"), std::string::npos) << r.err;
        EXPECT_EQ(mustRun({kSamtools, "view", "--no-PG", d.file("same.bam")}), viewA);

        // The data written again under the old index.
        const std::string stale = d.file(std::string("stale.") + c.kind);
        // The data come from b and the index from a. The two files hold different records, so the
        // offsets in the index do not fit the data.
        mustRun({"/bin/cp", b, stale});
        mustRun({"/bin/cp", a + c.index, stale + c.index});
        // This must follow the copies, since cp gives the new index a fresh time.
        older(stale + c.index, stale);
        r = run(stale, d.file("out.bam"));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("\nError: Failed to read " + stale + ": its index " + stale + c.index +
                             " is older than the file and does not match it; index the file again\n"),
                  std::string::npos)
            << r.err;
        // The file itself is sound, so the message must not blame it. The check after this one
        // wants no output file left under its final name.
        EXPECT_EQ(r.err.find("corrupted"), std::string::npos) << r.err;
        EXPECT_NE(access(d.file("out.bam").c_str(), F_OK), 0);
    }
}
