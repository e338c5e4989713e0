// The four per-read metric stages against their peers: picard on fixed-length
// simulated pairs (duplicate-marked, with unplaced unmapped pairs), and an
// independent pysam model of the stages' own rules on variable-length reads;
// and the same tables for any thread count and shard size.
#include "algo/metrics/metrics_test_util.h"
#include "support/MetricsData.h"
#include "support/MetricsTables.h"
#include "support/PicardRunner.h"
#include "support/TestReference.h"

#include <gtest/gtest.h>

#include <string>

using namespace metrics_test;

// The duplicate-marked pairs these tests and the summary and insert-size
// peer test read: under ctest a setup test makes them, run alone, the first
// test does.
TEST(SharedData, MakeMetricsData) { EXPECT_FALSE(sharedMetricsData(10000, 7).multiSampleBam().empty()); }

TEST(MetricsPeer, FixedLengthPairsMatchPicard)
{
    const SharedMetricsData data = sharedMetricsData(10000, 7);
    ScratchDir dir;
    CommandResult run = runStages(DRIVER_PATH, {"-r", data.ref, "-i", data.bam}, fourStages(dir, "ours"));
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string bam = "I=" + data.bam;
    runPicard("MeanQualityByCycle", {bam, "O=" + dir.file("p.mq"), "CHART=" + dir.file("p.mq.pdf"), "PF_READS_ONLY=true"});
    runPicard("QualityScoreDistribution",
              {bam, "O=" + dir.file("p.qd"), "CHART=" + dir.file("p.qd.pdf"), "PF_READS_ONLY=true"});
    runPicard("CollectQualityYieldMetrics", {bam, "O=" + dir.file("p.qy")});
    runPicard("CollectBaseDistributionByCycle", {bam, "O=" + dir.file("p.bd"), "CHART=" + dir.file("p.bd.pdf")});

    struct Pair {
        const char* stage;
        MetricsTable ours;
        MetricsTable peer;
    };
    const Pair pairs[] = {
        {"MeanQualityByCycle", readOurMetrics(dir.file("ours.mq"))[0], readPicardMetrics(dir.file("p.mq")).histogram},
        {"QualDistribution", readOurMetrics(dir.file("ours.qd"))[0], readPicardMetrics(dir.file("p.qd")).histogram},
        {"QualityYield", readOurMetrics(dir.file("ours.qy"))[0], readPicardMetrics(dir.file("p.qy")).metrics},
        {"BaseDistributionByCycle", readOurMetrics(dir.file("ours.bd"))[0],
         readPicardMetrics(dir.file("p.bd")).metrics},
    };
    for (const Pair& p : pairs) {
        EXPECT_FALSE(p.ours.rows.empty()) << p.stage;
        EXPECT_EQ(joinLines(compareMetricTables(p.ours, p.peer)), "") << p.stage;
    }

    // Unplaced unmapped pairs are among the reads, and each read counts once.
    EXPECT_GT(std::stol(mustRun({"/usr/bin/samtools", "view", "-c", "-f", "12", data.bam})), 0);
    EXPECT_EQ(pairs[2].ours.cell(0, "TOTAL_READS") + "\n",
              mustRun({"/usr/bin/samtools", "view", "-c", "-F", "0x900", data.bam}));

    // The same reads spread over three read groups and two samples: the
    // tables of these stages do not depend on read groups.
    run = runStages(DRIVER_PATH, {"-r", data.ref, "-i", data.multiSampleBam()}, fourStages(dir, "multi"));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* ext : {".mq", ".qd", ".qy", ".bd"})
        EXPECT_EQ(afterFirstLine(dir.file(std::string("multi") + ext)), afterFirstLine(dir.file(std::string("ours") + ext)))
            << ext;
    const std::string groups = mustRun({"/usr/bin/samtools", "view", "-H", data.multiSampleBam()});
    EXPECT_NE(groups.find("ID:rgC\tSM:s2\tLB:libC\tPU:rgC"), std::string::npos) << groups;
}

TEST(MetricsPeer, VariableLengthReadsFollowTheOracle)
{
    TestReference ref(3);
    ScratchDir dir;
    const std::string oracle = VARIANT_TEST_SOURCE_DIR + "/support/metrics_oracle.py";
    const std::string bam = dir.file("var.bam");
    mustRun({"/usr/bin/python3", oracle, "random", ref.path, bam, "11"});
    mustRun({"/usr/bin/python3", oracle, "expect", bam, dir.file("expected")});
    CommandResult run = runStages(DRIVER_PATH, {"-r", ref.path, "-i", bam}, fourStages(dir, "ours"));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* ext : {".mq", ".qd", ".qy", ".bd"})
        EXPECT_EQ(afterFirstLine(dir.file(std::string("ours") + ext)), readFile(dir.file(std::string("expected") + ext)))
            << ext;
    // Second reads are shorter than the longest read: their last cycles show nan.
    EXPECT_NE(readFile(dir.file("ours.mq")).find("\tnan\n"), std::string::npos);
    EXPECT_NE(readFile(dir.file("ours.bd")).find("\tnan\tnan\tnan\tnan\tnan\n"), std::string::npos);
}

TEST(MetricsDeterminism, SameTablesForAnyThreadCountAndShardSize)
{
    TestReference ref(5);
    ScratchDir dir;
    const std::string bam = dir.file("var.bam");
    mustRun({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/support/metrics_oracle.py", "random", ref.path, bam, "13"});
    const std::vector<std::vector<std::string>> settings = {
        {"-t", "1"},
        {"-t", "8"},
        {"-t", "8", "--traverse_param", "50000/100"},
        {"-t", "3", "--traverse_param", "2000/300"},
    };
    std::vector<std::string> first;
    for (size_t k = 0; k < settings.size(); ++k) {
        std::vector<std::string> args = {"-r", ref.path, "-i", bam};
        args.insert(args.end(), settings[k].begin(), settings[k].end());
        std::vector<StageRun> stages = fourStages(dir, "run" + std::to_string(k));
        stages.push_back({"_ReadMetricsRecorder", {}, dir.file("run" + std::to_string(k) + ".rec")});
        CommandResult run = runStages(DRIVER_TEST_PATH, args, stages);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> texts;
        for (size_t i = 0; i + 1 < stages.size(); ++i)
            texts.push_back(afterFirstLine(stages[i].output));
        // The recorder's reference span and mates depend on the steps; which
        // reads come, in which order, with which base under their start do not.
        const MetricsTable rec = readOurMetrics(stages.back().output)[0];
        std::string handed;
        for (size_t r = 0; r < rec.rows.size(); ++r)
            handed += rec.cell(r, "READ") + " " + rec.cell(r, "FLAG") + " " + rec.cell(r, "POS") + " " +
                      rec.cell(r, "REF_AT_POS") + "\n";
        texts.push_back(handed);
        if (k == 0) {
            first = texts;
            // Every read that is not kept out by the mask (records with bases) once.
            const long records = std::stol(mustRun({"/usr/bin/samtools", "view", "-c", "-e", "length(seq)>0", bam}));
            EXPECT_EQ((long)rec.rows.size(), records);
            continue;
        }
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i], first[i]) << stages[i].name << " with " << settings[k][1];
    }
}
