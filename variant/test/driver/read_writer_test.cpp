// The ReadWriter stage end to end: the real driver on simulated reads,
// checked with samtools (records, quickcheck, index, region queries), across
// thread counts, shard sizes, intervals, output filters, @PG chains and the
// bad command lines.
#include "algo/ReadWriterAlgo.h"
#include "readdata/bam/BamIndex.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* kSamtools = "/usr/bin/samtools";

class ReadWriterRun : public testing::Test {
protected:
    static void SetUpTestSuite() { sim = new SimulatedReads(20000, 13); }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

    CommandResult run(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", sim->ref, "-i", sim->bam};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.push_back("--algo");
        argv.push_back("ReadWriter");
        argv.insert(argv.end(), algoArgs.begin(), algoArgs.end());
        return runCommand(argv);
    }
    std::string view(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {kSamtools, "view", "--no-PG"};
        argv.insert(argv.end(), args.begin(), args.end());
        return mustRun(argv);
    }
    // The index as samtools would write it, bins in ascending order.
    std::string canonical(const std::string& bai)
    {
        BamIndex index(bai, "0");
        index.loadFromBytes(bai, readFile(bai));
        std::string out = dir.file("canonical.bai");
        index.save(out);
        return readFile(out);
    }
    BamIndex load(const std::string& bai)
    {
        BamIndex index(bai, "0");
        index.loadFromBytes(bai, readFile(bai));
        return index;
    }
    // Bytes of a BAM after its header blocks (where the first contig's data begin).
    std::string afterHeader(const std::string& bam)
    {
        BamIndex index = load(bam + ".bai");
        uint64_t first = ~0ull;
        for (auto& bins : index.bins) {
            auto p = bins.find(37450);
            if (p != bins.end())
                first = std::min(first, p->second[0].first >> 16);
        }
        return readFile(bam).substr((size_t)first);
    }

    static SimulatedReads* sim;
    ScratchDir dir;
};
SimulatedReads* ReadWriterRun::sim = nullptr;

