/*
 * Checks log-space sums, normalization, factorials, binomial and hypergeometric probabilities and
 * a rank test against hand-worked values and identities, such as probabilities that must sum to
 * one. Exact comparison is used where the result is fully determined, and a tolerance where
 * rounding may differ. Several functions have a float twin whose name ends in F, and it is held to
 * looser limits. The log10 tables outlive the call that grows them, so the cache test depends on
 * the order of its steps, while the other tests build their own input.
 */
#include "base/MathUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// In log10 space negative infinity stands for probability zero, so it is an ordinary input and
// result here rather than an error.
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal even to itself, so the tables use it only as a marker and the loops test
// for it with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PairCase {
    double a, b;
    double expected;   // exact
};

TEST(MathUtils, ApproximateLog10SumLog10Edges)
{
    // The result is log10(10^a + 10^b). The pairs 1000 apart show that the smaller term vanishes,
    // and an infinite input must not turn into NaN through a difference such as -inf - -inf.
    const PairCase cases[] = {
        {-1000, 0, 0},
        {0, -1000, 0},
        {-kInf, -3, -3},
        {-3, -kInf, -3},
        {-kInf, -kInf, -kInf},
        {-5, -13, -5},          // difference of exactly 8: no correction
        {kInf, kInf, kInf},
        {kInf, 7, kInf},
    };
    for (const PairCase& c : cases) {
        // Exact equality is intended: without a correction the result is the larger argument
        // itself, unrounded.
        EXPECT_EQ(approximateLog10SumLog10(c.a, c.b), c.expected) << c.a << ", " << c.b;
        EXPECT_EQ(approximateLog10SumLog10F((float)c.a, (float)c.b), (float)c.expected) << c.a << ", " << c.b;
    }
    // Equal arguments need the largest correction: 10^0 + 10^0 = 2, so the sum is log10(2).
    EXPECT_DOUBLE_EQ(approximateLog10SumLog10(0, 0), std::log10(2.0));
    EXPECT_FLOAT_EQ(approximateLog10SumLog10F(0, 0), std::log10(2.0f));
    // Just inside the table: its last entry.
    EXPECT_DOUBLE_EQ(approximateLog10SumLog10(-5, -12.99999), -5 + std::log10(1 + 1e-8));
    // NaN fails every ordered comparison, so picking the larger argument could silently drop it.
    // Both positions are tried because only one of them would show that.
    EXPECT_TRUE(std::isnan(approximateLog10SumLog10(kNaN, 0)));
    EXPECT_TRUE(std::isnan(approximateLog10SumLog10(0, kNaN)));
    EXPECT_TRUE(std::isnan(approximateLog10SumLog10F(NAN, -2.0f)));
}

TEST(MathUtils, ApproximateLog10SumLog10SymmetricAndChained)
{
    for (double a : {-7.3, -1.0, 0.0, 2.5})
        for (double b : {-9.0, -1.00004, -0.2, 2.5}) {
            // Swapping the arguments must give the identical bits. The values include a pair only
            // 0.00004 apart (-1.0 and -1.00004), an equal pair (2.5 twice) and a pair 11.5 apart,
            // beyond the correction.
            EXPECT_EQ(approximateLog10SumLog10(a, b), approximateLog10SumLog10(b, a));
            // The approximation is not associative, so the three-argument form is tied to one
            // grouping: b with c first, then a. With c = -inf the inner sum is just b.
            for (double c : {-kInf, -3.0, 1.0})
                EXPECT_EQ(approximateLog10SumLog10(a, b, c),
                          approximateLog10SumLog10(a, approximateLog10SumLog10(b, c)));
        }
    EXPECT_EQ(approximateLog10SumLog10F(-1, -2, -3), approximateLog10SumLog10F(-1, approximateLog10SumLog10F(-2, -3)));
}

