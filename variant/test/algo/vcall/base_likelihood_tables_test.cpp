// The Genotyper's base likelihood tables: the quality model and the allele
// model as the rows show them, pair rows of overlapping mates, genotype
// counts per ploidy, and pair rows filled at first use from many threads.
#include "algo/vcall/BaseLikelihoodTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Diploid genotypes over A, C, G, T in VCF order.
enum { AA, AC, CC, AG, CG, GG, AT, CT, GT, TT };
enum { A, C, G, T };

BaseLikelihoodTables& tablesOf(int32_t ploidy)
{
    static std::map<int32_t, std::unique_ptr<BaseLikelihoodTables>> made;
    std::unique_ptr<BaseLikelihoodTables>& t = made[ploidy];
    if (!t) {
        t = std::make_unique<BaseLikelihoodTables>();
        GenotyperSettings s;
        s.ploidy = ploidy;
        t->init(s);
    }
    return *t;
}

TEST(BaseLikelihoodTables, GenotypeCountsFollowThePloidy)
{
    for (auto [ploidy, count] : {std::pair{0, 1}, {1, 4}, {2, 10}, {3, 20}, {4, 35}})
        EXPECT_EQ(tablesOf(ploidy).genotypeCount, count) << ploidy;
}

TEST(BaseLikelihoodTables, HaploidRowsAreTheQualityModel)
{
    const BaseLikelihoodTables& t = tablesOf(1);
    for (int q : {10, 20, 30, 40}) {
        const double* row = t.single(q, C);
        EXPECT_NEAR(row[C], std::log10(1 - std::pow(10.0, -q / 10.0)), 1e-12) << q;
        for (int other : {A, G, T})
            EXPECT_NEAR(row[other], -q / 10.0 - std::log10(3.0), 1e-12) << q;
    }
    // At quality 0 the observed base is impossible without an allele model.
    EXPECT_EQ(t.single(0, G)[G], -INFINITY);
}

TEST(BaseLikelihoodTables, DiploidRowsFavourGenotypesHoldingTheBase)
{
    const double* row = tablesOf(2).single(30, C);
    EXPECT_NEAR(row[CC], 0.0, 1e-3);
    for (int het : {AC, CG, CT})
        EXPECT_NEAR(row[het], row[CC] - std::log10(2.0), 1e-3) << het;
    for (int without : {AA, AG, GG, AT, GT, TT}) {
        EXPECT_LT(row[without], row[CC] - 3.0) << without;
        EXPECT_GT(row[without], row[CC] - 3.7) << without;
    }
    // The allele model keeps quality-0 rows finite; the observed base is
    // then the least likely allele.
    const double* zero = tablesOf(2).single(0, C);
    for (int g = 0; g < 10; ++g)
        EXPECT_TRUE(std::isfinite(zero[g])) << g;
    EXPECT_LT(zero[CC], zero[AA]);
    EXPECT_LT(zero[CC], zero[GG]);
}

TEST(BaseLikelihoodTables, PairRowsCombineTwoObservationsOfOneBase)
{
    const BaseLikelihoodTables& t = tablesOf(2);
    for (int b1 = 0; b1 < 4; ++b1)
        for (int b2 = 0; b2 < 4; ++b2)
            for (int g = 0; g < 10; ++g) {
                // Neither mate observes anything.
                EXPECT_NEAR(t.pair(0, 0, b1, b2)[g], 0.0, 1e-12);
                // One mate alone is a single observation.
                EXPECT_NEAR(t.pair(25, 0, b1, b2)[g], t.single(25, b1)[g], 1e-12);
                EXPECT_NEAR(t.pair(0, 35, b1, b2)[g], t.single(35, b2)[g], 1e-12);
                EXPECT_DOUBLE_EQ(t.pair(30, 20, b1, b2)[g], t.pair(20, 30, b2, b1)[g]);
            }
    // Two agreeing mates are one fragment base: a heterozygote loses only
    // log10 2 once, where two independent reads would lose it twice.
    const double* both = t.pair(30, 20, C, C);
    EXPECT_NEAR(both[AC] - both[CC], -std::log10(2.0), 1e-3);
    const double twoReads = t.single(30, C)[AC] + t.single(20, C)[AC] - t.single(30, C)[CC] - t.single(20, C)[CC];
    EXPECT_NEAR(twoReads, -2 * std::log10(2.0), 1e-2);
}

TEST(BaseLikelihoodTables, PairRowsFilledAtFirstUseAgreeAcrossThreads)
{
    BaseLikelihoodTables shared, reference;
    GenotyperSettings s;
    shared.init(s);
    reference.init(s);
    // The first mates' qualities of real data; each is filled once.
    const int qualities = 64;
    for (int q1 = 0; q1 < qualities; ++q1)
        reference.pair(q1, 0, A, A);
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 256 * 16; ++i) {
                const int q1 = (i * 37 + k * 11) % qualities, q2 = (i * 13 + k) % 256, b1 = i % 4, b2 = (i / 4 + k) % 4;
                const double* a = shared.pair(q1, q2, b1, b2);
                const double* b = reference.pair(q1, q2, b1, b2);
                for (int g = 0; g < 10; ++g)
                    mismatches[k] += a[g] != b[g];
            }
        });
    for (std::thread& th : threads)
        th.join();
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(mismatches[k], 0) << k;
}

} // namespace
