// The Haplotyper's per-position likelihood rows against a direct log10
// computation, indel informativeness against a brute-force oracle, and the
// cap of reference confidence by informative bases.
#include "algo/vcall/PositionLikelihoods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// log10 P(reference base | k of P copies non-reference), error e split over
// three other bases.
double directValue(int32_t P, int32_t k, int32_t q)
{
    // Quality is on the Phred scale: q = 30 gives e = 0.001, so with P = 2 and k = 1 the value is
    // log10((0.999 + 0.001 / 3) / 2), about -0.301.
    const double e = std::pow(10.0, -q / 10.0);
    return std::log10(((P - k) * (1 - e) + k * e / 3) / P);
}

TEST(PositionQualTable, IndelRowFirstValue)
{
    PositionQualTable t(2);
    // The first entry is log10(1 - 10^-4.5) and the last is -4.5 itself, so the indel row acts
    // like quality 45 without splitting the error over three bases.
    EXPECT_DOUBLE_EQ(t.row(PositionQualTable::kIndelRow)[0], -1.3733814532412263e-05);
    EXPECT_EQ(t.row(PositionQualTable::kIndelRow)[2], -4.5);
}

TEST(PositionQualTable, RowsFollowTheQualityModel)
{
    for (int32_t P : {1, 2, 3}) {
        PositionQualTable t(P);
        ASSERT_EQ(t.width(), P + 1);
        // Quality 0 is checked apart, because its k = 0 entry is minus infinity and the tolerance
        // below grows with |want|.
        for (int32_t q = 1; q < 256; ++q) {
            for (int32_t k = 0; k <= P; ++k) {
                const double want = directValue(P, k, q);
                // log10(1 - e) underflows to 0 at high quality; compare there exactly
                EXPECT_NEAR(t.row(q)[k], want, 3e-5 + 1e-9 * std::fabs(want)) << P << " " << q << " " << k;
            }
        }
        // quality 0: every observation is an error
        EXPECT_EQ(t.row(0)[0], -INFINITY) << P;
        // With e = 1 the formula reduces to log10(1 / 3) at k = P, whatever the ploidy.
        EXPECT_DOUBLE_EQ(t.row(0)[P], -std::log10(3.0)) << P;
    }
}

TEST(PositionQualTable, WideRowsHaveAtLeastDiploidShape)
{
    PositionQualTable haploid(1), diploid(2), triploid(3);
    EXPECT_EQ(haploid.wideWidth(), 3);
    EXPECT_EQ(triploid.wideWidth(), 4);
    for (int32_t q = 0; q < 256; ++q) {
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ(haploid.row(PositionQualTable::kWideBase + q)[k], diploid.row(q)[k]) << q << " " << k;
        // This compares pointers, not values: a triploid row is already wide enough, so the wide
        // index must return the very same storage.
        EXPECT_EQ(triploid.row(PositionQualTable::kWideBase + q), triploid.row(q));
    }
}

TEST(PositionLikelihoods, ReversedRowIsNonReferenceEvidence)
{
    PositionQualTable t(2);
    std::vector<double> ref(3, 0.0), alt(3, 0.0);
    addPositionRow(ref.data(), t.row(30), 2);
    // Entry k of the sum receives row[2 - k]. At quality 30 the row runs from about -0.0004 at k =
    // 0 to -3.48 at k = 2, so the reversal makes genotype 2 the best one.
    addReversedPositionRow(alt.data(), t.row(30), 2);
    EXPECT_EQ(ref[0], alt[2]);
    EXPECT_EQ(ref[1], alt[1]);
    EXPECT_EQ(ref[2], alt[0]);
    EXPECT_GT(ref[0], ref[2]);
    EXPECT_GT(alt[2], alt[0]);
}

TEST(PositionLikelihoods, PhredRoundingIsRelativeToTheBest)
{
    const double acc[3] = {-0.123, -2.0, -7.6543};
    double out[3];
    // Each value is taken relative to the largest and rounded to a tenth: -2.0 + 0.123 = -1.877
    // gives -1.9, and -7.6543 + 0.123 = -7.5313 gives -7.5.
    phredRoundLikelihoods(acc, 2, out);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_DOUBLE_EQ(out[1], -1.9);
    EXPECT_DOUBLE_EQ(out[2], -7.5);
}

