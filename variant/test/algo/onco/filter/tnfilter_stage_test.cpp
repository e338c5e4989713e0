// The TNfilter stage: probability combination and threshold, the per-record
// FILTER and AS_FilterStatus, the statistics texts, and the driver end to end
// on the fixture's call set (tables read back by bcftools and tabix, threads
// and shard sizes, intervals, the learning passes and every refusal).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "algo/onco/filter/TNFilter.h"
#include "algo/onco/filter/TNfilter.h"
#include "algo/onco/filter/tnfilter_record.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// A filter with a fixed verdict kind and error type for the rule tables.
class FixedFilter : public TNFilter {
public:
    // The site flag picks which verdict functions the object uses, and the type is the index of
    // the error group its probabilities are combined in.
    FixedFilter(const std::string& id, bool site, int type) : id_(id), site_(site), type_(type) {}
    // The tests hand the probabilities straight to the functions under test, so an empty
    // prediction is enough to make the class concrete.
    NumberList<double> predict(const VariantGetter&, const std::vector<unsigned char>&, Locus) const override
    {
        return {};
    }
    // A site filter names no allele. With germline at 0.9 for both alleles the allele status
    // therefore stays "SITE|SITE", and the id shows up in FILTER alone.
    std::vector<std::string> alleleFilters(const std::vector<double>& p, double t) const override
    {
        return site_ ? std::vector<std::string>() : alleleVerdicts(id_, p, t);
    }
    // A site filter is judged by its first allele's value. A per-allele filter reaches FILTER only
    // through a verdict over all alleles.
    std::map<std::string, double> siteFilters(const std::vector<double>& p, double t) const override
    {
        return site_ ? firstAlleleVerdict(id_, p, t) : allAllelesVerdict(id_, p, t);
    }
    int errorType() const override { return type_; }
    std::string name() const override { return id_; }

private:
    std::string id_;
    bool site_;
    int type_;
};

// The maps in the tests are keyed by the addresses of these objects, so they iterate in address
// order and not by name. Output expected in name order has to be sorted by the code under test.
FixedFilter kBaseQual("base_qual", false, 0), kMapQual("map_qual", false, 0), kGermline("germline", true, 1),
    kWeak("weak_evidence", false, 2), kOrientation("orientation", true, 0);

TEST(TNfilterThreshold, EstimatorTable)
{
    struct Case {
        const char* what;
        // The cases use 0 for constant, 1 for f_score and 2 for precision.
        int strategy;
        double beta, maxFp;
        std::vector<double> posteriors;
        double expected;
    };
    // For f_score with beta 1, a cut at 0.2 passes 0.1 and 0.2: expected true calls 0.9 + 0.8 =
    // 1.7, false 0.3, missed 0.1 + 0.05 = 0.15, so F = 3.4 / 3.85 = 0.88, against 0.63 at 0.1 and
    // 0.74 at 0.9. For precision, the sorted values 0.01, 0.03, 0.5 have running means 0.01, 0.02
    // and 0.18; the last exceeds 0.05, so the threshold stays at 0.03.
    const Case cases[] = {
        {"nothing collected keeps the option", 1, 1, 0.05, {}, 0.3},
        {"f_score, all posteriors 0", 1, 1, 0.05, {0, 0, 0}, 1},
        {"f_score, beta 0 is the precision", 1, 0, 0.05, {0.9, 0.1, 0.2}, 0.1},
        {"f_score, beta 1", 1, 1, 0.05, {0.1, 0.2, 0.9, 0.95}, 0.2},
        {"precision stops at the first value", 2, 1, 0.05, {0.2, 0.3}, 0},
        {"precision", 2, 1, 0.05, {0.5, 0.01, 0.03}, 0.03},
        {"a mean equal to max_fp_rate does not stop", 2, 1, 0.05, {0.05, 0.05}, 1},
        {"constant", 0, 1, 0.05, {0.9, 0.9}, 0.3},
    };
    const std::vector<Interval> contigs = {{"ctg1", 0, 100}, {"ctg2", 0, 100}};
    for (const Case& c : cases) {
        ThresholdEstimator e(c.strategy, c.beta, c.maxFp, 0.3);
        // Posteriors are collected in a second estimator and merged into the first, so each case
        // covers the merge as well as the estimate. The 0.3 is the starting threshold, which
        // survives when nothing was collected or the strategy is constant.
        ThresholdEstimator other(c.strategy, c.beta, c.maxFp, 0.3);
        // Values alternate between the two contigs, so a merge that took over only one of them
        // would change the estimates.
        for (size_t i = 0; i < c.posteriors.size(); ++i)
            other.collect(i % 2 ? "ctg2" : "ctg1", (uint32_t)i, c.posteriors[i]);
        other.collect("elsewhere", 1, 0.99); // not a reference contig: ignored
        e.merge(other, contigs);
        e.estimate(contigs);
        EXPECT_DOUBLE_EQ(e.currentThreshold, c.expected) << c.what;
    }
    // threshold() keeps its result just inside 0 and 1, while currentThreshold holds the raw
    // option.
    ThresholdEstimator zero(0, 1, 0.05, 0), one(0, 1, 0.05, 1);
    EXPECT_EQ(zero.threshold(), 1e-10);
    EXPECT_EQ(one.threshold(), 0.9999999999);
    // The 27 characters are exactly the first line with its line feed, so the lines after it do
    // not matter here.
    EXPECT_EQ(FilterStats().text(zero.currentThreshold).substr(0, 27), "#<METADATA>threshold=0.000\n");
    EXPECT_EQ(FilterStats().text(one.currentThreshold).substr(0, 27), "#<METADATA>threshold=1.000\n");
}

