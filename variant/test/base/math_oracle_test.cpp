// The numeric helpers against values computed independently with mpmath by
// make_math_oracle.py (its output is math_oracle.inc; rerun the script after
// changing a case).
#include "base/MathUtils.h"
#include "base/Digamma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct DigammaRow {
    double x;
    double expected;
};
struct ErfcInverseRow {
    double p;
    double expected;
};
struct BinomialDensityRow {
    double x, n, p, q;
    double logExpected;
};
struct HypergeometricRow {
    Table2x2 table;
    double logExpected;
};
struct MannWhitneyRow {
    int32_t direction;
    int32_t m, n;
    std::vector<RankTieGroup> groups;
    double expected;
};
struct LogSumRow {
    double a, b;
    double expected;
};
struct Log10FactorialRow {
    int32_t n;
    double expected;
};
struct Log10BinomialProbabilityRow {
    int32_t n, k;
    double lp;
    double expected;
};

#include "base/math_oracle.inc"

// |got - expected| within rel times the larger of 1 and |expected|.
::testing::AssertionResult closeTo(double got, double expected, double rel)
{
    double tol = rel * std::max(1.0, std::fabs(expected));
    if (std::fabs(got - expected) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " differs from " << expected << " by "
                                         << std::fabs(got - expected) << " > " << tol;
}

TEST(MathOracle, Digamma)
{
    for (const DigammaRow& r : kDigammaCases)
        EXPECT_TRUE(closeTo(DPSI(r.x), r.expected, 2e-14)) << "x = " << r.x;
}

TEST(MathOracle, ErfcInverse)
{
    for (const ErfcInverseRow& r : kErfcInverseCases) {
        double got = erfcInverse(r.p);
        EXPECT_LE(std::fabs(got - r.expected), 4e-16 * std::fabs(r.expected) + 1e-300) << "p = " << r.p;
    }
}

TEST(MathOracle, BinomialDensity)
{
    for (const BinomialDensityRow& r : kBinomialDensityCases) {
        // p + q is 1 only up to rounding, and the saddle-point terms scale
        // that by n where the oracle's p^x q^(n-x) does not.
        double slack = r.n * 2.3e-16;
        double logGot = binomialDensity(true, r.x, r.n, r.p, r.q);
        EXPECT_NEAR(logGot, r.logExpected, 1e-13 * std::max(1.0, std::fabs(r.logExpected)) + slack)
            << r.x << " of " << r.n << " p " << r.p;
        EXPECT_NEAR(binomialDensity(false, r.x, r.n, r.p, r.q), std::exp(r.logExpected),
                    (1e-13 + slack) * std::exp(r.logExpected));
        EXPECT_TRUE(closeTo(binomialDensityF(true, (float)r.x, (float)r.n, (float)r.p, (float)r.q), r.logExpected, 2e-4))
            << r.x << " of " << r.n << " p " << r.p;
    }
}

TEST(MathOracle, Hypergeometric2x2)
{
    for (const HypergeometricRow& r : kHypergeometricCases) {
        const Table2x2& t = r.table;
        std::string which = ::testing::PrintToString(std::vector<int>{t.a, t.b, t.c, t.d});
        EXPECT_TRUE(closeTo(t.hypergeometricProbability(true), r.logExpected, 1e-12)) << which;
        EXPECT_NEAR(t.hypergeometricProbability(false), std::exp(r.logExpected), 1e-12 * std::exp(r.logExpected)) << which;
        EXPECT_TRUE(closeTo(t.hypergeometricProbabilityF(true), r.logExpected, 1e-3)) << which;
    }
}

TEST(MathOracle, MannWhitneyExactAndNormal)
{
    for (const MannWhitneyRow& r : kMannWhitneyCases) {
        double z = mannWhitneyUTest(&r.direction, r.m, r.n, r.groups);
        EXPECT_TRUE(closeTo(z, r.expected, 1e-13)) << "m " << r.m << " n " << r.n << " direction " << r.direction;
    }
}

TEST(MathOracle, ApproximateLog10SumLog10WithinTableStep)
{
    // Index rounding moves the difference by at most 0.00005 where the
    // correction's slope is at most 0.5; dropped corrections beyond a
    // difference of 8 are below 5e-9.
    const double bound = 2.5e-5 + 1e-12;
    double worst = 0;
    for (const LogSumRow& r : kLogSumCases) {
        double approx = approximateLog10SumLog10(r.a, r.b);
        worst = std::max(worst, std::fabs(approx - r.expected));
        EXPECT_LE(std::fabs(approx - r.expected), bound) << r.a << ", " << r.b;
        EXPECT_LE(std::fabs(approximateLog10SumLog10F((float)r.a, (float)r.b) - r.expected), bound + 4e-6 * std::fabs(r.expected))
            << r.a << ", " << r.b;
        double pair[] = {r.a, r.b};
        EXPECT_TRUE(closeTo(log10SumLog10(pair, pair + 2), r.expected, 1e-14)) << r.a << ", " << r.b;
    }
    // The table is really used: a rounding error of that order shows up.
    EXPECT_GT(worst, 1e-6);
}

TEST(MathOracle, Log10FactorialAndBinomialProbability)
{
    for (const Log10FactorialRow& r : kLog10FactorialCases) {
        EXPECT_TRUE(closeTo(log10Factorial(r.n), r.expected, 1e-13)) << r.n;
        EXPECT_TRUE(closeTo(log10FactorialF(r.n), r.expected, 1e-6)) << r.n;
    }
    for (const Log10BinomialProbabilityRow& r : kLog10BinomialProbabilityCases) {
        EXPECT_TRUE(closeTo(log10BinomialProbability(r.n, r.k, r.lp), r.expected, 1e-12)) << r.n << " " << r.k << " " << r.lp;
        EXPECT_TRUE(closeTo(log10BinomialProbabilityF(r.n, r.k, (float)r.lp), r.expected, 1e-4)) << r.n << " " << r.k;
    }
}

} // namespace
