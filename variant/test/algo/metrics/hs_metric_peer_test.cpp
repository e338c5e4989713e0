// HsMetricAlgo against picard's CollectHsMetrics on simulated capture data
// (every column both write, and the histogram entry by entry), the three
// exclusion columns whose rules differ from picard's against a pysam model
// of ours, BED and Picard lists giving the same tables; and
// the same tables and per-target depths for any thread count and shard size.
#include "algo/metrics/metrics_test_util.h"
#include "support/CaptureData.h"
#include "support/MetricsTables.h"
#include "support/PicardRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace metrics_test;

namespace {

const std::vector<std::string> kNoDifferences;

StageRun hsStage(const std::string& targets, const std::string& baits, const std::string& output)
{
    return {"HsMetricAlgo", {"--targets_list", targets, "--baits_list", baits}, output};
}

// The per-target depth lines that "debugDump" prints to stderr.
std::vector<std::string> depthLines(const std::string& err)
{
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(err))
        if (line.rfind("chrA:", 0) == 0 || line.rfind("chrB:", 0) == 0)
            lines.push_back(line);
    return lines;
}

}  // namespace

TEST(HsMetricPeer, CaptureDataMatchesPicardAndTheModel)
{
    // A third of the default pairs: every exclusion and 20x over the targets.
    CaptureData data(10000, 2000, 3);
    ScratchDir dir;
    const std::string ours = dir.file("hs.txt"), peer = dir.file("p.txt");
    CommandResult run =
        runStages(DRIVER_PATH, {"-r", data.ref, "-i", data.bam}, {hsStage(data.targetsBed, data.baitsBed, ours)});
    ASSERT_EQ(run.status, 0) << run.err;
    runPicard("CollectHsMetrics",
              {"I=" + data.bam, "O=" + peer, "R=" + data.ref, "TARGET_INTERVALS=" + data.targetsList,
               "BAIT_INTERVALS=" + data.baitsList, "NEAR_DISTANCE=250", "MINIMUM_MAPPING_QUALITY=20",
               "MINIMUM_BASE_QUALITY=20", "CLIP_OVERLAPPING_READS=true", "COVERAGE_CAP=200"});

    const std::vector<MetricsTable> t = readOurMetrics(ours);
    ASSERT_EQ(t.size(), 2u);
    const PicardMetrics p = readPicardMetrics(peer);
    // Picard charges low base quality before the target test; we charge a
    // read that meets no target first (and low quality inside one to both).
    // Our overlap also counts the deleted bases from the mate start on,
    // picard's only aligned ones.
    const std::vector<std::string> modelled = {"PCT_EXC_BASEQ", "PCT_EXC_OFF_TARGET", "PCT_EXC_OVERLAP"};
    std::vector<std::string> columns;
    for (const std::string& c : t[0].columns)
        if (!c.empty() && std::find(modelled.begin(), modelled.end(), c) == modelled.end())
            columns.push_back(c);
    EXPECT_EQ(compareMetricTables(t[0], p.metrics, columns), kNoDifferences);
    MetricsTable histogram = p.histogram;
    ASSERT_EQ(histogram.columns.size(), 3u);
    histogram.columns = {"coverage", "count", "baseq_count"};
    ASSERT_EQ(t[1].rows.size(), 201u);
    EXPECT_EQ(compareMetricTables(t[1], histogram), kNoDifferences);

    const std::vector<std::string> model = splitTabs(splitLines(mustRun(
        {"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/support/hs_oracle.py", data.bam, data.targetsBed}))[0]);
    ASSERT_EQ(model.size(), modelled.size());
    for (size_t i = 0; i < modelled.size(); ++i)
        EXPECT_EQ(t[0].cell(0, modelled[i]), model[i]) << modelled[i];
    // Apart from the deletions the overlap is picard's.
    EXPECT_NEAR(std::stod(t[0].cell(0, "PCT_EXC_OVERLAP")), std::stod(p.metrics.cell(0, "PCT_EXC_OVERLAP")), 2e-6);

    // The data reaches every exclusion and the library estimate.
    for (const char* c : {"PCT_EXC_DUPE", "PCT_EXC_MAPQ", "PCT_EXC_BASEQ", "PCT_EXC_OVERLAP", "AT_DROPOUT",
                          "GC_DROPOUT", "NEAR_BAIT_BASES", "OFF_BAIT_BASES"})
        EXPECT_NE(t[0].cell(0, c), "0") << c;
    EXPECT_NE(t[0].cell(0, "PF_READS"), t[0].cell(0, "TOTAL_READS"));
    EXPECT_GT(std::stol(t[0].cell(0, "HS_LIBRARY_SIZE")), 0);
    EXPECT_GT(std::stod(t[0].cell(0, "HS_PENALTY_20X")), 0);

    // Picard's lists of the same regions give the same tables ("b.interval_list" is bait set "b").
    const std::string fromLists = dir.file("lists.txt");
    run = runStages(DRIVER_PATH, {"-r", data.ref, "-i", data.bam},
                    {hsStage(data.targetsList, data.baitsList, fromLists)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(afterFirstLine(fromLists), afterFirstLine(ours));
}

TEST(HsMetricDeterminism, SameTablesAndDepthsForAnyThreadCountAndShardSize)
{
    CaptureData data(8000, 2000, 5);
    ScratchDir dir;
    const std::vector<std::vector<std::string>> settings = {
        {"-t", "1"},
        {"-t", "8"},
        {"-t", "8", "--traverse_param", "10000/100"},
        {"-t", "3", "--traverse_param", "2000/300"},
    };
    setenv("debugDump", "", 1);
    std::string firstTable;
    std::vector<std::string> firstDepths;
    for (size_t k = 0; k < settings.size(); ++k) {
        std::vector<std::string> args = {"-r", data.ref, "-i", data.bam};
        args.insert(args.end(), settings[k].begin(), settings[k].end());
        const std::string out = dir.file("run" + std::to_string(k));
        CommandResult run = runStages(DRIVER_PATH, args, {hsStage(data.targetsBed, data.baitsBed, out)});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> depths = depthLines(run.err);
        if (k == 0) {
            firstTable = afterFirstLine(out);
            firstDepths = depths;
            continue;
        }
        EXPECT_EQ(afterFirstLine(out), firstTable) << settings[k][1];
        EXPECT_EQ(depths, firstDepths) << settings[k][1];
    }
    unsetenv("debugDump");
    // The targets across 10,000 and 20,000 are covered, so the shard cuts did cut them.
    ASSERT_FALSE(firstDepths.empty());
    EXPECT_EQ(firstDepths[0].rfind("chrA:9901-10150:", 0), 0u) << firstDepths[0];
    EXPECT_EQ(firstDepths[1].rfind("chrA:19951-20110:", 0), 0u) << firstDepths[1];
}
