// The shared Phred tables: error probabilities and the match-to-match
// probability of a pair of gap-open qualities.
#include "base/PhredTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The round values are compared exactly, so those entries must equal the literals bit for bit.
// Entry 127 is compared within a few units in the last place.
TEST(PhredTables, ErrorProbabilities)
{
    EXPECT_EQ(qualToErrorProb[0], 1.0);
    EXPECT_EQ(qualToErrorProb[10], 0.1);
    EXPECT_EQ(qualToErrorProb[30], 0.001);
    EXPECT_DOUBLE_EQ(qualToErrorProb[127], std::pow(10.0, -12.7));
    for (int q = 0; q < kPhredTableSize; ++q)
        EXPECT_EQ(qualToErrorProbF[q], std::pow(10.0f, float(-q) / 10.0f)) << "computed in single precision, " << q;
}

TEST(PhredTables, MatchToMatch)
{
    auto mm = [](int a, int b) { return matchToMatchProb[matchToMatchIndex(a, b)]; };
    struct Case {
        int a, b;
        double expected;
    };
    // For {40, 10} both errors count: 1 - 0.1 - 0.0001 = 0.8999. A gap of exactly 80 still
    // subtracts the 1e-9, which the 1e-15 tolerance below can tell apart from leaving it out.
    const Case cases[] = {
        {45, 45, 1 - 2 * std::pow(10.0, -4.5)},
        {40, 10, 1 - 0.1 - 1e-4},
        {90, 10, 1 - 0.1 - 1e-9},
        {91, 10, 1 - 0.1},         // a gap above 80 leaves the smaller error out
        {254, 254, 1 - 2 * std::pow(10.0, -25.4)},
        {3, 3, 0.0},               // 1 - 2 * 0.501 < 0
        {0, 0, 0.0},
        {10, 0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(mm(c.a, c.b), c.expected, 1e-15) << c.a << "," << c.b;
        // The float table must hold the rounded double result, not a separate single-precision
        // calculation.
        EXPECT_EQ(matchToMatchProbF[matchToMatchIndex(c.a, c.b)], float(mm(c.a, c.b)));
    }
    EXPECT_EQ(matchToMatchIndex(254, 254), kMatchToMatchSize - 1);
}

}  // namespace
