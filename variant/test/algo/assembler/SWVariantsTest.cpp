/*
 * Runs two Smith-Waterman aligners on short sequences and compares their CIGARs, scores, ends and
 * flags with another engine's output or with fixed expectations. The helpers alterPath and
 * prefixAlign each set up one aligner, align alt to ref and hand back the CIGAR as text beside the
 * raw result. Both write into a static Cigar that the next call clears, so tests compare the text
 * and not the result's pointer. The border tests call prependMatch and appendMatch directly,
 * without a full alignment.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWOracle.h"
#include "algo/assembler/SWPairwiseAlignmentPrefix.h"
#include "algo/assembler/SWPairwiseAlignmentWithAlterPath.h"

using namespace SMITHWATERMAN;
using namespace swtest;

namespace {

const std::string kPad = "NNNNNNNNNN";

struct Aligned {
    std::string cigar;
    SWPairwiseAlignmentResult r;
};

Aligned alterPath(const std::string& ref, const std::string& alt, const Parameters& p, OVERHANG_STRATEGY s) {
    // Static so that a.r.cigar still points at a live object after the return; a local would leave
    // it dangling.
    static Cigar c;
    c.clear();
    Aligned a;
    a.r.cigar = &c;
    // Starts at 1 so that the test can tell that align sets it back to 0.
    a.r.callerFlag = 1;
    SWPairwiseAlignmentWithAlterPath(s).align(a.r, bytes(ref), int32_t(ref.size()), bytes(alt), int32_t(alt.size()), p);
    a.cigar = c.toString();
    return a;
}

Aligned prefixAlign(const std::string& ref, const std::string& alt, const Parameters& p, bool alterSwitches) {
    static Cigar c;
    c.clear();
    Aligned a;
    a.r.cigar = &c;
    SWPairwiseAlignmentPrefix pa(OVERHANG_CLIP);
    if (alterSwitches) pa.alterPathSwitches[0] = pa.alterPathSwitches[1] = pa.alterPathSwitches[2] = 1;
    pa.limitPrefix = 1;
    pa.align(a.r, bytes(ref), int32_t(ref.size()), bytes(alt), int32_t(alt.size()), p);
    a.cigar = c.toString();
    return a;
}

TEST(SWAlterPath, SameAlignmentAsTheLegacyEngine) {
    std::mt19937 rng(61);
    SWEngineOrig orig;
    for (int t = 0; t < 600; ++t) {
        // Match 1 to 5, mismatch -3 to 0, gap values -5 to 0 and -2 to 0: such small ranges make
        // equal-scoring paths common, which is where two engines could disagree.
        Parameters p(1 + rng() % 5, -int(rng() % 4), -int(rng() % 6), -int(rng() % 3));
        std::string ref = randomSeq(rng, 1 + rng() % 30), alt = mutate(rng, ref, rng() % 4);
        for (OVERHANG_STRATEGY s : {OVERHANG_CLIP, OVERHANG_GAP, OVERHANG_LEADING_GAP, OVERHANG_EXTEND_MATCH,
                                    OVERHANG_LOCAL}) {
            Aligned a = alterPath(ref, alt, p, s);
            Expect want = run(orig, ref, alt, p, s);
            ASSERT_EQ((Expect{a.cigar, a.r.score, a.r.offset, a.r.refEnd, a.r.altEnd}), want) << ref << " " << alt;
            EXPECT_EQ(a.r.callerFlag, 0);
            EXPECT_EQ(a.r.altPathFlagA, 0);
            // Insertions written by the traceback (not the leading remainder) are marked.
            size_t firstOp = a.cigar.find_first_not_of("0123456789");
            // The search starts after the first operation letter, so "2I5M" is not required to be
            // marked while "3M1I4M" is.
            if (s != OVERHANG_LOCAL && a.cigar.find('I', firstOp + 1) != std::string::npos) {
                EXPECT_EQ(a.r.altPathFlagB, 1) << a.cigar;
            }
        }
    }
}

TEST(SWAlterPath, FlagsTiesOnThePathOnly) {
    Parameters p(1, -1, -2, -1);
    EXPECT_EQ(alterPath("ACGTACGT", "ACGTACGT", p, OVERHANG_GAP).r.altPathFlagB, 0);
    // The mismatch at the end (1 - 2) ties with the gap candidates (1 - 1): marked.
    Aligned a = alterPath("AC", "AG", Parameters(1, -2, -1, -1), OVERHANG_GAP);
    EXPECT_EQ(a.cigar, "2M");
    EXPECT_EQ(a.r.altPathFlagB, 1);
}

TEST(SWAlterPath, LongDeletionsDecode) {
    // Deletions of 1000 bases and more keep their length.
    std::string left = "ACGTTGCAAC", right = "TTGACCAGTA";
    // The deleted Gs touch a C on the left and a T on the right, so the deletion cannot slide and
    // has one possible place.
    std::string middle(1500, 'G');
    Parameters p(10, -10, -20, 0);
    Aligned a = alterPath(left + middle + right, left + right, p, OVERHANG_GAP);
    EXPECT_EQ(a.cigar, "10M1500D10M");
}

TEST(SWPrefix, BorderTestsOfPrependAndAppend) {
    // Insertion of one T after "ACGT": the T could slide into the run.
    Cigar c;
    c.append(1, CigarOperator::I);
    EXPECT_TRUE(prependMatch(c, 4, bytes("ACGTG"), bytes("ACGTTG")));
    EXPECT_EQ(c.toString(), "4M1I");
    Cigar d;
    d.append(2, CigarOperator::D);
    // The deleted bases are GT and the base before them is C, so the deletion cannot slide left
    // and the result is false.
    EXPECT_FALSE(prependMatch(d, 2, bytes("ACGTG"), bytes("ACG")));
    EXPECT_EQ(d.toString(), "2M2D");
    Cigar e;
    e.append(3, CigarOperator::M);
    EXPECT_FALSE(prependMatch(e, 2, bytes("AAAAA"), bytes("AAAAA")));
    EXPECT_EQ(e.toString(), "5M");
    // appendMatch: insertion of one A before "AC" at the end.
    Cigar f;
    f.append(2, CigarOperator::M);
    f.append(1, CigarOperator::I);
    // 4 and 5 are the ends of the appended run in ref and alt; the base after the inserted A is
    // alt[3], also an A, hence true.
    EXPECT_TRUE(appendMatch(f, 2, bytes("GTAC"), 4, bytes("GTAAC"), 5));
    EXPECT_EQ(f.toString(), "2M1I2M");
    Cigar g;
    EXPECT_FALSE(appendMatch(g, 0, bytes("A"), 1, bytes("A"), 1));
    EXPECT_TRUE(g.empty());
    // An insertion at the very start has nothing before it.
    Cigar h;
    h.append(2, CigarOperator::I);
    EXPECT_FALSE(appendMatch(h, 1, bytes("A"), 1, bytes("CCA"), 3));
}

TEST(SWPrefix, PaddedHaplotypes) {
    Parameters p(200, -150, -260, -11);
    const std::string ref = kPad + "ACGTTGCATTAGCCA" + kPad;
    for (bool sw : {false, true}) {
        Aligned same = prefixAlign(ref, ref, p, sw);
        EXPECT_EQ(same.cigar, "35M");
        EXPECT_EQ(same.r.offset, 0);
        Aligned ins = prefixAlign(ref, kPad + "ACGTTTGCATTAGCCA" + kPad, p, sw);
        // The extra T joins a run of Ts and is placed leftmost: 10 Ns plus ACG give the 13M before
        // it. Because it could slide, edgeIndelFlag is set.
        EXPECT_EQ(ins.cigar, "13M1I22M");
        EXPECT_EQ(ins.r.edgeIndelFlag, 1);
        Aligned del = prefixAlign(ref, kPad + "ACGTTGCAAGCCA" + kPad, p, sw);
        EXPECT_EQ(del.cigar, "18M2D15M");
        EXPECT_EQ(del.r.offset, 0);
        Aligned snp = prefixAlign(ref, kPad + "ACGTTGCACTAGCCA" + kPad, p, sw);
        EXPECT_EQ(snp.cigar, "35M");
        // N against N scores as a match: 34 equal columns and one mismatch give 6800 - 150 = 6650.
        EXPECT_EQ(snp.r.score, 34 * 200 - 150);
    }
}

TEST(SWPrefix, RetryRedoesFlaggedResults) {
    Parameters p(200, -150, -260, -11);
    const std::string ref = kPad + "ACGTTGCATTAGCCA" + kPad, alt = kPad + "ACGTTTGCATTAGCCA" + kPad;
    Cigar c;
    SWPairwiseAlignmentResult r(&c);
    SWPairwiseAlignmentPrefix pa(OVERHANG_CLIP);
    pa.limitPrefix = 1;
    // The same pair yields edgeIndelFlag 1 in the test above; with the retry on, the result must
    // equal the plain engine's and the flag is cleared.
    pa.retryOnFlags = 1;
    pa.align(r, bytes(ref), int32_t(ref.size()), bytes(alt), int32_t(alt.size()), p);
    Cigar c2;
    SWPairwiseAlignmentResult r2(&c2);
    SWEngine::threadEngine()->align(r2, bytes(ref), int32_t(ref.size()), bytes(alt), int32_t(alt.size()), p,
                                    OVERHANG_CLIP);
    EXPECT_EQ(c, c2);
    EXPECT_EQ(r.score, r2.score);
    EXPECT_EQ(r.edgeIndelFlag, 0);
}

TEST(SWPrefixDeathTest, MatrixStops) {
    Parameters p(0, 0, -6, -1);
    int32_t m[36] = {};
    p.setAlphabet("ACGTZ");
    p.w_matrix = m;
    // The assertion ends the process, so the call runs in a child whose stderr is matched.
    EXPECT_DEATH(prefixAlign("ACGT", "ACGT", p, false), "!param.w_matrix");
}

}  // namespace
