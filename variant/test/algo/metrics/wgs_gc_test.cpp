// WgsMetricsAlgo and GCBias on small BAMs written here. Coverage: the
// read-level exclusions and where a read spanning steps or intervals is
// charged, reads without stored bases, overlapping mates, the base test,
// the cap, the coverage statistics and the exact file layout. GC bias: the
// bins of windows with N bases and at the contig ends, the keying of
// forward, reverse and one-base reads, the flags that count or not, the
// error count, the accumulation groups and their lines. Then the
// sensitivity sampling and the group finalization on their own, and the
// constructor and reference errors of both stages.
#include "algo/metrics/GCBias.h"
#include "algo/metrics/TheoreticalSensitivity.h"
#include "algo/metrics/metrics_test_util.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "support/MetricsTables.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace metrics_test;

namespace {

using Contigs = std::vector<std::pair<std::string, std::string>>;

// A FASTA file of the contigs, 60 bases per line, indexed.
std::string writeReference(const ScratchDir& dir, const Contigs& contigs)
{
    const std::string path = dir.file("ref.fa");
    std::ofstream fa(path);
    for (const auto& [name, seq] : contigs) {
        fa << '>' << name << '\n';
        for (size_t i = 0; i < seq.size(); i += 60)
            fa << seq.substr(i, 60) << '\n';
    }
    fa.close();
    mustRun({"/usr/bin/samtools", "faidx", path});
    return path;
}

std::string randomBases(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s += "ACGT"[rng() & 3];
    return s;
}

// One SAM record: 1-based pos, "*" seq for none; qualities 40 unless given.
struct Rec {
    std::string name;
    int flag;
    std::string contig;
    int pos;
    int mapq;
    std::string cigar;
    std::string seq;
    std::string qual = "";
    std::string rg = "rgA";

