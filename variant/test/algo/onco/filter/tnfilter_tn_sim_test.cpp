// TNfilter after TNhaplotyper2 on the simulated tumor/normal kit with strand
// and normal artefacts, germline SNPs listed in a population resource and a
// contamination table (tnfilter_tn_sim_fixture.sh): every kind of call gets
// its filter, true somatic calls pass and the passing calls are mostly true.
// Then the tables of ContaminationModel on the same reads, through
// TNfilter's contamination and germline filters.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const std::string kHere = VARIANT_TEST_SOURCE_DIR + "/algo/onco/filter/";

// The kit with its injected artefacts and the caller's calls, made once per
// build tree (and again for another driver); returns its folder.
std::string simulatedCalls(const TumorNormalFixture& kit)
{
    const std::string dir = buildDir() + "/test-fixtures/tnfilter-tn-sim-300000-7";
    mustRun({"/bin/sh", kHere + "tnfilter_tn_sim_fixture.sh", dir, kit.dir, DRIVER_PATH, "7", "100", "50"});
    return dir;
}

// Under ctest this setup test makes them before the tests reading them.
TEST(SharedData, MakeTnfilterTnSimCalls)
{
    simulatedCalls(TumorNormalFixture(buildDir() + "/test-fixtures/tn-300000-7", 300000, 7));
}

class TNfilterTnSim : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const TumorNormalFixture kit(buildDir() + "/test-fixtures/tn-300000-7", 300000, 7);
        somatic_ = new std::string(kit.somatic);
        germline_ = new std::string(kit.germline);
        dir_ = new std::string(simulatedCalls(kit));
    }
    static std::string in(const std::string& name) { return *dir_ + "/" + name; }

    // TNfilter over the fixture's calls with options before the output.
    static void filter(const std::string& threads, const std::vector<std::string>& options, const std::string& out,
                       std::string* printed = nullptr)
    {
        std::vector<std::string> argv = {DRIVER_PATH,        "-r",   in("ref.fa"), "-t",    threads,
                                         "--algo",           "TNfilter", "-v",     in("calls.vcf.gz"),
                                         "--tumor_sample",   "tumor",    "--normal_sample", "normal"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(out);
        const std::string text = mustRun(argv);
        if (printed)
            *printed = text;
    }
    // The output without its provenance line, then its .stats.
    static std::string outputs(const std::string& vcf)
    {
        std::string text;
        for (const std::string& line : splitLines(readGzipFile(vcf)))
            if (line.rfind("##MirovaneCommandLine.", 0) != 0)
                text += line + "\n";
        return text + readFile(vcf + ".stats");
    }

    static std::string* dir_;
    static std::string* somatic_;
    static std::string* germline_;
    ScratchDir tmp_;
};

std::string* TNfilterTnSim::dir_ = nullptr;
std::string* TNfilterTnSim::somatic_ = nullptr;
std::string* TNfilterTnSim::germline_ = nullptr;

TEST_F(TNfilterTnSim, ArtefactsAndGermlineCallsFilteredSomaticCallsPass)
{
    const std::string contamination = tmp_.file("c.tsv");
    std::ofstream(contamination) << "sample\tcontamination\terror\ntumor\t0.02\t0.001\n";
    const std::vector<std::string> options = {"--contamination", contamination, "--min_alt_reads_per_strand", "1"};
    const std::string out = tmp_.file("out8.vcf.gz");
    filter("8", options, out);
    const std::string table = mustRun({"/usr/bin/python3", kHere + "tn_artefacts.py", "score-tn", in("truth.tsv"),
                                       *somatic_, *germline_, "tumor", out});
    std::map<std::string, std::pair<int, int>> counts;
    std::istringstream lines(table);
    std::string kind;
    int called = 0, good = 0;
    while (lines >> kind >> called >> good)
        counts[kind] = {called, good};
    ASSERT_EQ(counts.size(), 5u) << table;
    for (const char* k : {"strand", "normal", "germline"}) {
        const auto [n, flagged] = counts[k];
        EXPECT_GT(n, 0) << k << "\n" << table;
        EXPECT_GE(flagged, 0.9 * n) << k << "\n" << table;
    }
    const auto [somatic, passed] = counts["somatic"];
    EXPECT_GE(somatic, 50) << table;
    EXPECT_GE(passed, 0.9 * somatic) << table;
    const auto [pass, truePass] = counts["pass"];
    EXPECT_GT(pass, 0) << table;
    EXPECT_GE(truePass, 0.9 * pass) << table;
    RecordProperty("called_and_flagged", table);

    const std::string out1 = tmp_.file("out1.vcf.gz");
    filter("1", options, out1);
    EXPECT_EQ(outputs(out1), outputs(out));
}

TEST_F(TNfilterTnSim, ContaminationModelTablesThroughTheFilters)
{
    const std::string contamination = tmp_.file("c.tsv"), segments = tmp_.file("seg.tsv");
    mustRun({DRIVER_PATH, "-r", in("ref.fa"), "-t", "8", "-i", in("tn.bam"), "--algo", "ContaminationModel", "-v",
             in("pop.vcf.gz"), "--tumor_sample", "tumor", "--normal_sample", "normal", "--tumor_segments", segments,
             contamination});
    // No other individual's reads were mixed in.
    const std::vector<std::string> row = splitTabs(splitLines(readFile(contamination)).at(1));
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0], "tumor");
    EXPECT_LT(std::stod(row[1]), 0.005);
    const std::string out = tmp_.file("out.vcf.gz");
    filter("8", {"--contamination", contamination, "--tumor_segments", segments}, out);
    // Every call with its log odds and population frequency gets GERMQ.
    const std::string germq =
        mustRun({"/usr/bin/bcftools", "query", "-i", "INFO/TLOD!=\".\" && INFO/POPAF!=\".\"", "-f",
                 "%POS %INFO/GERMQ\n", out});
    const std::vector<std::string> lines = splitLines(germq);
    EXPECT_GT(lines.size(), 500u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(" ."), std::string::npos) << line;

    // A segment of a hand-made table over one call: its germline value, and
    // nothing else of the first pass, follows the segment's fraction instead
    // of the default one half.
    std::string plain, segmented;
    filter("1", {"--debug_prob", "1"}, tmp_.file("plain.vcf.gz"), &plain);
    const std::string plainCsv = tmp_.file("plain.csv"), segmentedCsv = tmp_.file("segmented.csv");
    std::ofstream(plainCsv) << plain;
    const std::string oracle = kHere + "tnfilter_more_oracle.py";
    std::istringstream pick(mustRun({"/usr/bin/python3", oracle, "segment_pick", plainCsv, in("calls.vcf.gz"), "tumor"}));
    std::string pos, fraction;
    ASSERT_TRUE(pick >> pos >> fraction) << pick.str();
    ASSERT_NE(pos, "none");
    std::ofstream(segments) << "#<METADATA>SAMPLE=tumor\ncontig\tstart\tend\tminor_allele_fraction\n"
                            << "chr20slice\t" << pos << "\t" << pos << "\t" << fraction << "\n";
    filter("1", {"--debug_prob", "1", "--tumor_segments", segments}, tmp_.file("segmented.vcf.gz"), &segmented);
    std::ofstream(segmentedCsv) << segmented;
    EXPECT_EQ(mustRun({"/usr/bin/python3", oracle, "stage_segment", plainCsv, segmentedCsv, in("calls.vcf.gz"),
                       "tumor", pos, fraction}),
              "ok\n");
}

} // namespace
