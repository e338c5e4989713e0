// CoverageMetrics on two simulated samples: per-locus depths against
// samtools depth (plain, with deletions, overlaps counted once, quality
// bounds), base counts against samtools mpileup, the summary tables against
// a Python model of the bin rules, and every file the same for any thread
// count and shard size.
#include "algo/metrics/metrics_test_util.h"
#include "support/MadeOnce.h"
#include "support/ProgramStamp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace metrics_test;

namespace {

// BED starts are 0-based and ends exclusive, so the first interval is chrA:1001-20000. The four
// together hold 19000 + 500 + 40000 + 3900 = 63400 positions.
const char kBed[] = "chrA\t1000\t20000\nchrA\t30000\t30500\nchrB\t0\t40000\nchrC\t100\t4000\n";
// Exon starts are 0-based too: G1 has exons at chrA:901-2000 and chrA:7001-9000, G2 one at
// chrB:101-900. An interval over chrC or chrA:30001-30500 therefore reaches no gene.
const char kGenes[] =
    "0\tNM_1\tchrA\t+\t900\t9000\t1000\t8000\t2\t900,7000,\t2000,9000,\t0\tG1\tcmpl\tcmpl\t0,0,\n"
    "0\tNM_2\tchrB\t-\t100\t900\t150\t850\t1\t100,\t900,\t0\tG2\tcmpl\tcmpl\t0,\n";
// Each name serves twice: as the end of the driver's file name after the partition, and as the
// whole file name in the model's directory. The gene summary is not listed because the model
// comparison leaves it out.
const char* const kTables[] = {"summary",           "statistics",  "cumulative_coverage_counts",
                               "cumulative_coverage_proportions", "interval_summary", "interval_statistics"};

// The simulated pairs split by name into s1.bam (rg1, s1, lib1) and s2.bam
// (rg2, s2, lib2), both sorted and indexed, over one reference: made once per
// build of this program and shared by its test processes, which read them.
struct TwoSamples {
    // The key text repeats the arguments that make gives to SimulatedReads, so change the two
    // together. The paths are built from dir, which must be initialised first.
    TwoSamples()
        : dir(madeOnce("coverage-two-samples", "SimulatedReads 8000 21; " + programStamp(), make)),
          ref(dir + "/ref.fa"), s1(dir + "/s1.bam"), s2(dir + "/s2.bam"), bed(dir + "/t.bed"),
          genes(dir + "/genes.txt")
    {
    }

    static void make(const std::string& dir)
    {
        const SimulatedReads sim(8000, 21);
        // The reference and its index are copied beside the BAMs, so every path the constructor
        // builds lies in the one directory.
        copyFiles(sim.dir.path(), dir, {"ref.fa", "ref.fa.fai"});
        std::string header;
        std::vector<std::string> records;
        splitSam(mustRun({"/usr/bin/samtools", "view", "-h", sim.bam}), header, records);
        std::string sam1 = header, sam2;
        // Both files keep the same header lines apart from @RG, so they agree on the contigs and
        // their order.
        for (const std::string& line : splitLines(header))
            sam2 += (line.rfind("@RG", 0) == 0 ? std::string("@RG\tID:rg2\tSM:s2\tLB:lib2") : line) + "\n";
        for (const std::string& r : records) {
            const std::string name = r.substr(0, r.find('\t'));
            // Hashing the name sends both mates of a pair to the same sample. Splitting record by
            // record would part overlapping mates and take away the overlaps that --count_type 1
            // is tested on.
            if (std::hash<std::string>()(name) % 2 == 0) {
                sam1 += r + "\n";
                continue;
            }
            std::string moved = r;
            // The old and new tags are both 8 characters long, so the replacement leaves the rest
            // of the record as it was. A record without the tag moves unchanged.
            const size_t at = moved.find("RG:Z:rg1");
            if (at != std::string::npos)
                moved.replace(at, 8, "RG:Z:rg2");
            sam2 += moved + "\n";
        }
        samToIndexedBam(sam1, dir + "/s1.bam");
        samToIndexedBam(sam2, dir + "/s2.bam");
        // The temporary streams are destroyed at the end of their statements, which flushes and
        // closes both files before make returns.
        std::ofstream(dir + "/t.bed") << kBed;
        std::ofstream(dir + "/genes.txt") << kGenes;
    }