TEST(TNfilterThreshold, CombinationTakesTheLargestPerType)
{
    // The vectors may be shorter than the three alleles, or empty; a missing value counts as 0.
    // Type 0 takes the larger of base_qual and map_qual: max(0.2, 0.4) = 0.4 for the first allele
    // and 0.5 for the second, where map_qual has no value.
    std::map<TNFilter*, std::vector<double>> p = {
        {&kBaseQual, {0.2, 0.5}}, {&kMapQual, {0.4}}, {&kGermline, {0.5, 0}}, {&kWeak, {}}};
    std::vector<std::vector<double>> byType;
    std::vector<double> posteriors;
    TNFilterAlgo::combineProbabilities(p, 3, byType, posteriors);
    EXPECT_EQ(byType[0], (std::vector<double>{0.4, 0.5, 0}));
    EXPECT_EQ(byType[1], (std::vector<double>{0.5, 0, 0}));
    EXPECT_EQ(byType[2], (std::vector<double>{0, 0, 0}));
    // Types are combined as independent errors: one minus the product of (1 - p) over the types,
    // here 1 - 0.6 * 0.5 * 1 = 0.7.
    EXPECT_DOUBLE_EQ(posteriors[0], 1 - 0.6 * 0.5);
    EXPECT_DOUBLE_EQ(posteriors[1], 0.5);
    EXPECT_EQ(posteriors[2], 0); // no filter scored the third allele
}

// A record whose FILTER and AS_FilterStatus the input had set.
TEST(TNfilterOutput, PredictionsBreakingTheContractAreNoOpinion)
{
    EXPECT_TRUE(TNFilterAlgo::soundPrediction({}, 0));
    EXPECT_TRUE(TNFilterAlgo::soundPrediction({0, 1}, 2));
    EXPECT_TRUE(TNFilterAlgo::soundPrediction({0.5}, 2)); // fewer values than ALT alleles
    EXPECT_FALSE(TNFilterAlgo::soundPrediction({0, 0, 0}, 2));
    EXPECT_FALSE(TNFilterAlgo::soundPrediction({1.5}, 1));
    EXPECT_FALSE(TNFilterAlgo::soundPrediction({-0.1}, 1));
    // NaN is neither below 0 nor above 1, so a test for those two conditions alone would let it
    // through.
    EXPECT_FALSE(TNFilterAlgo::soundPrediction({NAN}, 1));
}

struct Rec : MemRecord {
    explicit Rec(const std::vector<std::string>& alts) : MemRecord("ctg1", 9, "A", alts)
    {
        // Leftovers from an earlier run: no expected result holds "LowQual" or "old", so a case
        // with ALT alleles passes only if both fields are replaced and not added to.
        vc.FILTER = {"PASS", "LowQual"};
        vc.INFO["AS_FilterStatus"] = {"old"};
    }
};

TEST(TNfilterOutput, FilterAndAlleleStatusTable)
{
    struct Case {
        const char* what;
        std::vector<std::string> alts;
        std::map<TNFilter*, std::vector<double>> p;
        double t;
        std::string status; // "" when absent
        std::set<std::string> filter;
    };
    // FILTER names a filter only if it rejects all the real alleles. If each allele fails through
    // a different filter, none does, and FILTER becomes FAIL; one passing allele makes the record
    // PASS. In the status, '|' separates alleles and ',' the filters of one allele. A value must
    // exceed the threshold to reject, so 0.5 at 0.5 passes.
    const Case cases[] = {
        {"one rejecting filter", {"C"}, {{&kBaseQual, {0.9}}, {&kMapQual, {0.1}}}, 0.5, "base_qual", {"base_qual"}},
        {"every filter passes", {"C"}, {{&kBaseQual, {0.1}}}, 0.5, "SITE", {"PASS"}},
        {"each allele fails its own filter", {"C", "G"}, {{&kBaseQual, {0.9, 0}}, {&kMapQual, {0, 0.9}}}, 0.5,
         "base_qual|map_qual", {"FAIL"}},
        {"one failing, one passing", {"C", "G"}, {{&kBaseQual, {0.9, 0.1}}}, 0.5, "base_qual|SITE", {"PASS"}},
        {"a symbolic allele never fails", {"C", "<NON_REF>"}, {{&kBaseQual, {0.9, 0}}, {&kMapQual, {0, 0.9}}},
         0.5, "base_qual|SITE", {"PASS"}},
        {"ids in byte order", {"C"}, {{&kMapQual, {0.9}}, {&kBaseQual, {0.8}}}, 0.5, "base_qual,map_qual",
         {"base_qual", "map_qual"}},
        {"a low site value alone is listed", {"C"}, {{&kOrientation, {0.05}}}, 0.01, "SITE", {"orientation"}},
        {"a low site value beside 1.0 is not", {"C"}, {{&kOrientation, {0.05}}, {&kBaseQual, {0.9}}}, 0.01,
         "base_qual", {"base_qual"}},
        {"no per-allele verdict", {"C", "G"}, {{&kGermline, {0.9, 0.9}}}, 0.5, "SITE|SITE", {"germline"}},
        {"equal to the threshold passes", {"C"}, {{&kBaseQual, {0.5}}}, 0.5, "SITE", {"PASS"}},
        {"no ALT", {}, {{&kGermline, {}}}, 0.5, "", {"PASS"}},
        {"no ALT with a site verdict", {}, {{&kOrientation, {0.9}}}, 0.5, "", {"orientation"}},
    };
    for (const Case& c : cases) {
        Rec r(c.alts);
        // Without ALT the expected status is "absent", so the planted value is taken out first;
        // the check then shows that applyFilters adds none.
        if (c.alts.empty())
            r.vc.INFO.clear();
        TNFilterAlgo::applyFilters(r.vc, c.p, c.t);
        auto it = r.vc.INFO.find("AS_FilterStatus");
        EXPECT_EQ(it == r.vc.INFO.end() ? "" : it->second.at(0), c.status) << c.what;
        EXPECT_EQ(r.vc.FILTER, c.filter) << c.what;
    }
}

