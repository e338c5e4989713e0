// The segmentation's generator against the C++ library's MT19937 fed with our
// seeding, its reseed keeping the draw position, and the stopping boundary
// table against an independent computation (exact hypergeometric sums from
// log-gamma in Python, same regula falsi).
#include "algo/cnv/MTRandom.h"
#include "algo/cnv/StoppingBoundary.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

namespace {

// std::mt19937 holding state (in its text form: 624 words, then the position).
std::mt19937 libraryGenerator(const uint32_t* state, int position)
{
    std::stringstream text;
    for (int k = 0; k < 624; ++k)
        text << state[k] << ' ';
    text << position;
    std::mt19937 g;
    text >> g;
    return g;
}

double asDraw(uint32_t word)
{
    return word == 0 ? 1.1641532185403984e-10 : word * 2.3283064365386963e-10;
}

TEST(CnvSegRandom, DrawsAreTheLibraryTwisterOverOurSeeding)
{
    for (int32_t seed : {25, 0, -7, 2147483647}) {
        MTRandom r(seed);
        EXPECT_EQ(r.mti, 624);
        EXPECT_EQ(r.mag01[1], 0x9908b0dfu);
        std::mt19937 g = libraryGenerator(r.mt, 624);
        for (int k = 0; k < 100000; ++k)
            ASSERT_EQ(r.next(), asDraw(g())) << "seed " << seed << " draw " << k;
    }
}

TEST(CnvSegRandom, SeedingRuleDropsTheFirstFiftyValues)
{
    MTRandom r(3);
    uint32_t x = 3u * 69069u + 1u;
    for (int k = 0; k < 51; ++k)
        x = x * 69069u + 1u;
    EXPECT_EQ(r.mt[0], x);
}

TEST(CnvSegRandom, ReseedKeepsTheDrawPosition)
{
    for (int k : {1, 5, 300, 623}) {
        MTRandom r(25);
        for (int d = 0; d < 624 + k; ++d)   // one twist, then k draws of it
            r.next();
        r.seed(-1);
        EXPECT_EQ(r.mti, k);
        const MTRandom fresh(25);
        std::mt19937 g = libraryGenerator(fresh.mt, k);
        // Untwisted words of the fresh state until the position reaches 624.
        for (int d = k; d < 624 + 10; ++d)
            ASSERT_EQ(r.next(), asDraw(g())) << "k " << k << " draw " << d;
    }
}

TEST(CnvSegRandom, SeedReplacesOrRestoresTheStoredSeed)
{
    MTRandom a(25), b(99);
    b.seed(25);
    EXPECT_EQ(b.storedSeed, 25);
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ(a.next(), b.next());
    b.seed(7);
    EXPECT_EQ(b.storedSeed, 7);
    b.reseed();
    EXPECT_EQ(b.storedSeed, 7);
    EXPECT_EQ(MTRandom::instance().storedSeed, 25);
}

TEST(CnvSegRandom, ZeroWordIsNeverZero)
{
    MTRandom r(1);
    r.next();   // twisted, position 1
    r.mt[1] = 0;
    EXPECT_EQ(r.next(), 1.1641532185403984e-10);
    EXPECT_GT(r.next(), 0.0);
}

std::vector<int32_t> row(const std::vector<int32_t>& table, int r)
{
    return std::vector<int32_t>(table.begin() + r * (r - 1) / 2, table.begin() + r * (r + 1) / 2);
}

TEST(CnvSegBoundary, TableOfTenThousandPermutations)
{
    std::vector<int32_t> t;
    cnv::buildBoundaryTable(t, 10000, 0.01, 0.05);
    ASSERT_EQ(t.size(), 5151u);
    EXPECT_EQ(row(t, 1), std::vector<int32_t>({9500}));
    EXPECT_EQ(row(t, 2), std::vector<int32_t>({8352, 9864}));
    EXPECT_EQ(row(t, 3), std::vector<int32_t>({7316, 9174, 9936}));
    // First two and last two entries of longer rows.
    const struct {
        int r;
        int32_t a, b, y, z;
    } ends[] = {{10, 3840, 5186, 9863, 9993}, {50, 1097, 1493, 9984, 10000}, {101, 595, 806, 9994, 10000}};
    for (const auto& e : ends) {
        const std::vector<int32_t> v = row(t, e.r);
        EXPECT_EQ(std::vector<int32_t>({v[0], v[1], v[(size_t)e.r - 2], v[(size_t)e.r - 1]}),
                  std::vector<int32_t>({e.a, e.b, e.y, e.z}))
            << "row " << e.r;
    }
    for (int r = 1; r <= 101; ++r) {
        const std::vector<int32_t> v = row(t, r);
        for (size_t j = 1; j < v.size(); ++j)
            ASSERT_GE(v[j] - v[j - 1], 2) << "row " << r;
    }
}

TEST(CnvSegBoundary, TableOfOneThousandPermutations)
{
    const std::vector<std::vector<int32_t>> expected = {
        {950},
        {833, 986},
        {727, 915, 994},
        {644, 834, 946, 996},
        {575, 758, 881, 961, 998},
        {521, 694, 818, 909, 971, 999},
        {476, 638, 759, 854, 927, 977, 999},
        {441, 593, 709, 804, 880, 940, 981, 999},
        {407, 550, 661, 754, 833, 897, 948, 984, 1000},
        {373, 508, 615, 706, 784, 852, 909, 954, 985, 1000},
        {351, 478, 580, 667, 744, 811, 870, 920, 959, 987, 1000},
    };
    std::vector<int32_t> t;
    cnv::buildBoundaryTable(t, 1000, 0.01, 0.05);
    ASSERT_EQ(t.size(), 66u);
    for (int r = 1; r <= 11; ++r)
        EXPECT_EQ(row(t, r), expected[(size_t)r - 1]) << "row " << r;
}

TEST(CnvSegBoundary, FewerPermutationsThanOneExceedanceGiveOneRow)
{
    std::vector<int32_t> t;
    cnv::buildBoundaryTable(t, 99, 0.01, 0.05);
    EXPECT_EQ(t, std::vector<int32_t>({99 - 4}));
}

TEST(CnvSegBoundary, PositionIsTheSmallestCountAtOrBelowTheLevel)
{
    // A range too short to split returns its upper end, never lo.
    EXPECT_EQ(cnv::boundaryPosition(5, 6, 3, 100, 0, 0.05), 6);
    EXPECT_EQ(cnv::boundaryPosition(5, 5, 3, 100, 0, 0.05), 5);
    // With 1 success among 100, P(X <= 0) = 1 - m / 100: at most 0.051 from m = 95.
    EXPECT_EQ(cnv::boundaryPosition(1, 100, 1, 100, 0, 0.051), 95);
}

TEST(CnvSegBoundary, TablesAreKeptPerSetting)
{
    const std::vector<int32_t>& a = cnv::boundaryTable(1000, 0.01, 0.05);
    const std::vector<int32_t>& b = cnv::boundaryTable(2000, 0.01, 0.05);
    EXPECT_EQ(a.size(), 66u);
    EXPECT_EQ(b.size(), 231u);
    EXPECT_EQ(&cnv::boundaryTable(1000, 0.01, 0.05), &a);
}

} // namespace
