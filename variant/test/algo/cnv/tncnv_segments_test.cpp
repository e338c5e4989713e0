// Segment records of the tumor/normal copy-number stage and the joining of
// the copy-number and allele-fraction segmentations: record ranges, merging
// and fitting, neutral-segment merging, the sweep over breakpoints, the
// removal of spurious middles, small-segment merging and the neighbour
// weights that choose a side.
#include "tncnv_records.h"

#include "algo/cnv/TNcnvSegments.h"
#include "base/Exception.h"
#include "base/java_random.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace tncnvtest;

namespace {

struct Range {
    int32_t count, first, end;
    bool operator==(const Range& o) const { return count == o.count && first == o.first && end == o.end; }
};
Range targetsOf(const SegmentRecord& r)
{
    return {r.targetCount, r.targetFirst, r.targetEnd};
}
Range sitesOf(const SegmentRecord& r)
{
    return {r.siteCount, r.siteFirst, r.siteEnd};
}
std::ostream& operator<<(std::ostream& os, const Range& r)
{
    return os << r.count << " [" << r.first << ", " << r.end << ")";
}

SegmentRecord plain(const std::string& contig, uint32_t start, uint32_t end)
{
    return makeSegmentRecord(contig, start, end, nullptr, nullptr);
}

} // namespace

TEST(TncnvRecords, RecordsCountTheSitesInsideAndTheTargetsOverlapping)
{
    // Targets [100, 200), [200, 301), [400, 500); sites at 150, 300, 450.
    Layout targets({{"chr1", 100, 200}, {"chr1", 200, 301}, {"chr1", 400, 500}}, {{0, 3}});
    SiteData sites({{150, 5, 5}, {300, 5, 5}, {450, 5, 5}}, {{0, 3}});
    struct Case {
        uint32_t start, end;
        Range targets, sites;
    } cases[] = {
        // A target ending exactly at the start is out, one ending one past it in.
        {200, 300, {1, 1, 2}, {0, -1, -1}},
        {199, 300, {2, 0, 2}, {0, -1, -1}},
        // A site at the end is out.
        {300, 450, {2, 1, 3}, {1, 1, 2}},
        {501, 600, {0, -1, -1}, {0, -1, -1}},
        {0, 1000, {3, 0, 3}, {3, 0, 3}},
    };
    for (const Case& c : cases) {
        const SegmentRecord r = makeSegmentRecord("chr1", c.start, c.end, targets.piece(0), sites.piece(0));
        EXPECT_EQ(targetsOf(r), c.targets) << c.start << "-" << c.end;
        EXPECT_EQ(sitesOf(r), c.sites) << c.start << "-" << c.end;
        EXPECT_EQ(r.length, (int32_t)(c.end - c.start));
        EXPECT_EQ(r.targetData, targets.segments.get());
        EXPECT_EQ(r.siteData, sites.data.snpSegments.get());
    }
    const SegmentRecord none = plain("chr1", 0, 1000);
    EXPECT_EQ(targetsOf(none), (Range{0, -1, -1}));
    EXPECT_EQ(none.targetData, nullptr);
}

TEST(TncnvRecords, MergingJoinsRangesAndRefusesTwoContigs)
{
    Layout targets({{"chr1", 100, 200}, {"chr1", 300, 400}, {"chr1", 500, 600}}, {{0, 3}});
    SiteData sites({{150, 5, 5}, {550, 5, 5}}, {{0, 2}});
    const SegmentRecord a = makeSegmentRecord("chr1", 0, 250, targets.piece(0), sites.piece(0));
    const SegmentRecord gap = makeSegmentRecord("chr1", 250, 450, nullptr, sites.piece(0));
    const SegmentRecord c = makeSegmentRecord("chr1", 450, 700, targets.piece(0), sites.piece(0));

    const SegmentRecord ac = mergeSegmentRecords(a, c);
    EXPECT_EQ(ac.start, 0u);
    EXPECT_EQ(ac.end, 700u);
    EXPECT_EQ(ac.length, 700);
    EXPECT_EQ(targetsOf(ac), (Range{3, 0, 3}));
    EXPECT_EQ(sitesOf(ac), (Range{2, 0, 2}));
    // Only one side with targets keeps that side's range.
    const SegmentRecord gapC = mergeSegmentRecords(gap, c);
    EXPECT_EQ(targetsOf(gapC), (Range{1, 2, 3}));
    EXPECT_EQ(gapC.targetData, targets.segments.get());
    const SegmentRecord aGap = mergeSegmentRecords(a, gap);
    EXPECT_EQ(targetsOf(aGap), (Range{1, 0, 1}));
    EXPECT_EQ(sitesOf(aGap), (Range{1, 0, 1}));

    try {
        mergeSegmentRecords(a, plain("chr2", 800, 900));
        FAIL() << "merged two contigs";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Cannot merge two segements on two contigs.");
    }
}