    // Members are initialised in this order, whatever the constructor's list says, so dir has to
    // stay first.
    std::string dir, ref, s1, s2, bed, genes;
};

TwoSamples& data()
{
    // Built on the first call rather than at program start, so a process that runs no test needing
    // the samples does not make them.
    static TwoSamples d;
    return d;
}

CommandResult runCoverage(const std::vector<std::string>& driverExtra, const std::vector<std::string>& options,
                          const std::string& output, const std::string& bed = data().bed)
{
    // s1 goes before s2 here and in samtoolsDepth, so a first value belongs to s1 on both sides.
    std::vector<std::string> args = {"-r", data().ref, "-i", data().s1, "-i", data().s2, "--interval", bed};
    args.insert(args.end(), driverExtra.begin(), driverExtra.end());
    return runStages(DRIVER_PATH, args, {{"CoverageMetrics", options, output}});
}

using Key = std::pair<std::string, long>;

// samtools depth -aa over the intervals: position -> depth per input.
std::map<Key, std::vector<long>> samtoolsDepth(const std::vector<std::string>& options,
                                              const std::string& bed = data().bed)
{
    // With -aa samtools also prints positions of depth 0, so the map covers the intervals
    // completely and a locus absent from it is a real difference.
    std::vector<std::string> argv = {"/usr/bin/samtools", "depth", "-aa", "-b", bed};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(data().s1);
    argv.push_back(data().s2);
    std::map<Key, std::vector<long>> out;
    for (const std::string& line : splitLines(mustRun(argv))) {
        const std::vector<std::string> f = splitTabs(line);
        // After contig and position comes one depth per input in command line order, so f[2] is s1
        // and f[3] is s2.
        out[{f[0], std::stol(f[1])}] = {std::stol(f[2]), std::stol(f[3])};
    }
    return out;
}

Key locusOf(const std::string& cell)
{
    // Splitting at the last colon keeps contig names that contain colons whole. "chrA:1001" gives
    // {"chrA", 1001}.
    const size_t colon = cell.rfind(':');
    return {cell.substr(0, colon), std::stol(cell.substr(colon + 1))};
}

// Compares Total_Depth and the depth columns of s1 and s2 with samtools at
// every position of the table; the positions that differ.
std::vector<std::string> depthDifferences(const std::string& table, const std::map<Key, std::vector<long>>& peer,
                                          size_t& positions)
{
    const std::vector<std::string> lines = splitLines(readFile(table));
    const std::vector<std::string> header = splitTabs(lines.at(0));
    // The columns are looked up by name because their places depend on the options:
    // --print_base_counts puts a counts column after each depth. A name that is not found gives
    // header.size(), at which f.at() throws for a row as wide as the header.
    const size_t c1 = std::find(header.begin(), header.end(), "s1_Depth") - header.begin();
    const size_t c2 = std::find(header.begin(), header.end(), "s2_Depth") - header.begin();
    std::vector<std::string> diffs;
    // The loop walks the table and not the peer map, so a position the table lacks yields no
    // difference. Callers can detect that only through this count.
    positions = lines.size() - 1;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = splitTabs(lines[i]);
        auto it = peer.find(locusOf(f[0]));
        if (it == peer.end()) {
            diffs.push_back(f[0] + " not in samtools");
            continue;
        }
        const long a = it->second[0], b = it->second[1];
        if (std::stol(f[1]) != a + b || std::stol(f.at(c1)) != a || std::stol(f.at(c2)) != b)
            diffs.push_back(lines[i].substr(0, 60) + " samtools " + std::to_string(a) + " " + std::to_string(b));
        // Stops past five entries, so that depths wrong throughout do not print one entry per
        // position.
        if (diffs.size() > 5)
            break;
    }
    return diffs;
}

// A, C, G, T, N counts of one sample's mpileup bases column.
std::vector<long> pileupCounts(const std::string& bases, char ref)
{
    std::vector<long> n(5, 0);
    const std::string letters = "ACGTN";
    for (size_t i = 0; i < bases.size(); ++i) {
        char c = bases[i];
        // '^' marks a read start and is followed by a mapping quality character. That character
        // can itself look like a base, so it is skipped.
        if (c == '^') {
            ++i;
            continue;
        }
        // An indel is a sign, a length and that many letters, none of them bases of this position.
        // For "+2AG" at i = 0, j stops at 2 and i becomes 2 + 2 - 1 = 3, the G, which the loop
        // then steps past.
        if (c == '+' || c == '-') {
            size_t j = i + 1;
            long len = 0;
            while (j < bases.size() && isdigit((unsigned char)bases[j]))
                len = len * 10 + (bases[j++] - '0');
            i = j + (size_t)len - 1;
            continue;
        }
        // Dot and comma mean a match to the reference on the forward and reverse strand.
        if (c == '.' || c == ',')
            c = ref;
        // Lower case letters are reverse strand bases and count the same. Marks such as '$' and
        // '*' are not among the letters and add nothing.
        const size_t k = letters.find((char)toupper((unsigned char)c));
        if (k != std::string::npos)
            ++n[k];
    }
    return n;
}

}  // namespace

