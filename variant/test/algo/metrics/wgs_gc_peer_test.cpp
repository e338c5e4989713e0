// WgsMetricsAlgo and GCBias against picard's CollectWgsMetrics and
// CollectGcBiasMetrics on simulated pairs over a reference of varied GC
// content whose contigs start and end in N (duplicates, overlapping mates,
// a repeat, an N gap, unpaired reads and three read groups of two
// samples); and the same files for any thread count and shard size.
#include "algo/metrics/metrics_test_util.h"
#include "support/MadeOnce.h"
#include "support/MetricsData.h"
#include "support/MetricsTables.h"
#include "support/PicardRunner.h"
#include "support/ProgramStamp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace metrics_test;

namespace {

const std::vector<std::string> kNoDifferences;

// chrA (60000 bases) and chrB (30000) of 500-base blocks whose GC share is
// drawn between 2% and 98%, 150 N at both ends; chrA has a 300 N gap and a
// copy of 2000 of its bases (reads there map with low quality).
void writeVariedReference(const std::string& path, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> share(0.02, 0.98), unit(0, 1);
    std::ofstream fa(path);
    for (const auto& [name, length] : {std::pair<std::string, size_t>{"chrA", 60000}, {"chrB", 30000}}) {
        std::string s;
        while (s.size() < length) {
            const double gc = share(rng);
            for (int i = 0; i < 500; ++i)
                s += unit(rng) < gc ? "GC"[rng() & 1] : "AT"[rng() & 1];
        }
        s.resize(length);
        if (name == "chrA") {
            s.replace(20000, 300, std::string(300, 'N'));
            s.replace(40000, 2000, s.substr(10000, 2000));
        }
        s = std::string(150, 'N') + s + std::string(150, 'N');
        fa << '>' << name << '\n';
        for (size_t i = 0; i < s.size(); i += 60)
            fa << s.substr(i, 60) << '\n';
    }
}

// The simulated data: dwgsim pairs with 180-base outer distance (mates
// overlap), aligned by bwa mem; about 3% of the pairs copied under a new
// name (duplicates once marked) and in about 2% the second read's mate
// marked unmapped (unpaired for the coverage rules); duplicates marked by
// picard; reads split into three read groups.
// Made once per build of this program and shared by its test processes,
// which read the files only.
struct VariedData {
    VariedData()
        : dir(madeOnce("wgs-gc-varied", "dwgsim 15000 seed 17; " + programStamp(), make)), ref(dir + "/ref.fa"),
          bam(dir + "/two_samples.bam")
    {
    }

    static void make(const std::string& shared)
    {
        ScratchDir dir;
        const std::string ref = dir.file("ref.fa");
        writeVariedReference(ref, 17);
        mustRun({"/usr/bin/samtools", "faidx", ref});
        const std::string prefix = dir.file("sim");
        mustRun({"/usr/bin/dwgsim", "-N", "15000", "-1", "100", "-2", "100", "-d", "180", "-s", "40", "-z", "17",
                 "-e", "0.005", "-E", "0.01", "-y", "0.02", ref, prefix});
        mustRun({"/usr/bin/bwa", "index", ref});
        const std::string sam = mustRun({"/usr/bin/bwa", "mem", "-t", "2", "-K", "10000000", "-R",
                                         "@RG\\tID:rg1\\tSM:s1\\tLB:lib1", ref, prefix + ".bwa.read1.fastq.gz",
                                         prefix + ".bwa.read2.fastq.gz"});
        std::string header;
        std::vector<std::string> records;
        splitSam(sam, header, records);
        std::string edited = header;
        for (const std::string& r : records) {
            std::vector<std::string> f = splitTabs(r);
            unsigned h = 0;
            for (char c : f[0])
                h = h * 31 + (unsigned char)c;
            int flag = std::stoi(f[1]);
            if (h % 50 == 7 && (flag & 0x80))
                flag |= 0x8;
            f[1] = std::to_string(flag);
            std::string line;
            for (size_t i = 0; i < f.size(); ++i)
                line += f[i] + (i + 1 < f.size() ? "\t" : "\n");
            edited += line;
            if (h % 33 == 5)
                edited += "copy" + line;
        }
        const std::string aligned = dir.file("aligned.bam");
        samToIndexedBam(edited, aligned);
        splitIntoThreeReadGroups(markDuplicates(aligned, dir, "marked.bam"), dir, "two_samples.bam");
        copyFiles(dir.path(), shared, {"ref.fa", "ref.fa.fai", "two_samples.bam", "two_samples.bam.bai"});
    }