TEST(TNfilterStats, ErrorRatesAndPerFilterLines)
{
    FilterStats s;
    // Every allele filtered: fdr and sensitivity 0, the losses per filter.
    s.accumulate(0.5, {{&kBaseQual, {0.9, 0.8}}, {&kMapQual, {0, 0}}}, {0.9, 0.8});
    // Both alleles lie above 0.5 and are filtered, so the expected loss is (1 - 0.9) + (1 - 0.8) =
    // 0.30, all of it through base_qual, which makes its FNR 1.00. map_qual contributed nothing
    // and gets no line.
    EXPECT_EQ(s.text(0.5), "#<METADATA>threshold=0.500\n#<METADATA>fdr=0.000\n#<METADATA>sensitivity=0.000\n"
                           "filter\tFP\tFDR\tFN\tFNR\nbase_qual\t0.00\t0.00\t0.30\t1.00\n");
    FilterStats shard;
    shard.accumulate(0.5, {{&kBaseQual, {0.2}}, {&kWeak, {0.3}}}, {0.3});
    s.merge(shard);
    EXPECT_EQ(s.passed, 1);
    // The merged allele passes with posterior 0.3, adding 0.7 true and 0.3 false calls: fdr = 0.3
    // / 1 and sensitivity = 0.7 / (0.7 + 0.3). Each filter's FP is its own probability, 0.20 and
    // 0.30, so the per-filter FDRs need not add up to the total.
    EXPECT_EQ(s.text(0.5), "#<METADATA>threshold=0.500\n#<METADATA>fdr=0.300\n#<METADATA>sensitivity=0.700\n"
                           "filter\tFP\tFDR\tFN\tFNR\nbase_qual\t0.20\t0.20\t0.30\t0.30\n"
                           "weak_evidence\t0.30\t0.30\t0.00\t0.00\n");
}

TEST(TNfilterStats, InputStatisticsText)
{
    // The first line is dropped as the header, a line without a tab is ignored, and the first of
    // two equal keys wins, so callable is 12. Values stay text: "x" and an empty value are both
    // kept, and the last line needs no line feed.
    const auto s = parseTNStats("statistic\tvalue\ncallable\t12\nnotab\ncallable\t13\nempty\t\nlast\tx");
    EXPECT_EQ(s, (std::map<std::string, std::string>{{"callable", "12"}, {"empty", ""}, {"last", "x"}}));
    EXPECT_TRUE(parseTNStats("callable\t5\n").empty()); // the only line is the header
}

// With these disabled, base_qual, fragment, map_qual and position remain, the set the header and
// debug column checks expect. Another filter that runs by default has to be added here, or those
// checks fail.
const char* const kOtherFilters = "clustered_events,contamination,duplicate,germline,haplotype,low_allele_frac,"
                                  "multiallelic,n_ratio,normal_artifact,orientation,panel_of_normals,slippage,"
                                  "strand_bias,strict_strand,weak_evidence";

