// The contamination estimate's parts without a run: the population and
// genotype parsers, the prefix counts of a step's sites, one site's score,
// trimming, the posterior with its 95 % interval, and the sites kept on disk.
#include "algo/onco/contamination/ContaminationAssessmentCore.h"
#include "algo/onco/contamination/ContaminationAssessmentSpill.h"
#include "base/Exception.h"
#include "support/RunCommand.h"
#include "readdata/vcf/VcfLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(ContaminationParse, PopulationFrequencies)
{
    struct Case {
        const char* info;
        bool ok;
        char minor, major;
        double m;
        std::string invalid = ""; // the number a caller refuses
    };
    const Case cases[] = {
        {"CEU={G*=0.12,A=0.88}", true, 'G', 'A', 0.12},
        // The first allele's frequency decides which is minor.
        {"CEU={G=0.6,A=0.4}", true, 'A', 'G', 0.4},
        {"CEU={T=0.5,C=0.5}", true, 'T', 'C', 0.5},
        {"DP=10;CEU={A=0.3,C=0.7};X=1", true, 'A', 'C', 0.3},
        {"CEU={G=0.12}", false, 0, 0, 0},
        {"CEU={G,A}", false, 0, 0, 0},
        // The name may end a longer key.
        {"AF=0.5;XCEU={T=0.2,C=0.8}", true, 'T', 'C', 0.2},
        // The "{" must come one character after the name.
        {"CEUX={T=0.2,C=0.8}", false, 0, 0, 0},
        {"CEU{T=0.2,C=0.8}", false, 0, 0, 0},
        {"CEU=x{T=0.2,C=0.8};CEU={A=0.1,G=0.9}", true, 'A', 'G', 0.1},
        {"YRI={T=0.2,C=0.8}", false, 0, 0, 0},
        // A frequency that is no number in [0, 1] is no frequency, and is handed
        // back for the refusal.
        {"CEU={T=1.5,C=0.8}", false, 0, 0, 0, "1.5"},
        {"CEU={T=-0.1,C=0.8}", false, 0, 0, 0, "-0.1"},
        {"CEU={T=abc,C=0.8}", false, 0, 0, 0, "abc"},
        {"CEU={T=nan,C=0.8}", false, 0, 0, 0, "nan"},
        {"CEU={T=0.2x,C=0.8}", false, 0, 0, 0, "0.2x"},
        {"CEU={T=,C=0.8}", false, 0, 0, 0, "(empty)"},
        {"CEU={", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        SiteAlleles s;
        std::string invalid;
        ASSERT_EQ(parsePopulationFrequency(c.info, "CEU", s, &invalid), c.ok);
        EXPECT_EQ(invalid, c.invalid);
        if (!c.ok)
            continue;
        EXPECT_EQ(s.minor, c.minor);
        EXPECT_EQ(s.major, c.major);
        EXPECT_NEAR(s.minorFreq, c.m, 1e-12);
    }
}

TEST(ContaminationParse, HomozygousGenotypes)
{
    struct Case {
        const char* format;
        const char* samples;
        bool hom;
    };
    const Case cases[] = {
        {"GT", "1/1", true},
        {"GT:AD", "1/1:0,30", true},
        {"GT", "1|1", false},
        {"GT", "0/1", false},
        {"GT", "1/1/1", false},
        {"GT", "", false},
        // GT found through FORMAT wherever it stands.
        {"AD:GT", "0,30:1/1", true},
        {"AD:GT", "1/1:0/1", false},
        {"GTX:GT", "1/1:0/0", false},
        {"AD:DP", "1/1", false},
        {"AD:GT", "0,30", false},
        // Only the first sample column counts; an empty one is not the next.
        {"GT", "1/1\t0/0", true},
        {"GT", "0/0\t1/1", false},
        {"GT", "\t1/1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.samples);
        EXPECT_EQ(isHomozygousAlt(c.format, c.samples), c.hom);
    }
}

TEST(ContaminationParse, RecordsOfOneBaseOnly)
{
    struct Case {
        const char* line;
        bool population, homozygous;
    };
    const Case cases[] = {
        {"c\t5\t.\tA\tG\t.\tPASS\tCEU={G=0.1,A=0.9}\tGT\t1/1", true, true},
        {"c\t5\t.\tAC\tG\t.\tPASS\tCEU={G=0.1,A=0.9}\tGT\t1/1", false, false},
        {"c\t5\t.\tA\tGT\t.\tPASS\tCEU={G=0.1,A=0.9}\tGT\t1/1", false, false},
        {"c\t5\t.\tA\tG,T\t.\tPASS\tCEU={G=0.1,A=0.9}\tGT\t1/1", false, false},
        // Columns the line lacks read as empty.
        {"c\t5\t.\tA\tG\t.\tPASS\tCEU={G=0.1,A=0.9}", true, false},
        {"c\t5\t.\tA\tG", false, false},
        {"c\t5\t.\tA", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = c.line;
        VcfEvent e;
        ASSERT_EQ(VcfLine::parse(e, text.data()), 0);
        SiteAlleles s;
        EXPECT_EQ(populationSite(e, "CEU", s), c.population);
        EXPECT_EQ(homozygousSite(e), c.homozygous);
    }
}

TEST(ContaminationSites, PrefixCountsOfEvents)
{
    SparseEvents events;
    events.init(100, 110, {99, 100, 105, 109, 110});
    EXPECT_EQ(events.events(), (std::vector<uint32_t>{100, 105, 109}));
    const std::pair<Locus, uint64_t> before[] = {{100, 0}, {101, 1}, {105, 1}, {106, 2}, {109, 2}, {110, 3}};
    for (const auto& [locus, count] : before)
        EXPECT_EQ(events.getEventCntBefore(locus), count) << locus;
    events.init(0, 3, {});
    EXPECT_EQ(events.getEventCntBefore(3), 0u);
    EXPECT_DEATH(events.getEventCntBefore(4), "ls >= l_s && ls <= l_e");
}

std::vector<CountedBase> bases(char base, int count, uint8_t quality = 30)
{
    return std::vector<CountedBase>((size_t)count, CountedBase{base, quality});
}

TEST(ContaminationSites, SiteScore)
{
    SiteAlleles site;
    site.minor = 'G';
    site.major = 'A';
    site.minorFreq = 0.1;
    const size_t n = contaminationGridSize(10);   // 11 points, fractions 1, 10/11, ..., 1/11
    ASSERT_EQ(n, 11u);
    SiteScorer scorer(n);

    // No counted base: no evidence either way.
    ContaminationData empty;
    scorer.score(empty, site, {});
    EXPECT_EQ(empty.p, 0.5);
    EXPECT_EQ(scorer.bins(empty), std::vector<double>(n, 0.0));

    // All bases show the sample's own allele: the smallest fraction is best,
    // and p = P(Beta(1, 11) > 0.5) = 0.5^11.
    ContaminationData clean;
    scorer.score(clean, site, bases('G', 10));
    EXPECT_EQ(clean.basesMatching, 10u);
    EXPECT_EQ(clean.basesMismatching, 0u);
    EXPECT_NEAR(clean.p, std::pow(0.5, 11), 1e-15);
    const std::vector<double> cleanBins = scorer.bins(clean);
    for (size_t k = 1; k < n; ++k)
        EXPECT_GT(cleanBins[k], cleanBins[k - 1]);
    const double e = 1e-3, c = 1.0 / 11;
    EXPECT_NEAR(cleanBins[n - 1], 10 * std::log((1 - c) * (1 - e) + c * (0.1 * (1 - e) + 0.9 * e / 3)), 1e-12);

    // Only the foreign allele: the whole grid's top, p = 1 - 0.5^11. Other
    // bases count for nothing.
    ContaminationData foreign;
    std::vector<CountedBase> mixed = bases('A', 10);
    mixed.push_back(CountedBase{'T', 30});
    scorer.score(foreign, site, mixed);
    EXPECT_EQ(foreign.basesMismatching, 10u);
    EXPECT_NEAR(foreign.p, 1 - std::pow(0.5, 11), 1e-15);
    // Only the bases of the two alleles are kept for the bins.
    EXPECT_EQ(foreign.bases.size(), 10u);
    const std::vector<double> foreignBins = scorer.bins(foreign);
    for (size_t k = 1; k < n; ++k)
        EXPECT_LT(foreignBins[k], foreignBins[k - 1]);

    // Lower qualities weigh less: the same bases at Q10 move the bins less.
    ContaminationData weak;
    scorer.score(weak, site, bases('G', 10, 10));
    const std::vector<double> weakBins = scorer.bins(weak);
    EXPECT_LT(weakBins[n - 1] - weakBins[0], cleanBins[n - 1] - cleanBins[0]);
}

TEST(ContaminationEstimateTest, Trimming)
{
    struct Case {
        size_t count;
        std::vector<double> front;   // p of the first sites; the rest 0.1
        double frac;
        size_t dropped;
    };
    const Case cases[] = {
        {99, {1, 1, 1}, 0.01, 0},            // floor(0.99) = 0
        {100, {1, 1, 1}, 0.01, 1},
        {250, {1, 0.99, 0.96, 0.95}, 0.01, 2},
        {250, {0.99, 0.5, 0.99}, 0.01, 1},   // only from the front
        {250, {0.9, 0.99}, 0.01, 0},
        {250, {0.95, 0.95}, 0.01, 2},        // the threshold itself trims
        {250, {1, 1}, 0, 0},
        {3, {1, 1, 1}, 1, 3},
    };
    for (const Case& c : cases) {
        std::vector<double> ps(c.count, 0.1);
        std::copy(c.front.begin(), c.front.end(), ps.begin());
        EXPECT_EQ(trimCount(ps, c.frac, 0.95), c.dropped) << c.count << " sites, first p " << c.front[0];
    }
}

// Sums whose posterior is proportional to p (10^L).
std::vector<double> sumsFor(const std::vector<double>& p)
{
    std::vector<double> sums;
    for (double v : p)
        sums.push_back(std::log10(v));
    return sums;
}

TEST(ContaminationEstimateTest, IntervalGrowth)
{
    struct Case {
        const char* what;
        std::vector<double> p;
        size_t maxIndex, left, right;
        double contamination, low, high;
    };
    // Five grid points: fractions 100, 80, 60, 40 and 20 %, step 20.
    const Case cases[] = {
        {"mode at the left edge grows right", {0.6, 0.3, 0.07, 0.02, 0.01}, 0, 0, 2, 100, 60, 100},
        {"mode at the right edge grows left", {0.01, 0.02, 0.07, 0.3, 0.6}, 4, 2, 4, 20, 20, 60},
        // Equal ends grow left; then the larger end decides.
        {"ties grow left", {0.04, 0.2, 0.5, 0.2, 0.06}, 2, 0, 4, 60, 20, 100},
        {"the first of equal modes", {0.01, 0.45, 0.45, 0.08, 0.01}, 1, 0, 3, 80, 40, 100},
        {"one bin of 95 % in the middle", {0.01, 0.96, 0.01, 0.01, 0.01}, 1, 1, 1, 80, 80, 100},
        {"one bin of 95 % at the top fraction", {0.96, 0.01, 0.01, 0.01, 0.01}, 0, 0, 0, 100, 80, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ContaminationEstimate est = estimateContamination(sumsFor(c.p));
        EXPECT_EQ(est.maxIndex, c.maxIndex);
        EXPECT_EQ(est.left, c.left);
        EXPECT_EQ(est.right, c.right);
        EXPECT_NEAR(est.contamination, c.contamination, 1e-9);
        EXPECT_NEAR(est.low, c.low, 1e-9);
        EXPECT_NEAR(est.high, c.high, 1e-9);
        double total = 0;
        for (double v : est.posterior)
            total += v;
        EXPECT_NEAR(total, 1, 1e-12);
    }
}

TEST(ContaminationEstimateTest, CleanSitesAtTheDefaultPrecision)
{
    const size_t n = contaminationGridSize(0.1);
    ASSERT_EQ(n, 1001u);
    SiteAlleles site;
    site.minor = 'C';
    site.major = 'T';
    site.minorFreq = 0.2;
    SiteScorer scorer(n);
    std::vector<double> sums(n, 0.0);
    for (int i = 0; i < 30; ++i) {
        ContaminationData d;
        scorer.score(d, site, bases('C', 1000));
        const std::vector<double> bins = scorer.bins(d);
        for (size_t k = 0; k < n; ++k)
            sums[k] += bins[k];
    }
    const ContaminationEstimate est = estimateContamination(sums);
    EXPECT_EQ(est.maxIndex, n - 1);
    EXPECT_GE(est.posterior[n - 1], 0.95);
    // Never 0: the smallest fraction on the grid is 100/1001 %.
    char line[64];
    snprintf(line, sizeof line, "%3.3f %3.3f %3.3f", est.contamination, est.low, est.high);
    EXPECT_STREQ(line, "0.100 0.100 0.200");

    // A site without counted bases adds nothing.
    ContaminationData none;
    scorer.score(none, site, {});
    std::vector<double> more = sums;
    const std::vector<double> noneBins = scorer.bins(none);
    for (size_t k = 0; k < n; ++k)
        more[k] += noneBins[k];
    EXPECT_EQ(more, sums);
}

} // namespace

TEST(ContaminationSpill, SitesReadBackAsWrittenInAnyOrder)
{
    ScratchDir dir;
    SiteSpill spill;
    spill.create("ContaminationAssessment", dir.path(), dir.path() + "/out.txt");
    // Enough sites to pass the write buffer several times, some without bases.
    std::vector<ContaminationData> sites(40000);
    std::vector<uint64_t> offsets;
    static const char contig[] = "chr20";
    for (size_t i = 0; i < sites.size(); ++i) {
        ContaminationData& d = sites[i];
        d.contig = contig;
        d.position = (uint32_t)(i * 50);
        d.minor = "ACGT"[i % 4];
        d.minorFreq = 0.5 / (double)(i + 1);
        d.basesMatching = i % 7;
        d.basesMismatching = (i * 3) % 11;
        d.popFit = -(double)i / 3;
        d.p = 1.0 / (double)(i + 2);
        for (size_t k = 0; k < i % 60; ++k)
            d.bases.push_back({"ACGT"[k % 4], (uint8_t)(k * 7 % 256)});
        offsets.push_back(spill.append(d));
    }
    spill.finish();
    ContaminationData back;
    for (size_t i = sites.size(); i-- > 0;) {
        spill.read(offsets[i], back);
        const ContaminationData& d = sites[i];
        ASSERT_EQ(back.contig, d.contig) << i;
        EXPECT_EQ(back.position, d.position);
        EXPECT_EQ(back.minor, d.minor);
        EXPECT_EQ(back.minorFreq, d.minorFreq);
        EXPECT_EQ(back.basesMatching, d.basesMatching);
        EXPECT_EQ(back.basesMismatching, d.basesMismatching);
        EXPECT_EQ(back.popFit, d.popFit);
        EXPECT_EQ(back.p, d.p);
        ASSERT_EQ(back.bases.size(), d.bases.size()) << i;
        for (size_t k = 0; k < d.bases.size(); ++k)
            EXPECT_TRUE(back.bases[k].base == d.bases[k].base && back.bases[k].quality == d.bases[k].quality);
    }
}

TEST(ContaminationSpill, AFolderThatCannotHoldItFailsNamingTheFile)
{
    ScratchDir dir;
    SiteSpill spill;
    try {
        spill.create("ContaminationAssessment", dir.path() + "/missing", dir.path() + "/out.txt");
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("ContaminationAssessment: Failed to open file"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("out.txt"), std::string::npos) << e.what();
    }
}