TEST(MathUtils, Log10SumLog10Ranges)
{
    // As plain numbers these are 0.1, 0.01, 0.001 and 0.0001, so any range has a sum that can be
    // read off: the whole is 0.1111, from index 2 it is 0.0011, and indexes 1 up to but excluding
    // 3 give 0.011.
    std::vector<double> v = {-1, -2, -3, -4};
    EXPECT_NEAR(log10SumLog10(v), std::log10(0.1111), 1e-15);
    EXPECT_NEAR(log10SumLog10(v, 2), std::log10(0.0011), 1e-15);
    EXPECT_NEAR(log10SumLog10(v, 1, 3), std::log10(0.011), 1e-15);
    // An empty range sums to zero, whose log10 is -inf.
    EXPECT_EQ(log10SumLog10(v, 2, 2), -kInf);
    // When the maximum itself is infinite, scaling by it would compute inf - inf and give NaN, so
    // these inputs need their own answer.
    EXPECT_EQ(log10SumLog10(std::vector<double>{-kInf, -kInf}), -kInf);
    EXPECT_EQ(log10SumLog10(std::vector<double>{kInf, 0}), kInf);
    EXPECT_NEAR(log10SumLog10(std::vector<double>{-kInf, -2}), -2, 1e-15);

    std::vector<float> f = {-1, -2, -3, -4};
    EXPECT_NEAR(log10SumLog10F(f), std::log10(0.1111f), 1e-6);
    EXPECT_NEAR(log10SumLog10F(f, 1, 3), std::log10(0.011f), 1e-6);
    // A start equal to the size is accepted and means an empty range.
    EXPECT_EQ(log10SumLog10F(f, 4), -std::numeric_limits<float>::infinity());
}

TEST(MathUtils, NormalizeLog10)
{
    std::vector<double> v = {-1, -1};
    // With the first flag true the normalized values stay in log10: two equal shares are 0.5 each,
    // and log10(0.5) is about -0.30103.
    normalizeLog10(v, true, false);
    EXPECT_NEAR(v[0], -0.30103, 1e-5);
    EXPECT_DOUBLE_EQ(v[0], v[1]);
    v = {-1, -1};
    normalizeLog10(v, false, false);
    EXPECT_DOUBLE_EQ(v[0], 0.5);
    EXPECT_DOUBLE_EQ(v[1], 0.5);
    v = {-3, -1, -kInf};
    // The last flag asks only for the maximum to be subtracted, giving -3 - -1 = -2 and -1 - -1 =
    // 0. The result stays in log10 even though the first flag is false.
    normalizeLog10(v, false, true);
    EXPECT_EQ(v, (std::vector<double>{-2, 0, -kInf}));
    v = {-3, -1, -2};
    // The plain values are 0.001, 0.1 and 0.01 with sum 0.111, so the middle share is 100/111.
    normalizeLog10(v, false, false);
    EXPECT_NEAR(v[0] + v[1] + v[2], 1, 1e-15);
    EXPECT_NEAR(v[1], 100.0 / 111, 1e-15);
    std::vector<double> empty;
    // An empty vector has no maximum to scale by and must come back empty.
    normalizeLog10(empty, true, false);
    EXPECT_TRUE(empty.empty());

    std::vector<float> f = {-1, -1};
    normalizeLog10F(f, true, false);
    EXPECT_NEAR(f[0], -0.30103f, 1e-5);
    f = {-1, -1};
    normalizeLog10F(f, false, false);
    EXPECT_FLOAT_EQ(f[1], 0.5f);
}

TEST(MathUtils, Log10Caches)
{
    EXPECT_TRUE(std::isnan(log10Cached(-1)));
    EXPECT_TRUE(std::isnan(log10Factorial(-1)));
    EXPECT_TRUE(std::isnan(log10FactorialF(-1)));
    EXPECT_EQ(log10Cached(0), -kInf);
    EXPECT_EQ(log10Factorial(0), 0);
    EXPECT_EQ(log10Factorial(1), 0);
    // The arguments run from small ones to 5000, and the cached value must equal a direct
    // std::log10 call exactly.
    for (int n : {1, 2, 10, 200, 201, 5000})
        EXPECT_EQ(log10Cached(n), std::log10((double)n)) << n;
    EXPECT_EQ(log10CachedF(10), 1.0f);
    // The cached sum (up to 200) and lgamma (from 201) meet seamlessly.
    EXPECT_NEAR(log10Factorial(201) - log10Factorial(200), std::log10(201.0), 1e-12);

    // Growing keeps the values; asking for fewer entries changes nothing.
    double before = log10Factorial(1500);
    initLog10Caches(2000);
    EXPECT_NEAR(log10Factorial(1500), before, 1e-11);
    double grown = log10Factorial(1500);
    // A smaller request must not shrink or rebuild the table, which is why the next check demands
    // exact equality.
    initLog10Caches(10);
    EXPECT_EQ(log10Factorial(1500), grown);
    // Probes the end of the range just requested: 1999! / 1998! = 1999.
    EXPECT_NEAR(log10Factorial(1999) - log10Factorial(1998), std::log10(1999.0), 1e-12);
    float beforeF = log10FactorialF(1500);
    initLog10CachesF(2000);
    EXPECT_FLOAT_EQ(log10FactorialF(1500), beforeF);
}