// The fixture and driver runs on it.
class TNfilterStage : public testing::Test {
protected:
    // Runs once for the suite, so the tests share one fixture directory below the build directory
    // and must treat it as read-only.
    static void SetUpTestSuite()
    {
        dir_ = new std::string(buildDir() + "/test-fixtures/tnfilter");
        chr20Fasta();
        const CommandResult r = runCommand({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/tnfilter_fixture.sh", *dir_});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static std::string fx(const std::string& name) { return *dir_ + "/" + name; }

    // driver -r ref.fa DRIVER_OPTIONS --algo TNfilter -v calls.vcf.gz
    // --tumor_sample T --normal_sample N ALGO_OPTIONS out.
    CommandResult filter(const std::vector<std::string>& driverOptions, const std::vector<std::string>& options,
                         const std::string& out, const std::string& driver = DRIVER_PATH)
    {
        // The order matters: driver options come before --algo, the algorithm's own options after
        // it, and the output path is the last argument.
        std::vector<std::string> argv = {driver, "-r", fx("ref.fa")};
        argv.insert(argv.end(), driverOptions.begin(), driverOptions.end());
        for (const char* a : {"--algo", "TNfilter", "-v"})
            argv.push_back(a);
        argv.push_back(fx("calls.vcf.gz"));
        for (const char* a : {"--tumor_sample", "T", "--normal_sample", "N"})
            argv.push_back(a);
        argv.insert(argv.end(), options.begin(), options.end());
        // The fixture's expectations are those of the median filters; the
        // other filters have tests of their own.
        argv.push_back("--disable_filter");
        argv.push_back(kOtherFilters);
        argv.push_back(out);
        return runCommand(argv);
    }
    static std::string query(const std::string& vcf)
    {
        // bcftools prints "." for a missing value; callers rely on that to recognise records
        // without an allele status. FILTER is column 2 and the status column 3, counted from 0.
        return runCommand({"/usr/bin/bcftools", "query", "-f", "%CHROM\t%POS\t%FILTER\t%INFO/AS_FilterStatus\n", vcf}).out;
    }
    // The output without the provenance line (its date and command line differ).
    static std::string withoutProvenance(const std::string& vcf)
    {
        std::string out;
        for (const std::string& line : splitLines(readGzipFile(vcf)))
            if (line.rfind("##MirovaneCommandLine.", 0) != 0)
                out += line + "\n";
        return out;
    }
    static std::string* dir_;
    // The framework builds a new fixture object for each test, so output names can repeat between
    // tests without clashing.
    ScratchDir tmp_;
};

std::string* TNfilterStage::dir_ = nullptr;

// A fixed threshold keeps the expected tables independent of what the learning passes estimate.
const std::vector<std::string> kConstant = {"--threshold_strategy", "constant", "--threshold", "0.5"};

TEST_F(TNfilterStage, FiltersTheFixtureAsExpected)
{
    const std::string out = tmp_.file("out.vcf.gz");
    CommandResult r = filter({"-t", "8"}, kConstant, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query(out), readFile(fx("expected.tsv")));

    const std::string header = runCommand({"/usr/bin/bcftools", "view", "-h", out}).out;
    std::vector<std::string> filters;
    // The prefix "##FILTER=<ID=" has 13 characters, so the id runs from there to the first comma.
    // The order of the header lines is compared too: the general entries first, then the active
    // filters by name.
    for (const std::string& line : splitLines(header))
        if (line.rfind("##FILTER=<ID=", 0) == 0)
            filters.push_back(line.substr(13, line.find(',') - 13));
    EXPECT_EQ(filters, (std::vector<std::string>{"PASS", "LowQual", "FAIL", "base_qual", "fragment", "map_qual",
                                                 "position"}));
    EXPECT_NE(header.find("##INFO=<ID=AS_FilterStatus,Number=1,Type=String,Description=\"Filter status for each "
                          "allele, as assessed by ApplyRecalibration."),
              std::string::npos);
    EXPECT_NE(header.find("##MirovaneCommandLine.TNfilter=<ID=TNfilter,Version=\""), std::string::npos);
    EXPECT_NE(header.find("--algo TNfilter -v " + fx("calls.vcf.gz") + " --tumor_sample T"), std::string::npos);
    EXPECT_EQ(readFile(fx("calls.vcf.gz.stats")), "statistic\tvalue\ncallable\t1000000\n");
    const std::string stats = readFile(out + ".stats");
    // Hard 0/1 filters never share in the expected errors: no per-filter line.
    EXPECT_NE(stats.find("\n#<METADATA>Binomial cluster=weight = "), std::string::npos) << stats;
    // A passing allele has posterior 0 and adds no false call; a rejected one has posterior 1 and
    // adds 1 - 1 = 0 to the losses. Hence fdr 0 and sensitivity 1.
    const std::string tail = "#<METADATA>threshold=0.500\n#<METADATA>fdr=0.000\n#<METADATA>sensitivity=1.000\n"
                             "filter\tFP\tFDR\tFN\tFNR\n";
    // The minimum keeps the unsigned subtraction from wrapping when the statistics are shorter
    // than the expected tail; the comparison then fails and prints the text.
    EXPECT_EQ(stats.substr(stats.size() - std::min(stats.size(), tail.size())), tail) << stats;

    // Our index answers region queries like a fresh one made by bcftools.
    const std::string copy = tmp_.file("copy.vcf.gz");
    // bcftools writes its index beside the file it reads, so it gets a copy; indexing the output
    // itself would replace the index under test.
    ASSERT_EQ(runCommand({"/bin/cp", out, copy}).status, 0);
    ASSERT_EQ(runCommand({"/usr/bin/bcftools", "index", "-t", "-f", copy}).status, 0);
    for (const char* region : {"ctg1:1150-1700", "ctg1:3000-3995", "ctg2:1-600", "ctg1:4000-20000"}) {
        const CommandResult ours = runCommand({"/usr/bin/tabix", out, region});
        const CommandResult theirs = runCommand({"/usr/bin/tabix", copy, region});
        EXPECT_EQ(ours.out, theirs.out) << region;
    }
}

TEST_F(TNfilterStage, IntervalsLeaveOutRecordsStartingBeforeThem)
{
    const std::string bed = tmp_.file("targets.bed");
    // BED counts from 0 and leaves out the end, so the first line covers positions 3001 to 4000.
    // The temporary stream closes at the end of the statement, which puts the text on disk before
    // the driver reads it.
    std::ofstream(bed) << "ctg1\t3000\t4000\nctg2\t0\t10000\n";
    const std::string out = tmp_.file("out.vcf.gz");
    CommandResult r = filter({"-t", "8", "--interval", bed}, kConstant, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query(out), readFile(fx("expected_interval.tsv")));
    const std::string body = runCommand({"/usr/bin/bcftools", "view", "-H", out}).out;
    EXPECT_EQ(splitLines(body).size(), splitLines(readFile(fx("expected_interval.tsv"))).size());
}

TEST_F(TNfilterStage, OutputDoesNotDependOnThreadsOrShards)
{
    struct Run {
        std::vector<std::string> driver;
        std::string vcf, stats;
    };
    // The single-threaded run comes first because the others are compared with it.
    std::vector<Run> runs = {{{"-t", "1"}, "", ""},
                             {{"-t", "8"}, "", ""},
                             {{"-t", "8", "--traverse_param", "1000000/1000"}, "", ""},
                             {{"-t", "3", "--traverse_param", "100000/1000"}, "", ""},
                             {{"-t", "8", "--traverse_param", "1000/100"}, "", ""}};
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string out = tmp_.file("out" + std::to_string(i) + ".vcf.gz");
        // The f_score threshold and the fit depend on every record of the passes.
        CommandResult r = filter(runs[i].driver, {}, out);
        ASSERT_EQ(r.status, 0) << r.err;
        runs[i].vcf = withoutProvenance(out);
        runs[i].stats = readFile(out + ".stats");
    }
    for (size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].vcf, runs[0].vcf) << i;
        EXPECT_EQ(runs[i].stats, runs[0].stats) << i;
    }
    // Makes sure a fit took place; without it, equal statistics would say nothing about the
    // learning passes.
    EXPECT_NE(runs[0].stats.find("Binomial cluster"), std::string::npos) << runs[0].stats;

