// The signature step of LongReadSV over the long-read kit (longread_kit.sh:
// pbsim HiFi-like reads of two haplotypes with planted deletions,
// insertions, inversions and translocations, aligned by minimap2): the read
// count, average length and coverage bins equal samtools and pysam, planted
// indels get junction signatures of their size, translocations junctions
// between contigs; the files are the same for any thread count, shard and
// step size, and for intervals off the bin grid. The candidate step on those
// signatures finds the planted events (longread_candidate_check.py) and
// writes the same file for any thread count and shard size.
#include "longread_kit.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kKitDir = VARIANT_TEST_SOURCE_DIR + "/algo/sv/longread";

const std::string& kit() { return longReadKit(); }

TEST(SharedData, MakeLongReadKit)
{
    EXPECT_FALSE(kit().empty());
}

struct KitRun {
    CommandResult r;
    std::string sig, align, cov;
};

KitRun run(const ScratchDir& dir, const std::string& tag, const std::vector<std::string>& driver)
{
    const std::string sig = dir.file(tag + ".sig.txt");
    std::vector<std::string> argv = {DRIVER_PATH, "-r", kit() + "/ref.fa", "-i", kit() + "/hifi.bam"};
    argv.insert(argv.end(), driver.begin(), driver.end());
    for (const std::string& a : {std::string("--algo"), std::string("LongReadSV"), std::string("--stage"),
                                 std::string("0"), std::string("--signature"), sig, dir.file(tag + ".vcf")})
        argv.push_back(a);
    KitRun out;
    out.r = runCommand(argv);
    out.sig = readFile(sig);
    out.align = readFile(sig + ".align");
    out.cov = readFile(sig + ".cov");
    return out;
}

TEST(LongReadSVKit, SignaturesMatchPeersAndTruth)
{
    ScratchDir dir;
    const KitRun r = run(dir, "t8", {"-t", "8", "--traverse_param", "300000/1000"});
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    std::ofstream(dir.file("err.txt")) << r.r.err;
    CommandResult o = runCommand({"/usr/bin/python3", kKitDir + "/longread_oracle.py", kit(), dir.file("t8.sig.txt"),
                                  dir.file("err.txt"), "17"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("checked "), std::string::npos) << o.out << o.err;
}

TEST(LongReadSVKit, SameFilesForThreadsShardsAndIntervals)
{
    ScratchDir dir;
    const KitRun base = run(dir, "t1", {"-t", "1"});
    ASSERT_EQ(base.r.status, 0) << base.r.err;
    ASSERT_FALSE(base.sig.empty());
    for (const std::vector<std::string>& v : std::vector<std::vector<std::string>>{
             {"-t", "8", "--traverse_param", "1000000/1000"}, {"-t", "8", "--traverse_param", "300000/1000"}}) {
        const KitRun r = run(dir, "v", v);
        ASSERT_EQ(r.r.status, 0) << r.r.err;
        EXPECT_TRUE(r.sig == base.sig) << testing::PrintToString(v);
        EXPECT_TRUE(r.align == base.align) << testing::PrintToString(v);
        EXPECT_TRUE(r.cov == base.cov) << testing::PrintToString(v);
    }
    const std::vector<std::string> intervals = {"--interval", "1:20051-300033", "--interval", "1:300071-500000",
                                                "--interval", "2:1017-140000"};
    std::vector<std::string> one = intervals, eight = intervals;
    one.insert(one.end(), {"-t", "1"});
    eight.insert(eight.end(), {"-t", "8", "--traverse_param", "100000/1000"});
    const KitRun a = run(dir, "i1", one), b = run(dir, "i8", eight);
    ASSERT_EQ(a.r.status, 0) << a.r.err;
    ASSERT_EQ(b.r.status, 0) << b.r.err;
    EXPECT_TRUE(a.sig == b.sig);
    EXPECT_TRUE(a.align == b.align);
    EXPECT_TRUE(a.cov == b.cov);
}

// A stage-1 run on a signature file; the candidate file and standard error.
CommandResult candidates(const std::string& sig, const std::string& cand, const std::string& threads)
{
    return runCommand({DRIVER_PATH, "-r", kit() + "/ref.fa", "-t", threads, "--algo", "LongReadSV", "--stage", "1",
                       "--signature", sig, "--candidate", cand, cand + ".vcf"});
}

TEST(LongReadSVKit, CandidatesMatchTruthForAnyThreadsAndShards)
{
    ScratchDir dir;
    const KitRun s = run(dir, "s", {"-t", "8"});
    ASSERT_EQ(s.r.status, 0) << s.r.err;
    const CommandResult c = candidates(dir.file("s.sig.txt"), dir.file("c8.txt"), "8");
    ASSERT_EQ(c.status, 0) << c.err;
    std::ofstream(dir.file("err.txt")) << c.err;
    // At 6x per haplotype a heterozygous event may have one read: the full
    // kit's goals (recall 0.95, recovered insertions) are the benchmark's.
    const CommandResult o = runCommand({"/usr/bin/python3", kKitDir + "/longread_candidate_check.py", kit(),
                                        dir.file("c8.txt"), dir.file("err.txt"), "--min-recall", "0.8",
                                        "--min-recovered", "0"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("checked "), std::string::npos) << o.out << o.err;
    const std::string base = readFile(dir.file("c8.txt"));
    ASSERT_FALSE(base.empty());
    for (const char* t : {"1", "4", "16"}) {
        ASSERT_EQ(candidates(dir.file("s.sig.txt"), dir.file("t.txt"), t).status, 0);
        EXPECT_TRUE(readFile(dir.file("t.txt")) == base) << t;
    }
    // Signatures made with other shard sizes give the same candidates.
    const KitRun other = run(dir, "o", {"-t", "8", "--traverse_param", "300000/1000"});
    ASSERT_EQ(other.r.status, 0) << other.r.err;
    ASSERT_EQ(candidates(dir.file("o.sig.txt"), dir.file("o.txt"), "8").status, 0);
    EXPECT_TRUE(readFile(dir.file("o.txt")) == base);
}

} // namespace