// Under ctest a setup test makes the samples before the tests below; run
// alone, the first of them does.
TEST(SharedData, MakeCoverageTwoSamples) { EXPECT_EQ(access(data().s2.c_str(), R_OK), 0); }

// One driver run feeds all the checks. The per-locus table is first held against samtools, and the
// model then derives the summary tables from that same table.
TEST(CoverageMetricsPeer, DepthsMatchSamtoolsAndTablesMatchTheModel)
{
    ScratchDir dir;
    // The four kinds of interval (across both exons of G1, one apart, one
    // holding G2, one without genes) on a third of the shared BED's bases:
    // the model of the default 499 bins costs the test most, per base.
    const std::string bed = dir.file("t.bed");
    std::ofstream(bed) << "chrA\t1000\t9500\nchrA\t30000\t30500\nchrB\t0\t10000\nchrC\t100\t4000\n";
    const std::string out = dir.file("depth");
    // The second partition is given as library,sample, yet its files are named sample_library. The
    // thresholds come back as "10,30" in the model's arguments.
    CommandResult run = runCoverage({}, {"--partition", "sample", "--partition", "library,sample", "--cov_thresh", "10",
                                         "--cov_thresh", "30", "--print_base_counts", "--gene_list", data().genes},
                                    out, bed);
    ASSERT_EQ(run.status, 0) << run.err;
    size_t positions = 0;
    EXPECT_EQ(depthDifferences(out, samtoolsDepth({}, bed), positions), std::vector<std::string>());
    EXPECT_EQ(positions, 8500u + 500 + 10000 + 3900);

    // Base counts against mpileup at every 31st position.
    std::map<Key, std::vector<std::vector<long>>> pileup;
    for (const std::string& line :
         splitLines(mustRun({"/usr/bin/samtools", "mpileup", "-A", "-B", "-Q", "0", "-x", "-l", bed, "-f",
                             data().ref, data().s1, data().s2}))) {
        // From column 3 on each input has three columns, depth, bases and qualities, so the bases
        // are f[4] for s1 and f[7] for s2.
        const std::vector<std::string> f = splitTabs(line);
        pileup[{f[0], std::stol(f[1])}] = {pileupCounts(f[4], f[2][0]), pileupCounts(f[7], f[2][0])};
    }
    const std::vector<std::string> lines = splitLines(readFile(out));
    const std::vector<std::string> header = splitTabs(lines[0]);
    // The comparison below uses fixed columns: locus, total, one average for each of the two
    // partitions, then depth and counts in pairs. Hence 5 + 2 * s is the counts column of sample
    // s.
    ASSERT_EQ(header[4], "s1_Depth");
    ASSERT_EQ(header[5], "s1_base_counts");
    ASSERT_EQ(header[7], "s2_base_counts");
    size_t compared = 0;
    for (size_t i = 1; i < lines.size(); i += 31) {
        const std::vector<std::string> f = splitTabs(lines[i]);
        auto it = pileup.find(locusOf(f[0]));
        // mpileup without -a prints no line for a position without reads, so zeros are expected
        // there.
        std::vector<std::vector<long>> expected(2, std::vector<long>(5, 0));
        if (it != pileup.end())
            expected = it->second;
        for (int s = 0; s < 2; ++s) {
            const std::vector<long>& e = expected[(size_t)s];
            const std::string text = "A:" + std::to_string(e[0]) + " C:" + std::to_string(e[1]) +
                                     " G:" + std::to_string(e[2]) + " T:" + std::to_string(e[3]) +
                                     " N:" + std::to_string(e[4]) + " ";
            EXPECT_EQ(f[5 + 2 * (size_t)s], text) << f[0];
        }
        ++compared;
    }
    // Keeps the loop from passing on too few lines: 22900 positions at a step of 31 give 739
    // comparisons.
    EXPECT_GT(compared, 600u);

    // The summary tables of both partitions against the model.
    const std::vector<std::pair<std::string, std::string>> partitions = {{"sample", "s1,s2"},
                                                                         {"sample_library", "s1_lb_lib1,s2_lb_lib2"}};
    for (const auto& [partition, groups] : partitions) {
        ScratchDir model;
        // The model takes the table, the BED, the group names, the thresholds, then low, high, bin
        // count and scale. The run sets no histogram option, so 1, 500, 499 and log have to equal
        // the driver's defaults.
        mustRun({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/support/coverage_oracle.py", out, bed, groups, "10,30",
                 "1", "500", "499", "log", model.path()});
        for (const char* table : kTables)
            EXPECT_EQ(readFile(out + "." + partition + "_" + table), readFile(model.file(table)))
                << partition << " " << table;
    }
    // The gene list: chrA:1001-9500 reaches G1, chrB:1-10000 reaches G2,
    // the other two intervals no exon.
    const std::vector<std::string> genes = splitLines(readFile(out + ".sample_gene_summary"));
    const std::vector<std::string> intervals = splitLines(readFile(out + ".sample_interval_summary"));
    ASSERT_EQ(genes.size(), 4u);
    ASSERT_EQ(intervals.size(), 5u);
    auto total = [](const std::string& line) { return std::stol(splitTabs(line)[1]); };
    EXPECT_EQ(splitTabs(genes[1])[0], "UNKNOWN");
    // A gene gets the total of each whole interval that reaches it, not just of its exon bases.
    // Intervals 2 and 4 reach no exon and add up under UNKNOWN.
    EXPECT_EQ(total(genes[1]), total(intervals[2]) + total(intervals[4]));
    EXPECT_EQ(splitTabs(genes[2])[0], "G1");
    EXPECT_EQ(total(genes[2]), total(intervals[1]));
    EXPECT_EQ(splitTabs(genes[3])[0], "G2");
    EXPECT_EQ(total(genes[3]), total(intervals[3]));
}