    CommandResult sharded = filter({"--shard", "ctg1:1-10000"}, {}, tmp_.file("sharded.vcf.gz"));
    EXPECT_EQ(sharded.status, 1);
    EXPECT_NE(sharded.err.find("Algo TNfilter does not support sharded traversal mode"), std::string::npos)
        << sharded.err;
}

TEST_F(TNfilterStage, LearningPassesFeedEachOther)
{
    const std::string out = tmp_.file("out.vcf.gz");
    // The rate 0.2 lies between the scores of pass 2 (0.15) and pass 3 (0.25). With pass 3 alone
    // the first mean already exceeds it and the threshold is 0; if a 0 or 0.15 from an earlier
    // pass leaked in, the threshold would be above 0.
    CommandResult r = filter({"-t", "8"},
                             {"--enable_filter", "_learn", "--debug_prob", "1", "--threshold_strategy", "precision",
                              "--max_fp_rate", "0.2"},
                             out, DRIVER_TEST_PATH);
    ASSERT_EQ(r.status, 0) << r.err;
    // Rows of pass 1 score 0, of pass 2 0.15 (state after pass 1), of pass 3
    // 0.25 (state after pass 2); the passes follow each other.
    std::vector<std::string> learnColumn;
    size_t headers = 0;
    for (const std::string& line : splitLines(r.out)) {
        if (line.rfind("Contig,Position,", 0) == 0) {
            EXPECT_EQ(line, "Contig,Position,_learn,base_qual,fragment,map_qual,position,NonSomatic,Artifact");
            ++headers;
            continue;
        }
        // _learn is the third column, so the value starts after the second comma, and
        // "0.1500000000" is 12 characters wide. A change in the number format or column order has
        // to be followed here.
        learnColumn.push_back(line.substr(line.find(',', line.find(',') + 1) + 1, 12));
    }
    EXPECT_GE(headers, 4u);
    // The division drops any remainder, so the next check fails unless the rows split into three
    // equal passes. The loop below then takes the pass from the row's position: the first third
    // expects 0, the second 0.15, the last 0.25.
    const size_t alleles = learnColumn.size() / 3;
    ASSERT_EQ(learnColumn.size(), alleles * 3);
    ASSERT_GT(alleles, 20u);
    for (size_t i = 0; i < learnColumn.size(); ++i)
        EXPECT_EQ(learnColumn[i], i < alleles ? "0.0000000000" : i < 2 * alleles ? "0.1500000000" : "0.2500000000")
            << i;
    // Only pass-3 posteriors (all at least 0.25) reach the precision threshold.
    EXPECT_NE(readFile(out + ".stats").find("#<METADATA>threshold=0.000\n"), std::string::npos);
    // With a threshold of 0 and scores of 0.25, each allele is rejected by _learn, so the filter
    // must show on each record that has a status.
    for (const std::string& line : splitLines(query(out))) {
        // A record without ALT has no probabilities.
        if (splitTabs(line)[3] != ".") {
            EXPECT_NE(splitTabs(line)[2].find("_learn"), std::string::npos) << line;
        }
    }

    // A failing task ends the run from init with its text and no output.
    const std::string failed = tmp_.file("failed.vcf.gz");
    r = filter({"-t", "8"}, {"--enable_filter", "_learn", "--_learn_fail", "1099"}, failed, DRIVER_TEST_PATH);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: _learn: planted failure at 1099"), std::string::npos) << r.err;
    // The scratch directory must still be there, or the two checks for absent files below would
    // hold for the wrong reason.
    EXPECT_NE(access(tmp_.path().c_str(), F_OK), -1);
    EXPECT_EQ(access(failed.c_str(), F_OK), -1);
    EXPECT_EQ(access((failed + ".stats").c_str(), F_OK), -1);
}

