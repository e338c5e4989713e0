// ReadWriter writing CRAM end to end: the real driver on simulated reads,
// checked with samtools (records, quickcheck, CRAI, region queries) for 1
// and 8 threads, shard sizes and --shard runs joined by samtools; the help
// topic; and bad options and failed writes that leave no output.
#include "readdata/cram/CramContainer.h"
#include "readdata/io/IOHandle.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace {

const std::string kSamtools = "/usr/bin/samtools";

// The simulated reads and expected text are made once for the suite, since they are slow to build.
// gtest makes a new fixture object for each test, so dir starts empty every time and file names
// can repeat between tests.
class CramOutputRun : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new SimulatedReads(15000, 31);
        std::string peer = sim->dir.file("peer.cram");
        mustRun({kSamtools, "view", "-C", "-T", sim->ref, "-o", peer, sim->bam});
        // The expected records are taken from samtools' own CRAM rather than from the BAM, because
        // a trip through CRAM changes the order of the tags. The index made next serves the region
        // queries on the peer file.
        expected = new std::string(mustRun({kSamtools, "view", "--no-PG", "-T", sim->ref, peer}));
        mustRun({kSamtools, "index", peer});
    }
    static void TearDownTestSuite()
    {
        delete expected;
        delete sim;
    }

    // Driver options must come before --algo and stage options after it, so the output path
    // belongs in algoArgs. The reference is passed every time; a run without one has to build its
    // own command.
    CommandResult run(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", sim->ref, "-i", sim->bam};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.push_back("--algo");
        argv.push_back("ReadWriter");
        argv.insert(argv.end(), algoArgs.begin(), algoArgs.end());
        return runCommand(argv);
    }
    // The extra arguments follow the file name, which is where samtools expects regions.
    std::string view(const std::string& cram, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv = {kSamtools, "view", "--no-PG", "-T", sim->ref, cram};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return mustRun(argv);
    }
    // Works on a copy, because samtools writes its index beside the file and would replace the
    // driver's own .crai. The stream is a temporary, closed at the end of its statement, so the
    // copy is complete when samtools opens it.
    std::string samtoolsCrai(const std::string& cram)
    {
        std::string copy = dir.file("copy.cram");
        std::ofstream(copy, std::ios::binary) << readFile(cram);
        mustRun({kSamtools, "index", copy});
        return readGzipFile(copy + ".crai");
    }
    // The bytes after the header container, which holds the command line.
    static std::string afterHeader(const std::string& cram)
    {
        // The command line differs between runs in thread count and output name, so whole files
        // could not be compared; the part from the first data container on can.
        CramLayout layout(IOHandle::create(cram.c_str(), "r"));
        EXPECT_TRUE(layout.open());
        return readFile(cram).substr((size_t)layout.firstContainer());
    }

    static SimulatedReads* sim;
    static std::string* expected;
    ScratchDir dir;
};
SimulatedReads* CramOutputRun::sim = nullptr;
std::string* CramOutputRun::expected = nullptr;

TEST_F(CramOutputRun, SameRecordsAndContainersForAnyThreadsAndShardSizes)
{
    std::string previous;
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        std::string out = dir.file(std::string("out") + threads + ".cram");
        CommandResult r = run({"-t", threads, "--traverse_param", "20000/1000"}, {out});
        ASSERT_EQ(r.status, 0) << r.err;
        // quickcheck looks at little more than the header and the end marker, so the records are
        // compared separately.
        EXPECT_EQ(runCommand({kSamtools, "quickcheck", out}).status, 0);
        EXPECT_EQ(view(out), *expected);
        // Compared after decompression: the index entries must agree, not the gzip bytes.
        EXPECT_EQ(readGzipFile(out + ".crai"), samtoolsCrai(out));
        EXPECT_NE(r.err.find("output file size: " + std::to_string(readFile(out).size())), std::string::npos);
        std::string body = afterHeader(out);
        // The first pass has nothing to compare with and just leaves its bytes for the second.
        if (!previous.empty()) {
            // A plain truth test, so that a failure does not print both files as binary text.
            EXPECT_TRUE(body == previous) << "containers differ between 1 and 8 threads";
        }
        previous = body;
    }
    std::string small = dir.file("small.cram");
    ASSERT_EQ(run({"-t", "8", "--traverse_param", "3000/500"}, {"--cram_write_options", "reads_per_slice=700", small})
                  .status,
              0);
    EXPECT_EQ(view(small), *expected);
    // A fixed seed with a generator whose sequence the standard defines: the same 60 regions are
    // tried on each run.
    std::mt19937 rng(7);
    for (int i = 0; i < 60; ++i) {
        auto& [name, length] = sim->contigs[rng() % sim->contigs.size()];
        // a lies in 1 to length, and b is at most 2999 further on, cut at the contig's end. On a
        // contig of 5000 with a = 4500 and a draw of 2000, b is 5000 and not 6500.
        int a = (int)(rng() % (unsigned)length) + 1, b = std::min(length, a + (int)(rng() % 3000));
        std::string region = name + ":" + std::to_string(a) + "-" + std::to_string(b);
        // Against samtools' CRAM: decoding puts the MD and NM tags last.
        ASSERT_EQ(view(small, {region}), view(sim->dir.file("peer.cram"), {region})) << region;
    }
}