    std::string text() const
    {
        const std::string q = seq == "*" ? "*" : qual.empty() ? std::string(seq.size(), 'I') : qual;
        const std::string mate = (flag & 1) ? "=\t" + std::to_string(pos) + "\t0" : "*\t0\t0";
        return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t" +
               std::to_string(mapq) + "\t" + cigar + "\t" + mate + "\t" + seq + "\t" + q + "\tRG:Z:" + rg;
    }
};

std::string bamOf(const ScratchDir& dir, const std::string& header, const std::vector<Rec>& records,
                  const std::string& name = "in.bam")
{
    std::string sam = header;
    for (const Rec& r : records)
        sam += r.text() + "\n";
    const std::string bam = dir.file(name);
    samToIndexedBam(sam, bam);
    return bam;
}

std::string g5(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.5g", v);
    return b;
}

// ---- coverage ----

// chr1: [0, 1000) and [2000, 3000) random, [1000, 2000) N; chr2: [0, 500) N, [500, 1000) random.
struct WgsFixture {
    WgsFixture()
    {
        chr1 = randomBases(1000, 1) + std::string(1000, 'N') + randomBases(1000, 2);
        const std::string chr2 = std::string(500, 'N') + randomBases(500, 3);
        ref = writeReference(dir, {{"chr1", chr1}, {"chr2", chr2}});
    }
    // A read of length bases of chr1 at 0-based pos0, CIGAR <length>M.
    Rec read(const std::string& name, int flag, int pos0, int length, int mapq = 60) const
    {
        return {name, flag, "chr1", pos0 + 1, mapq, std::to_string(length) + "M",
                chr1.substr((size_t)pos0, (size_t)length)};
    }
    ScratchDir dir;
    std::string chr1;
    std::string ref;
    std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:3000\n@SQ\tSN:chr2\tLN:1000\n"
                         "@RG\tID:rgA\tSM:s1\tLB:libA\n";
};

struct WgsOutput {
    std::map<std::string, std::string> summary;
    std::vector<std::string> histogramColumns;
    std::vector<std::vector<std::string>> histogram;
};

WgsOutput readWgs(const std::string& path)
{
    const std::vector<std::string> lines = splitLines(readFile(path));
    if (lines.size() < 5 || lines[0].rfind("#MirovaneCommandLine: ", 0) != 0 || !lines[3].empty())
        throw std::runtime_error(path + ": not a coverage table file");
    WgsOutput out;
    const std::vector<std::string> titles = splitTabs(lines[1]), values = splitTabs(lines[2]);
    for (size_t i = 0; i < titles.size() && i < values.size(); ++i)
        out.summary[titles[i]] = values[i];
    out.histogramColumns = splitTabs(lines[4]);
    for (size_t i = 5; i < lines.size(); ++i)
        out.histogram.push_back(splitTabs(lines[i]));
    return out;
}

WgsOutput runWgs(const WgsFixture& f, const std::vector<Rec>& records, const std::vector<std::string>& driverArgs,
                 const std::vector<std::string>& options)
{
    const std::string bam = bamOf(f.dir, f.header, records);
    std::vector<std::string> args = {"-r", f.ref, "-i", bam};
    args.insert(args.end(), driverArgs.begin(), driverArgs.end());
    const std::string out = f.dir.file("wgs.txt");
    CommandResult run = runStages(DRIVER_PATH, args, {{"WgsMetricsAlgo", options, out}});
    EXPECT_EQ(run.status, 0) << run.err;
    return readWgs(out);
}

// ---- GC bias ----

// chrG: 60 C, 140 A, 100 G (the one window of bin 100 starts at 200), 200 A,
// 4 N and 16 G (windows of bin 16 with 4 N), 180 A, 5 N and 5 C (windows
// with 5 N from 605 to 700), 290 A.
std::string gcContig()
{
    return std::string(60, 'C') + std::string(140, 'A') + std::string(100, 'G') + std::string(200, 'A') +
           std::string(4, 'N') + std::string(16, 'G') + std::string(180, 'A') + std::string(5, 'N') +
           std::string(5, 'C') + std::string(290, 'A');
}

// The windows per bin of the whole contig, counted base by base: windows
// [p, p + 100) for 0 < p < length - 100 with at most 4 N.
std::vector<long> bruteForceWindows(const std::string& contig)
{
    std::vector<long> windows(101, 0);
    for (size_t p = 1; p + 100 < contig.size(); ++p) {
        int gc = 0, n = 0;
        for (size_t k = p; k < p + 100; ++k) {
            gc += contig[k] == 'G' || contig[k] == 'C';
            n += contig[k] == 'N';
        }
        if (n <= 4)
            ++windows[(size_t)gc];
    }
    return windows;
}

const char kGcHeader[] = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrG\tLN:1000\n"
                         "@RG\tID:rgA\tSM:s1\tLB:libA\tPU:puA\n@RG\tID:rgB\tSM:s1\tLB:libA\n@RG\tID:rgC\tSM:s2\n"
                         "@RG\tID:rgD\tSM:s3\tLB:libD\tPU:puD\n";

// The reads of the GC fixture; seq from the contig unless a test changes it.
std::vector<Rec> gcReads(const std::string& g)
{
    auto at = [&](const std::string& name, int flag, int pos0, int length, const std::string& rg) {
        return Rec{name, flag, "chrG", pos0 + 1, 60, std::to_string(length) + "M",
                   g.substr((size_t)pos0, (size_t)length), "", rg};
    };
    // 40 aligned, 2 inserted, 20 aligned, 3 deleted, 38 aligned; one mismatch: 6 errors in 100 bases.
    std::string withIndels = g.substr(200, 40) + "TT" + g.substr(240, 20) + g.substr(263, 38);
    withIndels[5] = 'A';
    return {
        at("f100", 0, 199, 50, "rgA"),             // key 200: bin 100
        at("f4n", 0, 449, 50, "rgB"),              // key 450: 4 N, bin 16
        at("f5n", 0, 649, 50, "rgD"),              // key 650: 5 N, no bin
        at("rEnd50", 16, 0, 50, "rgA"),            // key -50
        at("rEnd100", 16, 0, 100, "rgA"),          // key 0
        at("rEnd101", 16, 1, 100, "rgA"),          // key 1: bin 59
        at("second", 129, 59, 50, "rgA"),          // key 60: bin 0, not a cluster
        {"placed", 69, "chrG", 301, 0, "*", g.substr(300, 50), "", "rgA"},   // unmapped, placed by its mate
        {"unplaced", 4, "*", 0, 0, "*", g.substr(0, 50), "", "rgC"},
        at("dup", 1024, 209, 50, "rgA"),           // key 210: bin 90, not in UNIQUE groups
        at("secondary", 256, 219, 50, "rgA"),      // key 220: bin 80
        at("supplementary", 2048, 229, 50, "rgA"), // key 230: bin 70
        {"noseq", 0, "chrG", 240, 60, "50M", "*", "", "rgA"},   // key 240 (bin 60), but no sequence
        at("pastEnd", 0, 949, 50, "rgA"),          // key 950: the window runs past the contig
        at("oneBase", 0, 399, 1, "rgA"),           // key 400: bin 0
        {"indels", 0, "chrG", 201, 60, "40M2I20M3D38M", withIndels, "", "rgC"},   // key 201: bin 99
        // key 198: bin 98
        {"manyErrors", 0, "chrG", 198, 60, "2M20D2M", g.substr(197, 2) + g.substr(219, 2), "", "rgC"},
        at("reverseKeyed", 16, 291, 50, "rgB"),    // end 341, key 241: bin 59
    };
}

struct GcRun {
    MetricsTable detail;
    MetricsTable summary;
    std::string detailText;
    std::string summaryText;
};

GcRun runGc(const ScratchDir& dir, const std::string& ref, const std::string& bam,
            const std::vector<std::string>& options, const std::vector<std::string>& driverArgs = {},
            const std::string& tag = "gc")
{
    const std::string out = dir.file(tag + ".txt"), summary = dir.file(tag + ".summary.txt");
    std::vector<std::string> args = {"-r", ref, "-i", bam};
    args.insert(args.end(), driverArgs.begin(), driverArgs.end());
    std::vector<std::string> opts = {"--summary", summary};
    opts.insert(opts.end(), options.begin(), options.end());
    CommandResult run = runStages(DRIVER_PATH, args, {{"GCBias", opts, out}});
    EXPECT_EQ(run.status, 0) << run.err;
    GcRun r;
    r.detail = readOurMetrics(out).at(0);
    r.summary = readOurMetrics(summary).at(0);
    r.detailText = afterFirstLine(out);
    r.summaryText = afterFirstLine(summary);
    return r;
}

// A cell, or "" when the row ends before it (trailing empty cells).
std::string cellOr(const MetricsTable& t, size_t row, const std::string& column)
{
    const size_t c = t.column(column);
    return c < t.rows[row].size() ? t.rows[row][c] : "";
}

// "level/used/value" of a row of either table.
std::string groupOf(const MetricsTable& t, size_t row)
{
    return t.cell(row, "ACCUMULATION_LEVEL") + "/" + t.cell(row, "READS_USED") + "/" + cellOr(t, row, "SAMPLE") +
           cellOr(t, row, "LIBRARY") + cellOr(t, row, "READ_GROUP");
}

// The detail rows of each group, in bin order.
std::map<std::string, std::vector<std::vector<std::string>>> detailByGroup(const MetricsTable& t)
{
    std::map<std::string, std::vector<std::vector<std::string>>> groups;
    for (size_t r = 0; r < t.rows.size(); ++r)
        groups[groupOf(t, r)].push_back(t.rows[r]);
    return groups;
}

}  // namespace

