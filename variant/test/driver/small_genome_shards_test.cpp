// Runs over a genome small for the thread count: stages whose files do not
// depend on where shards end are walked in smaller shards, with the same
// files; any other stage, or a shard size given on the command line, keeps
// the run's shards as they were. The real driver on 1 Mb of simulated reads.
#include "algo/Algo.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

class SmallGenomeShards : public testing::Test {
protected:
    static void SetUpTestSuite() { sim = new Chr20Simulation(3000000, 1000000, 20000, 3); }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

    struct Run {
        int shards = 0;   // shards walked, the unmapped one included
        std::vector<std::string> files;
    };

    // The stages, each {name, output}, in one run with the driver options;
    // the files are read back without their first line where it holds the
    // command line.
    Run run(const std::string& tag, const std::vector<std::string>& driverArgs,
            const std::vector<std::pair<std::string, std::string>>& stages)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", sim->ref, "-i", sim->bam, "--progress", "2"};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        std::vector<std::string> outs;
        for (const auto& [name, ext] : stages) {
            outs.push_back(dir.file(tag + ext));
            argv.insert(argv.end(), {"--algo", name, outs.back()});
        }
        CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        Run result;
        for (const std::string& line : splitLines(r.err))
            result.shards += line.find(" rcv'd at ") != std::string::npos;
        for (const std::string& out : outs) {
            std::string text = readFile(out);
            if (out.size() > 4 && out.compare(out.size() - 4, 4, ".bam") == 0)
                text = mustRun({"/usr/bin/samtools", "view", "--no-PG", out});
            else
                text = text.substr(text.find('\n') + 1);
            result.files.push_back(text);
        }
        return result;
    }

    static Chr20Simulation* sim;
    ScratchDir dir;
};

Chr20Simulation* SmallGenomeShards::sim = nullptr;

const std::vector<std::pair<std::string, std::string>> kSumming = {
    {"AlignmentStat", ".aln"}, {"InsertSizeMetricAlgo", ".is"}, {"WgsMetricsAlgo", ".wgs"}, {"QualityYield", ".qy"}};

// 1 Mb on 8 threads: 32 shards of 32 kb instead of one; the tables are the
// same as with one thread and as with the default shard given explicitly.
TEST_F(SmallGenomeShards, SummingStagesWalkSmallShardsWithTheSameTables)
{
    const Run one = run("t1", {"-t", "1"}, kSumming);
    const Run eight = run("t8", {"-t", "8"}, kSumming);
    const Run given = run("given", {"-t", "8", "--traverse_param", "1000000/1000"}, kSumming);
    EXPECT_EQ(one.shards, 2);
    EXPECT_EQ(eight.shards, 32 + 1);
    EXPECT_EQ(given.shards, 2);
    for (size_t i = 0; i < kSumming.size(); ++i) {
        ASSERT_FALSE(one.files[i].empty()) << kSumming[i].first;
        EXPECT_TRUE(eight.files[i] == one.files[i]) << kSumming[i].first << " differs at -t 8";
        EXPECT_TRUE(given.files[i] == one.files[i]) << kSumming[i].first << " differs with the size given";
    }
}

// A BAM's blocks end where shards end, so a run that writes one keeps its
// shards; so does a run whose shard size was given.
TEST_F(SmallGenomeShards, OtherStagesAndGivenSizesKeepTheirShards)
{
    const Run withBam = run("bam", {"-t", "8"}, {{"AlignmentStat", ".aln"}, {"ReadWriter", ".bam"}});
    EXPECT_EQ(withBam.shards, 2);
    const Run alone = run("alone", {"-t", "8"}, {{"AlignmentStat", ".aln"}});
    EXPECT_EQ(alone.shards, 32 + 1);
    EXPECT_TRUE(alone.files[0] == withBam.files[0]);
    EXPECT_EQ(withBam.files[1], mustRun({"/usr/bin/samtools", "view", "--no-PG", sim->bam}));
    EXPECT_EQ(run("given", {"-t", "8", "--traverse_param", "50000/1000"}, {{"AlignmentStat", ".aln"}}).shards, 20 + 1);
}

// Only stages that sum shard counts into tables (each with a test comparing
// its files across shard sizes) let the driver pick the shard size; every
// other registered stage leaves it alone.
TEST(SmallGenomeShardStages, OnlyTableStagesAreEligible)
{
    const std::set<std::string> eligible = {
        "AlignmentStat",      "BaseDistributionByCycle", "CollectVCMetrics", "CoverageMetrics",
        "GCBias",             "HsMetricAlgo",            "InsertSizeMetricAlgo", "MeanQualityByCycle",
        "QualCal",            "QualDistribution",        "QualityYield",     "SequenceArtifactMetricsAlgo",
        "WgsMetricsAlgo",
    };
    for (const std::string& name : eligible)
        EXPECT_TRUE(algoRegistry().count(name)) << name;
    AlgoContext ctx;
    ctx.runMode = RUN_HELP;
    for (const auto& [name, builder] : algoRegistry()) {
        std::vector<char> arg(name.begin(), name.end());
        arg.push_back(0);
        char* argv[] = {arg.data(), nullptr};
        optind = 1;
        std::unique_ptr<Algo> stage;
        testing::internal::CaptureStderr();
        try {
            stage.reset(builder->create(ctx, 1, argv));
        } catch (const std::exception&) {
        }
        testing::internal::GetCapturedStderr();
        // Test stages ("_" names) need not print help; every stage of the
        // program does.
        if (!stage && name[0] == '_')
            continue;
        ASSERT_NE(stage, nullptr) << name;
        EXPECT_EQ(stage->outputIgnoresShardSize(), eligible.count(name) > 0) << name;
    }
}

}  // namespace