    std::string dir, ref, bam;
};

VariedData& data()
{
    static VariedData d;
    return d;
}

std::vector<StageRun> acceptanceStages(const std::string& prefix)
{
    return {{"WgsMetricsAlgo", {"--coverage_cap", "250", "--base_qual_histogram", "true"}, prefix + ".wgs"},
            {"GCBias",
             {"--summary", prefix + ".gcs", "--accum_level", "SAMPLE,LIBRARY,READ_GROUP", "--also_ignore_duplicates"},
             prefix + ".gc"}};
}

// Our coverage file as two tables: the summary and the histogram.
std::vector<MetricsTable> readOurCoverage(const std::string& path)
{
    const std::vector<std::string> lines = splitLines(readFile(path));
    std::vector<MetricsTable> t(2);
    t[0].columns = splitTabs(lines.at(1));
    t[0].rows.push_back(splitTabs(lines.at(2)));
    t[1].columns = splitTabs(lines.at(4));
    for (size_t i = 5; i < lines.size(); ++i)
        t[1].rows.push_back(splitTabs(lines[i]));
    return t;
}

std::string cellOr(const MetricsTable& t, size_t row, const std::string& column)
{
    const size_t c = t.column(column);
    return c < t.rows[row].size() ? t.rows[row][c] : "";
}

// Rows of a GC table by group ("level/used/value") and, for the detail
// table, bin.
std::map<std::string, std::vector<std::string>> rowsByKey(const MetricsTable& t, bool withBin)
{
    std::map<std::string, std::vector<std::string>> rows;
    for (size_t r = 0; r < t.rows.size(); ++r) {
        std::string key = t.cell(r, "ACCUMULATION_LEVEL") + "/" + t.cell(r, "READS_USED") + "/" +
                          cellOr(t, r, "SAMPLE") + cellOr(t, r, "LIBRARY") + cellOr(t, r, "READ_GROUP");
        if (withBin)
            key += "/" + t.cell(r, "GC");
        EXPECT_EQ(rows.count(key), 0u) << key;
        std::vector<std::string> row = t.rows[r];
        row.resize(t.columns.size());
        rows[key] = row;
    }
    return rows;
}

// A table of one row per key, in key order, over the given columns.
MetricsTable keyed(const MetricsTable& t, const std::map<std::string, std::vector<std::string>>& rows)
{
    MetricsTable out;
    out.columns = t.columns;
    for (const auto& [key, row] : rows)
        out.rows.push_back(row);
    return out;
}

}  // namespace

// Under ctest a setup test makes the data before the tests below; run alone,
// the first of them does.
TEST(SharedData, MakeWgsGcData) { EXPECT_EQ(access(data().bam.c_str(), R_OK), 0); }