TEST(WgsMetrics, ExclusionsAndTheBaseTest)
{
    WgsFixture f;
    // On the all-N stretch [1000, 2000) nothing is territory; reads are still
    // charged, each to its first exclusion, and written as plain base counts.
    const std::vector<Rec> onN = {
        f.read("mqDup", 1025, 1100, 50, 10),   // low MAPQ and duplicate: MAPQ only
        f.read("dupUnpaired", 1024, 1200, 40), // duplicate and unpaired: DUPE only
        f.read("unpaired", 0, 1300, 30),
        f.read("mateUnmapped", 9, 1400, 20),
        f.read("kept", 1, 1500, 60),
        f.read("secondary", 257, 1600, 50, 0),  // not fetched
        f.read("qcFail", 513, 1650, 50, 0),     // not fetched
        {"noSeq", 1, "chr1", 1701, 5, "10M", "*"},   // no bases, still charged
    };
    // Mates overlapping on [130, 150) of the interval [100, 180): a read N at
    // 110 and a quality-2 base at 135 fail the base test; the rest of the
    // overlap is one base per template.
    Rec first = f.read("pair", 99, 100, 50), second = f.read("pair", 147, 130, 50);
    first.seq[10] = 'N';
    second.qual = std::string(50, 'I');
    second.qual[5] = '#';
    const std::vector<Rec> mates = {first, second, {"noSeqKept", 65, "chr1", 101, 60, "50M", "*"}};

    const std::string overlap = "chr1:101-180";
    const struct {
        const char* what;
        std::vector<Rec> records;
        std::vector<std::string> driverArgs;
        std::vector<std::string> options;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"all-N stretch", onN, {"--interval", "chr1:1001-2000"}, {},
         {{"GENOME_TERRITORY", "0"}, {"PCT_EXC_MAPQ", "60"}, {"PCT_EXC_DUPE", "40"}, {"PCT_EXC_UNPAIRED", "50"},
          {"PCT_EXC_BASEQ", "0"}, {"PCT_EXC_TOTAL", "0"}, {"MEAN_COVERAGE", "0"}, {"PCT_1X", "0"}}},
        {"unpaired reads included", onN, {"--interval", "chr1:1001-2000"}, {"--include_unpaired", "true"},
         {{"PCT_EXC_MAPQ", "60"}, {"PCT_EXC_DUPE", "40"}, {"PCT_EXC_UNPAIRED", "0"}}},
        {"overlapping mates", mates, {"--interval", overlap}, {},
         {{"GENOME_TERRITORY", "80"}, {"PCT_EXC_BASEQ", g5(2 / 100.0)}, {"PCT_EXC_OVERLAP", g5(19 / 100.0)},
          {"PCT_EXC_TOTAL", g5(21 / 100.0)}, {"MEAN_COVERAGE", g5(79 / 80.0)}, {"PCT_1X", g5(79 / 80.0)},
          {"MEDIAN_COVERAGE", "1"}, {"PCT_EXC_MAPQ", "0"}}},
        {"quality 2 fails at min_base_qual 0", mates, {"--interval", overlap}, {"--min_base_qual", "0"},
         {{"PCT_EXC_BASEQ", g5(2 / 100.0)}, {"PCT_EXC_OVERLAP", g5(19 / 100.0)}}},
        {"every base below min_base_qual", mates, {"--interval", overlap}, {"--min_base_qual", "41"},
         {{"PCT_EXC_BASEQ", "1"}, {"PCT_EXC_OVERLAP", "0"}, {"MEAN_COVERAGE", "0"}, {"PCT_1X", "0"}}},
        {"cap 1", {f.read("a", 65, 200, 50), f.read("b", 65, 200, 50)}, {"--interval", "chr1:201-250"},
         {"--coverage_cap", "1"},
         {{"PCT_EXC_CAPPED", "0.5"}, {"MEAN_COVERAGE", "1"}, {"PCT_1X", "1"}, {"PCT_5X", "0"}}},
        {"one position of depth 7",
         {f.read("a", 65, 400, 5), f.read("b", 65, 400, 5), f.read("c", 65, 400, 5), f.read("d", 65, 400, 5),
          f.read("e", 65, 400, 5), f.read("f", 65, 400, 5), f.read("g", 65, 400, 5)},
         {"--interval", "chr1:401-401"}, {},
         {{"GENOME_TERRITORY", "1"}, {"MEAN_COVERAGE", "7"}, {"MEDIAN_COVERAGE", "7"}, {"MAD_COVERAGE", "0"},
          {"SD_COVERAGE", "0"}, {"PCT_5X", "1"}, {"PCT_10X", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WgsOutput out = runWgs(f, c.records, c.driverArgs, c.options);
        for (const auto& [column, value] : c.expected)
            EXPECT_EQ(out.summary.at(column), value) << column;
    }

    // The cap cuts the histogram to rows 0 and 1.
    const WgsOutput capped = runWgs(f, {f.read("a", 65, 200, 50), f.read("b", 65, 200, 50)},
                                    {"--interval", "chr1:201-250"}, {"--coverage_cap", "1"});
    EXPECT_EQ(capped.histogram, (std::vector<std::vector<std::string>>{{"0", "0"}, {"1", "50"}}));
}

TEST(WgsMetrics, ReadsAreChargedOnceAcrossStepsShardsAndIntervals)
{
    WgsFixture f;
    const auto on = [&](const std::string& name, const std::string& contig, int pos0, int length) {
        return Rec{name, 1, contig, pos0 + 1, 5, std::to_string(length) + "M", std::string((size_t)length, 'A')};
    };
    // Low-MAPQ reads over the N stretches: each is charged with its whole
    // aligned length exactly once.
    const std::vector<Rec> reads = {
        on("beforeFirst", "chr1", 900, 200),      // starts before the contig's first interval
        on("threeSteps", "chr1", 1010, 250),      // spans three 100-base steps
        on("bothIntervals", "chr1", 1250, 400),   // starts in the first interval, reaches the second
        on("inTheGap", "chr1", 1400, 220),        // starts between the intervals
        on("newContig", "chr2", 100, 150),        // starts before the interval on chr2
    };
    const std::vector<std::string> intervals = {"--interval", "chr1:1001-1300,chr1:1601-1900,chr2:201-400"};
    for (const std::vector<std::string>& steps :
         {std::vector<std::string>{}, {"--traverse_param", "100/100"}, {"--traverse_param", "1000/30", "-t", "4"}}) {
        std::vector<std::string> args = intervals;
        args.insert(args.end(), steps.begin(), steps.end());
        const WgsOutput out = runWgs(f, reads, args, {});
        EXPECT_EQ(out.summary.at("GENOME_TERRITORY"), "0");
        EXPECT_EQ(out.summary.at("PCT_EXC_MAPQ"), "1220") << (steps.empty() ? "" : steps[1]);
    }
}

TEST(WgsMetrics, FileLayoutWithMedianOfTwoDepths)
{
    WgsFixture f;
    std::vector<Rec> reads;
    for (int i = 0; i < 10; ++i)
        reads.push_back(f.read("r" + std::to_string(i), 65, 300, 50));
    reads.push_back(f.read("last", 65, 301, 50));
    runWgs(f, reads, {"--interval", "chr1:301-302"},
           {"--coverage_cap=12", "--base_qual_histogram", "true", "--sample_size", "0"});
    // Depths 10 and 11: median 10.5, MAD 0.5; sample size 0 gives a
    // sensitivity of 0 and a Q of negative zero. The quality column stops
    // at the cap, so quality 40 is not shown.
    std::string expected =
        "GENOME_TERRITORY\tMEAN_COVERAGE\tSD_COVERAGE\tMEDIAN_COVERAGE\tMAD_COVERAGE\tPCT_EXC_MAPQ\tPCT_EXC_DUPE\t"
        "PCT_EXC_UNPAIRED\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_CAPPED\tPCT_EXC_TOTAL\tPCT_1X\tPCT_5X\tPCT_10X\t"
        "PCT_15X\tPCT_20X\tPCT_25X\tPCT_30X\tPCT_40X\tPCT_50X\tPCT_60X\tPCT_70X\tPCT_80X\tPCT_90X\tPCT_100X\t"
        "HET_SNP_SENSITIVITY\tHET_SNP_Q\t\n"
        "2\t10.5\t0.70711\t10.5\t0.5\t0\t0\t0\t0\t0\t0\t0\t1\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t-0\t\n"
        "\n"
        "coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t\n";
    for (int i = 0; i <= 12; ++i)
        expected += std::to_string(i) + "\t" + (i == 10 || i == 11 ? "1" : "0") + "\t0\n";
    EXPECT_EQ(afterFirstLine(f.dir.file("wgs.txt")), expected);
    EXPECT_NE(readFile(f.dir.file("wgs.txt")).find("--algo WgsMetricsAlgo --coverage_cap=12 --base_qual_histogram"),
              std::string::npos);
}

TEST(GcBias, WindowsKeysFlagsErrorsAndGroups)
{
    ScratchDir dir;
    const std::string g = gcContig();
    const std::string ref = writeReference(dir, {{"chrG", g}});
    const std::string bam = bamOf(dir, kGcHeader, gcReads(g));
    const GcRun run = runGc(dir, ref, bam, {"--accum_level", "SAMPLE,LIBRARY,READ_GROUP", "--also_ignore_duplicates"});

    // Groups in list order; those without a read start (sample s3, library
    // libD, read group puD: their one read is keyed into a window with 5 N)
    // have no lines.
    std::vector<std::string> groups;
    for (size_t r = 0; r < run.summary.rows.size(); ++r)
        groups.push_back(groupOf(run.summary, r));
    const std::vector<std::string> expectedGroups = {
        "All Reads/ALL/",         "All Reads/UNIQUE/",         "Sample/ALL/s1",       "Sample/UNIQUE/s1",
        "Sample/ALL/s2",          "Sample/UNIQUE/s2",          "Library/ALL/libA",    "Library/UNIQUE/libA",
        "Library/ALL/unknown",    "Library/UNIQUE/unknown",    "Read Group/ALL/puA",  "Read Group/UNIQUE/puA",
        "Read Group/ALL/rgB",     "Read Group/UNIQUE/rgB",     "Read Group/ALL/rgC",  "Read Group/UNIQUE/rgC",
    };
    EXPECT_EQ(groups, expectedGroups);

    // Clusters: unpaired and first reads, mapped or not, secondary and
    // supplementary too; no second read, no read without bases, and in a
    // UNIQUE group no duplicate.
    const std::map<std::string, std::pair<std::string, std::string>> clustersAndAligned = {
        {"All Reads/ALL/", {"16", "15"}},     {"All Reads/UNIQUE/", {"15", "14"}},
        {"Sample/ALL/s1", {"12", "12"}},      {"Sample/UNIQUE/s1", {"11", "11"}},
        {"Sample/ALL/s2", {"3", "2"}},        {"Library/ALL/libA", {"12", "12"}},
        {"Library/ALL/unknown", {"3", "2"}},
        {"Read Group/ALL/puA", {"10", "10"}}, {"Read Group/UNIQUE/puA", {"9", "9"}},
        {"Read Group/ALL/rgB", {"2", "2"}},   {"Read Group/ALL/rgC", {"3", "2"}},
    };
    for (size_t r = 0; r < groups.size(); ++r) {
        EXPECT_EQ(run.summary.cell(r, "WINDOW_SIZE"), "100");
        auto it = clustersAndAligned.find(groups[r]);
        if (it == clustersAndAligned.end())
            continue;
        EXPECT_EQ(run.summary.cell(r, "TOTAL_CLUSTERS"), it->second.first) << groups[r];
        EXPECT_EQ(run.summary.cell(r, "ALIGNED_READS"), it->second.second) << groups[r];
    }

    const auto byGroup = detailByGroup(run.detail);
    const std::vector<long> windows = bruteForceWindows(g);
    EXPECT_EQ(windows[100], 1);
    EXPECT_EQ(windows[60], 2);   // position 0 (60 C) is not a window
    for (const auto& [group, rows] : byGroup) {
        ASSERT_EQ(rows.size(), 101u) << group;
        for (size_t bin = 0; bin <= 100; ++bin)
            EXPECT_EQ(std::stol(rows[bin][3]), windows[bin]) << group << " bin " << bin;
    }

    // Read starts by bin: keys at or before 0, in windows with 5 N and past
    // the last computed window are dropped; so is the read without bases.
    const std::map<size_t, long> allStarts = {{0, 2}, {16, 1}, {59, 2}, {70, 1}, {80, 1},
                                              {90, 1}, {98, 1}, {99, 1}, {100, 1}};
    const auto& all = byGroup.at("All Reads/ALL/");
    const auto& unique = byGroup.at("All Reads/UNIQUE/");
    for (size_t bin = 0; bin <= 100; ++bin) {
        auto it = allStarts.find(bin);
        const long expected = it == allStarts.end() ? 0 : it->second;
        EXPECT_EQ(std::stol(all[bin][4]), expected) << "bin " << bin;
        EXPECT_EQ(std::stol(unique[bin][4]), bin == 90 ? 0 : expected) << "bin " << bin;
    }
    // 6 errors in 100 bases, 20 deleted positions in 4 bases, none.
    EXPECT_EQ(all[99][5], "12");
    EXPECT_EQ(all[98][5], "-7");
    EXPECT_EQ(all[100][5], "0");
    EXPECT_EQ(byGroup.at("Read Group/ALL/rgC")[99][5], "12");
    EXPECT_EQ(byGroup.at("Read Group/ALL/rgC")[99].at(10), "rgC");

    // Only the level set's groups: an unknown level adds nothing.
    GcRun plain = runGc(dir, ref, bam, {"--accum_level", "FOO,"}, {}, "foo");
    ASSERT_EQ(plain.summary.rows.size(), 1u);
    EXPECT_EQ(plain.summary.cell(0, "ACCUMULATION_LEVEL"), "All Reads");
    EXPECT_EQ(plain.summary.cell(0, "TOTAL_CLUSTERS"), "16");
    GcRun libraries = runGc(dir, ref, bam, {"--accum_level", "LIBRARY"}, {}, "lib");
    ASSERT_EQ(libraries.summary.rows.size(), 3u);
    EXPECT_EQ(libraries.summary.cell(1, "LIBRARY"), "libA");
    EXPECT_EQ(libraries.summary.cell(2, "LIBRARY"), "unknown");

    // Steps of 100 (a one-base read keyed one past a step's table, windows
    // across step and shard edges), shards of 150 and threads change nothing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--traverse_param", "100/100"}, {"--traverse_param", "150/7", "-t", "8"}}) {
        GcRun other = runGc(dir, ref, bam, {"--accum_level", "SAMPLE,LIBRARY,READ_GROUP", "--also_ignore_duplicates"},
                            args, "steps");
        EXPECT_EQ(other.detailText, run.detailText) << args[1];
        EXPECT_EQ(other.summaryText, run.summaryText) << args[1];
    }
}

TEST(GcBias, ErrorCountOfReads)
{
    // The reference stretch starts at 100; reads are built in memory.
    const std::string refBases = "ACGTACGTACGTACGTACGT";
    struct MemRead : Read {
        std::string seq;
        std::vector<uint8_t> words;
    };
    const auto make = [](int pos, const std::vector<std::pair<int, char>>& cigar, const std::string& seq) {
        auto r = std::make_unique<MemRead>();
        r->seq = seq;
        r->pos = (Locus)pos;
        Locus end = r->pos;
        for (const auto& [length, op] : cigar) {
            const uint32_t code = (uint32_t)std::string("MIDNSHP=X").find(op);
            const uint32_t word = (uint32_t)length << 4 | code;
            for (int k = 0; k < 4; ++k)
                r->words.push_back((uint8_t)(word >> (8 * k)));
            if (op == 'M' || op == 'D' || op == 'N' || op == '=' || op == 'X')
                end += (Locus)length;
        }
        r->end = end;
        r->cigar = r->words.data();
        r->n_cigar_op = (uint32_t)cigar.size();
        r->bases = (const uint8_t*)r->seq.data();
        r->len = (int32_t)r->seq.size();
        return r;
    };
    const struct {
        const char* what;
        int pos;
        std::vector<std::pair<int, char>> cigar;
        std::string seq;
        int32_t errors;
    } cases[] = {
        {"exact", 100, {{8, 'M'}}, "ACGTACGT", 0},
        {"lower case and N", 100, {{8, 'M'}}, "acgtNcgA", 2},
        // 2 inserted and 2 deleted; clips and the skip add nothing.
        {"clips, insertion, deletion, skip", 100, {{2, 'S'}, {3, 'M'}, {2, 'I'}, {2, 'D'}, {3, 'N'}, {2, '='}},
         "TTACGGGAC", 4},
        // Bases past the reference stretch are not compared.
        {"cut at the end of the reference bases", 114, {{10, 'M'}}, "GTACGAAAAA", 1},
        {"cigar longer than the sequence", 100, {{8, 'M'}}, "ACGA", 1},
    };
    for (const auto& c : cases) {
        auto r = make(c.pos, c.cigar, c.seq);
        EXPECT_EQ(countMismatchesWithInsDel(r.get(), refBases, 100), c.errors) << c.what;
    }
}

TEST(GcBias, GroupFinalizationAndMetricOperations)
{
    // Windows in bins 0 and 50 alike; every read in bin 0: bin 50 is short of
    // reads and counts in both dropouts.
    GCBiasAccumulator a;
    a.windows[0] = 10;
    a.windows[50] = 10;
    a.readStarts[0] = 16;
    a.readStarts[90] = 4;   // keyed into windows no shard counted
    a.bases[0] = 1600;
    a.errors[0] = 16;       // 1 in 100: 20
    a.bases[90] = 10;
    a.errors[90] = 12;      // more errors than bases
    ASSERT_EQ(a.finalize(), 1);
    ASSERT_EQ(a.rows.size(), 101u);
    const double mean = 20.0 / 20.0;
    EXPECT_DOUBLE_EQ(a.rows[0].normalizedCoverage, 16.0 / 10.0 / mean);
    EXPECT_DOUBLE_EQ(a.rows[0].errorBarWidth, std::sqrt(16.0) / 10.0 / mean);
    EXPECT_EQ(a.rows[0].meanBaseQuality, 20);
    EXPECT_EQ(a.rows[50].normalizedCoverage, 0);
    EXPECT_EQ(a.rows[90].normalizedCoverage, 0);
    EXPECT_EQ(a.rows[90].meanBaseQuality, -1);
    EXPECT_DOUBLE_EQ(a.atDropout, 50);   // bin 50: (10/20 - 0/20) x 100
    EXPECT_DOUBLE_EQ(a.gcDropout, 50);
    EXPECT_DOUBLE_EQ(a.bands[0], 16.0 / (10 * mean));
    EXPECT_DOUBLE_EQ(a.bands[2], 0.0);
    EXPECT_DOUBLE_EQ(a.bands[4], 0.0);   // bin 90 has no windows: left out of its band

    GCBiasAccumulator none;
    none.windows[30] = 5;
    EXPECT_EQ(none.finalize(), 0);
    EXPECT_TRUE(none.rows.empty());

    const std::vector<AccumulationGroup> groups = {{"ALL_READS", false, "All Reads"}};
    GCBiasParam param;
    param.groups = &groups;
    GCBiasMetric metric(&param), other(&param);
    other.accumulators()[0].readStarts[3] = 2;
    other.accumulators()[0].windows[3] = 1;
    other.accumulators()[0].totalClusters = 2;
    metric.merge(other);
    metric.merge(other);
    EXPECT_EQ(metric.accumulators()[0].readStarts[3], 4);
    EXPECT_EQ(metric.accumulators()[0].totalClusters, 4);
    EXPECT_THROW(metric.handleRead(nullptr, "", 0), RuntimeError);
    struct Other : ReadMetrics {
        void handleRead(Read*, const std::string&, Locus) override {}
        void merge(const ReadMetrics&) override {}
        void reset() override {}
        int nType() const override { return 0; }
        void getTitles(std::vector<std::string>&) const override {}
        void getTextOutputs(std::vector<std::vector<std::string>>&) const override {}
        int64_t count() const override { return 0; }
    } stranger;
    EXPECT_THROW(metric.merge(stranger), std::bad_cast);
    metric.finalize();
    std::vector<std::string> lines;
    metric.getSummaryOutputs(lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "All Reads\tALL\t100\t4\t0\t0.000000\t0.000000\t1.000000\t0.000000\t0.000000\t0.000000\t"
                        "0.000000\t\t\t");
}

TEST(HetSensitivity, SamplingAgainstClosedForms)
{
    // The generator's first doubles from its fixed start (java.util.Random(51)).
    Lcg48 rng, pairs;
    EXPECT_EQ(rng.nextDouble(), 0.7296240607935824);
    EXPECT_EQ(rng.nextDouble(), 0.7837023678833833);
    double first, second;
    pairs.nextDoublePair(first, second);
    EXPECT_EQ(first, 0.7296240607935824);
    EXPECT_EQ(second, 0.7837023678833833);
    pairs.nextDoublePair(first, second);
    EXPECT_EQ(first, rng.nextDouble());
    EXPECT_EQ(second, rng.nextDouble());

    // Every base of quality 30 (31 weights: a draw fails 600 times with
    // chance 3e-9) and every position of depth 10: the alternate reads
    // reach the threshold 30 + 3.0103 x 10 from 3 reads on, so the
    // sensitivity is 1 - (1 + 10 + 45) / 1024.
    std::vector<double> quality(31, 0.0), depth(11, 0.0);
    quality[30] = 1;
    depth[10] = 1;
    EXPECT_NEAR(theoreticalHetSensitivity(3.0, quality, depth, 10000), 968.0 / 1024, 1e-12);
    EXPECT_EQ(theoreticalHetSensitivity(3.0, quality, depth, 0), 0.0);
    // Depths beyond 1000 are left out.
    std::vector<double> deep(1500, 0.0);
    deep[1200] = 1;
    EXPECT_EQ(theoreticalHetSensitivity(3.0, quality, deep, 10), 0.0);
    deep[1200] = 0;
    deep[1000] = 1;
    EXPECT_NEAR(theoreticalHetSensitivity(3.0, quality, deep, 10), 1.0, 1e-9);

    // A weight of 0 is never drawn; after 600 rejections the draw is 0.
    Lcg48 draws;
    std::vector<double> onlyLast(5, 0.0);
    onlyLast[4] = 1;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(drawWeightedIndex(onlyLast, draws), 4);
    EXPECT_EQ(drawWeightedIndex(std::vector<double>(5, 0.0), draws), 0);
}

TEST(WgsGcStages, ConstructorAndReferenceErrors)
{
    WgsFixture f;
    const std::string bam = bamOf(f.dir, f.header, {f.read("r", 65, 100, 50)});
    const std::string out = f.dir.file("out");
    mkdir(out.c_str(), 0755);
    const std::string o1 = out + "/a.txt", o2 = out + "/b.txt";
    const std::vector<std::string> both = {"-r", f.ref, "-i", bam};
    const struct {
        std::vector<std::string> driverArgs;
        StageRun stage;
        std::string message;
    } cases[] = {
        {both, {"WgsMetricsAlgo", {"--coverage_cap", "0"}, o1},
         "WgsMetricsAlgo: coverage_cap should be a positive number"},
        {both, {"WgsMetricsAlgo", {"--coverage_cap", "100001"}, o1},
         "Error: WgsMetricsAlgo: coverage_cap value 100001 is out of range [1, 100000]."},
        {both, {"WgsMetricsAlgo", {"--coverage_cap", "99999999999"}, o1},
         "Error: WgsMetricsAlgo: coverage_cap value 99999999999 is out of range [1, 100000]."},
        {both, {"WgsMetricsAlgo", {"--coverage_cap", "ten"}, o1},
         "Error: WgsMetricsAlgo: Invalid coverage_cap value ten."},
        {both, {"WgsMetricsAlgo", {"--min_map_qual", "20x"}, o1},
         "Error: WgsMetricsAlgo: Invalid min_map_qual value 20x."},
        {both, {"WgsMetricsAlgo", {"--sample_size", "-1"}, o1},
         "Error: WgsMetricsAlgo: sample_size value -1 is not an integer from 0 to 100000."},
        {both, {"WgsMetricsAlgo", {"--sample_size", "1000000"}, o1},
         "Error: WgsMetricsAlgo: sample_size value 1000000 is not an integer from 0 to 100000."},
        {both, {"WgsMetricsAlgo", {"--include_unpaired", "yes"}, o1},
         "WgsMetricsAlgo: set true or false for argument include_unpaired"},
        {both, {"WgsMetricsAlgo", {"--bogus"}, o1},
         "WgsMetricsAlgo: invalid option ?; see driver --help algo WgsMetricsAlgo"},
        {both, {"WgsMetricsAlgo", {o1}, o2}, "WgsMetricsAlgo: extra argument after output"},
        {{"-i", bam}, {"WgsMetricsAlgo", {}, o1}, "Error: WgsMetricsAlgo: Missing reference (-r)"},
        {both, {"WgsMetricsAlgo", {}, out + "/missing/x.txt"},
         "WgsMetricsAlgo: Cannot write output file " + out + "/missing/x.txt: No such file or directory"},
        {{"-r", f.ref, "-i", bam, "--shard", "chr1:1-3000"}, {"WgsMetricsAlgo", {}, o1},
         "Algo WgsMetricsAlgo does not support sharded traversal mode"},
        {both, {"GCBias", {}, o1}, "GCBias: missing option --summary"},
        {both, {"GCBias", {"--summary", o2, "--window_size", "50"}, o1},
         "GCBias: invalid option ?; see driver --help algo GCBias"},
        {{"-r", f.ref}, {"GCBias", {"--summary", o2}, o1}, "Error: GCBias: Missing bam input"},
        {both, {"GCBias", {"--summary", out + "/missing/s.txt"}, o1},
         "GCBias: Cannot write output file " + out + "/missing/s.txt: No such file or directory"},
        {{"-r", f.ref, "-i", bam, "--shard", "chr1:1-3000"}, {"GCBias", {"--summary", o2}, o1},
         "Algo GCBias does not support sharded traversal mode"},
    };
    for (const auto& c : cases) {
        CommandResult run = runStages(DRIVER_PATH, c.driverArgs, {c.stage});
        EXPECT_EQ(run.status, 1) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(listDir(out), std::vector<std::string>()) << c.message;
    }
    for (const std::vector<std::string>& stage :
         {std::vector<std::string>{"WgsMetricsAlgo"}, {"GCBias", "--summary", o2}}) {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", f.ref, "-i", bam, "--algo"};
        argv.insert(argv.end(), stage.begin(), stage.end());
        CommandResult run = runCommand(argv);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(stage[0] + ": missing output file\n"), std::string::npos) << run.err;
    }
    CommandResult help = runCommand({DRIVER_PATH, "--help", "--algo", "WgsMetricsAlgo", o1, "--algo", "GCBias", o2});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("Usage for WgsMetricsAlgo:\n  driver -i input.bam -r reference.fasta [driver_options] "
                            "\\\n         --algo WgsMetricsAlgo \\\n         wgs_metrics.txt\n\nOptions for "
                            "WgsMetricsAlgo:\n      --min_map_qual    Minimum read mapping quality (default: 20)\n"),
              std::string::npos)
        << help.err;
    EXPECT_NE(help.err.find("      --coverage_cap    Maximum coverage limit for histogram\n"), std::string::npos);
    EXPECT_NE(help.err.find("--algo GCBias --summary gc_summary.txt gc_metrics.txt\n\nOptions for GCBias:\n"),
              std::string::npos);
    EXPECT_EQ(listDir(out), std::vector<std::string>());

    // A FASTA cut short under its index: the fetch fails and the run stops
    // without a table (the walker's failure ends the process at once, so
    // only the final names are checked).
    const std::string cut = f.dir.file("cut.fa");
    std::ofstream(cut) << readFile(f.ref).substr(0, 1500);
    std::ofstream(cut + ".fai") << readFile(f.ref + ".fai");
    CommandResult run =
        runStages(DRIVER_PATH, {"-r", cut, "-i", bam, "--interval", "chr1:1001-3000"}, {{"WgsMetricsAlgo", {}, o1}});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("WgsMetricsAlgo: Failed to fetch reference bases chr1:1001-2000"), std::string::npos)
        << run.err;
    run = runStages(DRIVER_PATH, {"-r", cut, "-i", bam, "--interval", "chr1:2001-3000"},
                    {{"GCBias", {"--summary", o2}, o1}});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("Error: GCBias: cannot fetch ref in contig chr1\n"), std::string::npos) << run.err;
    for (const std::string& path : {o1, o2})
        EXPECT_FALSE(std::ifstream(path).good()) << path;
}