TEST(TncnvRecords, FinishingFitsTheIntervalToTargetsThenSites)
{
    Layout targets({{"chr1", 100, 200}, {"chr1", 300, 400}}, {{0, 2}});
    SiteData sites({{50, 5, 5}, {150, 5, 5}, {420, 5, 5}}, {{0, 3}});
    struct Case {
        const SegmentPiece* targets;
        const SegmentPiece* sites;
        uint32_t start, end, wantStart, wantEnd;
    } cases[] = {
        {nullptr, nullptr, 10, 20, 10, 20},
        // Sites only: exactly over them.
        {nullptr, sites.piece(0), 0, 1000, 50, 421},
        // Targets only: shrunk to them.
        {targets.piece(0), nullptr, 0, 1000, 100, 400},
        // Both: shrunk to the targets, widened over the sites.
        {targets.piece(0), sites.piece(0), 0, 1000, 50, 421},
        {targets.piece(0), sites.piece(0), 120, 1000, 120, 421},
    };
    for (const Case& c : cases) {
        SegmentRecord r = makeSegmentRecord("chr1", c.start, c.end, c.targets, c.sites);
        finishSegmentRecord(r);
        EXPECT_EQ(r.start, c.wantStart) << c.start;
        EXPECT_EQ(r.end, c.wantEnd) << c.start;
    }
}

TEST(TncnvRecords, NeutralNeighboursOfOneContigMerge)
{
    Layout l({{"chr1", 0, 10}, {"chr1", 20, 30}, {"chr1", 40, 50}, {"chr1", 60, 70}, {"chr2", 0, 10},
              {"chr2", 20, 30}, {"chr2", 40, 50}, {"chr2", 60, 70}},
             {{0, 1}, {1, 2}, {2, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}, {1, 2, 3, 4, 5, 6, 7, 8});
    // chr1: three neutral in a row; chr2: neutral, gain, neutral, neutral.
    const int calls[] = {0, 0, 0, 0, 1, 0, 0};
    for (size_t k = 0; k < 7; ++k) {
        l.segments->segments[k]->call = calls[k];
        l.segments->segments[k]->mean = (float)(k + 1);
    }
    l.segments->mergeNeutralSegments();
    const auto& s = l.segments->segments;
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0]->contig, "chr1");
    EXPECT_EQ(s[0]->begin, 0);
    EXPECT_EQ(s[0]->end, 4);
    EXPECT_EQ(s[0]->count, 4);
    EXPECT_EQ(s[0]->values, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(s[0]->mean, 1);
    // A contig change and a gain keep neutral segments apart.
    EXPECT_EQ(s[1]->begin, 4);
    EXPECT_EQ(s[2]->call, 1);
    EXPECT_EQ(s[3]->begin, 6);
    EXPECT_EQ(s[3]->end, 8);

    Layout one({{"chr1", 0, 10}}, {{0, 1}});
    one.segments->mergeNeutralSegments();
    EXPECT_EQ(one.segments->segments.size(), 1u);
}

TEST(TncnvRecords, RebuildingGivesOnePiecePerRecordOverItsSites)
{
    SiteData sites({{10, 5, 5}, {20, 5, 5}, {30, 5, 5}, {40, 5, 5}}, {{0, 4}});
    sites.data.snpSegments->signal = {0.1, 0.2, 0.3, 0.4};
    std::vector<SegmentRecord> records = {makeSegmentRecord("chr1", 0, 25, nullptr, sites.piece(0)),
                                          plain("chr1", 25, 28),
                                          makeSegmentRecord("chr1", 28, 50, nullptr, sites.piece(0))};
    sites.data.snpSegments->rebuildFromRecords(records);
    const auto& s = sites.data.snpSegments->segments;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0]->values, (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(s[1]->end - s[1]->begin, 0);
    EXPECT_EQ(s[2]->begin, 2);
    EXPECT_EQ(s[2]->values, (std::vector<double>{0.3, 0.4}));
    EXPECT_EQ(s[2]->statistic, -1);
}