TEST(WgsGcPeer, TwoSampleBamMatchesPicard)
{
    VariedData& d = data();
    ScratchDir dir;
    const std::string ours = dir.file("ours");
    CommandResult run = runStages(DRIVER_PATH, {"-r", d.ref, "-i", d.bam}, acceptanceStages(ours));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* timer : {"fetch_ref:", "fetch:", "find_overlaps:", "gc_handle:"})
        EXPECT_NE(run.err.find(std::string("\n") + timer), std::string::npos) << timer;

    // Coverage: territory and every histogram row exact, the other columns
    // both write at our five significant digits.
    runPicard("CollectWgsMetrics", {"I=" + d.bam, "O=" + dir.file("p.wgs"), "R=" + d.ref, "MINIMUM_MAPPING_QUALITY=20",
                                    "MINIMUM_BASE_QUALITY=20", "COVERAGE_CAP=250", "INCLUDE_BQ_HISTOGRAM=true"});
    const std::vector<MetricsTable> wgs = readOurCoverage(ours + ".wgs");
    const PicardMetrics peerWgs = readPicardMetrics(dir.file("p.wgs"));
    std::vector<std::string> shared;
    for (const std::string& c : wgs[0].columns)
        for (const std::string& p : peerWgs.metrics.columns)
            if (c == p)
                shared.push_back(c);
    EXPECT_EQ(shared.size(), 28u);
    EXPECT_EQ(compareMetricTables(wgs[0], peerWgs.metrics, shared), kNoDifferences);
    EXPECT_EQ(wgs[0].cell(0, "GENOME_TERRITORY"), peerWgs.metrics.cell(0, "GENOME_TERRITORY"));
    ASSERT_EQ(wgs[1].rows.size(), 251u);
    EXPECT_EQ(wgs[1].rows.size(), peerWgs.histogram.rows.size());
    for (size_t r = 0; r < wgs[1].rows.size() && r < peerWgs.histogram.rows.size(); ++r)
        EXPECT_EQ(wgs[1].rows[r], peerWgs.histogram.rows[r]) << "histogram row " << r;
    // The data exercises every exclusion.
    for (const char* c : {"PCT_EXC_MAPQ", "PCT_EXC_DUPE", "PCT_EXC_UNPAIRED", "PCT_EXC_BASEQ", "PCT_EXC_OVERLAP"})
        EXPECT_GT(std::stod(wgs[0].cell(0, c)), 0) << c;

    // GC bias: the same groups and bins; counts exact, ratios at six decimals.
    runPicard("CollectGcBiasMetrics",
              {"I=" + d.bam, "O=" + dir.file("p.gc"), "S=" + dir.file("p.gcs"), "CHART=" + dir.file("p.pdf"),
               "R=" + d.ref, "SCAN_WINDOW_SIZE=100", "ALSO_IGNORE_DUPLICATES=true", "LEVEL=ALL_READS",
               "LEVEL=SAMPLE", "LEVEL=LIBRARY", "LEVEL=READ_GROUP"});
    const MetricsTable detail = readOurMetrics(ours + ".gc").at(0), summary = readOurMetrics(ours + ".gcs").at(0);
    const MetricsTable peerDetail = readPicardMetrics(dir.file("p.gc")).metrics;
    const MetricsTable peerSummary = readPicardMetrics(dir.file("p.gcs")).metrics;
    const auto ourRows = rowsByKey(detail, true), peerRows = rowsByKey(peerDetail, true);
    const auto ourGroups = rowsByKey(summary, false), peerGroups = rowsByKey(peerSummary, false);
    EXPECT_EQ(ourGroups.size(), 18u);   // All, 2 samples, 3 libraries, 3 read groups; each ALL and UNIQUE
    std::set<std::string> a, b;
    for (const auto& [key, row] : ourGroups)
        a.insert(key);
    for (const auto& [key, row] : peerGroups)
        b.insert(key);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ourRows.size(), 101 * ourGroups.size());
    EXPECT_EQ(compareMetricTables(keyed(detail, ourRows), keyed(peerDetail, peerRows),
                                  {"GC", "WINDOWS", "READ_STARTS", "MEAN_BASE_QUALITY", "NORMALIZED_COVERAGE",
                                   "ERROR_BAR_WIDTH"}),
              kNoDifferences);
    EXPECT_EQ(compareMetricTables(keyed(summary, ourGroups), keyed(peerSummary, peerGroups),
                                  {"WINDOW_SIZE", "TOTAL_CLUSTERS", "ALIGNED_READS", "AT_DROPOUT", "GC_NC_0_19",
                                   "GC_NC_20_39", "GC_NC_40_59", "GC_NC_60_79", "GC_NC_80_100"}),
              kNoDifferences);
    // Bin 50 adds to our GC_DROPOUT as well; the peer adds it to AT_DROPOUT only.
    const size_t windowsColumn = peerDetail.column("WINDOWS"), startsColumn = peerDetail.column("READ_STARTS");
    bool differs = false;
    for (const auto& [group, row] : ourGroups) {
        double windows = 0, starts = 0, windows50 = 0, starts50 = 0;
        for (int gc = 0; gc <= 100; ++gc) {
            const std::vector<std::string>& p = peerRows.at(group + "/" + std::to_string(gc));
            windows += std::stod(p[windowsColumn]);
            starts += std::stod(p[startsColumn]);
            if (gc == 50) {
                windows50 = std::stod(p[windowsColumn]);
                starts50 = std::stod(p[startsColumn]);
            }
        }
        const double d50 = (windows50 / windows - starts50 / starts) * 100;
        const double peerGc = std::stod(peerGroups.at(group)[peerSummary.column("GC_DROPOUT")]);
        const double ourGc = std::stod(row[summary.column("GC_DROPOUT")]);
        EXPECT_NEAR(ourGc, peerGc + std::max(d50, 0.0), 2e-6) << group;
        differs = differs || d50 > 1e-4;
    }
    EXPECT_TRUE(differs) << "no group shows the bin-50 difference";
}

TEST(WgsGcDeterminism, SameFilesForAnyThreadCountAndShardSize)
{
    VariedData& d = data();
    ScratchDir dir;
    const std::vector<std::vector<std::string>> settings = {
        {"-t", "1"},
        {"-t", "8"},
        {"-t", "8", "--traverse_param", "10000/100"},
        {"-t", "3", "--traverse_param", "2000/300"},
    };
    std::vector<std::string> first;
    for (size_t k = 0; k < settings.size(); ++k) {
        std::vector<std::string> args = {"-r", d.ref, "-i", d.bam};
        args.insert(args.end(), settings[k].begin(), settings[k].end());
        const std::vector<StageRun> stages = acceptanceStages(dir.file("run" + std::to_string(k)));
        CommandResult run = runStages(DRIVER_PATH, args, stages);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> texts = {afterFirstLine(stages[0].output), afterFirstLine(stages[1].output),
                                                afterFirstLine(stages[1].options[1])};
        if (k == 0)
            first = texts;
        else
            for (size_t i = 0; i < texts.size(); ++i)
                EXPECT_EQ(texts[i], first[i]) << i << " with " << settings[k][1] << " threads";
    }
}