TEST_F(CramOutputRun, ShardRunsJoinedBySamtoolsEqualTheWholeRun)
{
    std::string whole = dir.file("whole.cram");
    ASSERT_EQ(run({"-t", "4"}, {whole}).status, 0);
    std::vector<std::string> parts;
    // The intervals are 1-based with both ends included, so 25000 and 25001 meet without gap or
    // overlap. A read reaching across that border must be written by exactly one shard, or the
    // joined file would gain or lose a record. NO_COOR comes last, where a sorted file keeps its
    // unplaced reads.
    for (const char* shard : {"chrA:1-25000", "chrA:25001-60000", "chrB:1-40000", "chrC:1-5000", "NO_COOR"}) {
        std::string out = dir.file("shard" + std::to_string(parts.size()) + ".cram");
        CommandResult r = run({"-t", "4", "--shard", shard}, {out});
        ASSERT_EQ(r.status, 0) << shard << r.err;
        parts.push_back(out);
    }
    std::string joined = dir.file("joined.cram");
    std::vector<std::string> cat = {kSamtools, "cat", "-o", joined};
    cat.insert(cat.end(), parts.begin(), parts.end());
    // samtools cat joins the containers without decoding them, so the parts must be listed in
    // genome order.
    mustRun(cat);
    // Only the records are compared, since shard borders force container borders that the whole
    // run does not have.
    EXPECT_EQ(view(joined), view(whole));
}

TEST_F(CramOutputRun, HelpTopicAndFailuresLeaveNoOutput)
{
    CommandResult help = runCommand({DRIVER_PATH, "--help", "cram_write_options"});
    EXPECT_EQ(help.err, "supported cram write options as key/value pairs, separated by \",\":\n"
                        "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n"
                        "  version:     2.1, 3.0 (default: 3.0)\n");

    std::string out = dir.file("bad.cram");
    // message is the part of standard error that must appear. The first four cases fail on an
    // option value, the last on an output directory that does not exist.
    struct Case {
        std::vector<std::string> driver;
        std::vector<std::string> algo;
        std::string message;
    } cases[] = {
        {{}, {"--cram_write_options", "compressor=zstd", out}, "cram_write_options: Invalid compressor value zstd"},
        {{}, {"--cram_write_options", "foo=1", out}, "cram_write_options: Unknown option keys: foo"},
        {{}, {"--cram_write_options", "reads_per_slice=0", out}, "cram_write_options: Invalid reads_per_slice value 0"},
        {{}, {"--cram_write_options", "bases_per_container=-5", out},
         "cram_write_options: Invalid bases_per_container value -5"},
        {{}, {dir.file("missing/x.cram")}, "Cannot write output file " + dir.file("missing/x.cram")},
    };
    for (const Case& c : cases) {
        CommandResult r = run(c.driver, c.algo);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // No reference at all.
    CommandResult r = runCommand({DRIVER_PATH, "-i", sim->bam, "--algo", "ReadWriter", out});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cram output requires reference"), std::string::npos) << r.err;
    // Covers the failures so far together: no output, index or temporary file may remain in this
    // test's directory.
    EXPECT_TRUE(listDir(dir.path()).empty());

    // A device that refuses every byte: the run fails, nothing is left.
    r = run({"-t", "4"}, {"--output_format", "CRAM", "/dev/full"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

}  // namespace