TEST(TncnvWeights, KolmogorovSmirnovDistance)
{
    struct Case {
        std::vector<double> x, y;
        double d;
    } cases[] = {
        {{0.1, 0.2}, {0.3, 0.4}, 1},
        {{0.3, 0.1, 0.2}, {0.2, 0.3, 0.1}, 0},
        {{0.1, 0.2, 0.3, 0.4}, {0.25}, 0.5},
        {{}, {}, 0},
        // -0.0 sorts below 0.0, so the two lists differ at that step.
        {{-0.0}, {0.0}, 1},
        {{-0.0, 0.0}, {0.0, -0.0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ksStatistic(c.x, c.y), c.d) << testing::PrintToString(c.x) << testing::PrintToString(c.y);
}

TEST(TncnvWeights, NeighbourWeightsFallBackFromAllelesToCopyRatiosToDistance)
{
    // No sites and no targets anywhere: by distance.
    SiteData none({{1000, 5, 5}}, {{0, 1}});
    const auto w = neighbourWeights(none.data, plain("chr1", 0, 50), plain("chr1", 100, 200), plain("chr1", 400, 500));
    EXPECT_DOUBLE_EQ(w.first, 201.0 / 252);
    EXPECT_DOUBLE_EQ(w.second, 51.0 / 252);

    // Copy ratios decide when the middle's sites are missing: the middle's
    // values sit on the right neighbour's level.
    Layout targets({{"chr1", 0, 10}, {"chr1", 20, 30}, {"chr1", 100, 110}, {"chr1", 120, 130}, {"chr1", 400, 410},
                    {"chr1", 420, 430}},
                   {{0, 2}, {2, 4}, {4, 6}}, {0.0, 0.05, 1.0, 1.02, 1.01, 0.99});
    const SegmentRecord l = makeSegmentRecord("chr1", 0, 50, targets.piece(0), nullptr);
    const SegmentRecord m = makeSegmentRecord("chr1", 100, 200, targets.piece(1), nullptr);
    const SegmentRecord r = makeSegmentRecord("chr1", 400, 500, targets.piece(2), nullptr);
    EXPECT_EQ(alleleFractionWeights(none.data, l, m, r), std::make_pair(-1.0, -1.0));
    const auto byRatio = neighbourWeights(none.data, l, m, r);
    EXPECT_LT(byRatio.first, byRatio.second);
    EXPECT_GT(byRatio.second, 0.55);
    EXPECT_EQ(copyRatioWeights(l, plain("chr1", 100, 200), r), std::make_pair(-1.0, -1.0));

    // Allele fractions: the middle's sites look like the left's (balanced),
    // the right's are one-sided.
    SiteData af({{10, 10, 10}, {20, 11, 9}, {30, 9, 11}, {110, 10, 10}, {120, 12, 8}, {130, 8, 12},
                 {410, 20, 1}, {420, 19, 1}, {430, 20, 0}},
                {{0, 3}, {3, 6}, {6, 9}});
    const SegmentRecord al = makeSegmentRecord("chr1", 0, 50, nullptr, af.piece(0));
    const SegmentRecord am = makeSegmentRecord("chr1", 100, 200, nullptr, af.piece(1));
    const SegmentRecord ar = makeSegmentRecord("chr1", 400, 500, nullptr, af.piece(2));
    const auto byAlleles = neighbourWeights(af.data, al, am, ar);
    EXPECT_GT(byAlleles.first, byAlleles.second);
    EXPECT_GT(byAlleles.first, 0.55);
}

TEST(TncnvJoining, BreakpointsOfBothSegmentationsGiveOneRecordPerPiece)
{
    // Copy-number segments [0, 1000) and [1000, 2000) over two targets each.
    Layout cn({{"chr1", 0, 200}, {"chr1", 800, 1000}, {"chr1", 1000, 1200}, {"chr1", 1800, 2000}},
              {{0, 2}, {2, 4}});
    struct Case {
        const char* what;
        std::vector<std::tuple<uint32_t, int32_t, int32_t>> sites;
        std::vector<std::pair<int32_t, int32_t>> pieces;
        std::vector<std::pair<uint32_t, uint32_t>> want;
    } cases[] = {
        // The end at 1000 and the next start at 1000 are one event: no record
        // of zero length and no spurious split.
        {"identical bounds", {{0, 5, 5}, {999, 5, 5}, {1000, 5, 5}, {1999, 5, 5}}, {{0, 2}, {2, 4}},
         {{0, 1000}, {1000, 2000}}},
        {"a site segmentation splitting a copy-number segment",
         {{0, 5, 5}, {399, 5, 5}, {400, 5, 5}, {999, 5, 5}, {1000, 5, 5}, {1999, 5, 5}},
         {{0, 2}, {2, 4}, {4, 6}},
         {{0, 400}, {400, 1000}, {1000, 2000}}},
        // The stretch before the first site and the one after the last belong
        // to the copy-number segment's one record.
        {"a site segment inside a copy-number segment", {{1010, 5, 5}, {1990, 5, 5}}, {{0, 2}},
         {{0, 1000}, {1000, 2000}}},
    };
    for (const Case& c : cases) {
        SiteData s(c.sites, c.pieces);
        const std::vector<SegmentRecord> joined = joinSegmentations(s.data, *cn.segments, false);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const SegmentRecord& r : joined)
            got.emplace_back(r.start, r.end);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(TncnvJoining, SpuriousMiddlesGoButCopyNumberSegmentsStay)
{
    // Copy-number segments [0, 1000), [1000, 1200), [1200, 3000); sites only
    // in the first and the last.
    Layout cn({{"chr1", 0, 100}, {"chr1", 900, 1000}, {"chr1", 1000, 1100}, {"chr1", 1100, 1200},
               {"chr1", 1200, 1300}, {"chr1", 2900, 3000}},
              {{0, 2}, {2, 4}, {4, 6}}, {0, 0, 1, 1, 0, 0});
    SiteData s({{50, 5, 5}, {950, 5, 5}, {1250, 5, 5}, {2950, 5, 5}}, {{0, 2}, {2, 4}});
    const std::vector<SegmentRecord> joined = joinSegmentations(s.data, *cn.segments, false);
    // The middle copy-number segment has no sites but is kept whole.
    ASSERT_EQ(joined.size(), 3u);
    EXPECT_EQ(joined[1].start, 1000u);
    EXPECT_EQ(joined[1].end, 1200u);
    EXPECT_EQ(joined[1].siteCount, 0);
    EXPECT_EQ(joined[1].targetCount, 2);

    // Between the first site segment's end and the next copy-number
    // segment lies [951, 1000): no sites and no copy-number segment of its
    // own, so it goes to the neighbour whose copy ratios it shares.
    EXPECT_EQ(joined[0].start, 0u);
    EXPECT_EQ(joined[0].end, 1000u);
    EXPECT_EQ(joined[2].start, 1200u);
    EXPECT_EQ(joined[2].end, 3000u);
}

TEST(TncnvJoining, TiesDrawFromTheSeededGeneratorAndRepeat)
{
    // Per contig: two records of two targets around a small one without data
    // at equal distances, so every side is a draw.
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> loci;
    std::vector<std::pair<int32_t, int32_t>> pieces;
    for (int k = 0; k < 12; ++k) {
        const std::string contig = "c" + std::to_string(k);
        for (uint32_t at : {0u, 50u, 200u, 250u})
            loci.emplace_back(contig, at, at + 10);
        pieces.emplace_back(4 * k, 4 * k + 2);
        pieces.emplace_back(4 * k + 2, 4 * k + 4);
    }
    Layout targets(loci, pieces);
    auto run = [&] {
        SiteData none({{5000, 5, 5}}, {{0, 1}});
        std::vector<SegmentRecord> list;
        for (size_t k = 0; k < 12; ++k) {
            const std::string contig = "c" + std::to_string(k);
            list.push_back(makeSegmentRecord(contig, 0, 100, targets.piece(2 * k), nullptr));
            list.push_back(plain(contig, 100, 200));
            list.push_back(makeSegmentRecord(contig, 200, 300, targets.piece(2 * k + 1), nullptr));
        }
        std::vector<bool> left;
        for (const SegmentRecord& r : mergeSmallSegments(none.data, list, 2, false))
            if (r.start == 0)
                left.push_back(r.end == 200);
        return left;
    };
    const std::vector<bool> first = run();
    EXPECT_EQ(first, run());
    // Bit 47 of the generator seeded with 42, one draw per tie: 1 is left.
    JavaUtil::Random g(42);
    std::vector<bool> want;
    for (int k = 0; k < 12; ++k)
        want.push_back(g.nextBoolean());
    EXPECT_EQ(first, want);
}

TEST(TncnvJoining, SmallSegmentsMergeIntoTheirContigsNeighbours)
{
    Layout targets({{"chr1", 0, 10}, {"chr1", 20, 30}, {"chr1", 40, 50}, {"chr1", 100, 110}, {"chr2", 0, 10},
                    {"chr2", 20, 30}},
                   {{0, 4}, {4, 6}}, {0, 0, 0, 0, 0, 0});
    SiteData none({{5000, 5, 5}}, {{0, 1}});
    auto rec = [&](const char* contig, uint32_t s, uint32_t e, size_t piece) {
        return makeSegmentRecord(contig, s, e, targets.piece(piece), nullptr);
    };
    struct Case {
        const char* what;
        std::vector<SegmentRecord> list;
        int32_t minTargets;
        std::vector<std::tuple<std::string, uint32_t, uint32_t>> want;
    } cases[] = {
        {"width 1 keeps every record with a target",
         {rec("chr1", 0, 35, 0), rec("chr1", 35, 60, 0), rec("chr1", 60, 200, 0)},
         1,
         {{"chr1", 0, 35}, {"chr1", 35, 60}, {"chr1", 60, 200}}},
        // Nearer its left neighbour.
        {"a record without targets still merges",
         {rec("chr1", 0, 35, 0), plain("chr1", 35, 37), rec("chr1", 38, 200, 0)},
         1,
         {{"chr1", 0, 37}, {"chr1", 38, 200}}},
        {"the first of a contig joins the next",
         {rec("chr1", 0, 15, 0), rec("chr1", 15, 200, 0), rec("chr2", 0, 40, 1)},
         2,
         {{"chr1", 0, 200}, {"chr2", 0, 40}}},
        {"the last of a contig joins the one before",
         {rec("chr1", 0, 35, 0), rec("chr1", 35, 45, 0), rec("chr2", 0, 40, 1)},
         2,
         {{"chr1", 0, 45}, {"chr2", 0, 40}}},
    };
    for (const Case& c : cases) {
        const std::vector<SegmentRecord> out = mergeSmallSegments(none.data, c.list, c.minTargets, false);
        std::vector<std::tuple<std::string, uint32_t, uint32_t>> got;
        for (const SegmentRecord& r : out)
            got.emplace_back(r.contig, r.start, r.end);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(TncnvJoining, SegmentationIterationsEstimateBetweenSegmentations)
{
    // Twenty balanced sites, then twenty one-sided ones.
    std::vector<std::tuple<uint32_t, int32_t, int32_t>> counts;
    for (uint32_t k = 0; k < 40; ++k)
        counts.emplace_back(1000 * k, k < 20 ? 30 + (int32_t)(k % 3) : 58, k < 20 ? 30 - (int32_t)(k % 3) : 2);
    SiteData one(counts, {{0, 40}});
    snpSegmentation(one.data, 1, ScratchDir().path(), false);
    // One segmentation and no estimation: the starting bias stands.
    EXPECT_EQ(one.data.meanBias, 1.0);
    EXPECT_EQ(one.data.biasVariance, 0.1);
    const auto& pieces = one.data.snpSegments->segments;
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0]->end, 20);

    SiteData more(counts, {{0, 40}});
    snpSegmentation(more.data, 25, ScratchDir().path(), false);
    EXPECT_NE(more.data.meanBias, 1.0);
    ASSERT_EQ(more.data.snpSegments->segments.size(), 2u);
    EXPECT_EQ(more.data.snpSegments->segments[0]->end, 20);
}
