// The exponential variate on the 48-bit generator and the allele-fraction
// kernels, the bias-integrated likelihood against a numerical integral over
// the bias.
#include "algo/cnv/CopyNumberKernels.h"
#include "algo/cnv/HetSiteCount.h"
#include "base/java_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

namespace {

// ---- generator and exponential variate

TEST(CnvNumericsGenerator, StepsAreTheDrand48Recurrence)
{
    JavaUtil::Random r(12345);
    unsigned short x[3];
    x[0] = (unsigned short)(r.seed & 0xffff);
    x[1] = (unsigned short)((r.seed >> 16) & 0xffff);
    x[2] = (unsigned short)((r.seed >> 32) & 0xffff);
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ(r.next(32), (int32_t)jrand48(x));

    // State 0: a double draw takes the states 11 and 11 * a + 11.
    JavaUtil::Random z(0);
    z.seed = 0;
    const uint64_t s1 = 11, s2 = (11 * 0x5DEECE66DULL + 11) & ((1ULL << 48) - 1);
    const double d = z.nextDouble();
    EXPECT_EQ(z.seed, s2);
    EXPECT_EQ(d, (double)(((s1 >> 22) << 27) + (s2 >> 21)) * 0x1.0p-53);
    // Seed 42 is the state 0x5DEECE647.
    EXPECT_EQ(JavaUtil::Random(42).seed, 0x5DEECE647ULL);
}

TEST(CnvNumericsGenerator, ExponentialTableAndEdgeDraws)
{
    const std::vector<double>& q = exponentialTable();
    ASSERT_EQ(q.size(), 16u);
    EXPECT_EQ(q[0], 0.6931471805599453);
    EXPECT_EQ(q[15], 1.0);
    double term = 1, sum = 0;
    for (int k = 1; k <= 16; ++k) {
        term *= 0.6931471805599453 / k;
        sum += term;
        EXPECT_NEAR(q[k - 1], sum, 1e-15) << k;
        if (k > 1) {
            EXPECT_GT(q[k - 1], q[k - 2]);
        }
    }

    auto fromList = [](std::vector<double> us) {
        size_t next = 0;
        return std::function<double()>([us, next]() mutable { return us.at(next++); });
    };
    // 0.5 skips the doubling and gives exactly 0.
    EXPECT_EQ(exponentialSample(1.0, fromList({0.5})), 0.0);
    // One doubling: 0.3 -> 0.6 -> 0.2 <= q1, so the result is q1 + 0.2 (mean 2).
    EXPECT_DOUBLE_EQ(exponentialSample(2.0, fromList({0.3})), 2 * (q[0] + (2 * 0.6 - 1)));
    // u = 0.9 > q1 = 0.693 and <= q2 = 0.933: two more draws, the smaller scaled.
    EXPECT_DOUBLE_EQ(exponentialSample(1.0, fromList({0.95, 0.4, 0.7})), 0.4 * q[0]);
    // u = 0.98 > q2, <= q3: three more draws.
    EXPECT_DOUBLE_EQ(exponentialSample(1.0, fromList({0.99, 0.6, 0.7, 0.1})), 0.1 * q[0]);
}

TEST(CnvNumericsGenerator, ExponentialDrawsFollowTheLaw)
{
    JavaUtil::Random r(42);
    const int n = 1000000;
    std::vector<double> x(n);
    double sum = 0;
    for (double& v : x) {
        v = exponentialSample(1.0, r);
        ASSERT_GE(v, 0.0);
        sum += v;
    }
    EXPECT_NEAR(sum / n, 1.0, 0.003);
    std::sort(x.begin(), x.end());
    double ks = 0;
    for (int i = 0; i < n; ++i) {
        const double F = 1 - std::exp(-x[i]);
        ks = std::max(ks, std::max(std::fabs(F - (double)i / n), std::fabs(F - (double)(i + 1) / n)));
    }
    EXPECT_LT(ks, 0.002);
}

// ---- allele-fraction kernels

TEST(CnvNumericsKernels, FixedBiasLikelihoodIsSymmetricInThePhase)
{
    struct Case {
        int a, r;
        double bias, f;
    };
    for (const Case& c : std::vector<Case>{{10, 0, 1.0, 0.2}, {3, 17, 1.3, 0.1}, {25, 25, 0.8, 0.45},
                                           {0, 40, 1.05, 0.33}, {1000, 700, 1.1, 0.01}}) {
        const double x = fixedBiasLogLikelihood(c.a, c.r, c.bias, c.f);
        EXPECT_TRUE(std::isfinite(x));
        EXPECT_NEAR(x, fixedBiasLogLikelihood(c.a, c.r, c.bias, 1 - c.f), 1e-9 * std::fabs(x) + 1e-12);
    }
    // Without bias, both phases of a 0.5 fraction: 2 * 0.5^n.
    EXPECT_NEAR(fixedBiasLogLikelihood(6, 4, 1.0, 0.5), std::log(2.0) + 10 * std::log(0.5), 1e-12);
}

// log of the integral over the Gamma(alpha, beta) bias of the alt-minor
// phase likelihood, by the trapezoid rule in log space.
double integratedByQuadrature(int a, int r, double alpha, double beta, double f)
{
    const double mean = alpha / beta, sd = std::sqrt(alpha) / beta;
    const double lo = std::max(1e-9, mean - 12 * sd), hi = mean + 12 * sd;
    const int steps = 200000;
    const double h = (hi - lo) / steps;
    std::vector<double> logs(steps + 1);
    double top = -std::numeric_limits<double>::infinity();
    for (int i = 0; i <= steps; ++i) {
        const double l = lo + i * h;
        logs[i] = alpha * std::log(beta) - std::lgamma(alpha) + (alpha - 1) * std::log(l) - beta * l +
                  a * std::log(f) + r * std::log(1 - f) + r * std::log(l) - (a + r) * std::log(f + (1 - f) * l);
        top = std::max(top, logs[i]);
    }
    double sum = 0;
    for (int i = 0; i <= steps; ++i)
        sum += (i == 0 || i == steps ? 0.5 : 1.0) * std::exp(logs[i] - top);
    return top + std::log(sum * h);
}

TEST(CnvNumericsKernels, BiasIntegratedLikelihoodMatchesTheIntegral)
{
    double worst = 0;
    for (double var : {0.02, 0.1}) {
        const double mu = 1.05, alpha = mu * mu / var, beta = mu / var;
        for (int n : {20, 60, 200}) {
            for (double share : {0.05, 0.3, 0.5, 0.8}) {
                const int a = (int)std::lround(n * share), r = n - a;
                for (double f : {0.05, 0.2, 0.5}) {
                    const double approx = biasIntegratedLogLikelihood(a, r, alpha, beta, f);
                    const double exact = integratedByQuadrature(a, r, alpha, beta, f);
                    EXPECT_NEAR(approx, exact, 0.1) << a << " " << r << " " << var << " " << f;
                    worst = std::max(worst, std::fabs(approx - exact));
                }
            }
        }
    }
    std::printf("largest difference to the numerical integral: %.4g\n", worst);
}

TEST(CnvNumericsKernels, SiteTermSumsThreeClassesWithoutUnderflow)
{
    const double alpha = 1.05 * 1.05 / 0.02, beta = 1.05 / 0.02;
    // Only outliers: the beta-binomial term with a uniform fraction.
    EXPECT_NEAR(siteHetLogLikelihood(7, 3, alpha, beta, 1.0, 0.3),
                std::lgamma(8.0) + std::lgamma(4.0) - std::lgamma(12.0), 1e-12);
    // No outliers: the two phases with weight 1/2 each.
    const double phases = std::log(0.5 * std::exp(biasIntegratedLogLikelihood(7, 3, alpha, beta, 0.3)) +
                                   0.5 * std::exp(biasIntegratedLogLikelihood(7, 3, alpha, beta, 0.7)));
    EXPECT_NEAR(siteHetLogLikelihood(7, 3, alpha, beta, 0.0, 0.3), phases, 1e-10);
    // Deep sites stay finite, and the segment sum is the sum of the terms.
    std::vector<HetSiteCount> sites = {{"1", 1, 5000, 5000}, {"1", 2, 3000, 4000}, {"1", 3, 2, 9}};
    double sum = 0;
    for (const HetSiteCount& s : sites) {
        const double t = siteHetLogLikelihood(s.altCount, s.refCount, alpha, beta, 0.02, 0.4);
        EXPECT_TRUE(std::isfinite(t));
        sum += t;
    }
    EXPECT_DOUBLE_EQ(segmentHetLogLikelihood(sites.data(), 0, 3, 1.05, 0.02, 0.02, 0.4), sum);
    EXPECT_EQ(segmentHetLogLikelihood(sites.data(), 1, 1, 1.05, 0.02, 0.02, 0.4), 0.0);
}

TEST(CnvNumericsKernels, ShiftAndNeighbourSimilarity)
{
    EXPECT_EQ(shiftEstimate({1, 2}, {0}), 1.5);
    EXPECT_EQ(shiftEstimate({0}, {1, 2, 10}), -2.0);
    EXPECT_EQ(shiftEstimate({5, 1}, {1, 0}), 2.5);   // differences 0 1 4 5
    struct Case {
        std::vector<double> l, c, r;
        std::pair<double, double> weights;
    };
    // a = shift(left, centre), b = shift(centre, right).
    for (const Case& k : std::vector<Case>{{{2}, {0}, {-6}, {0.75, 0.25}},     // a 2, b 6
                                           {{2}, {0}, {6}, {1, 0}},           // a 2, b -6
                                           {{-6}, {0}, {-2}, {0, 1}},         // a -6, b 2
                                           {{1, 3}, {2}, {2, 2}, {0.5, 0.5}}, // a 0, b 0
                                           {{0}, {0}, {-1}, {1, 0}}}) {       // a 0, b 1
        EXPECT_EQ(neighbourSimilarity(k.l, k.c, k.r), k.weights);
    }
}

} // namespace
