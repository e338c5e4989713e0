/*
 * Checks that aligning many alternates against one remembered reference gives the same results as
 * aligning each pair on its own. An engine gets its stitch setting, then setReference() with a
 * maximum alternate length, then a series of align() calls whose last argument is a split
 * position. Each result is compared with run() on a separate scalar engine that has no stitch
 * setting. The inputs range from sorted, similar haplotypes to repeats, unrelated sequences and
 * direct alignments made in between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWOracle.h"

using namespace SMITHWATERMAN;
using namespace swtest;

namespace {

std::vector<std::string> haplotypes(std::mt19937& rng, const std::string& ref, int count, const char* letters) {
    std::vector<std::string> hs;
    std::string base = mutate(rng, ref, 1 + rng() % 3, letters);
    for (int k = 0; k < count; ++k) {
        // Variants of a few common haplotypes, so that neighbours share long parts.
        std::string h = rng() % 3 ? mutate(rng, base, rng() % 3, letters) : mutate(rng, ref, rng() % 4, letters);
        // Trims up to a quarter from the front, 0 to 9 bases of 40. The max() avoids a modulo by
        // zero for strings shorter than four.
        if (rng() % 5 == 0) h = h.substr(rng() % std::max<size_t>(1, h.size() / 4));
        hs.push_back(h);
    }
    // Sorting brings duplicates and strings with a common beginning next to each other.
    std::sort(hs.begin(), hs.end());
    return hs;
}

// Counts equal letters from the end: GGACG and TACG share ACG, so 3. The size checks stop it when
// one string is wholly a suffix of the other.
size_t commonSuffix(const std::string& a, const std::string& b) {
    size_t k = 0;
    while (k < a.size() && k < b.size() && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
    return k;
}

const OVERHANG_STRATEGY kAll[] = {OVERHANG_CLIP, OVERHANG_GAP, OVERHANG_LEADING_GAP, OVERHANG_EXTEND_MATCH,
                                  OVERHANG_LOCAL};

// Aligns sorted haplotype sets against one remembered reference and compares
// each result with the single-pass alignment of the scalar engine.
template <class Engine>
void stitchedEqualsSinglePass(uint32_t seed, int stitch, bool randomSplits) {
    std::mt19937 rng(seed);
    const int weights[][4] = {{200, -150, -260, -11}, {1, -1, -2, -1}, {2, -3, -5, -2}, {3, -1, -1, -1},
                              {4, -2, -1, -3}};
    for (int set = 0; set < 40; ++set) {
        // Scorings repeat every five sets, letters and padding every four, so the 40 sets cover
        // each combination twice.
        const auto& w = weights[set % std::size(weights)];
        Parameters p(w[0], w[1], w[2], w[3]);
        const char* letters = set % 4 == 3 ? "ACGTN" : "ACGT";
        std::string ref = randomSeq(rng, 20 + rng() % 60, letters);
        if (set % 2) ref = "NNNNNNNNNN" + ref + "NNNNNNNNNN";
        auto hs = haplotypes(rng, ref, 2 + rng() % 14, letters);
        int32_t maxLen = 0;
        for (auto& h : hs) maxLen = std::max<int32_t>(maxLen, int32_t(h.size()));
        for (OVERHANG_STRATEGY s : kAll) {
            Engine eng;
            eng.setStitch(stitch);
            SWEngineAR single;
            // The maximum is the longest haplotype plus 0 to 2, so both an exact fit and spare
            // room occur.
            eng.setReference(bytes(ref), int32_t(ref.size()), maxLen + int32_t(rng() % 3), p, s);
            for (size_t k = 0; k < hs.size(); ++k) {
                const std::string& h = hs[k];
                // The number of leading letters before the part shared with the next haplotype:
                // ACGTT followed by AGTT shares GTT, so 5 - 3 = 2. The last one has no successor
                // and gets -1.
                int32_t split = k + 1 < hs.size() ? int32_t(h.size() - commonSuffix(h, hs[k + 1])) : -1;
                // Any value from -1 to the full length, unrelated to the next haplotype; the split
                // must not change the result.
                if (randomSplits) split = int32_t(rng() % (h.size() + 2)) - 1;
                Cigar c;
                SWPairwiseAlignmentResult r(&c);
                eng.align(bytes(h), int32_t(h.size()), r, split);
                Expect got{c.toString(), r.score, r.offset, r.refEnd, r.altEnd};
                ASSERT_EQ(got, run(single, ref, h, p, s))
                    << "stitch " << stitch << " strategy " << s << " set " << set << " #" << k << "\nref " << ref
                    << "\nalt " << h;
            }
        }
    }
}

TEST(SWStitch, EqualsSinglePassForEveryStitchSetting) {
    for (int stitch : {0, 1, 2}) {
        stitchedEqualsSinglePass<SWEngineAR>(21 + stitch, stitch, false);
        stitchedEqualsSinglePass<SWEngineARNEON>(31 + stitch, stitch, false);
    }
}

TEST(SWStitch, EqualsSinglePassWithArbitrarySplits) {
    stitchedEqualsSinglePass<SWEngineAR>(41, 1, true);
    stitchedEqualsSinglePass<SWEngineAR>(42, 2, true);
}

TEST(SWStitch, RepeatedAndUnrelatedAlternates) {
    std::mt19937 rng(51);
    Parameters p(200, -150, -260, -11);
    std::string ref = randomSeq(rng, 120);
    std::string a = mutate(rng, ref, 3), b = randomSeq(rng, 90);
    for (OVERHANG_STRATEGY s : kAll) {
        SWEngineAR eng, single;
        eng.setStitch(1);
        eng.setReference(bytes(ref), int32_t(ref.size()), 200, p, s);
        // Covers an immediate repeat, a change to an unrelated alternate and the return to the
        // earlier one, all on the same remembered reference.
        for (const std::string* h : {&a, &a, &b, &a, &a}) {
            Cigar c;
            SWPairwiseAlignmentResult r(&c);
            eng.align(bytes(*h), int32_t(h->size()), r, -1);
            // The extra parentheses are needed because the preprocessor would split the macro
            // argument at the commas inside the braces.
            EXPECT_EQ((Expect{c.toString(), r.score, r.offset, r.refEnd, r.altEnd}), run(single, ref, *h, p, s)) << s;
        }
    }
}

TEST(SWStitch, DirectAlignmentsInBetweenKeepTheTables) {
    std::mt19937 rng(52);
    Parameters p(2, -3, -5, -2);
    std::string ref = randomSeq(rng, 80), other = randomSeq(rng, 50);
    std::string a = mutate(rng, ref, 2), b = mutate(rng, a, 1);
    SWEngineARNEON eng;
    SWEngineAR single;
    eng.setStitch(1);
    eng.setReference(bytes(ref), int32_t(ref.size()), 120, p, OVERHANG_CLIP);
    for (const std::string* h : {&a, &b, &a}) {
        Cigar c;
        SWPairwiseAlignmentResult r(&c);
        eng.align(bytes(*h), int32_t(h->size()), r, -1);
        EXPECT_EQ((Expect{c.toString(), r.score, r.offset, r.refEnd, r.altEnd}), run(single, ref, *h, p, OVERHANG_CLIP));
        // Uses another reference and strategy on the same engine. The next align() must still
        // answer for ref with clipping, which the following round of the loop checks.
        EXPECT_EQ(run(eng, other, *h, p, OVERHANG_GAP), run(single, other, *h, p, OVERHANG_GAP));
    }
}

TEST(SWStitchDeathTest, AlternateLongerThanTheMaximumStops) {
    Parameters p(1, -1, -2, -1);
    std::string ref = "ACGTACGT", alt = "ACGTACGTA";
    SWEngineAR eng;
    // Room for 8 letters, one fewer than the alternate has, so align() has to stop rather than go
    // on past the size it was given.
    eng.setReference(bytes(ref), 8, 8, p, OVERHANG_GAP);
    Cigar c;
    SWPairwiseAlignmentResult r(&c);
    EXPECT_DEATH(eng.align(bytes(alt), 9, r, -1), "alt_len <= max_len");
}

}  // namespace
