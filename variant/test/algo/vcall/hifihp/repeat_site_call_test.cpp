// The steps of calling one repeat site: statistics line, folding, alleles
// as prefixes of one buffer, model and fallback likelihoods, genotype
// likelihoods in VCF order with the homozygous prior, suffix trimming.
#include "algo/vcall/hifihp/RepeatModel.h"
#include "algo/vcall/hifihp/RepeatSiteCall.h"
#include "readdata/io/MemoryIOHandle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace RepeatUtils;

namespace {

std::string text(const Allele& a) { return std::string((const char*)a.bases, (size_t)a.length); }

Model loadText(const std::string& text)
{
    Model m;
    MemoryIOHandle in(text.data(), (int64_t)text.size());
    EXPECT_TRUE(m.load(&in));
    return m;
}

Code unitCode(const std::string& unit, uint32_t count)
{
    return Code::encode(unit.data(), unit.size(), 0, (int)unit.size(), 1, 0).withCount(count);
}

TEST(RepeatSiteCall, StatisticsLine)
{
    std::string line;
    appendStatLine(line, "chr1", 99, "AC", 12, {{10, 3}, {12, 20}, {13, 1}});
    appendStatLine(line, "chr2", 0, "T", 4, {{4, 7}});
    EXPECT_EQ(line, "chr1\t100\tAC\t12 10:3 12:20 13:1\nchr2\t1\tT\t4 4:7\n");
}

TEST(RepeatSiteCall, FoldingToWholeUnits)
{
    struct Case {
        int32_t z, R;
        std::map<int32_t, int32_t> in, out;
    } cases[] = {
        {2, 12, {{12, 9}, {13, 1}}, {{12, 10}}},                       // one extra base folds down
        {2, 12, {{9, 2}, {10, 5}, {15, 4}}, {{8, 2}, {10, 5}, {12, 0}, {14, 4}}},
        {3, 9, {{0, 1}, {2, 3}}, {{0, 4}, {9, 0}}},
        {1, 12, {{11, 10}, {12, 20}}, {{11, 10}, {12, 20}}},          // homopolymers never fold
    };
    for (Case& c : cases) {
        foldLengths(c.in, c.z, c.R);
        EXPECT_EQ(c.in, c.out) << c.z << " " << c.R;
    }
}

TEST(RepeatSiteCall, AllelesArePrefixesOfOneBuffer)
{
    SiteAlleles s;
    // Twelve A bases, reads at 12 and 11: REF anchor + A, ALT the anchor alone.
    ASSERT_TRUE(buildAlleles({{11, 10}, {12, 20}}, 12, 'G', "A", s));
    EXPECT_EQ(text(s.ref), "GA");
    ASSERT_EQ(s.alts.size(), 1u);
    EXPECT_EQ(text(s.alts[0]), "G");
    EXPECT_EQ(s.lengths, (std::vector<int32_t>{12, 11}));

    ASSERT_TRUE(buildAlleles({{6, 1}, {10, 4}, {12, 0}, {16, 7}}, 12, 't', "AC", s));
    EXPECT_EQ(text(s.ref), "NACACAC");   // an anchor other than A, C, G or T is written N
    ASSERT_EQ(s.alts.size(), 3u);
    EXPECT_EQ(text(s.alts[0]), "N");
    EXPECT_EQ(text(s.alts[1]), "NACAC");
    EXPECT_EQ(text(s.alts[2]), "NACACACACAC");
    EXPECT_EQ(s.lengths, (std::vector<int32_t>{12, 6, 10, 16}));
    for (const Allele& a : s.alts)
        EXPECT_EQ(a.bases, s.ref.bases);

    EXPECT_FALSE(buildAlleles({{12, 30}}, 12, 'G', "A", s));   // no variant
}

TEST(RepeatSiteCall, PoissonFallback)
{
    EXPECT_NEAR(poissonLikelihood(10, 10, 0.01, 30), -0.044407552525273196, 1e-12);
    EXPECT_NEAR(poissonLikelihood(11, 10, 0.01, 30), -1.042427208275369, 1e-12);
    EXPECT_NEAR(poissonLikelihood(8, 10, 0.01, 20), -2.32103454229144, 1e-12);
    EXPECT_NEAR(poissonLikelihood(12, 4, 0.05, 10), -9.2557255090579, 1e-10);
    // Qualities above the table (a read without qualities has 0xff) count as 127.
    EXPECT_NEAR(poissonLikelihood(10, 10, 0.01, 127), -0.043429448190520366, 1e-12);
    EXPECT_EQ(poissonLikelihood(10, 10, 0.01, 255), poissonLikelihood(10, 10, 0.01, 127));
    EXPECT_EQ(poissonLikelihood(10, 10, 0.01, 128), poissonLikelihood(10, 10, 0.01, 127));
    // Far counts stay finite; an allele of no copies cannot be scored.
    EXPECT_TRUE(std::isfinite(poissonLikelihood(900, 10, 0.01, 30)));
    EXPECT_FALSE(std::isfinite(poissonLikelihood(0, 0, 0.01, 30)));
    EXPECT_FALSE(std::isfinite(poissonLikelihood(3, 0, 0.01, 30)));
}

TEST(RepeatSiteCall, ModelOrFallbackPerAllele)
{
    // Unit A has entries for counts 10 and 11 only (no flanks: no gap fill).
    const Model model = loadText("A\t10\t10\t10\t9:20,10:1,11:30\nA\t11\t10\t10\t10:25,11:2,12:40\n");
    const std::vector<ReadLength> reads = {{10, 30}, {11, 30}, {30, 30}};
    std::vector<double> m;
    // Alleles 10, 11 and 13 copies: the first two from the model, 13 by the fallback.
    readAlleleLikelihoods(model, unitCode("A", 10), 1, {10, 11, 13}, reads, 0.01, m);
    ASSERT_EQ(m.size(), 9u);
    EXPECT_DOUBLE_EQ(m[0], -0.1);   // read of 10 copies against 10
    EXPECT_DOUBLE_EQ(m[1], -2.5);   // against 11
    EXPECT_DOUBLE_EQ(m[3], -3.0);   // read of 11 against 10
    EXPECT_DOUBLE_EQ(m[4], -0.2);
    EXPECT_DOUBLE_EQ(m[2], poissonLikelihood(10, 13, 0.01, 30));
    EXPECT_DOUBLE_EQ(m[5], poissonLikelihood(11, 13, 0.01, 30));
    EXPECT_DOUBLE_EQ(m[6], model.entries.at(unitCode("A", 10)).back());   // clamped to the last index

    // A dinucleotide unit without range, and code 0: the fallback everywhere.
    for (const Code code : {unitCode("AC", 6), Code()}) {
        readAlleleLikelihoods(model, code, 2, {12, 14}, {{12, 20}, {15, 40}}, 0.01, m);
        ASSERT_EQ(m.size(), 4u);
        EXPECT_DOUBLE_EQ(m[0], poissonLikelihood(6, 6, 0.01, 20));
        EXPECT_DOUBLE_EQ(m[1], poissonLikelihood(6, 7, 0.01, 20));
        EXPECT_DOUBLE_EQ(m[2], poissonLikelihood(7, 6, 0.01, 40));   // 15 bases: 7 copies
        EXPECT_DOUBLE_EQ(m[3], poissonLikelihood(7, 7, 0.01, 40));
    }

    // An allele of no copies has no finite fallback: every read's REF cell
    // becomes NaN, the other cells stay.
    readAlleleLikelihoods(model, unitCode("A", 10), 1, {10, 0}, {{10, 30}, {0, 30}}, 0.01, m);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_TRUE(std::isnan(m[0]));
    EXPECT_TRUE(std::isnan(m[2]));
    EXPECT_FALSE(std::isfinite(m[1]));
}

TEST(RepeatSiteCall, GenotypesInVcfOrderWithHomozygousPrior)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Three alleles; one read for REF, one for the second ALT, one without likelihoods.
    const std::vector<double> m = {0, -10, -10, -10, -10, 0, nan, 0, 0};
    std::vector<double> gl;
    genotypeLikelihoods(m, 3, {0, 1, 2}, 2, 0.0, gl);
    // 0/0, 0/1, 1/1, 0/2, 1/2, 2/2: the heterozygote 0/2 is best.
    const std::vector<double> expected = {-9.4, -9.7, -19.4, 0.0, -9.7, -9.4};
    ASSERT_EQ(gl.size(), expected.size());
    for (size_t g = 0; g < gl.size(); ++g)
        EXPECT_DOUBLE_EQ(gl[g], expected[g]) << g;

