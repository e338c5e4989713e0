// Region-calling arithmetic on hand-made cases: PairHMM chunking, candidate
// sites from haplotype events, read informativeness at a site, the ALT
// ranking under max_alt_alleles and genotype likelihoods against a direct sum.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "algo/annotator/AlleleCount.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/Genotyper_internal.h"
#include "algo/vcall/HaplotyperSites.h"
#include "base/MathUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "support/TestHaplotypes.h"

namespace {

TEST(HaplotyperChunks, ClipsPerPairHmmTask)
{
    struct Case {
        int64_t chunk;
        size_t clips, haplotypes;
        int64_t expected;
    };
    const Case cases[] = {
        {1000, 500, 3, 334},   // ceil(1000 / 3)
        {1000, 1001, 1, 1000},
        {0, 500, 3, 0},        // switched off
        {-5, 500, 3, 0},
        {1000, 250, 4, 0},     // exactly 1000 cells
        {1000, 100, 3, 0},     // fewer cells
        {1000, 251, 4, 250},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pairHmmChunkClips(c.chunk, c.clips, c.haplotypes), c.expected)
            << c.chunk << " " << c.clips << " " << c.haplotypes;
}

class CandidateSites : public testing::Test, protected TestHaplotypes {
protected:
    static std::string text(const uint8_t* p, int32_t n) { return std::string((const char*)p, (size_t)n); }
};

// A SNP on the anchor of an insertion is one entry: REF the anchor, ALT the
// substituted anchor with the inserted bases.
TEST_F(CandidateSites, InsertionAndSnpAtOneAnchorMerge)
{
    haplotype("ACGTACGTAC", "10M", true);
    haplotype("ACGAGGACGTAC", "4M2I6M");
    VarMap map;
    collectCandidateSites(list(), 0, nullptr, 3, map);
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map.count(103), 1u);
    const std::vector<VarEntry>& site = map.at(103);
    ASSERT_EQ(site.size(), 1u);
    EXPECT_EQ(site[0].haplotype, 1);
    EXPECT_EQ(text(site[0].ref, site[0].refLen), "T");
    EXPECT_EQ(text(site[0].alt, site[0].altLen), "AGG");
}

TEST_F(CandidateSites, EventsOfEachKindAndFilters)
{
    haplotype("ACGTACGTAC", "10M", true);
    haplotype("ACCTACGTAC", "10M");         // SNP at 102
    haplotype("ACGTCGTAC", "4M1D5M");       // deletion anchored at 103
    haplotype("ACGTANGTAC", "10M");         // an N: no site
    VarMap map;
    collectCandidateSites(list(), 0, nullptr, 3, map);
    ASSERT_EQ(map.size(), 2u);
    const VarEntry& snp = map.at(102).at(0);
    EXPECT_EQ(snp.word, 0u);
    EXPECT_EQ(text(snp.ref, snp.refLen) + ">" + text(snp.alt, snp.altLen), "G>C");
    const VarEntry& del = map.at(103).at(0);
    EXPECT_EQ(del.word, kIndelWord);
    EXPECT_EQ(del.haplotype, 2);
    EXPECT_EQ(text(del.ref, del.refLen) + ">" + text(del.alt, del.altLen), "TA>T");

    // With given alleles only their positions stay.
    VarMap given;
    given[103];
    VarMap kept;
    collectCandidateSites(list(), 0, &given, 3, kept);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.count(103), 1u);
}

// The projected span of a read counts its bases outside the clip: a read
// ending at p - 2 cannot tell a site at p, one ending at p - 1 can; the same
// on the right of a REF of length m.
TEST(SiteInformativeness, TwoBaseMargin)
{
    Read read;
    read.len = 100;
    const Locus p = 1000;
    const int32_t m = 3;
    struct Case {
        int64_t projectedStart;
        bool informative;
    };
    const Case cases[] = {
        {p - 2 - 100, false}, {p - 1 - 100, true}, {p + m + 1, true}, {p + m + 2, false}, {p - 50, true},
    };
    for (const Case& c : cases) {
        ReadClip clip;
        clip.read = &read;
        // Ten bases clipped at each end still count.
        clip.readStart = 10;
        clip.readEnd = 90;
        clip.refStart = (Locus)(c.projectedStart + 10);
        clip.refEnd = clip.refStart + 80;
        EXPECT_EQ(informativeForSite(clip, p, m), c.informative) << c.projectedStart;
    }
}