TEST_F(ReadWriterRun, CopiesEveryReadWithAnIndexLikeSamtools)
{
    std::string input = view({sim->bam});
    std::string previousBody;
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        std::string out = dir.file(std::string("out") + threads + ".bam");
        CommandResult r = run({"-t", threads, "--traverse_param", "20000/1000"}, {out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(runCommand({kSamtools, "quickcheck", out}).status, 0);
        // Unmapped reads come last in both.
        EXPECT_EQ(view({out}), input);
        std::string copy = dir.file("copy.bam");
        std::ofstream(copy, std::ios::binary) << readFile(out);
        mustRun({kSamtools, "index", copy});
        // samtools writes its bins in hash order, ours ascending: equal bin by bin.
        EXPECT_EQ(canonical(out + ".bai"), canonical(copy + ".bai"));
        EXPECT_EQ(mustRun({kSamtools, "idxstats", out}), mustRun({kSamtools, "idxstats", copy}));
        EXPECT_NE(r.err.find("output file size: " + std::to_string(readFile(out).size())), std::string::npos);
        // Only the @PG command line (which records -t) differs between runs.
        std::string body = afterHeader(out);
        if (!previousBody.empty()) {
            EXPECT_TRUE(body == previousBody) << "records differ between 1 and 8 threads";
        }
        previousBody = body;
    }
    // The indexes differ by the header's size only.
    BamIndex one = load(dir.file("out1.bam.bai")), eight = load(dir.file("out8.bam.bai"));
    EXPECT_TRUE(one.compareTo(eight, stderr));
}

TEST_F(ReadWriterRun, ShardSizesChangeBlocksNotRecords)
{
    std::string input = view({sim->bam});
    std::vector<std::string> outs;
    for (const char* param : {"7000/500", "100000/1000", "3000/3000"}) {
        std::string out = dir.file(std::string("shard") + std::to_string(outs.size()) + ".bam");
        CommandResult r = run({"-t", "8", "--traverse_param", param}, {out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(view({out}), input) << param;
        outs.push_back(out);
    }
    // 200 random region queries through our index agree with the input's.
    // samtools answers the regions of one call one after another, each
    // filtered by overlap, so only the indexes can make the answers differ:
    // one call per file, and one per region only to name a differing one.
    std::mt19937 rng(3);
    std::vector<std::string> regions;
    for (int i = 0; i < 200; ++i) {
        auto& [name, length] = sim->contigs[rng() % sim->contigs.size()];
        int a = (int)(rng() % (unsigned)length) + 1, b = std::min(length, a + (int)(rng() % 3000));
        regions.push_back(name + ":" + std::to_string(a) + "-" + std::to_string(b));
    }
    auto answers = [&](const std::string& bam) {
        std::vector<std::string> args = {bam};
        args.insert(args.end(), regions.begin(), regions.end());
        return view(args);
    };
    if (answers(outs[0]) != answers(sim->bam))
        for (const std::string& region : regions)
            ASSERT_EQ(view({outs[0], region}), view({sim->bam, region})) << region;
}

TEST_F(ReadWriterRun, IntervalsGiveSamtoolsMultiRegionReadsOnce)
{
    std::string bed = dir.file("t.bed");
    // Two intervals on one contig whose reads overlap both, one on another
    // contig, one at a contig start.
    std::ofstream(bed) << "chrA\t1000\t1150\nchrA\t1180\t5000\nchrB\t0\t777\nchrC\t4000\t5000\n";
    std::string out = dir.file("iv.bam");
    CommandResult r = run({"-t", "4", "--interval", bed, "--traverse_param", "1000/100"}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(view({out}), view({"-M", "-L", bed, sim->bam}));
}

TEST_F(ReadWriterRun, OutputFiltersMatchSamtoolsOptions)
{
    struct Case {
        std::vector<std::string> ours;
        std::vector<std::string> samtools;
    } cases[] = {
        {{"--output_mapq_filter", "min_map_qual=30"}, {"-q", "30"}},
        {{"--output_flag_filter", "0x4:0"}, {"-F", "0x4"}},
        {{"--output_flag_filter", "0x10:0x10", "--output_mapq_filter", "min_map_qual=1"}, {"-f", "0x10", "-q", "1"}},
    };
    for (const Case& c : cases) {
        std::string out = dir.file("filtered.bam");
        std::vector<std::string> args = c.ours;
        args.push_back(out);
        CommandResult r = run({"-t", "4"}, args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> v = c.samtools;
        v.push_back(sim->bam);
        EXPECT_EQ(view({out}), view(v)) << c.ours[0] << " " << c.ours[1];
    }
}

TEST_F(ReadWriterRun, ProgramRecordsChainAndGetUniqueIds)
{
    std::string first = dir.file("first.bam"), second = dir.file("second.bam");
    ASSERT_EQ(run({"-t", "2"}, {first}).status, 0);
    std::string header = mustRun({kSamtools, "view", "--no-PG", "-H", first});
    EXPECT_NE(header.find("@PG\tID:mirovane-ReadWriter\tCL:"), std::string::npos) << header;
    EXPECT_NE(header.find("PN:mirovane-ReadWriter\tPP:samtools"), std::string::npos) << header;
    EXPECT_NE(header.find(" --algo ReadWriter " + first), std::string::npos);

    // An input made by an earlier run: the new record gets "_1" and follows it.
    CommandResult r = runCommand({DRIVER_PATH, "-r", sim->ref, "-i", first, "--algo", "ReadWriter", second});
    ASSERT_EQ(r.status, 0) << r.err;
    header = mustRun({kSamtools, "view", "--no-PG", "-H", second});
    EXPECT_NE(header.find("ID:mirovane-ReadWriter_1"), std::string::npos) << header;
    EXPECT_NE(header.find("PP:mirovane-ReadWriter\t"), std::string::npos) << header;

    // Without any input @PG the record is there, without PP.
    std::string sam = mustRun({kSamtools, "view", "--no-PG", "-h", sim->bam});
    std::string kept;
    std::istringstream in(sam);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("@PG", 0) != 0)
            kept += line + "\n";
    std::ofstream(dir.file("bare.sam")) << kept;
    std::string bare = dir.file("bare.bam"), out = dir.file("from_bare.bam");
    mustRun({kSamtools, "view", "--no-PG", "-b", "-o", bare, dir.file("bare.sam")});
    mustRun({kSamtools, "index", bare});
    r = runCommand({DRIVER_PATH, "-r", sim->ref, "-i", bare, "--algo", "ReadWriter", out});
    ASSERT_EQ(r.status, 0) << r.err;
    header = mustRun({kSamtools, "view", "--no-PG", "-H", out});
    EXPECT_NE(header.find("@PG\tID:mirovane-ReadWriter\t"), std::string::npos) << header;
    EXPECT_EQ(header.find("PP:"), std::string::npos) << header;
}

TEST(ReadWriterCommandLine, ShardDroppedAndCredentialsRedacted)
{
    char algo[] = "ReadWriter", opt[] = "--bam_compression", level[] = "1", out[] = "out.bam";
    char* argv[] = {algo, opt, level, out};
    EXPECT_EQ(buildOutputCommandLine("driver -t 8 -i in.bam", 4, argv),
              "driver -t 8 -i in.bam --algo ReadWriter --bam_compression 1 out.bam");
    EXPECT_EQ(buildOutputCommandLine("driver --shard chr1:1-100  -i in.bam --shard chr2", 4, argv),
              // The blank before the last "--shard" is kept, as the text before it is.
              "driver -i in.bam  --algo ReadWriter --bam_compression 1 MIROVANE_SHARDED_BAM_OUTPUT");
    EXPECT_EQ(buildOutputCommandLine("driver -i s3://user:secret@bucket/in.bam?X-Amz-Signature=abc&x=1 "
                                     "-r https://host.example/ref.fa?sig=zzz -i http://u@h/p",
                                     4, argv),
              "driver -i s3://***@bucket/in.bam?*** -r https://host.example/ref.fa?*** -i http://***@h/p "
              "--algo ReadWriter --bam_compression 1 out.bam");
}


TEST_F(ReadWriterRun, BadOutputsFailClearlyAndLeaveNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-"}, "ReadWriter: Don't support using \"-\" as output file name"},
        {{}, "ReadWriter: missing output file"},
        {{dir.file("a.bam"), dir.file("b.bam")}, "ReadWriter: extra argument after output"},
        {{"--bogus", "1", dir.file("a.bam")}, "ReadWriter: unknown option"},
        {{"--output_format", "sam", dir.file("a.bam")}, "ReadWriter: Invalid output_format sam"},
        {{"--bam_compression", "12", dir.file("a.bam")}, "Invalid bam_compression 12"},
        {{"--output_mapq_filter", "bogus_key=1", dir.file("a.bam")}, "ReadWriter: invalid output_mapq_filter bogus_key=1"},
        // A directory that cannot exist: its parent is a regular file.
        {{dir.file("plain/out.bam")}, "ReadWriter: Cannot write output file " + dir.file("plain/out.bam") + ": Not a directory"},
    };
    std::ofstream(dir.file("plain")) << "x";
    for (const Case& c : cases) {
        CommandResult r = run({"-t", "2"}, c.args);
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"plain"});
}

// Shard parts live in the run's private directory: files of the user that
// look like parts of the output are neither written nor removed, and a link
// planted under such a name is not followed.
TEST_F(ReadWriterRun, UserFilesBesideTheOutputSurvive)
{
    std::string out = dir.file("o.bam");
    std::ofstream(dir.file("keep.txt")) << "keep";
    for (int i : {0, 2, 3})
        std::ofstream(out + "_" + std::to_string(i)) << "mine " << i;
    ASSERT_EQ(symlink("keep.txt", (out + "_1").c_str()), 0);
    std::vector<std::string> before = listDir(dir.path());
    CommandResult r = run({"-t", "4", "--traverse_param", "20000/1000"}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("keep.txt")), "keep");
    for (int i : {0, 2, 3})
        EXPECT_EQ(readFile(out + "_" + std::to_string(i)), "mine " + std::to_string(i));
    before.push_back("o.bam");
    before.push_back("o.bam.bai");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(listDir(dir.path()), before);
    EXPECT_EQ(view({out}), view({sim->bam}));
}

// A truncated or corrupted input ends the run with status 1 and one message
// naming the file; the output directory is left as it was and the run
// directory is removed.
TEST_F(ReadWriterRun, FailedInputEndsCleanly)
{
    std::string bytes = readFile(sim->bam), bai = readFile(sim->bam + ".bai");
    std::string flipped = bytes;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
        flipped[i] = (char)(flipped[i] ^ 0x5a);
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"cut.bam", bytes.substr(0, bytes.size() / 2)},
        {"flip.bam", flipped},
    };
    std::string temp = dir.file("tmp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    for (const auto& [name, content] : inputs) {
        std::ofstream(dir.file(name), std::ios::binary) << content;
        std::ofstream(dir.file(name + ".bai"), std::ios::binary) << bai;
    }
    std::ofstream(dir.file("old.bam")) << "old";
    std::vector<std::string> before = listDir(dir.path());
    for (const auto& input : inputs)
        for (const char* threads : {"1", "8"})
            for (const char* out : {"new.bam", "old.bam"}) {
                SCOPED_TRACE(input.first + " " + threads + " " + out);
                CommandResult r = runCommand({DRIVER_PATH, "-r", sim->ref, "-i", dir.file(input.first), "-t", threads,
                                              "--traverse_param", "5000/1000", "--temp_dir", temp, "--algo",
                                              "ReadWriter", dir.file(out)});
                EXPECT_EQ(r.status, 1) << r.err;
                std::string message = "Error: Failed to read " + dir.file(input.first) + ": ";
                size_t at = r.err.find(message);
                EXPECT_NE(at, std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("Error:", at + 1), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("Uncaught"), std::string::npos) << r.err;
                EXPECT_EQ(listDir(dir.path()), before);
                EXPECT_EQ(readFile(dir.file("old.bam")), "old");
                EXPECT_TRUE(listDir(temp).empty());
            }
}