    genotypeLikelihoods(m, 3, {0, 1}, 2, 1.0, gl);
    const std::vector<double> withBeta = {-8.4, -9.7, -18.4, 0.0, -9.7, -8.4};
    for (size_t g = 0; g < gl.size(); ++g)
        EXPECT_DOUBLE_EQ(gl[g], withBeta[g]) << g;

    // Haploid: one genotype per allele; only the listed rows count.
    genotypeLikelihoods(m, 3, {1}, 1, 0.0, gl);
    EXPECT_EQ(gl, (std::vector<double>{-10.0, -10.0, 0.0}));
    // No reads: the prior alone.
    genotypeLikelihoods(m, 2, {}, 2, 1.0, gl);
    EXPECT_EQ(gl, (std::vector<double>{0.0, -1.0, 0.0}));
}

TEST(RepeatSiteCall, TrimmingKeepsTheAnchor)
{
    const uint8_t buffer[] = "GACACACAC";
    struct Case {
        int32_t ref;
        std::vector<int32_t> alts;
        int32_t refAfter;
        std::vector<int32_t> altsAfter;
    } cases[] = {
        {5, {3, 7}, 3, {1, 5}},   // shortest kept ALT 3: two bases go
        {5, {1, 7}, 5, {1, 7}},   // an ALT of the anchor alone: nothing to trim
        {5, {0, 3}, 3, {0, 1}},   // a dropped ALT is ignored and stays empty
        {5, {0, 0}, 1, {0, 0}},   // no ALT left: the anchor alone
    };
    for (const Case& c : cases) {
        Allele ref{buffer, c.ref, 0};
        std::vector<Allele> alts;
        for (int32_t n : c.alts)
            alts.push_back(Allele{buffer, n, 0});
        alts.push_back(kNonRefAllele);
        trimCommonSuffix(ref, alts);
        EXPECT_EQ(ref.length, c.refAfter);
        for (size_t k = 0; k < c.altsAfter.size(); ++k)
            EXPECT_EQ(alts[k].length, c.altsAfter[k]) << k;
        EXPECT_EQ(alts.back().length, kNonRefAllele.length);
    }
}

}  // namespace
