// The depth model of CoverageMetrics: bin boundaries for both scales, the
// depth-to-bin lookup, quartiles as upper bin edges, the interval median as
// the lower edge, percentages above a threshold, and adding blocks.
#include "algo/metrics/CoverageStats.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// In this test scale 1 spaces the boundaries logarithmically and scale 0 linearly.
DepthBins makeBins(int32_t low, int32_t high, int32_t count, int32_t scale)
{
    DepthBins b;
    b.build(low, high, count, scale);
    return b;
}

std::vector<int32_t> upTo(int32_t n)
{
    std::vector<int32_t> v((size_t)n + 1);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

}  // namespace

TEST(CoverageDepthBins, BoundaryLists)
{
    struct Case {
        int32_t low, high, count, scale;
        std::vector<int32_t> boundaries;
    };
    // Each list opens at 0, so depths under low have bins too (5 to 20 in 3 steps puts 0 to 4 in
    // front), and ends at high. Fractional linear edges are cut down to whole depths: 100 over 8
    // bins is 12.5 a step, giving 12, 25, 37.
    const Case cases[] = {
        {1, 500, 499, 1, upTo(500)},
        {1, 500, 499, 0, upTo(500)},
        {1, 1000, 20, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 23, 32, 45, 64, 90, 126, 178, 251, 355, 501, 1000}},
        {1, 500, 10, 1, {0, 1, 2, 3, 4, 7, 13, 23, 42, 78, 145, 500}},
        {0, 100, 8, 0, {0, 12, 25, 37, 50, 62, 75, 87, 100}},
        {5, 20, 3, 0, {0, 5, 10, 15, 20}},
        {1, 10, 50, 0, upTo(10)},
    };
    for (const Case& c : cases) {
        const DepthBins b = makeBins(c.low, c.high, c.count, c.scale);
        EXPECT_EQ(b.boundaries, c.boundaries) << c.low << "/" << c.high << "/" << c.count << "/" << c.scale;
        // Every depth maps to the bin whose range holds it.
        for (int32_t d = 0; d < c.high + 5; ++d) {
            const int32_t bin = b.binOf(d);
            ASSERT_LE(b.binStart(bin), d);
            // The last bin has no upper boundary, so depths from high on are checked against its
            // start only.
            if ((size_t)bin + 1 < b.size()) {
                ASSERT_LT(d, b.binStart(bin + 1)) << d;
            }
        }
    }
    // Between 1 and 10 there are just 9 whole steps, so a request for 50 bins is cut to 9; the
    // leading 0 and the closing 10 make 11 boundaries.
    const DepthBins shrunk = makeBins(1, 10, 50, 0);
    EXPECT_EQ(shrunk.binCount, 9);
    // The last linear boundary can fall one short of high: 185 bins up to 2999 end at 2998.
    EXPECT_EQ(makeBins(0, 2999, 185, 0).boundaries.back(), 2998);
}

TEST(CoverageDepthBins, LogScaleWithMoreBinsThanDepthsSendsHighToTheLastBin)
{
    const DepthBins b = makeBins(1, 6, 10, 1);
    // With so few depths the next-to-last boundary overshoots high, so the list is not ascending
    // at its end and a plain search for the range holding 6 would miss the last bin.
    ASSERT_GT(b.boundaries[b.size() - 2], b.boundaries.back());
    EXPECT_EQ(b.binOf(6), (int32_t)b.size() - 1);
    EXPECT_EQ(b.binOf(1000), (int32_t)b.size() - 1);
    // Both lookups clamp: a negative depth or index gives the first bin, and one past the end
    // gives the last.
    EXPECT_EQ(b.binOf(-3), 0);
    EXPECT_EQ(b.binStart(-1), 0);
    EXPECT_EQ(b.binStart(1000), 6);
}

