// The joint fit of the tumor/normal copy-number stage: merging of similar
// neighbours against the growing record, a fit that depends only on its
// segments and data, and the three output files, written whole or not at
// all.
#include "tncnv_records.h"

#include "algo/cnv/TNcnvJoint.h"
#include "algo/cnv/TNcnvSegments.h"
#include "base/Exception.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include <sys/stat.h>

using namespace tncnvtest;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

PosteriorSummary summary(double center, double halfWidth)
{
    PosteriorSummary s{center, center - halfWidth, center + halfWidth, {}};
    for (int d = 0; d < 9; ++d)
        s.deciles[d] = center;
    return s;
}

// Two copy-number segments of 20 targets (log2 ratios near 0 and near -1)
// with 30 sites each (balanced, then one-sided), as records.
struct Fitted {
    std::unique_ptr<Layout> targets;
    std::unique_ptr<SiteData> sites;
    std::vector<SegmentRecord> records;

    Fitted()
    {
        std::mt19937_64 g(5);
        std::normal_distribution<double> noise(0, 0.1);
        std::vector<std::tuple<std::string, uint32_t, uint32_t>> loci;
        std::vector<double> values;
        for (uint32_t k = 0; k < 40; ++k) {
            loci.emplace_back("chr1", 1000 * k, 1000 * k + 200);
            values.push_back((k < 20 ? 0.0 : -1.0) + noise(g));
        }
        targets = std::make_unique<Layout>(loci, std::vector<std::pair<int32_t, int32_t>>{{0, 20}, {20, 40}}, values);
        std::vector<std::tuple<uint32_t, int32_t, int32_t>> counts;
        std::binomial_distribution<int> balanced(60, 0.5), oneSided(60, 0.03);
        for (uint32_t k = 0; k < 60; ++k) {
            const int alt = k < 30 ? balanced(g) : oneSided(g);
            counts.emplace_back(500 + 650 * k, 60 - alt, alt);
        }
        sites = std::make_unique<SiteData>(counts, std::vector<std::pair<int32_t, int32_t>>{{0, 30}, {30, 60}});
        records = {makeSegmentRecord("chr1", 0, 20000, targets->piece(0), sites->piece(0)),
                   makeSegmentRecord("chr1", 20000, 40000, targets->piece(1), sites->piece(1))};
    }
};

} // namespace

TEST(TncnvJoint, SimilarNeighboursMergeAgainstTheGrowingRecord)
{
    SiteData none({{5000, 5, 5}}, {{0, 1}});
    auto model = [&](std::vector<SegmentRecord> list, std::vector<PosteriorSummary> cr,
                     std::vector<PosteriorSummary> af) {
        auto m = std::make_unique<ACNVModeller>(list, none.data, 10, 2, 10, 2);
        m->copyRatioSummaries = std::move(cr);
        m->alleleFractionSummaries = std::move(af);
        m->mergeSimilarSegments(2.0, 2.0);
        return m;
    };
    auto r = [](const char* contig, uint32_t s, uint32_t e) {
        return makeSegmentRecord(contig, s, e, nullptr, nullptr);
    };

    // One segment, and an empty list, stay as they are.
    auto one = model({r("chr1", 0, 10)}, {summary(0, 0.1)}, {summary(0.4, 0.05)});
    EXPECT_EQ(one->segments.size(), 1u);
    auto empty = model({}, {}, {});
    EXPECT_TRUE(empty->segments.empty());

    // Identical neighbours on two contigs never merge.
    auto contigs = model({r("chr1", 0, 10), r("chr2", 0, 10)}, {summary(0, 0.1), summary(0, 0.1)},
                         {summary(0.4, 0.05), summary(0.4, 0.05)});
    EXPECT_EQ(contigs->segments.size(), 2u);

    // Without targets the copy-ratio centre is NaN: the segment merges when
    // the allele fractions agree, and the merged copy ratio is the
    // predecessor's.
    auto nan = model({r("chr1", 0, 10), r("chr1", 10, 20), r("chr1", 20, 30)},
                     {summary(0.3, 0.05), summary(kNaN, kNaN), summary(0.3, 0.05)},
                     {summary(0.4, 0.02), summary(0.41, 0.02), summary(0.1, 0.02)});
    ASSERT_EQ(nan->segments.size(), 2u);
    EXPECT_EQ(nan->segments[0].end, 20u);
    EXPECT_EQ(nan->copyRatioSummaries[0].center, 0.3);
    EXPECT_EQ(nan->copyRatioSummaries[0].lower, 0.25);

    // Three similar ones become one, combined left to right by inverse
    // variance (half-widths as standard deviations).
    auto three = model({r("chr1", 0, 10), r("chr1", 10, 20), r("chr1", 20, 30), r("chr1", 30, 40)},
                       {summary(0.0, 0.1), summary(0.05, 0.1), summary(0.1, 0.2), summary(2.0, 0.1)},
                       {summary(0.5, 0.1), summary(0.5, 0.1), summary(0.5, 0.1), summary(0.5, 0.1)});
    ASSERT_EQ(three->segments.size(), 2u);
    EXPECT_EQ(three->segments[0].start, 0u);
    EXPECT_EQ(three->segments[0].end, 30u);
    EXPECT_EQ(three->segments[1].start, 30u);
    const PosteriorSummary ab = combineSummaries(summary(0.0, 0.1), summary(0.05, 0.1));
    const PosteriorSummary abc = combineSummaries(ab, summary(0.1, 0.2));
    EXPECT_DOUBLE_EQ(three->copyRatioSummaries[0].center, abc.center);
    EXPECT_DOUBLE_EQ(three->copyRatioSummaries[0].upper, abc.upper);
    EXPECT_EQ(three->copyRatioSummaries.size(), 2u);
    EXPECT_EQ(three->alleleFractionSummaries.size(), 2u);
}