TEST(CoverageMetricsPeer, CountingRulesMatchSamtoolsOptions)
{
    struct Case {
        std::vector<std::string> ours, samtools;
    };
    // For samtools depth -q bounds base quality and -Q mapping quality, whereas mpileup uses the
    // two letters the other way round.
    const Case cases[] = {
        {{"--include_del"}, {"-J"}},
        {{"--count_type", "1"}, {"-s"}},
        {{"--min_base_qual", "20", "--min_map_qual", "20"}, {"-q", "20", "-Q", "20"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<std::string> options = c.ours;
        // Only the per-locus table is compared here, so the summary tables are switched off.
        options.insert(options.end(), {"--omit_locus_stat", "--omit_interval_stat", "--omit_sample_stat"});
        CommandResult run = runCoverage({}, options, dir.file("depth"));
        ASSERT_EQ(run.status, 0) << run.err;
        size_t positions = 0;
        EXPECT_EQ(depthDifferences(dir.file("depth"), samtoolsDepth(c.samtools), positions),
                  std::vector<std::string>())
            << c.ours[0];
    }
}

TEST(CoverageMetricsPeer, LinearBinsMatchTheModel)
{
    ScratchDir dir, model;
    const std::string out = dir.file("depth");
    // Equal steps from 5 to 40 in 7 bins are 5 wide. The threshold 8 falls between two edges and
    // 45 lies beyond the upper bound. The model call below has to repeat these numbers.
    CommandResult run = runCoverage({}, {"--partition", "library", "--histogram_scale", "linear", "--histogram_low",
                                         "5", "--histogram_high", "40", "--histogram_bin_count", "7", "--cov_thresh",
                                         "8", "--cov_thresh", "45"},
                                    out);
    ASSERT_EQ(run.status, 0) << run.err;
    mustRun({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/support/coverage_oracle.py", out, data().bed,
             "s1_lb_lib1,s2_lb_lib2", "8,45", "5", "40", "7", "linear", model.path()});
    for (const char* table : kTables)
        EXPECT_EQ(readFile(out + ".library_" + table), readFile(model.file(table))) << table;
}

TEST(CoverageMetricsDeterminism, SameFilesForAnyThreadCountAndShardSize)
{
    // The first entry, one thread, is the baseline that the other runs are compared with.
    const std::vector<std::vector<std::string>> settings = {
        {"-t", "1"},
        {"-t", "8"},
        {"-t", "8", "--traverse_param", "10000/100"},
        {"-t", "3", "--traverse_param", "2000/300"},
    };
    const std::vector<std::string> options = {"--partition", "sample", "--partition", "readgroup", "--count_type",
                                              "2", "--include_del", "--print_base_counts", "--gene_list",
                                              data().genes};
    // All output directories are kept until the end, because every later run is compared with the
    // first.
    std::vector<std::unique_ptr<ScratchDir>> dirs;
    for (const std::vector<std::string>& s : settings) {
        dirs.push_back(std::make_unique<ScratchDir>());
        CommandResult run = runCoverage(s, options, dirs.back()->file("depth"));
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::vector<std::string> names = listDir(dirs[0]->path());
    // The per-locus file, and for each of the two partitions the six tables of kTables plus the
    // gene summary: 15 files.
    EXPECT_EQ(names.size(), 1u + 2 * 7);
    for (size_t k = 1; k < dirs.size(); ++k) {
        // The file lists are compared before the contents, so an extra file in a later run fails
        // the test too.
        EXPECT_EQ(listDir(dirs[k]->path()), names);
        for (const std::string& name : names)
            EXPECT_EQ(readFile(dirs[k]->file(name)), readFile(dirs[0]->file(name))) << name << " run " << k;
    }
}