// A stage failing in init or done ends the run through the one handler:
// the other stage's unfinished output is removed, not left as a temporary file.
TEST_F(ReadWriterRun, StageFailureRemovesTheOtherStagesOutput)
{
    for (const char* where : {"init", "done"}) {
        SCOPED_TRACE(where);
        CommandResult r = runCommand({DRIVER_TEST_PATH, "-r", sim->ref, "-i", sim->bam, "--algo", "ReadWriter",
                                      dir.file("o.bam"), "--algo", "_TestStage", "--fail", where, dir.file("t.txt")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("_TestStage: failure in " + std::string(where) + "\n"), std::string::npos) << r.err;
        std::vector<std::string> left = listDir(dir.path());
        EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                [](const std::string& f) { return f.rfind("o.bam", 0) == 0 && f != "o.bam" && f != "o.bam.bai"; }),
                  0);
    }
}

// A link named as the output stays a link: the file it leads to gets the data.
TEST_F(ReadWriterRun, LinkOutputStaysALink)
{
    std::string target = dir.file("real.bam"), link = dir.file("link.bam");
    std::ofstream(target) << "old";
    ASSERT_EQ(symlink("real.bam", link.c_str()), 0);
    CommandResult r = run({"-t", "2"}, {link});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(view({target}), view({sim->bam}));
    EXPECT_EQ(runCommand({kSamtools, "quickcheck", link}).status, 0);
}