TEST(AltRanking, BestScoresEarlierFirstOnTies)
{
    struct Case {
        std::vector<double> scores;
        size_t keep;
        std::vector<size_t> expected;
    };
    const Case cases[] = {
        {{-3, -3}, 1, {0}},
        {{-5, -3, -3}, 1, {1}},
        {{-5, -3, -3}, 2, {1, 2}},
        {{-1, -9, -2, 0}, 2, {0, 3}},
        {{-1, -2}, 5, {0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bestAltAlleles(c.scores, c.keep), c.expected);
}

// Every genotype of ploidy 1, 2 and 3 over three alleles against a direct sum
// over the genotype's allele copies.
TEST(AlleleGenotypeLikelihoods, MatchDirectSumForAnyPloidy)
{
    const size_t A = 3;
    const std::vector<double> matrix = {-0.1, -3.0, -6.0,   // read 0
                                        -2.0, -0.2, -5.0,   // read 1 (not listed)
                                        -4.0, -0.3, -1.5,   // read 2
                                        -0.5, -0.7, -9.0};  // read 3
    const std::vector<size_t> rows = {0, 2, 3};
    for (int32_t P : {1, 2, 3}) {
        SCOPED_TRACE(P);
        std::vector<double> gl;
        alleleGenotypeLikelihoods(matrix.data(), A, rows, P, gl);
        // VCF order: ascending allele lists a1 <= ... <= aP, last allele slowest.
        std::vector<std::vector<int>> genotypes;
        std::vector<int> g(P);
        std::function<void(int, int)> walk = [&](int k, int maxAllele) {
            if (k < 0) {
                genotypes.push_back(g);
                return;
            }
            for (int a = 0; a <= maxAllele; ++a) {
                g[k] = a;
                walk(k - 1, a);
            }
        };
        for (int last = 0; last < (int)A; ++last) {
            g[P - 1] = last;
            walk(P - 2, last);
        }
        ASSERT_EQ(gl.size(), genotypes.size());
        std::vector<double> direct;
        for (const std::vector<int>& gt : genotypes) {
            double sum = 0;
            for (size_t r : rows) {
                double s = 0;
                for (int a : gt)
                    s += std::pow(10.0, matrix[r * A + (size_t)a]);
                sum += std::log10(s / P);
            }
            direct.push_back(sum);
        }
        const double best = *std::max_element(direct.begin(), direct.end());
        for (size_t i = 0; i < gl.size(); ++i)
            EXPECT_NEAR(gl[i], -0.1 * std::round(-10 * (direct[i] - best)), 0.1 + 1e-9) << i;
        EXPECT_EQ(*std::max_element(gl.begin(), gl.end()), 0.0);
    }
}

// The same bits as a walk over every allele of every genotype per read, the
// order in which the sums were always taken: calls do not move when sites
// with many ALTs are computed faster.
TEST(AlleleGenotypeLikelihoods, SameBitsAsTheWalkOverEveryAllele)
{
    auto everyAllele = [](const std::vector<double>& matrix, size_t A, const std::vector<size_t>& rows, int32_t P) {
        std::vector<double> gl((size_t)genotypeCount(P, (int32_t)A), 0.0);
        GenotypeIndex walk(A);
        for (size_t r : rows)
            for (walk.reset(P); walk.index >= 0; ++walk) {
                double sum = -INFINITY;
                for (size_t a = 0; a < A; ++a)
                    if (walk.counts[a] > 0)
                        sum = approximateLog10SumLog10(sum, matrix[r * A + a] + log10Cached(walk.counts[a]));
                gl[(size_t)walk.index] += sum - std::log10((double)P);
            }
        quantiseLikelihoods(gl, *std::max_element(gl.begin(), gl.end()));
        return gl;
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-30.0, 0.0);
    for (int32_t P : {1, 2, 3, 4})
        for (size_t A : {1, 2, 7, 40}) {
            SCOPED_TRACE(testing::Message() << "ploidy " << P << " alleles " << A);
            const size_t reads = 12;
            std::vector<double> matrix(reads * A);
            for (double& v : matrix)
                v = value(random);
            // Two alleles tied on one read, a read left out.
            matrix[3 * A] = matrix[3 * A + A - 1];
            const std::vector<size_t> rows = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11};
            std::vector<double> gl;
            alleleGenotypeLikelihoods(matrix.data(), A, rows, P, gl);
            const std::vector<double> expected = everyAllele(matrix, A, rows, P);
            ASSERT_EQ(gl.size(), expected.size());
            for (size_t g = 0; g < gl.size(); ++g)
                ASSERT_EQ(gl[g], expected[g]) << "genotype " << g;
        }
}

// Variant types select the events: substitutions, indels, and soft clips as
// breakends whose ALT texts are VCF breakends on the anchor base.
TEST_F(CandidateSites, VariantTypesAndBreakends)
{
    haplotype("ACGTACGTAC", "10M", true);
    haplotype("ACCTACGTAC", "10M");      // SNP at 102
    haplotype("ACGTCGTAC", "4M1D5M");    // deletion at 103
    haplotype("GGGACGTACG", "3S7M");     // novel bases before 100
    haplotype("ACGTACGCCC", "7M3S");     // novel bases after 106
    struct Case {
        int32_t types;
        std::vector<Locus> sites;
    };
    const Case cases[] = {{1, {102}}, {2, {103}}, {8, {100, 106}}, {3, {102, 103}}, {11, {100, 102, 103, 106}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types);
        VarMap map;
        collectCandidateSites(list(), 0, nullptr, c.types, map);
        std::vector<Locus> sites;
        for (const auto& [pos, entries] : map)
            sites.push_back(pos);
        EXPECT_EQ(sites, c.sites);
    }
    VarMap map;
    collectCandidateSites(list(), 0, nullptr, 8, map);
    const VarEntry& before = map.at(100).at(0);
    EXPECT_EQ(before.word, kBreakendBeforeWord);
    EXPECT_EQ(breakendAllele(before, 'A'), ".GGGA");
    const VarEntry& after = map.at(106).at(0);
    EXPECT_EQ(after.word, kBreakendAfterWord);
    EXPECT_EQ(breakendAllele(after, 'G'), "GCCC.");
}

// The haplotype of a breakend ALT: the reads that favour it by 0.2 or more
// vote with their haplotype likelihoods; without such reads its first one.
TEST(BreakendHaplotype, ReadsFavouringTheAltChoose)
{
    const double nan = std::nan("");
    // Columns: REF, the breakend ALT, another ALT; haplotypes 0..3.
    struct Case {
        const char* name;
        std::vector<double> alleles;
        std::vector<double> haps;
        std::vector<int> altHaps;
        int32_t expected;
    };
    const Case cases[] = {
        {"favouring read likes haplotype 2", {-3, -0.5, -2}, {-3, -1, -0.2, -2}, {1, 2}, 2},
        {"a margin below 0.2 does not vote", {-3, -0.5, -0.6}, {-3, -1, -0.2, -2}, {1, 2}, 1},
        {"a NaN row does not vote", {nan, nan, nan}, {-3, -1, -0.2, -2}, {1, 2}, 1},
        {"no haplotype", {-3, -0.5, -2}, {-3, -1, -0.2, -2}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pickBreakendHaplotype(1, c.alleles.data(), 3, 1, c.haps.data(), 4, c.altHaps), c.expected);
    }
}

// A read equally likely on both alleles adds log10 of that likelihood to
// every diploid genotype, so it changes no normalised value.
TEST(AlleleGenotypeLikelihoods, ReadEquallyLikelyOnBothAllelesChangesNothing)
{
    const std::vector<double> matrix = {-2.0, -2.0,    // equal
                                        -0.1, -3.0};   // favours REF
    std::vector<double> both, one;
    alleleGenotypeLikelihoods(matrix.data(), 2, {0, 1}, 2, both);
    alleleGenotypeLikelihoods(matrix.data(), 2, {1}, 2, one);
    EXPECT_EQ(both, one);
    std::vector<double> alone;
    alleleGenotypeLikelihoods(matrix.data(), 2, {0}, 2, alone);
    EXPECT_EQ(alone, std::vector<double>(3, 0.0));
}

} // namespace