TEST(CoverageGroupDepth, QuartilesMedianAndPercentages)
{
    const DepthBins bins = makeBins(1, 500, 499, 1);
    GroupDepth g;
    g.reset(&bins);
    for (int i = 0; i < 10; ++i)
        g.count(30);
    // Each bin here is one depth wide, so ten loci at 30 sit in [30, 31); granular reports the
    // upper edge and medianStart the lower one.
    EXPECT_EQ(g.granular(0.25), "31");
    EXPECT_EQ(g.granular(0.5), "31");
    EXPECT_DOUBLE_EQ(g.medianStart(), 30);
    EXPECT_NEAR(g.mean(), 30, 1e-9);
    EXPECT_NEAR(g.percentAbove(15), 100, 1e-9);
    EXPECT_NEAR(g.percentAbove(31), 0, 1e-9);
    EXPECT_NEAR(g.percentAbove(-1), 100, 1e-9);

    // Depths 0..9 and one at 800: quartile targets 2.75, 5.5, 8.25.
    GroupDepth h;
    h.reset(&bins);
    for (int d = 0; d < 10; ++d)
        h.count(d);
    h.count(800);
    // The counts add up to 3 at depth 2, the first to reach 2.75, so the upper edge 3 is reported;
    // 5.5 is reached at depth 5 and 8.25 at depth 8.
    EXPECT_EQ(h.granular(0.25), "3");
    EXPECT_EQ(h.granular(0.5), "6");
    EXPECT_EQ(h.granular(0.75), "9");
    EXPECT_DOUBLE_EQ(h.medianStart(), 5);
    // A threshold at or above high reports the last bin.
    EXPECT_NEAR(h.percentAbove(1000), 100.0 / 11, 1e-9);
    // The total keeps the real depth, 45 + 800, although 800 is binned with everything from 500
    // up.
    EXPECT_EQ(h.total, 845);

    GroupDepth top;
    top.reset(&bins);
    top.count(900);
    // The last bin has no upper edge to report, so high is printed with a sign in front.
    EXPECT_EQ(top.granular(0.5), ">500");

    GroupDepth none;
    none.reset(&bins);
    EXPECT_EQ(none.granular(0.25), "1");
    EXPECT_EQ(none.mean(), 0);
    EXPECT_NEAR(none.percentAbove(15), 0, 1e-9);
    // Unlike the group above, this one was never given bins, and it must still answer.
    const GroupDepth never;
    EXPECT_EQ(never.granular(0.75), "1");
}

TEST(CoverageStatsBlock, AddCopiesIntoEmptyEntriesAndSumsTheRest)
{
    const DepthBins bins = makeBins(0, 10, 10, 0);
    // The keys hold pointers to these two, so they must outlive every block and the sum.
    ReadGroupAttributes a, b;
    a.values[0] = 0;
    b.values[0] = 1;
    auto block = [&](int64_t depthA, int64_t depthB) {
        CoverageStats s;
        s.loci = 1;
        s.depthSum = depthA + depthB;
        GroupDepth& ga = s.groups[1][GroupKey{&a, 1}];
        ga.reset(&bins);
        ga.count(depthA);
        GroupDepth& gb = s.groups[1][GroupKey{&b, 1}];
        gb.reset(&bins);
        gb.count(depthB);
        std::vector<DepthHistogram>& r = s.ranks[1];
        r.resize(2);
        r[0].reset(&bins);
        r[1].reset(&bins);
        // The deeper group goes to rank 0 and the shallower to rank 1, so rank 1 tells at how many
        // loci both groups reach a depth.
        r[0].add(std::max(depthA, depthB));
        r[1].add(std::min(depthA, depthB));
        return s;
    };
    CoverageStats sum;
    // An empty entry, as the gene records hold before any interval.
    sum.groups[1][GroupKey{&b, 1}];
    sum.add(block(3, 7));
    sum.add(block(5, 2));
    EXPECT_EQ(sum.loci, 2);
    EXPECT_EQ(sum.depthSum, 17);
    ASSERT_EQ(sum.groups[1].size(), 2u);
    // Sample 0 of a sorts before sample 1 of b, so the first entry is a with 3 + 5.
    const GroupDepth& ga = sum.groups[1].begin()->second;
    EXPECT_EQ(ga.total, 8);
    EXPECT_EQ(ga.loci, 2);
    EXPECT_EQ(ga.counts[3] + ga.counts[5], 2);
    const GroupKey keyB{&b, 1};
    EXPECT_EQ(sum.groups[1][keyB].total, 9);
    const std::vector<int64_t> atLeastTwo = sum.ranks[1][1].atLeast();
    // The smaller depths of the two loci are 3 and 2: both reach 0, one reaches 3 and none reaches
    // 4.
    EXPECT_EQ(atLeastTwo[0], 2);
    EXPECT_EQ(atLeastTwo[3], 1);
    EXPECT_EQ(atLeastTwo[4], 0);
}

TEST(CoverageGroupOrder, MaskSelectsTheAttributesCompared)
{
    ReadGroupAttributes x, y;
    x.values[0] = 1;   // sample 1, library 0
    x.values[2] = 0;
    y.values[0] = 0;   // sample 0, library 1
    y.values[2] = 1;
    GroupKeyLess less;
    // Mask bit 1 selects values[0] and bit 4 selects values[2]. With both set, values[0] decides
    // first, so y leads in spite of its larger library. With mask 0 nothing is compared and
    // neither key is less, which makes them equivalent.
    EXPECT_TRUE(less({&y, 1}, {&x, 1}));
    EXPECT_TRUE(less({&x, 4}, {&y, 4}));
    EXPECT_TRUE(less({&y, 5}, {&x, 5}));
    EXPECT_FALSE(less({&x, 0}, {&y, 0}));
    EXPECT_FALSE(less({&y, 0}, {&x, 0}));
}