// Passwords and signed query strings of a URL reach no log line and no output.
TEST_F(ReadWriterRun, SecretsInUrlsAreNeverPrinted)
{
    std::string url = "http://u:pw123@host.invalid/x.bam?X-Amz-Signature=sig456";
    CommandResult r = runCommand({DRIVER_PATH, "-r", sim->ref, "-i", url, "--algo", "ReadWriter", dir.file("o.bam")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cmdline: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("http://***@host.invalid/x.bam?***"), std::string::npos) << r.err;
    for (const char* secret : {"pw123", "sig456"})
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;

    // The @PG line of an output records the driver's options redacted too.
    std::string input = dir.file("in?token=sig789.bam"), out = dir.file("pg.bam");
    std::ofstream(input, std::ios::binary) << readFile(sim->bam);
    std::ofstream(input + ".bai", std::ios::binary) << readFile(sim->bam + ".bai");
    r = runCommand({DRIVER_PATH, "-r", sim->ref, "-i", input, "--algo", "ReadWriter", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("sig789"), std::string::npos) << r.err;
    std::string header = mustRun({kSamtools, "view", "-H", out});
    EXPECT_NE(header.find("in?token=***"), std::string::npos) << header;
    EXPECT_EQ(header.find("sig789"), std::string::npos) << header;
}

TEST_F(ReadWriterRun, HelpPrintsUsageAndOptions)
{
    CommandResult r = runCommand({DRIVER_PATH, "--help", "--algo", "ReadWriter"});
    EXPECT_NE(r.err.find("Usage for ReadWriter:\n  driver -i input.bam [driver_options] \\\n         --algo ReadWriter "
                         "[algo_options] output.bam"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("bam_compression"), std::string::npos);
    EXPECT_EQ(r.err.find("output_format"), std::string::npos);
}

}  // namespace