TEST(TncnvJoint, AFitDependsOnlyOnItsSegmentsAndData)
{
    Fitted f;
    ACNVModeller model(f.records, f.sites->data, 60, 20, 60, 20);
    model.fit();
    ASSERT_EQ(model.copyRatioSummaries.size(), 2u);
    EXPECT_NEAR(model.copyRatioSummaries[0].center, 0.0, 0.15);
    EXPECT_NEAR(model.copyRatioSummaries[1].center, -1.0, 0.15);
    EXPECT_NEAR(model.alleleFractionSummaries[0].center, 0.5, 0.08);
    EXPECT_LT(model.alleleFractionSummaries[1].center, 0.1);
    const std::vector<PosteriorSummary> cr = model.copyRatioSummaries, af = model.alleleFractionSummaries;
    model.fit();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(model.copyRatioSummaries[i].center, cr[i].center);
        EXPECT_EQ(model.alleleFractionSummaries[i].upper, af[i].upper);
    }
    // Different enough in both models: nothing merges.
    model.mergeSimilarSegments(2.0, 2.0);
    EXPECT_EQ(model.segments.size(), 2u);
}

TEST(TncnvJoint, OutputsAreWrittenWholeOrNotAtAll)
{
    Fitted f;
    // A third record without sites: NaN in every allele-fraction column.
    f.records.push_back(makeSegmentRecord("chr1", 40000, 41000, nullptr, nullptr));
    ACNVModeller model(f.records, f.sites->data, 30, 10, 30, 10);
    model.fit();
    ScratchDir dir;
    model.writeOutputs(dir.file("out"), "T1", "TNcnv");
    const std::vector<std::string> seg = splitLines(readFile(dir.file("out.seg")));
    ASSERT_EQ(seg.size(), 4u);
    for (size_t i = 1; i < seg.size(); ++i) {
        const std::vector<std::string> f = splitTabs(seg[i]);
        ASSERT_EQ(f.size(), 30u);
        EXPECT_EQ(f[0], "T1");
    }
    const std::vector<std::string> noSites = splitTabs(seg[3]);
    EXPECT_EQ(noSites[5], "0");
    for (size_t c = 18; c < 30; ++c)
        EXPECT_EQ(noSites[c], "nan") << c;
    EXPECT_EQ(splitTabs(seg[1])[2], "0");
    EXPECT_EQ(splitTabs(seg[1])[4], "20");
    EXPECT_EQ(splitTabs(seg[1])[5], "30");

    const std::vector<std::string> af = splitLines(readFile(dir.file("out.af.param")));
    const std::vector<std::string> cr = splitLines(readFile(dir.file("out.cr.param")));
    ASSERT_EQ(af.size(), 4u);
    ASSERT_EQ(cr.size(), 3u);
    const PosteriorSummary afOutlier = posteriorSummary(model.alleleFraction.outlierProbabilityDraws, 0.05);
    const PosteriorSummary crOutlier = posteriorSummary(model.copyRatio.outlierProbabilityDraws, 0.05);
    char text[64];
    snprintf(text, sizeof text, "%.8f", afOutlier.deciles[4]);
    EXPECT_EQ(splitTabs(af[3])[0], "OUTLIER_PROBABILITY");
    EXPECT_EQ(splitTabs(af[3])[8], text);
    snprintf(text, sizeof text, "%.8f", crOutlier.deciles[4]);
    EXPECT_EQ(splitTabs(cr[2])[0], "OUTLIER_PROBABILITY");
    EXPECT_EQ(splitTabs(cr[2])[8], text);

    // A missing folder: the .seg path named, nothing made.
    try {
        model.writeOutputs(dir.file("missing/out"), "T1", "TNcnv");
        FAIL() << "wrote into a missing folder";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open file " + dir.file("missing/out.seg"));
    }
    // Only the .seg cannot be made (a folder of that name): none of the three.
    ScratchDir other;
    ASSERT_EQ(mkdir(other.file("out.seg").c_str(), 0755), 0);
    EXPECT_THROW(model.writeOutputs(other.file("out"), "T1", "TNcnv"), RuntimeError);
    EXPECT_EQ(listDir(other.path()), std::vector<std::string>{"out.seg"});
}
