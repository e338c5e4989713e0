// The structural-variant core records: group activity and grouped support,
// packing of a point's two texts into pooled words and reading them back, the
// arena's block rule and the score model.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algo/sv/SVCoreRecords.h"

namespace {

// The generator is taken by reference, so successive calls continue one sequence and give
// different texts.
std::string randomBases(std::mt19937& rng, size_t n)
{
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

// Works on plain letters, apart from the packed code it is compared with. "AAC" reverses to "CAA"
// and becomes "GTT"; a letter outside ACGT stays as it is.
std::string naiveRevComp(const std::string& s)
{
    std::string r(s.rbegin(), s.rend());
    for (char& c : r)
        c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : c;
    return r;
}

TEST(SvCoreGroups, ActivityAndSupportFollowTheGroup)
{
    PointMap points;
    // A reference into the map, so the supports and groups set below are what the functions see
    // through points.
    auto& chr1 = points["chr1"];
    chr1.resize(3);
    chr1[0].support = 4;
    chr1[1].support = 6;
    chr1[2].support = 9;   // no group
    std::vector<PMUGroup> groups(1);
    groups[0].members = {{"chr1", 0}, {"chr1", 1}, {"chrX", 0}};   // chrX is missing: adds nothing
    chr1[0].group = chr1[1].group = 0;

    // The two listed members that exist add up to 4 + 6 = 10; the point's own 4 is not counted
    // again.
    EXPECT_EQ(pointReadSupport(chr1[0], groups, points), 10u);
    EXPECT_EQ(pointReadSupport(chr1[2], groups, points), 9u);

    // Clearing the group deactivates a member whose own byte is still 1.
    deactivatePoint(chr1[1], groups);
    EXPECT_EQ(chr1[0].active, 1);
    EXPECT_FALSE(isPointActive(chr1[0], groups));
    EXPECT_TRUE(isPointActive(chr1[2], groups));
    // With no group to clear, deactivation has to change the point itself.
    deactivatePoint(chr1[2], groups);
    EXPECT_FALSE(isPointActive(chr1[2], groups));
}

TEST(SvCoreEncode, ShortRecordCodesAndReaders)
{
    WordArena arena(64);
    PointMtStruct p;
    p.orient = 'L';
    ASSERT_TRUE(encodePoint(p, "ACGT", "TT", arena));
    EXPECT_EQ(p.clipLen, 4);
    EXPECT_EQ(p.anchorLen, 2);
    // Two bits per base: 0 + (1 << 2) + (2 << 4) + (3 << 6) + (3 << 8) + (3 << 10) = 4068 = 0xFE4.
    EXPECT_EQ(p.bases[0], 0xFE4u);   // codes 0 1 2 3 3 3 from the low bits, the rest zero
    EXPECT_EQ(pointClipText(p), "ACGT");
    EXPECT_EQ(pointAnchorText(p), "TT");
    EXPECT_EQ(pointFullText(p), "ACGTTT");
}

TEST(SvCoreEncode, RoundTripsBothOrientationsAcrossWords)
{
    std::mt19937 rng(7);
    WordArena arena(256);
    // A 64-bit word holds 32 bases, so the lengths sit just below, at and above one and two words.
    // The second text is about half as long: 31 + 16 = 47 bases already cross into a second word.
    for (int len : {1, 31, 32, 33, 63, 64, 65, 150}) {
        for (char orient : {'L', 'R'}) {
            const std::string alt = randomBases(rng, size_t(len)), ref = randomBases(rng, size_t(len / 2 + 1));
            PointMtStruct p;
            p.orient = orient;
            ASSERT_TRUE(encodePoint(p, alt, ref, arena));
            EXPECT_EQ(pointClipText(p), alt) << len << orient;
            EXPECT_EQ(pointAnchorText(p), ref) << len << orient;
            // 'R' stores rc(alt) + rc(ref), whose reverse complement reads ref + alt.
            EXPECT_EQ(pointFullText(p), orient == 'L' ? alt + ref : ref + alt) << len << orient;
            // Each text is reverse complemented on its own and alt stays first. For alt "AC" and
            // ref "G", 'R' stores "GT" + "C"; the reverse complement of "GTC" is "GAC", which is
            // ref + alt.
            const std::string stored = orient == 'L' ? alt + ref : naiveRevComp(alt) + naiveRevComp(ref);
            std::string raw;
            // Reading the codes directly pins the stored layout, which a matching mistake in the
            // encoder and the text readers would otherwise hide.
            for (size_t i = 0; i < stored.size(); ++i)
                raw += "ACGT"[packedCode(p.bases, i)];
            EXPECT_EQ(raw, stored) << len << orient;
        }
    }
}

TEST(SvCoreEncode, ThirtyThirdBaseStartsTheSecondWord)
{
    WordArena arena(16);
    PointMtStruct p;
    const std::string alt(32, 'A');
    ASSERT_TRUE(encodePoint(p, alt, "G", arena));
    EXPECT_EQ(arena.used(), 2u);
    EXPECT_EQ(p.bases[0], 0u);
    EXPECT_EQ(p.bases[1], 2u);
}

TEST(SvCoreEncode, InvalidLetterKeepsTheOtherCodes)
{
    WordArena arena(16);
    for (char orient : {'L', 'R'}) {
        PointMtStruct p;
        p.orient = orient;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(encodePoint(p, "GXT", "C", arena));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid base X\n");
        // Two bits cannot hold an X, so clip[1] is left unchecked; only its neighbours must keep
        // their places.
        const std::string clip = pointClipText(p);
        EXPECT_EQ(clip[0], 'G');
        EXPECT_EQ(clip[2], 'T');
        EXPECT_EQ(pointAnchorText(p), "C");
    }
}

TEST(SvCoreEncode, RefusesOverlongTextsAndWritesNothing)
{
    WordArena arena(16);
    PointMtStruct p;
    // A marker value: a refused call that had already stored a length would overwrite the 7.
    p.clipLen = 7;
    const std::string big(kMaxPointText + 1, 'A');
    EXPECT_FALSE(encodePoint(p, big, "A", arena));
    EXPECT_FALSE(encodePoint(p, "A", big, arena));
    EXPECT_EQ(p.clipLen, 7);
    EXPECT_EQ(p.bases, nullptr);
    EXPECT_EQ(arena.blockCount(), 0u);
    // The limit itself is allowed and applies to each text alone, since the two together are one
    // base over it.
    EXPECT_TRUE(encodePoint(p, std::string(kMaxPointText, 'C'), "A", arena));
    EXPECT_EQ(p.clipLen, kMaxPointText);
}

TEST(SvCoreArena, NewBlockUnlessStrictlyMoreFreeWords)
{
    // usedAfter counts the words of the newest block only: 6 then 2 gives 2, not 8.
    struct Case {
        size_t block, first, second, blocksAfter, usedAfter;
    };
    // A first request fills the block to 6 of 8; 2 free words serve 1 but not 2.
    const Case cases[] = {
        {8, 6, 1, 1, 7},
        {8, 6, 2, 2, 2},
        {8, 6, 3, 2, 3},
        {8, 20, 1, 2, 1},   // an oversized block is full at once
    };
    for (const Case& c : cases) {
        WordArena arena(c.block);
        BASE_BIN_TYPE* a = arena.take(c.first);
        // Marks the last word of the first grant; an overlapping second grant, or a new block that
        // disturbed the old one, would show in the checks below.
        a[c.first - 1] = ~0ull;
        BASE_BIN_TYPE* b = arena.take(c.second);
        EXPECT_EQ(arena.blockCount(), c.blocksAfter) << c.first << "+" << c.second;
        EXPECT_EQ(arena.used(), c.usedAfter);
        for (size_t i = 0; i < c.second; ++i)
            EXPECT_EQ(b[i], 0u);
        EXPECT_EQ(a[c.first - 1], ~0ull);
    }
}

TEST(SvCoreScore, DriverModelTerms)
{
    const QualScore q = QualScore::driverModel();
    // The baseline at which the score is zero. Each case below changes one entry, so the result is
    // that term's share alone.
    const std::array<double, 9> atLow = {6, 20, 10, 0, 0, 600, 1000, 5, 0};
    EXPECT_EQ(q.evaluate(1, atLow), 0.0);

    // Above its high bound a term adds exactly slope * (high - low).
    std::array<double, 9> x = atLow;
    x[0] = 1000;
    EXPECT_DOUBLE_EQ(q.evaluate(1, x), 11.0);
    x = atLow;
    x[5] = -5;   // negated: 5 is above high 0
    EXPECT_DOUBLE_EQ(q.evaluate(1, x), 10.0);
    x = atLow;
    x[6] = 700;   // -700 lies between -1000 and -500
    EXPECT_DOUBLE_EQ(q.evaluate(0, x), 0.02 * 300);
    x = atLow;
    x[4] = 5;
    // 3.2 per unit: 5 gives 16 here, and 10 gives the 32 used in the next test.
    EXPECT_DOUBLE_EQ(q.evaluate(1, x), 16.0);
}

TEST(SvCoreScore, LastTermDividedWithFlagZeroAndNeverNegative)
{
    QualScore q = QualScore::driverModel();
    std::array<double, 9> x = {6, 20, 10, 0, 0, 600, 1000, 5, 0};
    x[4] = 10;   // +32
    x[8] = 20;   // -30, or -3 with flag 0
    EXPECT_DOUBLE_EQ(q.evaluate(1, x), 2.0);
    EXPECT_DOUBLE_EQ(q.evaluate(0, x), 29.0);
    x[4] = 0;
    // Without the +32 the sum is -30, which is raised to 0.
    EXPECT_EQ(q.evaluate(1, x), 0.0);
    x[3] = 1;   // negative slope of term 3
    EXPECT_EQ(q.evaluate(0, x), 0.0);
}

TEST(SvCoreIntervals, RegisterByDirection)
{
    IntervalMaps maps = makeIntervalMaps();
    registerInterval(maps, 'L', "chr1", 10);
    registerInterval(maps, 'L', "chr1", 10);
    registerInterval(maps, 'R', "chr1", 10);
    EXPECT_EQ(maps[0]["chr1"][10], 2u);
    EXPECT_EQ(maps[1]["chr1"][10], 1u);
    const RPRangeVectors r = makeRangeVectors();
    // Must stop the test on failure, because the next line indexes the third element.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].size(), 2u);
}

} // namespace