TEST_F(TNfilterStage, RefusalsWithTheirMessages)
{
    const std::string onlyCallable = tmp_.file("only.stats");
    // The only line is taken as the header, so the file counts as having no callable entry
    // although the word is there.
    std::ofstream(onlyCallable) << "callable\t100\n";
    // A VCF that claims another length for ctg2.
    const std::string otherLength = tmp_.file("other.vcf");
    {
        // Only the declared length changes, from 10000 to 10001; the records stay as they are, so
        // the refusal can come only from comparing contigs. If the fixture's header line changes,
        // find returns npos and replace throws.
        std::string text = readGzipFile(fx("calls.vcf.gz"));
        const std::string from = "##contig=<ID=ctg2,length=10000>";
        text.replace(text.find(from), from.size(), "##contig=<ID=ctg2,length=10001>");
        std::ofstream(otherLength) << text;
        ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", otherLength}).status, 0);
        ASSERT_EQ(runCommand({"/usr/bin/tabix", "-p", "vcf", otherLength + ".gz"}).status, 0);
        // The statistics file is supplied so that its absence cannot be the reason for the
        // refusal.
        std::ofstream(otherLength + ".gz.stats") << "statistic\tvalue\ncallable\t5\n";
    }
    // A callable count that is no count of sites, on the third line.
    std::vector<std::string> badCallable;
    // -1e-300 is negative by the smallest margin, and 1e400 is too large for a double. In each
    // file the -1 of another statistic must not matter, and the valid callable line that follows
    // must not rescue the bad one, since the first entry counts.
    for (const char* value : {"-5", "-1e-300", "nan", "inf", "1e400", "5x", ""}) {
        badCallable.push_back(tmp_.file("callable" + std::to_string(badCallable.size()) + ".stats"));
        std::ofstream(badCallable.back()) << "statistic\tvalue\nother\t-1\ncallable\t" << value
                                          << "\ncallable\t5\n";
    }
    const std::string zeroCallable = tmp_.file("zero.stats");
    std::ofstream(zeroCallable) << "statistic\tvalue\ncallable\t0\n";
    const std::string calls = fx("calls.vcf.gz");
    const std::string base = DRIVER_PATH;
    struct Case {
        std::vector<std::string> argv; // after the driver; "OUT" is the output
        std::string message;           // "" when accepted
    };
    // The reference is left out here so that the first case can run without one; std_ adds it for
    // the others.
    const std::vector<std::string> common = {"--algo", "TNfilter", "-v", calls, "--tumor_sample", "T"};
    auto with = [&](std::vector<std::string> driver, std::vector<std::string> algo) {
        std::vector<std::string> argv = std::move(driver);
        argv.insert(argv.end(), algo.begin(), algo.end());
        argv.push_back("OUT");
        return argv;
    };
    // Extra options follow the common ones, so a repeated --tumor_sample overrides "T"; the
    // expected message names X.
    auto std_ = [&](std::vector<std::string> extra) {
        std::vector<std::string> algo = common;
        algo.insert(algo.end(), extra.begin(), extra.end());
        return with({"-r", fx("ref.fa")}, algo);
    };
    // Messages are matched as substrings, so a closing "\n" shows that nothing follows the quoted
    // value. The list "base_qual," ends in an empty name, hence "unknown filter " with nothing
    // after it. Hexadecimal, nan, inf and leading blanks are refused although strtod would take
    // them. The limits themselves are accepted (beta 0, rate 1, threshold 0), and so is the
    // strategy in capitals.
    const std::vector<Case> cases = {
        {with({}, common), "Error: TNfilter: Missing reference"},
        {with({"-r", fx("ref.fa")}, {"--algo", "TNfilter", "-v", calls}), "Error: TNfilter: Missing tumor sample name"},
        {with({"-r", fx("ref.fa")}, {"--algo", "TNfilter", "--tumor_sample", "T"}), "Error: TNfilter: Missing input VCF"},
        {std_({"--tumor_sample", "X"}), "Error: Tumor sample X does not exist in the input vcf " + calls},
        {std_({"--normal_sample", "Y"}), "Error: Normal sample Y does not exist in the input vcf " + calls},
        {with({"-r", fx("ref.fa")}, {"--algo", "TNfilter", "-v", otherLength + ".gz", "--tumor_sample", "T"}),
         "Error: contigs in input vcf " + otherLength + ".gz are not compatible with the reference"},
        {std_({"--input_stats", tmp_.file("none.stats")}),
         "Error: TNfilter: cannot open file " + tmp_.file("none.stats") + ", No such file or directory"},
        {std_({"--input_stats", onlyCallable}),
         "Error: TNfilter: Callable statistic is not found in Mutect2 stats file " + onlyCallable},
        {std_({"--input_stats", badCallable[0]}),
         "Error: TNfilter: invalid callable count -5 in file " + badCallable[0] + " line 3\n"},
        {std_({"--input_stats", badCallable[1]}),
         "Error: TNfilter: invalid callable count -1e-300 in file " + badCallable[1] + " line 3\n"},
        {std_({"--input_stats", badCallable[2]}),
         "Error: TNfilter: invalid callable count nan in file " + badCallable[2] + " line 3\n"},
        {std_({"--input_stats", badCallable[3]}),
         "Error: TNfilter: invalid callable count inf in file " + badCallable[3] + " line 3\n"},
        {std_({"--input_stats", badCallable[4]}),
         "Error: TNfilter: invalid callable count 1e400 in file " + badCallable[4] + " line 3\n"},
        {std_({"--input_stats", badCallable[5]}),
         "Error: TNfilter: invalid callable count 5x in file " + badCallable[5] + " line 3\n"},
        {std_({"--input_stats", badCallable[6]}),
         "Error: TNfilter: invalid callable count  in file " + badCallable[6] + " line 3\n"},
        {std_({"--input_stats", zeroCallable}), ""},
        {std_({"--enable_filter", "base_qual,"}), "Error: TNfilter: unknown filter \n"},
        {std_({"--disable_filter", "nosuch"}), "Error: TNfilter: unknown filter nosuch\n"},
        {std_({"--threshold_strategy", "bogus"}),
         "Error: TNfilter: unknown threshold strategy (f_score, precision, or constant)."},
        {std_({"--f_score_beta", "-1"}), "Error: TNfilter: fscore_beta has to be non-negative. (--f_score_beta -1)"},
        {std_({"--f_score_beta", "1x"}), "Error: TNfilter: f_score_beta 1x is not a number."},
        {std_({"--max_fp_rate", "1.5"}), "Error: TNfilter: max_fp_rate value 1.5 is out of range [0.000000, 1.000000].\n"},
        {std_({"--threshold", "x"}), "Error: TNfilter: Invalid threshold value x.\n"},
        {std_({"--max_fp_rate", "nan"}), "Error: TNfilter: Invalid max_fp_rate value nan.\n"},
        {std_({"--max_fp_rate", "0.05xyz"}), "Error: TNfilter: Invalid max_fp_rate value 0.05xyz.\n"},
        {std_({"--threshold", " 0.1"}), "Error: TNfilter: Invalid threshold value  0.1.\n"},
        {std_({"--f_score_beta", "nan"}), "Error: TNfilter: f_score_beta nan is not a number."},
        {std_({"--min_median_base_qual", "0x10"}), "Error: TNfilter: min_median_base_qual 0x10 is not a number."},
        {std_({"--normal_p_value", "inf"}), "Error: TNfilter: normal_p_value inf is not a number."},
        // A table named by a filter option is an input: the output may not overwrite it.
        {std_({"--contamination", "OUT"}), " is the same file as input "},
        {std_({"--tumor_segments", "OUT"}), " is the same file as input "},
        {std_({"--orientation_priors", "OUT"}), " is the same file as input "},
        {std_({"--min_median_base_qual", "300"}), "Error: TNfilter: min_median_base_qual 300 is out of range [0, 255]."},
        {std_({"--min_median_pos", "x"}), "Error: TNfilter: min_median_pos x is not a number."},
        {std_({"--min_median_pos", "3x"}), "Error: TNfilter: min_median_pos 3x is not a number."},
        {std_({"--debug_prob", "1x"}), "Error: TNfilter: invalid debug_prob value '1x': an integer from"},
        {std_({"--debug_prob", ""}), "Error: TNfilter: invalid debug_prob value '': an integer from"},
        {std_({"--threshold_strategy", "PRECISION", "--f_score_beta", "0", "--max_fp_rate", "1", "--threshold", "0"}),
         ""},
        // An option of a disabled filter is taken and never read, but only a number is taken.
        {std_({"--disable_filter", "base_qual", "--min_median_base_qual", "25"}), ""},
        {std_({"--disable_filter", "base_qual", "--min_median_base_qual", "x"}),
         "Error: TNfilter: min_median_base_qual x is not a number."},
        {std_({"--disable_filter", "base_qual", "--enable_filter", "base_qual", "--min_median_base_qual", "x"}),
         "Error: TNfilter: min_median_base_qual x is not a number."},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> argv = {base};
        // Each case gets its own output path, so a file left by an accepted case cannot upset the
        // check that a refused one leaves none.
        const std::string out = tmp_.file("out" + std::to_string(i) + ".vcf.gz");
        for (const std::string& a : cases[i].argv)
            argv.push_back(a == "OUT" ? out : a);
        const CommandResult r = runCommand(argv);
        if (cases[i].message.empty()) {
            EXPECT_EQ(r.status, 0) << i << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << i;
        EXPECT_NE(r.err.find(cases[i].message), std::string::npos) << i << ": " << r.err;
        EXPECT_EQ(access(out.c_str(), F_OK), -1) << i;
    }
}

} // namespace