TEST(MathUtils, Log10BinomialCoefficient)
{
    struct Case {
        int32_t n, k;
        double expected;   // NaN: undefined
    };
    // C(5,2) = 10, so its log10 is 1, and choosing none or all gives C = 1 and log10 of 0. A
    // negative argument or k above n is undefined and yields NaN, not -inf.
    const Case cases[] = {
        {3, 5, kNaN}, {-1, 0, kNaN}, {5, -1, kNaN}, {5, 0, 0}, {5, 5, 0}, {5, 2, 1}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        double got = log10BinomialCoefficient(c.n, c.k);
        float gotF = log10BinomialCoefficientF(c.n, c.k);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.n << " " << c.k;
            EXPECT_TRUE(std::isnan(gotF)) << c.n << " " << c.k;
        } else {
            EXPECT_NEAR(got, c.expected, 1e-15) << c.n << " " << c.k;
            EXPECT_NEAR(gotF, c.expected, 1e-6) << c.n << " " << c.k;
        }
    }
}

TEST(MathUtils, Log10BinomialProbabilityEdges)
{
    struct Case {
        int32_t n, k;
        double lp;
        double expected;
    };
    // The third column is log10 of the success probability. A value just above 0 is taken as
    // rounding: 1e-19 is accepted and gives 4 * 1e-19, while 2e-18 is already refused.
    const Case cases[] = {
        {4, 2, 0.5, kNaN},        // probability above 1
        {4, 2, 2e-18, kNaN},
        {4, 4, 1e-19, 4e-19},     // rounding above 1: no failure term
        {4, 4, 0, 0},             // p = 1: no failures, so no -inf term
        {4, 3, 0, -kInf},
        {4, 0, -kInf, 0},         // p = 0: no successes
        {4, 1, -kInf, -kInf},
        {0, 0, -0.3, 0},
    };
    for (const Case& c : cases) {
        double got = log10BinomialProbability(c.n, c.k, c.lp);
        // Both tiny probabilities survive the cast, since a float still represents 1e-19 and
        // 2e-18, so the float form meets the same limit.
        float gotF = log10BinomialProbabilityF(c.n, c.k, (float)c.lp);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.n << " " << c.k << " " << c.lp;
            EXPECT_TRUE(std::isnan(gotF)) << c.n << " " << c.k << " " << c.lp;
        } else {
            EXPECT_DOUBLE_EQ(got, c.expected) << c.n << " " << c.k << " " << c.lp;
            EXPECT_FLOAT_EQ(gotF, (float)c.expected) << c.n << " " << c.k << " " << c.lp;
        }
    }
}

TEST(MathUtils, BinomialDensityOutsideSupport)
{
    // The first argument selects the log form, where an impossible count is -inf instead of 0.
    // Zero trials with zero successes is certain, and p = 0 or p = 1 puts the whole mass on 0 or
    // on n.
    EXPECT_EQ(binomialDensity(false, -1, 10, 0.5, 0.5), 0);
    EXPECT_EQ(binomialDensity(true, 11, 10, 0.5, 0.5), -kInf);
    EXPECT_EQ(binomialDensity(false, 0, 0, 0.05, 0.95), 1);
    EXPECT_EQ(binomialDensity(true, 0, 0, 0.5, 0.5), 0);
    EXPECT_EQ(binomialDensityF(false, 0, 0, 0.05f, 0.95f), 1);
    EXPECT_EQ(binomialDensity(false, 0, 10, 0, 1), 1);
    EXPECT_EQ(binomialDensity(false, 10, 10, 1, 0), 1);
}

TEST(MathUtils, BinomialDensitySumsToOne)
{
    // Small p takes the deviance form at x = 0, larger p the plain logarithm.
    for (double p : {0.03, 0.3, 0.95}) {
        double sum = 0;
        // The counts 0 to 40 cover every outcome of 40 trials, so an error in one formula branch
        // shows up as a sum different from 1.
        for (int x = 0; x <= 40; ++x)
            sum += binomialDensity(false, x, 40, p, 1 - p);
        EXPECT_NEAR(sum, 1, 1e-13) << p;
    }
}

