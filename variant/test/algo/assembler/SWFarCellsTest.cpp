// Leaving out the cells no best alignment can pass (Parameters::skipFarCells)
// must not change any alignment: the same CIGAR, ties included, score,
// offset and end cell as the whole fill, for the clip and gap strategies of
// the long-read consensus scorings, on every lane width. Pairs are long
// enough for the band to apply; exact copies are settled by the narrow first
// band along the end diagonals, near copies by the band its score bounds,
// noisier ones or pairs whose best path leaves the end diagonals by a wider
// one, unrelated ones by the whole fill.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWOracle.h"
#include "base/simd/SimdLevel.h"

using namespace SMITHWATERMAN;
using namespace swtest;

namespace {

// Substitutions, insertions and deletions at rate each, one base at a time.
std::string noisyCopy(std::mt19937& rng, const std::string& src, double rate) {
    std::uniform_real_distribution<double> u(0, 1);
    std::string out;
    for (char c : src) {
        const double x = u(rng);
        if (x < rate) continue;
        if (x < 2 * rate) out += "ACGT"[rng() % 4];
        out += x < 3 * rate ? "ACGT"[rng() % 4] : c;
    }
    return out;
}

// The scalar engine's whole fill against the banded vector fill at every
// lane width the processor has (8, 16, 32; the widest lanes whose 16-bit
// differences hold the scoring's spread), under a block limit and a packing
// threshold when given.
void expectSameWithFarCellsSkipped(const std::string& ref, const std::string& alt, const std::string& what,
                                   int64_t blockCells = 0, int64_t packCells = 0) {
    const int kWeights[][4] = {{1, -4, -6, -1}, {4, -3, -50, -1}, {200, -150, -260, -11}};
    SWEngineAR scalar;
    for (const auto& w : kWeights) {
        const Parameters whole(w[0], w[1], w[2], w[3]);
        Parameters skipped(w[0], w[1], w[2], w[3]);
        skipped.skipFarCells = true;
        skipped.blockCells = blockCells;
        skipped.packCells = packCells;
        for (OVERHANG_STRATEGY s : {OVERHANG_CLIP, OVERHANG_GAP}) {
            const Expect plain = run(scalar, ref, alt, whole, s);
            for (SimdLevel level : {SimdLevel::SSE41, SimdLevel::AVX2, SimdLevel::AVX512}) {
                if (level > cpuSimdLevel()) continue;
                SWEngineARNEON eng(level);
                ASSERT_EQ(run(eng, ref, alt, skipped, s), plain)
                    << what << " strategy " << s << " scoring " << w[0] << "/" << w[1] << "/" << w[2] << "/" << w[3]
                    << " lanes " << vectorLanes(skipped, level);
            }
        }
    }
}

TEST(SWFarCells, SameAlignmentsOnLongPairs) {
    std::mt19937 rng(1221);
    for (int t = 0; t < 24; ++t) {
        const std::string ref = randomSeq(rng, 1100 + int(rng() % 1500));
        std::string alt = noisyCopy(rng, ref, 0.005 * (t % 8));
        switch (t % 4) {
        case 1:  // a long deletion
            alt.erase(200 + rng() % 300, rng() % 400);
            break;
        case 2:  // a long insertion
            alt.insert(rng() % alt.size(), randomSeq(rng, int(rng() % 400)));
            break;
        case 3:  // overhangs on both sides
            alt = alt.substr(rng() % 300, alt.size() - 300);
            break;
        }
        if (t % 5 == 4) std::swap(alt[0], alt[alt.size() / 2]);
        expectSameWithFarCellsSkipped(ref, alt, "trial " + std::to_string(t));
    }
}

TEST(SWFarCells, SameAlignmentsOnUnrelatedAndTwoLetterPairs) {
    // No band certifies unrelated pairs; two letters make many equal paths.
    std::mt19937 rng(1222);
    expectSameWithFarCellsSkipped(randomSeq(rng, 1500), randomSeq(rng, 1400), "unrelated");
    const std::string two = randomSeq(rng, 1300, "AC");
    expectSameWithFarCellsSkipped(two, mutate(rng, two, 30, "AC"), "two letters");
    // Packed traces take the band's nibbles.
    expectSameWithFarCellsSkipped(two, noisyCopy(rng, two, 0.02), "packed trace", 0, 1);
}

TEST(SWFarCells, SameAlignmentsWhenTheBestPathLeavesTheEndDiagonals) {
    std::mt19937 rng(1223);
    const std::string ref = randomSeq(rng, 2400);
    const std::string near = noisyCopy(rng, ref, 0.01);
    const struct {
        const char* what;
        std::string alt;
    } cases[] = {
        {"exact copy", ref},
        {"copy behind an unrelated head", randomSeq(rng, 300) + near.substr(0, 2100)},
        {"deletion then insertion of 300", near.substr(0, 700) + near.substr(1000, 900) + randomSeq(rng, 300) +
                                              near.substr(1900)},
        {"inside a longer sequence", near.substr(500, 1300)},
        {"noisy copy, 15 % errors", noisyCopy(rng, ref, 0.05)},
    };
    for (const auto& c : cases) expectSameWithFarCellsSkipped(ref, c.alt, c.what);
}

TEST(SWFarCells, SameAlignmentsWhenTheWholeFillWouldBeBlocked) {
    // A band keeps only its own trace: under a block limit far below the
    // whole fill's cells it is still tried, and it ends on the same
    // alignments, packed or not; under limits below the band's trace the
    // band is blocked too, its traceback filling one block of stripes again
    // at a time (a few large blocks, or many of a few stripes each). The
    // fill keeps its last block's codes; a tail past the reference's end
    // makes the walk start in an earlier block.
    std::mt19937 rng(1224);
    const std::string ref = randomSeq(rng, 3000);
    const std::string near = noisyCopy(rng, ref, 0.01);
    const struct {
        const char* what;
        std::string alt;
    } cases[] = {
        {"near copy", near},
        {"long deletion", near.substr(0, 1200) + near.substr(1700)},
        {"long insertion", near.substr(0, 1500) + randomSeq(rng, 350) + near.substr(1500)},
        {"overhangs", near.substr(250, 2500)},
        {"tail past the reference", near + randomSeq(rng, 900)},
    };
    for (const int64_t limit : {int64_t(1) << 22, int64_t(1) << 18, int64_t(1) << 14})
        for (const int64_t packAbove : {int64_t(0), int64_t(1)})
            for (const auto& c : cases)
                expectSameWithFarCellsSkipped(ref, c.alt,
                                              std::string(c.what) + " limit " + std::to_string(limit) +
                                                  (packAbove ? " packed" : ""),
                                              limit, packAbove);
}

}  // namespace