// Thousands of calls three bases apart: every step of the output pass holds
// hundreds of records and a shard thousands, so the output is judged and
// formatted in several chunks and batches on the pool before it is written.
TEST_F(TNfilterStage, DenseCallsGiveTheSameOutputOnAnyThreadCount)
{
    std::string ref;
    {
        std::ifstream in(fx("ref.fa"));
        std::string line;
        // Set at the first '>' line; the second one ends the loop, so only the first contig's
        // sequence is gathered, joined without line breaks.
        bool first = false;
        while (std::getline(in, line)) {
            if (line.rfind(">", 0) == 0) {
                if (first)
                    break;
                first = true;
                continue;
            }
            ref += line;
        }
    }
    // The records below index this string by position, and the VCF header declares the same length
    // for ctg1.
    ASSERT_EQ(ref.size(), 20000u);
    const std::string vcf = tmp_.file("dense.vcf");
    {
        std::ofstream out(vcf);
        out << "##fileformat=VCFv4.2\n##contig=<ID=ctg1,length=20000>\n##contig=<ID=ctg2,length=10000>\n";
        for (const char* key : {"TLOD,Number=A,Type=Float", "MBQ,Number=R,Type=Integer", "MMQ,Number=R,Type=Integer",
                                "MFRL,Number=R,Type=Integer", "MPOS,Number=A,Type=Integer"})
            out << "##INFO=<ID=" << key << ",Description=\"x\">\n";
        out << "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"x\">\n"
               "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"x\">\n"
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\tN\n";
        // A fixed seed gives the same call set on each run. Unsigned arithmetic wraps by
        // definition, and the high bits are used because the low bits of such a generator repeat
        // quickly. The result lies in 0 to n - 1.
        uint32_t seed = 7;
        auto next = [&seed](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % n;
        };
        // Positions 1, 4, ... 19999 give 6667 records.
        for (size_t pos = 1; pos <= ref.size(); pos += 3) {
            const char r = (char)std::toupper((unsigned char)ref[pos - 1]);
            const int depth = 30 + (int)next(90);
            // The alternate reads are 5 to 44 percent of a depth of 30 to 119, but at least 3:
            // depth 30 at 5 percent gives 1 and is raised to 3.
            const int alt = std::max(3, depth * (int)(5 + next(40)) / 100);
            // The draws inside this chain share one generator state, so their order shapes the
            // file; C++17 evaluates the operands of << from left to right. The ALT is C, or G
            // where the reference is C, so it differs from REF.
            out << "ctg1\t" << pos << "\t.\t" << r << "\t" << (r == 'C' ? "G" : "C") << "\t.\t.\tTLOD="
                << 2.5 * alt << ";MBQ=30," << (next(4) ? 30 : 15) << ";MMQ=60," << (next(3) ? 60 : 20)
                << ";MFRL=300," << 250 + next(150) << ";MPOS=" << 10 * next(4) << "\tGT:AD\t0/1:" << depth - alt
                << "," << alt << "\t0/0:" << depth << ",0\n";
        }
    }
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", vcf}).status, 0);
    ASSERT_EQ(runCommand({"/usr/bin/tabix", "-f", "-p", "vcf", vcf + ".gz"}).status, 0);
    {
        std::ofstream stats(vcf + ".gz.stats");
        stats << "statistic\tvalue\ncallable\t1000000\n";
    }
    std::vector<std::string> vcfs, stats;
    for (const std::vector<std::string>& driver :
         {std::vector<std::string>{"-t", "1"}, {"-t", "8"}, {"-t", "8", "--traverse_param", "1000/100"},
          {"-t", "3", "--traverse_param", "5000/1000"}}) {
        const std::string out = tmp_.file("dense" + std::to_string(vcfs.size()) + ".vcf.gz");
        // The command is built here because filter() is tied to the fixture's calls and switches
        // most filters off; this run uses the default set.
        std::vector<std::string> argv = {DRIVER_PATH, "-r", fx("ref.fa")};
        argv.insert(argv.end(), driver.begin(), driver.end());
        for (const std::string& a : {std::string("--algo"), std::string("TNfilter"), std::string("-v"), vcf + ".gz",
                                     std::string("--tumor_sample"), std::string("T"), std::string("--normal_sample"),
                                     std::string("N"), out})
            argv.push_back(a);
        const CommandResult r = runCommand(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        vcfs.push_back(withoutProvenance(out));
        stats.push_back(readFile(out + ".stats"));
    }
    // Every call once, in the input's order.
    std::string positions;
    for (size_t pos = 1; pos <= ref.size(); pos += 3)
        positions += std::to_string(pos) + "\n";
    // dense1 is the run on eight threads with default shards. The loop below compares each run
    // with the first, so this one check of the positions holds for all four.
    EXPECT_EQ(runCommand({"/usr/bin/bcftools", "query", "-f", "%POS\n", tmp_.file("dense1.vcf.gz")}).out, positions);
    for (size_t i = 1; i < vcfs.size(); ++i) {
        EXPECT_EQ(vcfs[i], vcfs[0]) << i;
        EXPECT_EQ(stats[i], stats[0]) << i;
    }
}
