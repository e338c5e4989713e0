// The somatic likelihood model: digamma against known values, the fitted
// evidence and per-allele odds on small read sets, and a fit that cannot
// settle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "algo/onco/tnhaplotyper2/SomaticLikelihoodModel.h"

namespace slm = SomaticLikelihoodModel;

namespace {

TEST(SomaticLikelihoodModel, DigammaValues)
{
    const struct {
        double x, value;
    } cases[] = {
        {1, -0.5772156649015329},
        {0.5, -1.9635100260214235},
        {2, 0.42278433509846713},
        {100, 4.600161852738087},
        {1e-6, -1 / 1e-6 - 0.5772156649015329},
        // Both sides of the switch to the series.
        {49, 3.881581510162586},
        {48.5, 3.871219094025341},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(slm::digamma(c.x), c.value, 1e-12) << c.x;
    EXPECT_DEATH(slm::digamma(0), "x > 0\\.");
}

TEST(SomaticLikelihoodModel, NoReadsAndOneAllele)
{
    std::vector<double> alpha;
    slm::getAlleleFractionsPosterior(0, 3, {}, {2.0, 1.5, 1.0}, alpha);
    EXPECT_EQ(alpha, (std::vector<double>{2.0, 1.5, 1.0}));
    EXPECT_EQ(slm::log10Evidence(0, 2, {}, {}, {1.0, 1.0}), 0.0);
    std::vector<double> odds;
    slm::log10OddsPerAllele(0, 3, {}, odds);
    EXPECT_EQ(odds, (std::vector<double>{0.0, 0.0}));
    slm::log10OddsPerAllele(4, 1, {0, 0, 0, 0}, odds);
    EXPECT_TRUE(odds.empty());
}

TEST(SomaticLikelihoodModel, OddsFollowTheReads)
{
    // Ten reads that fit allele 1 a million times better than allele 0.
    std::vector<double> alt, ref;
    for (int r = 0; r < 10; ++r) {
        alt.insert(alt.end(), {-6.0, 0.0});
        ref.insert(ref.end(), {0.0, -6.0});
    }
    std::vector<double> odds;
    slm::log10OddsPerAllele(10, 2, alt, odds);
    ASSERT_EQ(odds.size(), 1u);
    EXPECT_GT(odds[0], 10.0);
    slm::log10OddsPerAllele(10, 2, ref, odds);
    EXPECT_LT(odds[0], -0.5);
    // The fitted fractions follow the reads as well.
    std::vector<double> alpha, linear;
    for (double x : alt)
        linear.push_back(std::pow(10.0, x));
    slm::getAlleleFractionsPosterior(10, 2, linear, {1.0, 1.0}, alpha);
    EXPECT_NEAR(alpha[1], 11.0, 0.01);
    EXPECT_NEAR(alpha[0], 1.0, 0.01);
}

TEST(SomaticLikelihoodModel, TinyMembershipAddsNoEntropy)
{
    // One read: allele 1 is 1e-12 as likely, so its membership is below 1e-8.
    const std::vector<double> lg = {0.0, -12.0}, lin = {1.0, 1e-12}, prior = {1.0, 1.0};
    std::vector<double> alpha, w;
    slm::getAlleleFractionsPosterior(1, 2, lin, prior, alpha);
    slm::alleleWeights(alpha, w);
    const double s = w[0] * lin[0] + w[1] * lin[1];
    const double z0 = w[0] / s, z1 = w[1] * lin[1] / s;
    ASSERT_LT(z1, 1e-8);
    int sign;
    auto dirichlet = [&](const std::vector<double>& v) {
        return (lgamma_r(v[0] + v[1], &sign) - lgamma_r(v[0], &sign) - lgamma_r(v[1], &sign)) / std::log(10.0);
    };
    const double withoutEntropy = dirichlet(prior) - dirichlet(alpha) + z1 * -12.0 - z0 * std::log10(z0);
    EXPECT_NEAR(slm::log10Evidence(1, 2, lg, lin, prior), withoutEntropy, 1e-14);
    EXPECT_NE(slm::log10Evidence(1, 2, lg, lin, prior), withoutEntropy - z1 * std::log10(z1));
}

TEST(SomaticLikelihoodModel, UnderflowingReadStillSettles)
{
    // Every likelihood of the second read underflows to 0 in linear scale.
    const std::vector<double> lg = {0.0, -3.0, -400.0, -401.0};
    std::vector<double> odds;
    slm::log10OddsPerAllele(2, 2, lg, odds);
    ASSERT_EQ(odds.size(), 1u);
    EXPECT_TRUE(std::isfinite(odds[0]));
    // Given such a read in linear scale, the fit counts it for no allele.
    std::vector<double> alpha, alone;
    slm::getAlleleFractionsPosterior(2, 2, {1.0, 0.001, 0.0, 0.0}, {1.0, 1.0}, alpha);
    slm::getAlleleFractionsPosterior(1, 2, {1.0, 0.001}, {1.0, 1.0}, alone);
    EXPECT_EQ(alpha, alone);
    EXPECT_TRUE(std::isfinite(slm::log10Evidence(2, 2, lg, {1.0, 0.001, 0.0, 0.0}, {1.0, 1.0})));
}

} // namespace
