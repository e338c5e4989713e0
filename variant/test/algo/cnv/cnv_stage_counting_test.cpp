// Read counting of the CNV stage: which reads count for which targets on
// hand-placed reads, the read-count table's layout, coverage tables read back
// and appended, and the counts of simulated targeted samples against samtools,
// the same for any thread count and shard size.
#include "algo/cnv/cnv_stage_inputs.h"

#include <gtest/gtest.h>

#include <map>

using namespace cnvtest;

namespace {

// Padding 0 and no merging keep these coordinates: t1 and t2 touch.
const char kBed[] = "chr1\t1000\t1200\tt1\nchr1\t1200\t1400\tt2\nchr1\t3000\t3300\tt3\nchr1\t5000\t5200\tt4\n"
                    "chr2\t100\t400\tt5\nchr2\t2000\t2300\tt6\n";

class CnvCounting : public testing::Test {
protected:
    void SetUp() override
    {
        bed_ = write(dir_.file("t.bed"), kBed);
        // Samples "b" (g1) and "A" (g2).
        writeReads(samHeader({{"g1", "b"}, {"g2", "A"}}),
                   {
                       {"chr1", 950, 0, "g1"},     // ends where t1 starts
                       {"chr1", 1000, 1024, "g1"}, // duplicate in t1
                       {"chr1", 1050, 512, "g1"},  // fails quality checks
                       {"chr1", 1100, 0, "g2"},    // t1
                       {"chr1", 1170, 0, "g1"},    // t1 and t2
                       {"chr1", 1400, 0, "g1"},    // starts where t2 ends
                       {"chr1", 2980, 0, "g2"},    // from the shard before into t3
                       {"chr1", 3100, 0, "g2", "20M500D30M"},   // t3 and the gap after it
                       {"chr2", 90, 0, "g1"},      // t5
                   },
                   bam_ = dir_.file("r.bam"));
        ref_ = std::make_unique<TestReference>(5);
    }

    CommandResult counts(const std::vector<std::string>& driverArgs, const std::vector<std::string>& args,
                         const std::string& out)
    {
        return driver(with(with(with({"-r", ref_->path, "-i", bam_}, driverArgs), {"--algo", "CNV"}),
                           with(args, {"--create_coverage", out})));
    }