TEST(MathUtils, HypergeometricProbability)
{
    // The fields are a, b in the first row and c, d in the second. With an empty row or column
    // only one table fits the margins, so its probability is 1.
    const Table2x2 emptyMargins[] = {{0, 0, 3, 4}, {3, 4, 0, 0}, {0, 3, 0, 4}, {3, 0, 4, 0}, {0, 0, 0, 0}};
    for (const Table2x2& t : emptyMargins) {
        EXPECT_EQ(t.hypergeometricProbability(false), 1);
        EXPECT_EQ(t.hypergeometricProbability(true), 0);
        EXPECT_EQ(t.hypergeometricProbabilityF(false), 1);
        EXPECT_EQ(t.hypergeometricProbabilityF(true), 0);
    }
    // Every table with row sums 12 and 9 and column sums 10 and 11.
    double sum = 0;
    // The range follows from the other cells: 10 - a must not be negative, so a stops at 10, and a
    // - 1 must not be, so it starts at 1.
    for (int a = 1; a <= 10; ++a) {
        Table2x2 t{a, 12 - a, 10 - a, a - 1};
        sum += t.hypergeometricProbability(false);
    }
    EXPECT_NEAR(sum, 1, 1e-13);
}

TEST(MathUtils, MannWhitneySpecialCases)
{
    std::vector<RankTieGroup> none;
    // The arguments are an optional direction, the two sample sizes and the tie groups. If a
    // sample is empty there is nothing to rank, and the result is NaN.
    EXPECT_TRUE(std::isnan(mannWhitneyUTest(nullptr, 0, 0, none)));
    EXPECT_TRUE(std::isnan(mannWhitneyUTest(nullptr, 0, 3, {{0, 3}})));
    // Every value tied, in the exact and in the normal branch.
    EXPECT_EQ(mannWhitneyUTest(nullptr, 3, 4, {{3, 4}}), 0);
    int32_t up = 1;
    // When all values tie the spread is zero, so dividing by it would give NaN or infinity; the
    // answer is fixed at 0, even with a direction given.
    EXPECT_EQ(mannWhitneyUTest(&up, 30, 40, {{30, 40}}), 0);
}

TEST(MathUtils, MannWhitneyDirectionSetsContinuityCorrection)
{
    // Sample 1 above sample 2 (normal branch): L > 0, corrected by -1 unless
    // the direction asks otherwise.
    std::vector<RankTieGroup> groups;
    // A group holds how many values of sample 1 and of sample 2 share one rank, lowest rank first.
    // The twelve groups of sample 2 come first, so sample 1 is wholly above it.
    for (int i = 0; i < 12; ++i)
        groups.push_back({0, 1});
    for (int i = 0; i < 12; ++i)
        groups.push_back({1, 0});
    int32_t down = -1, up = 1, none = 0;
    double n = 12, total = 24;
    // U1 has variance m n (N + 1) / 12 without ties, and doubling U1 multiplies that by four: 144
    // * 25 / 3 = 1200, so sd is about 34.64. The expected scores are 143 / sd and 145 / sd.
    double sd = std::sqrt(n * n * (total + 1) / 3);
    double l = n * n;   // 2U1 - m n with 2U1 = 2 m n
    EXPECT_DOUBLE_EQ(mannWhitneyUTest(&none, 12, 12, groups), (l - 1) / sd);
    EXPECT_DOUBLE_EQ(mannWhitneyUTest(nullptr, 12, 12, groups), (l - 1) / sd);
    EXPECT_DOUBLE_EQ(mannWhitneyUTest(&up, 12, 12, groups), (l - 1) / sd);
    EXPECT_DOUBLE_EQ(mannWhitneyUTest(&down, 12, 12, groups), (l + 1) / sd);
}

TEST(MathUtils, MannWhitneyExactBranchIgnoresDirection)
{
    // The groups hold four values of either sample, ties included, which is few enough for the
    // exact branch. No continuity correction applies there, so opposite directions must agree
    // exactly.
    std::vector<RankTieGroup> groups = {{1, 0}, {0, 2}, {2, 1}, {0, 1}, {1, 0}};
    int32_t down = -1, up = 1;
    EXPECT_EQ(mannWhitneyUTest(&down, 4, 4, groups), mannWhitneyUTest(&up, 4, 4, groups));
}

TEST(MathUtilsDeathTest, MannWhitneyGroupsMustMatchSizes)
{
    // The groups hold 2 values of sample 1 where 3 are announced, while sample 2 matches, so the
    // check on the first sum is the one that must stop the process.
    EXPECT_DEATH(mannWhitneyUTest(nullptr, 3, 2, {{1, 1}, {1, 1}}), "sum1 == m");
}

} // namespace
