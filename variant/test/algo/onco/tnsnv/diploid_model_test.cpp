// The diploid variant-allele model: the ordinary model at one half, a
// shifted heterozygote at a small fraction, quality 0, the substitution
// rate, the cache against the model, and the lookup tables the pileup
// engine indexes.
#include "algo/onco/tnsnv/VarAlleleDiploidModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

const int kAlleles[10][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};

// P(sequenced c | true base a) with error rate eps spread evenly.
double baseProbability(int c, int a, double eps) { return c == a ? 1 - eps : eps / 3; }

TEST(DiploidModel, HalfFractionIsTheTextbookModel)
{
    double first[4][10], second[4][10];
    fillGenotypeWeights(first, second, 0.5);
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 10; ++g) {
            EXPECT_EQ(first[r][g], -0.3010299956639812);
            EXPECT_EQ(second[r][g], -0.3010299956639812);
        }
    VarAlleleDiploidModel model(0.5, 0);
    for (int q : {1, 10, 20, 30, 41, 60, 93})
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                double eps = std::pow(10.0, -q / 10.0);
                double gl[10] = {};
                model.addBase(r, c, q, gl);
                for (int g = 0; g < 10; ++g) {
                    double want = std::log10(0.5 * baseProbability(c, kAlleles[g][0], eps) +
                                             0.5 * baseProbability(c, kAlleles[g][1], eps));
                    EXPECT_NEAR(gl[g], want, 1e-12) << q << " " << r << " " << c << " " << g;
                }
            }
}

TEST(DiploidModel, SmallFractionShiftsOnlyHeterozygotesWithReference)
{
    double first[4][10], second[4][10];
    fillGenotypeWeights(first, second, 0.02);
    // Reference A: AC holds it first, so A weighs 0.98 and C 0.02.
    EXPECT_EQ(first[0][1], std::log10(0.98));
    EXPECT_EQ(second[0][1], std::log10(0.02));
    // Reference C: AC holds it second.
    EXPECT_EQ(first[1][1], std::log10(0.02));
    EXPECT_EQ(second[1][1], std::log10(0.98));
    // Without the reference, or homozygous: one half each.
    EXPECT_EQ(first[0][4], -0.3010299956639812);
    EXPECT_EQ(second[0][0], -0.3010299956639812);

    // One high-quality C over reference A.
    const int q = 35;
    const double eps = std::pow(10.0, -q / 10.0);
    VarAlleleDiploidModel model(0.02, 0);
    double gl[10] = {};
    model.addBase(0, 1, q, gl);
    EXPECT_NEAR(gl[1], std::log10(0.98 * eps / 3 + 0.02 * (1 - eps)), 1e-12);
    EXPECT_NEAR(gl[0], std::log10(eps / 3), 1e-12);
    // CC is not shifted: a plain homozygote.
    EXPECT_NEAR(gl[2], std::log10(1 - eps), 1e-12);
}

TEST(DiploidModel, QualityZeroChangesNothing)
{
    VarAlleleDiploidModel half(0.5, 0), low(0.02, 0);
    VarAlleleDiploidModelWithCache cached;
    cached.init(0.02, 0);
    const DiploidLikelihoodModel* models[] = {&half, &low, &cached};
    for (const DiploidLikelihoodModel* m : models)
        for (int q : {0, 256})
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    double gl[10], before[10];
                    for (int g = 0; g < 10; ++g)
                        gl[g] = before[g] = 0.0 - 1.25 * g; // no -0.0: the engine's sums start at +0
                    m->addBase(r, c, q, gl);
                    EXPECT_EQ(std::memcmp(gl, before, sizeof gl), 0) << q << " " << r << " " << c;
                }
}

TEST(DiploidModel, SubstitutionRateMixesTrueBases)
{
    const double x = 0.01, f = 0.3;
    const int q = 20;
    const double eps = std::pow(10.0, -q / 10.0);
    VarAlleleDiploidModel model(f, x);
    double first[4][10], second[4][10];
    fillGenotypeWeights(first, second, f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double gl[10] = {};
            model.addBase(r, c, q, gl);
            for (int g = 0; g < 10; ++g) {
                double p[2];
                for (int s = 0; s < 2; ++s) {
                    p[s] = 0;
                    for (int j = 0; j < 4; ++j)
                        p[s] += (j == kAlleles[g][s] ? 1 - x : x / 3) * baseProbability(c, j, eps);
                }
                double want = std::log10(std::pow(10.0, first[r][g]) * p[0] + std::pow(10.0, second[r][g]) * p[1]);
                EXPECT_NEAR(gl[g], want, 1e-12) << r << " " << c << " " << g;
            }
        }
}

TEST(DiploidModel, CacheEqualsModelBitForBit)
{
    for (double f : {0.5, 0.02, 0.3}) {
        for (double x : {0.0, 0.01}) {
            VarAlleleDiploidModel model(f, x);
            VarAlleleDiploidModelWithCache cached;
            cached.init(f, x);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    for (int q = 0; q < kQualityCount; ++q) {
                        // A running accumulator, as the engine keeps one per site.
                        double a[10], b[10];
                        for (int g = 0; g < 10; ++g)
                            a[g] = b[g] = 0.0 - 0.37 * (g + r + c);
                        model.addBase(r, c, q, a);
                        cached.addBase(r, c, q, b);
                        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << f << " " << x << " " << r << c << " " << q;
                    }
        }
    }
}

TEST(DiploidTables, Contents)
{
    const DiploidTables& t = diploidTables();
    for (int b = 0; b < 256; ++b) {
        int want = b == 'A' ? 0 : b == 'C' ? 1 : b == 'G' ? 2 : b == 'T' ? 3 : 4;
        EXPECT_EQ(t.baseIndex[b], want) << b;
    }
    EXPECT_EQ(std::string(&t.diploidGenotypes[0][0], 20), "AAACCCAGCGGGATCTGTTT");
    EXPECT_STREQ(t.baseLetters, "ACGT");
    EXPECT_EQ(t.errorProbability[0], 1.0);
    EXPECT_NEAR(t.errorProbability[30], 1e-3, 1e-18);
    EXPECT_EQ(t.isQ20[19], 0);
    EXPECT_EQ(t.isQ20[20], 1);
    EXPECT_EQ(t.isQ20[256], 1);
    EXPECT_NEAR(t.otherBaseLog[30], std::log10(2e-3 / 3), 1e-12);

    EXPECT_NEAR(t.refOnlyLikelihood[0][1][0][30], std::log10(0.999), 1e-12);
    EXPECT_NEAR(t.refOnlyLikelihood[0][1][1][30], std::log10(1e-3 / 3), 1e-12);
    EXPECT_NEAR(t.refOnlyLikelihood[0][1][2][30], std::log10(2e-3 / 3), 1e-12);
    // Quality 256 reads e[0] = 1: the reference base is impossible.
    EXPECT_EQ(t.refOnlyLikelihood[2][3][2][256], -INFINITY);
    EXPECT_DOUBLE_EQ(t.refOnlyLikelihood[2][3][3][256], std::log10(1.0 / 3));
    // The third case cancels against otherBaseLog exactly in the LOD sums.
    for (int q = 0; q < 256; ++q)
        EXPECT_EQ(t.refOnlyLikelihood[1][2][3][q], t.otherBaseLog[q]) << q;
}

} // namespace