    ScratchDir dir_;
    std::string bed_, bam_;
    std::unique_ptr<TestReference> ref_;
};

const char kTableHead[] = "##fileFormat  = tsv\n##title= Read counts per target and sample\n";

TEST_F(CnvCounting, ReadsCountOnceForEveryTargetTheyOverlap)
{
    const std::string expected = std::string(kTableHead) +
                                 "contig\tstart\tstop\tname\tA\tb\n"
                                 "chr1\t1000\t1200\tt1\t1\t1\n"
                                 "chr1\t1200\t1400\tt2\t0\t1\n"
                                 "chr1\t3000\t3300\tt3\t2\t0\n"
                                 "chr1\t5000\t5200\tt4\t0\t0\n"
                                 "chr2\t100\t400\tt5\t0\t1\n"
                                 "chr2\t2000\t2300\tt6\t0\t0\n";
    const std::vector<std::string> args = {"--target", bed_, "--target_padding", "0", "--target_min_split", "-1"};
    // Shards of 1000 bases cut the read at 2980 from t3; steps of 100 too.
    for (const auto& driverArgs : std::vector<std::vector<std::string>>{
             {}, {"-t", "8", "--traverse_param", "1000/100"}, {"-t", "3", "--traverse_param", "3010/7"}}) {
        const std::string out = dir_.file("c.tsv");
        const CommandResult r = counts(driverArgs, args, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(out), expected);
    }
}

TEST_F(CnvCounting, AReadStartingFarBeforeTheNextTargetIsNotLookedAt)
{
    // The first read's deletion reaches t3 from 1300 bases before it; the
    // step where it starts ends more than 1000 bases before t3.
    const std::string bam = dir_.file("far.bam");
    writeReads(samHeader({{"g1", "b"}}), {{"chr1", 1700, 0, "g1", "10M1500D40M"}, {"chr1", 3100, 0, "g1"}}, bam);
    const std::string out = dir_.file("c.tsv");
    const CommandResult r = driver({"-r", ref_->path, "-i", bam, "--traverse_param", "1000/100", "--algo", "CNV",
                                    "--target", bed_, "--target_padding", "0", "--target_min_split", "-1",
                                    "--create_coverage", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(splitLines(readFile(out))[5], "chr1\t3000\t3300\tt3\t1");
}

TEST_F(CnvCounting, TheFlagMaskCanAdmitDuplicatesButNotFailedOrUnmappedReads)
{
    const std::vector<std::string> base = {"--target", bed_, "--target_padding", "0", "--target_min_split", "-1"};
    struct Case {
        const char* mask;
        const char* t1;   // the t1 line
    } cases[] = {
        {"pass=0x400", "chr1\t1000\t1200\tt1\t1\t2"},
        {"pass=0x200", "chr1\t1000\t1200\tt1\t1\t1"},
        {"pass=0x4", "chr1\t1000\t1200\tt1\t1\t1"},
    };
    for (const Case& c : cases) {
        const std::string out = dir_.file("c.tsv");
        const CommandResult r = counts({}, with(base, {"--read_flag_mask", c.mask}), out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(splitLines(readFile(out))[3], c.t1) << c.mask;
    }
    const CommandResult r = counts({}, with(base, {"--read_flag_mask", "pass=nonsense"}), dir_.file("c.tsv"));
    EXPECT_NE(r.err.find("Error: read_flag_mask: Invalid value \"pass=nonsense\""), std::string::npos) << r.err;
}

TEST_F(CnvCounting, CoverageTablesAreReadBackAloneOrAfterTheCountedSamples)
{
    const std::vector<std::string> args = {"--target", bed_, "--target_padding", "0", "--target_min_split", "-1"};
    const std::string first = dir_.file("first.tsv");
    ASSERT_EQ(counts({}, args, first).status, 0);
    const std::string table = readFile(first);

    // Without reads the table is written again as it was.
    const std::string again = dir_.file("again.tsv");
    CommandResult r = driver({"-r", ref_->path, "--algo", "CNV", "--coverage", first, "--create_coverage", again});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(again), table);

    // A table of other samples goes after the counted ones, in its order.
    std::string other = table;
    other.replace(other.find("\tA\tb\n"), 5, "\tz\tB\n");
    const std::string renamed = write(dir_.file("other.tsv"), other);
    const std::string both = dir_.file("both.tsv");
    r = driver({"-r", ref_->path, "-i", bam_, "--algo", "CNV", "--coverage", renamed, "--create_coverage", both});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(readFile(both));
    EXPECT_EQ(lines[2], "contig\tstart\tstop\tname\tA\tb\tz\tB");
    EXPECT_EQ(lines[3], "chr1\t1000\t1200\tt1\t1\t1\t1\t1");

    // A repeated target name would leave rows no count reaches.
    std::string repeated = table;
    repeated.replace(repeated.find("\tt2\t"), 4, "\tt1\t");
    r = driver({"-r", ref_->path, "--algo", "CNV", "--coverage", write(dir_.file("rep.tsv"), repeated),
                "--create_coverage", dir_.file("x.tsv")});
    EXPECT_NE(r.err.find("Error: Target name t1 is not unique."), std::string::npos) << r.err;
}

// The simulated targeted normals.
class CnvFixtureCounts : public testing::Test {
protected:
    static void SetUpTestSuite() { fx_ = new CnvFixture; }
    static void TearDownTestSuite()
    {
        delete fx_;
        fx_ = nullptr;
    }
    static CnvFixture* fx_;
    ScratchDir dir_;
};

CnvFixture* CnvFixtureCounts::fx_ = nullptr;

TEST_F(CnvFixtureCounts, CountsEqualSamtoolsForEveryPaddedTargetAndSample)
{
    const std::string out = dir_.file("o.tsv");
    const CommandResult r = driver(with(with({"-t", "8", "-r", fx_->file("ref.fa")}, fx_->normals()),
                                        {"--algo", "CNV", "--target", fx_->file("targets.bed"), "--create_coverage",
                                         out}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(readFile(out));
    ASSERT_EQ(lines.size(), 123u);
    EXPECT_EQ(lines[2], "contig\tstart\tstop\tname\tn1\tn2\tn3\tn4\tn5\tn6\tn7\tn8");
    // Reference order: every chr20b target before the chr20a ones.
    EXPECT_EQ(lines[3].substr(0, 7), "chr20b\t");
    EXPECT_EQ(lines.back().substr(0, 7), "chr20a\t");
    std::string regions, bed;
    for (size_t i = 3; i < lines.size(); ++i) {
        const std::vector<std::string> f = splitTabs(lines[i]);
        regions += f[0] + ":" + std::to_string(std::stol(f[1]) + 1) + "-" + f[2] + "\n";
        bed += f[0] + "\t" + f[1] + "\t" + f[2] + "\n";
    }
    // One samtools view -c per target of the first sample; samtools bedcov,
    // which counts the same reads, for all of them.
    const std::vector<std::string> first =
        splitLines(mustRun({"/bin/sh", "-c", "while read r; do samtools view -c -F 0x604 \"$0\" \"$r\"; done <\"$1\"",
                            fx_->file("n1.bam"), write(dir_.file("regions.txt"), regions)}));
    ASSERT_EQ(first.size(), lines.size() - 3);
    for (size_t i = 3; i < lines.size(); ++i)
        EXPECT_EQ(splitTabs(lines[i])[4], first[i - 3]) << lines[i];
    for (int k = 1; k <= 8; ++k) {
        const std::vector<std::string> expected =
            splitLines(mustRun({"/usr/bin/samtools", "bedcov", "-c", "-G", "0x604", write(dir_.file("t.bed"), bed),
                                fx_->file("n" + std::to_string(k) + ".bam")}));
        ASSERT_EQ(expected.size(), lines.size() - 3);
        for (size_t i = 3; i < lines.size(); ++i)
            EXPECT_EQ(splitTabs(lines[i])[3 + (size_t)k], splitTabs(expected[i - 3]).back())
                << lines[i] << " sample " << k;
    }
}

TEST_F(CnvFixtureCounts, TableAndPanelAreTheSameForAnyThreadCountAndShardSize)
{
    std::map<std::string, std::string> tables, panels;
    const std::vector<std::vector<std::string>> runs = {
        {"-t", "1"}, {"-t", "8"}, {"-t", "8", "--traverse_param", "100000/1000"}};
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string out = dir_.file("pon" + std::to_string(i) + ".h5");
        const CommandResult r =
            driver(with(with(with(runs[i], {"-r", fx_->file("ref.fa")}), fx_->normals()),
                        {"--algo", "CNV", "--target", fx_->file("targets.bed"), "--create_pon", out}));
        ASSERT_EQ(r.status, 0) << r.err;
        tables[readFile(out + ".targetWeights")];
        panels[readFile(out)];
    }
    EXPECT_EQ(tables.size(), 1u);
    EXPECT_EQ(panels.size(), 1u);
}

} // namespace