// Directly: base j keeps its mark when the actual alignment's mismatch
// quality over [j, m) is below that of every shifted alignment.
std::vector<bool> oracleInformative(const std::vector<uint8_t>& read, const std::vector<uint8_t>& qual,
                                    const std::vector<uint8_t>& ref, int32_t stretch, int32_t maxIndel)
{
    std::vector<bool> marks((size_t)stretch, false);
    // Stopping maxIndel short of the shorter sequence keeps i + rs and i + fs in range for the
    // largest shift.
    const int32_t f = (int32_t)std::min(read.size(), ref.size()) - maxIndel;
    if (f <= 0)
        return marks;
    const int32_t m = std::min(f, stretch);
    auto cost = [&](int32_t j, int32_t rs, int32_t fs) {
        int64_t c = 0;
        for (int32_t i = j; i < m; ++i)
            if (read[i + rs] != ref[i + fs])
                c += qual[i + rs];
        return c;
    };
    for (int32_t j = 0; j < m; ++j) {
        bool keep = true;
        // Strictly below: a tie clears the mark. In a run of one repeated base every shift costs
        // 0, the same as no shift, so nothing there is informative.
        for (int32_t s = 1; s <= maxIndel; ++s)
            keep = keep && cost(j, 0, 0) < cost(j, s, 0) && cost(j, 0, 0) < cost(j, 0, s);
        marks[j] = keep;
    }
    return marks;
}

TEST(PositionLikelihoods, IndelInformativeMatchesBruteForce)
{
    std::mt19937 rng(7);
    const uint8_t bases[4] = {'A', 'C', 'G', 'T'};
    int32_t informativeSeen = 0, uninformativeSeen = 0;
    for (int32_t trial = 0; trial < 400; ++trial) {
        // small alphabets and repeats make shifted alignments competitive
        const int32_t alphabet = 1 + (int32_t)(rng() % 4);
        // Lengths run from 0 to 39, so empty sequences and ones no longer than maxIndel can be
        // drawn too.
        const int32_t readLen = (int32_t)(rng() % 40), refLen = (int32_t)(rng() % 40);
        std::vector<uint8_t> ref((size_t)refLen), read((size_t)readLen), qual((size_t)readLen);
        for (auto& b : ref)
            b = bases[rng() % alphabet];
        for (int32_t i = 0; i < readLen; ++i) {
            read[i] = i < refLen && rng() % 8 ? ref[i] : bases[rng() % alphabet];
            qual[i] = (uint8_t)(rng() % 45);
        }
        const int32_t stretch = (int32_t)(rng() % (readLen + 1));
        const int32_t maxIndel = 10;
        std::vector<uint8_t> marks((size_t)stretch + 1);
        markIndelInformative(read.data(), qual.data(), readLen, ref.data(), refLen, stretch, maxIndel,
                             reinterpret_cast<bool*>(marks.data()));
        const std::vector<bool> want = oracleInformative(read, qual, ref, stretch, maxIndel);
        for (int32_t j = 0; j < stretch; ++j) {
            ASSERT_EQ((bool)marks[j], want[j]) << "trial " << trial << " base " << j;
            (want[j] ? informativeSeen : uninformativeSeen)++;
        }
    }
    EXPECT_GT(informativeSeen, 100);
    EXPECT_GT(uninformativeSeen, 100);
}

TEST(PositionLikelihoods, ShortStretchesAreNeverInformative)
{
    const std::vector<uint8_t> seq(10, 'A'), qual(10, 30);
    bool marks[10];
    // Ten bases less a maxIndel of 10 leave no position to judge. marks starts uninitialized, so
    // the call has to write false to all ten entries itself.
    markIndelInformative(seq.data(), qual.data(), 10, seq.data(), 10, 10, 10, marks);
    for (bool b : marks)
        EXPECT_FALSE(b);
}

TEST(PositionLikelihoods, RefConfidenceIsCappedByInformativeBases)
{
    PositionQualTable t(2);
    const double* indel = t.row(PositionQualTable::kIndelRow);
    auto strongRef = [&] {
        std::vector<double> acc(3, 0.0);
        for (int32_t i = 0; i < 100; ++i)
            addPositionRow(acc.data(), t.row(40), 2);
        return acc;
    };
    struct Case {
        int32_t informative;
        int32_t c;
    };
    // At most 40 informative bases count: 100 of them still give 40 * -4.5 = -180 for k = 2, while
    // none at all flattens the row to zeros.
    for (Case cs : {Case{0, 0}, Case{3, 3}, Case{100, 40}}) {
        std::vector<double> acc = strongRef();
        capRefConfidence(acc.data(), 2, cs.informative, t);
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ(acc[k], cs.c * indel[k]) << cs.informative << " " << k;
    }
    // a margin the informative bases support is kept; higher genotypes are
    // capped at the reference genotype's value
    std::vector<double> acc = {-1.0, -0.5, -1.2};
    // Entry 1 starts above entry 0 and is lowered from -0.5 to -1.0; entry 2 is only 0.2 below
    // entry 0, far inside what 40 informative bases allow, and stays.
    capRefConfidence(acc.data(), 2, 40, t);
    EXPECT_EQ(acc, (std::vector<double>{-1.0, -1.0, -1.2}));
}

}  // namespace
