// Leaving out the cells no best alignment can pass (Parameters::skipFarCells)
// must not change any alignment: the same CIGAR, ties included, score,
// offset and end cell as the whole fill, for the clip and gap strategies of
// the long-read consensus scorings, on every lane width. Pairs are long
// enough for the band to apply; exact copies are settled by the narrow first
// band along the end diagonals, near copies by the band its score bounds,
// noisier ones or pairs whose best path leaves the end diagonals by a wider
// one, unrelated ones by the whole fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>
#include <string>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWEngine_internal.h"
#include "algo/assembler/SWOracle.h"
#include "base/simd/SimdLevel.h"
#include "support/SimdLevels.h"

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

// The scalar engine's whole fill against the banded vector fill at a level
// (8, 16, 32 lanes; the widest lanes whose 16-bit differences hold the
// scoring's spread), under a block limit and a packing threshold when given.
void expectSameWithFarCellsSkipped(SimdLevel level, const std::string& ref, const std::string& alt,
                                   const std::string& what, int64_t blockCells = 0, int64_t packCells = 0) {
    const int kWeights[][4] = {{1, -4, -6, -1}, {4, -3, -50, -1}, {200, -150, -260, -11}};
    // The whole fill does not depend on the limits: a pair tried under several
    // limits is filled whole once.
    static std::map<std::tuple<std::string, std::string, int, int>, Expect> wholeFills;
    SWEngineAR scalar;
    for (int wi = 0; wi < 3; ++wi) {
        const auto& w = kWeights[wi];
        const Parameters whole(w[0], w[1], w[2], w[3]);
        Parameters skipped(w[0], w[1], w[2], w[3]);
        skipped.skipFarCells = true;
        skipped.blockCells = blockCells;
        skipped.packCells = packCells;
        for (OVERHANG_STRATEGY s : {OVERHANG_CLIP, OVERHANG_GAP}) {
            const auto key = std::make_tuple(ref, alt, wi, int(s));
            auto found = wholeFills.find(key);
            if (found == wholeFills.end()) found = wholeFills.emplace(key, run(scalar, ref, alt, whole, s)).first;
            const Expect& plain = found->second;
            SWEngineARNEON eng(level);
            ASSERT_EQ(run(eng, ref, alt, skipped, s), plain)
                << what << " strategy " << s << " scoring " << w[0] << "/" << w[1] << "/" << w[2] << "/" << w[3]
                << " lanes " << vectorLanes(skipped, level);
        }
    }
}

// The banded fills of one vector level.
class SWFarCells : public simdtest::AtLevel {};
INSTANTIATE_TEST_SUITE_P(Level, SWFarCells, simdtest::vectorLevels());

TEST_P(SWFarCells, SameAlignmentsOnLongPairs) {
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
        expectSameWithFarCellsSkipped(level(), ref, alt, "trial " + std::to_string(t));
    }
}

TEST_P(SWFarCells, SameAlignmentsOnPairsOfAFewHundredBases) {
    // Down to 2^17 cells the band applies too.
    std::mt19937 rng(1227);
    for (int t = 0; t < 12; ++t) {
        const std::string ref = randomSeq(rng, 360 + int(rng() % 500));
        std::string alt = noisyCopy(rng, ref, 0.01 * (t % 4));
        if (t % 3 == 1) alt.erase(100 + rng() % 150, 10 + rng() % 60);
        if (t % 3 == 2) alt = randomSeq(rng, 40) + alt.substr(0, alt.size() - 60);
        expectSameWithFarCellsSkipped(level(), ref, alt, "trial " + std::to_string(t));
    }
}

TEST_P(SWFarCells, SameAlignmentsOnUnrelatedAndTwoLetterPairs) {
    // No band certifies unrelated pairs; two letters make many equal paths.
    std::mt19937 rng(1222);
    expectSameWithFarCellsSkipped(level(), randomSeq(rng, 1500), randomSeq(rng, 1400), "unrelated");
    const std::string two = randomSeq(rng, 1300, "AC");
    expectSameWithFarCellsSkipped(level(), two, mutate(rng, two, 30, "AC"), "two letters");
    // Packed traces take the band's nibbles.
    expectSameWithFarCellsSkipped(level(), two, noisyCopy(rng, two, 0.02), "packed trace", 0, 1);
}

TEST_P(SWFarCells, SameAlignmentsWhenTheBestPathLeavesTheEndDiagonals) {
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
    for (const auto& c : cases) expectSameWithFarCellsSkipped(level(), ref, c.alt, c.what);
}

TEST_P(SWFarCells, SameAlignmentsForAShortSequenceInALongOne) {
    // The q-grams the pair shares bound a clip alignment to the diagonals
    // near where the short sequence lies, and its band is filled over that
    // piece of the reference alone: near either end or inside, past an end,
    // against two copies, beside an exact piece, or where the reference
    // holds letters matching nothing (lower case) or everything the
    // alternate does not name (N).
    std::mt19937 rng(1225);
    const std::string ref = randomSeq(rng, 7000);
    auto near = [&](int from, int length) { return noisyCopy(rng, ref.substr(from, length), 0.01); };
    std::string masked = ref, withN = ref, twice = ref;
    for (int i = 3000; i < 3600; ++i) masked[i] = char(masked[i] | 0x20);
    withN[5000] = 'N';
    twice.replace(4500, 1500, ref.substr(1000, 1500));
    const struct {
        const char* what;
        const std::string& ref;
        std::string alt;
    } cases[] = {
        {"inside", ref, near(2500, 1800)},
        {"near the start", ref, near(40, 1500)},
        {"near the end", ref, near(5300, 1650)},
        {"past the end", ref, near(6000, 1000) + randomSeq(rng, 600)},
        {"before the start", ref, randomSeq(rng, 500) + near(0, 1200)},
        {"long deletion", ref, near(2000, 700) + near(3200, 900)},
        {"deletion of 150", ref, near(1000, 1500) + near(2650, 1500)},
        {"long insertion", ref, near(2000, 700) + randomSeq(rng, 300) + near(2700, 900)},
        {"noisy, 6 % errors", ref, noisyCopy(rng, ref.substr(1500, 2000), 0.02)},
        // One diagonal of the exact piece holds more shared q-grams than any
        // of the noisy copy's, which scores more.
        {"noisy copy beside an exact piece", ref, noisyCopy(rng, ref.substr(1000, 2200), 0.02) + ref.substr(5000, 900)},
        // The probe follows the exact piece, whose diagonal holds the most;
        // the best path runs far from it.
        {"exact piece before a noisy copy", ref, ref.substr(5000, 1200) + noisyCopy(rng, ref.substr(1000, 2500), 0.02)},
        // The probe cannot follow the best path over the deletion, which
        // leaves the diagonals whose codes the band keeps.
        {"deletion of 60 near the end", ref, near(1000, 2000) + ref.substr(3060, 30)},
        {"lower-case stretch", masked, near(2800, 1400)},
        {"reference N", withN, near(4400, 1400)},
        {"two copies", twice, near(1100, 1300)},
        {"unrelated", ref, randomSeq(rng, 1200)},
    };
    for (const auto& c : cases) expectSameWithFarCellsSkipped(level(), c.ref, c.alt, c.what);
    // Blocked band traces over a piece of the reference.
    for (const int64_t limit : {int64_t(1) << 16, int64_t(1) << 13})
        for (const auto& c : {cases[0], cases[2], cases[3]})
            expectSameWithFarCellsSkipped(level(), c.ref, c.alt,
                                          std::string(c.what) + " limit " + std::to_string(limit), limit);
}

TEST_P(SWFarCells, SameAlignmentsWhenTheWholeFillWouldBeBlocked) {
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
                expectSameWithFarCellsSkipped(level(), ref, c.alt,
                                              std::string(c.what) + " limit " + std::to_string(limit) +
                                                  (packAbove ? " packed" : ""),
                                              limit, packAbove);
}

TEST_P(SWFarCells, SameAlignmentsAcrossAnIndelLongerThanItsFlanks) {
    // No band holds both end diagonals of a gap alignment across an indel
    // longer than its flanks. Where one gap with almost every other pair
    // matching aligns the pair, the cells that may still reach that score
    // are filled; else (a shifted flank) the whole matrix is. Ties abound in
    // a tandem copy and where the inserted sequence starts or ends like the
    // flank after it. Under block limits the bands are filled again block by
    // block, and so are whole fills, each block only up to where the walk
    // enters it.
    std::mt19937 rng(1228);
    const std::string ref = randomSeq(rng, 1500);
    auto substituted = [&](std::string s, int k) {
        for (int e = 0; e < k; ++e) {
            char& c = s[rng() % s.size()];
            c = "ACGT"[(std::string("ACGT").find(c) + 1 + rng() % 3) % 4];
        }
        return s;
    };
    const std::string inserted = randomSeq(rng, 2100);
    const struct {
        const char* what;
        std::string ref, alt;
    } cases[] = {
        {"insertion, exact flanks", ref, ref.substr(0, 700) + inserted + ref.substr(700)},
        {"insertion, flanks with substitutions", ref, substituted(ref.substr(0, 700), 4) + inserted +
                                                          substituted(ref.substr(700), 3)},
        {"insertion at the start", ref, inserted + ref},
        {"insertion starting like the flank after it", ref,
         ref.substr(0, 500) + ref.substr(500, 12) + inserted + ref.substr(500)},
        {"tandem copy", ref, ref.substr(0, 1200) + ref.substr(100, 1100) + ref.substr(100, 1100) + ref.substr(1200)},
        {"insertion, a flank shifted by a base", ref, ref.substr(0, 300) + ref.substr(301, 399) + inserted +
                                                          ref.substr(700)},
        {"deletion, exact flanks", ref.substr(0, 600) + inserted + ref.substr(600), ref},
        {"deletion, flanks with substitutions", ref.substr(0, 600) + inserted + ref.substr(600),
         substituted(ref, 5)},
        // Every alignment scores below 0.
        {"deletion seven times the flanks", ref.substr(0, 150) + inserted + ref.substr(150, 150), ref.substr(0, 300)},
    };
    for (const int64_t limit : {int64_t(0), int64_t(1) << 16, int64_t(1) << 12})
        for (const auto& c : cases)
            expectSameWithFarCellsSkipped(level(), c.ref, c.alt,
                                          std::string(c.what) + " limit " + std::to_string(limit), limit);
}

// An affine-gap fill of alternate rows o = 0..m against reference columns q
// = 0..n, from the start and from the ends, in three states each (a path in
// the middle of a gap pays no new opening there): a clip alignment starts
// on either border and ends on the last row or column, a gap alignment
// runs from corner to corner.
struct Paths {
    int64_t best;
    std::vector<std::vector<int64_t>> H, through;  // through: the best path's score over the cell
};
Paths allPaths(const std::string& ref, const std::string& alt, const Parameters& p, bool gapEnds) {
    const int n = int(ref.size()), m = int(alt.size());
    constexpr int64_t kNone = INT64_MIN / 4;
    auto gap = [&](int k) { return k > 0 ? p.w_open + int64_t(k - 1) * p.w_extend : 0; };
    auto pair = [&](int o, int q) { return alt[size_t(o - 1)] == ref[size_t(q - 1)] ? p.w_match : p.w_mismatch; };
    auto grid = [&] {
        return std::vector<std::vector<int64_t>>(size_t(m) + 1, std::vector<int64_t>(size_t(n) + 1, kNone));
    };
    Paths r{kNone, grid(), grid()};
    auto& H = r.H;
    auto E = grid(), F = grid(), SH = grid(), SE = grid(), SF = grid();
    for (int o = 0; o <= m; ++o)
        for (int q = 0; q <= n; ++q) {
            if (o == 0 || q == 0) {
                H[o][q] = gapEnds ? gap(o + q) : 0;
                (o == 0 ? F : E)[o][q] = H[o][q];
                continue;
            }
            E[o][q] = std::max(H[o - 1][q] + p.w_open, E[o - 1][q] + p.w_extend);
            F[o][q] = std::max(H[o][q - 1] + p.w_open, F[o][q - 1] + p.w_extend);
            H[o][q] = std::max({H[o - 1][q - 1] + pair(o, q), E[o][q], F[o][q]});
        }
    auto isEnd = [&](int o, int q) { return gapEnds ? o == m && q == n : o == m || (q == n && o > 0); };
    for (int o = m; o >= 0; --o)
        for (int q = n; q >= 0; --q) {
            if (isEnd(o, q)) r.best = std::max(r.best, H[o][q]);
            int64_t h = isEnd(o, q) ? 0 : kNone;
            if (o < m && q < n) h = std::max(h, pair(o + 1, q + 1) + SH[o + 1][q + 1]);
            if (o < m) h = std::max(h, p.w_open + SE[o + 1][q]);
            if (q < n) h = std::max(h, p.w_open + SF[o][q + 1]);
            SH[o][q] = h;
            SE[o][q] = std::max(h, o < m ? p.w_extend + SE[o + 1][q] : kNone);
            SF[o][q] = std::max(h, q < n ? p.w_extend + SF[o][q + 1] : kNone);
            r.through[o][q] = std::max({H[o][q] + SH[o][q], E[o][q] + SE[o][q], F[o][q] + SF[o][q]});
        }
    return r;
}

// A proof's band takes 32 lanes as pairs of 16-lane registers where the
// engine has 16, and a fault there would only cost the fill the band proves
// (the whole fill follows). So the paired kernel's whole fill is compared
// with the 16-lane one's, cell by cell: end cells, local best and every
// trace code, byte and packed, with the reference outer and inner.
TEST(SWFarCells, RegisterPairsFillAsSixteenLanes) {
    SKIP_UNLESS_PROCESSOR_HAS(SimdLevel::AVX2);
    std::mt19937 rng(1230);
    const std::string ref = randomSeq(rng, 517);
    const struct {
        const char* what;
        std::string alt;
    } cases[] = {
        {"near copy", mutate(rng, ref, 12)},
        {"deletion", ref.substr(0, 200) + ref.substr(290)},
        {"insertion", ref.substr(0, 300) + randomSeq(rng, 45) + ref.substr(300)},
        {"inside", ref.substr(61, 333)},
        {"one lane short of a stripe", ref.substr(5, 31)},
        {"unrelated", randomSeq(rng, 389)},
    };
    const int kWeights[][4] = {{1, -4, -6, -1}, {4, -3, -50, -1}, {200, -150, -260, -11}};
    for (const auto& c : cases)
        for (const auto& w : kWeights)
            for (const int64_t pack : {INT64_MAX, int64_t(1)})
                for (OVERHANG_STRATEGY s : {OVERHANG_CLIP, OVERHANG_GAP, OVERHANG_LEADING_GAP, OVERHANG_LOCAL})
                    for (const bool refOuter : {true, false}) {
                        Parameters p(w[0], w[1], w[2], w[3]);
                        p.packCells = pack;
                        ASSERT_EQ(lanesFitting(p, SimdLevel::AVX512), 32);
                        const std::string& outer = refOuter ? ref : c.alt;
                        const std::string& inner = refOuter ? c.alt : ref;
                        const int32_t no = int32_t(outer.size()), ni = int32_t(inner.size());
                        auto bytes = [](const std::string& x) { return reinterpret_cast<const uint8_t*>(x.data()); };
                        WorkBuffer work16, work32;
                        FillOutput sixteen, pairs;
                        pairs.registerPairs = true;
                        ASSERT_TRUE(vectorFill(16, refOuter, p, s, bytes(outer), no, bytes(inner), ni, work16, sixteen));
                        ASSERT_TRUE(vectorFill(32, refOuter, p, s, bytes(outer), no, bytes(inner), ni, work32, pairs));
                        const std::string what = std::string(c.what) + " strategy " + std::to_string(s) +
                                                 " scoring " + std::to_string(w[0]) + (pack == 1 ? " packed" : "") +
                                                 (refOuter ? " reference outer" : " alternate outer");
                        ASSERT_EQ(pairs.lanes, 32) << what;
                        ASSERT_EQ(std::vector<int32_t>(pairs.lastInner, pairs.lastInner + no + 1),
                                  std::vector<int32_t>(sixteen.lastInner, sixteen.lastInner + no + 1))
                            << what;
                        ASSERT_EQ(std::vector<int32_t>(pairs.lastRow, pairs.lastRow + ni + 1),
                                  std::vector<int32_t>(sixteen.lastRow, sixteen.lastRow + ni + 1))
                            << what;
                        ASSERT_EQ(pairs.localBest.score, sixteen.localBest.score) << what;
                        ASSERT_EQ(pairs.localBest.row, sixteen.localBest.row) << what;
                        ASSERT_EQ(pairs.localBest.col, sixteen.localBest.col) << what;
                        const TraceCodes a{pairs.trace, pairs.nibbles, 1, pairs.planes};
                        const TraceCodes b{sixteen.trace, sixteen.nibbles, 1, sixteen.planes};
                        for (int32_t o = 1; o <= no; ++o)
                            for (int32_t q = 1; q <= ni; ++q)
                                ASSERT_EQ(a[vectorTraceIndex(pairs.steps, 32, o, q)],
                                          b[vectorTraceIndex(sixteen.steps, 16, o, q)])
                                    << what << " cell " << o << "," << q;
                    }
}

TEST(SWFarCells, LensBandsHoldEveryPathThatReachesTheTarget) {
    // A fill that proves a score keeps, stripe by stripe, only the diagonals
    // that paths through the live cells of the row above may reach: every
    // cell of a path scoring the target or more must lie in its stripe's
    // band, at the best score (the tightest target) and below it, where the
    // path's last gain barely pays for a gap, or the best path starts on the
    // border column. Rows are fed the exact H; the bound of a row is w_match
    // a row left, or that of the q-grams the pair shares.
    std::mt19937 rng(1226);
    const std::string ref = randomSeq(rng, 700);
    auto near = [&](int from, int length) { return noisyCopy(rng, ref.substr(from, length), 0.01); };
    const std::string two = randomSeq(rng, 600, "AC");
    const struct {
        const char* what;
        const std::string& ref;
        std::string alt;
        bool narrows;  // the last band is far narrower than the matrix
    } cases[] = {
        {"near copy", ref, near(0, 700), true},
        {"deletion of 30 before a 40-base end", ref, ref.substr(0, 600) + ref.substr(630, 40), true},
        {"insertion of 12 before a 60-base end", ref, ref.substr(0, 600) + randomSeq(rng, 12) + ref.substr(600, 60), true},
        {"behind an unrelated head", ref, randomSeq(rng, 200) + near(100, 450), false},
        {"inside", ref, near(150, 400), false},
        {"noisy, 6 % errors", ref, noisyCopy(rng, ref, 0.02), true},
        {"two letters", two, mutate(rng, two, 20, "AC"), false},
        {"unrelated", ref, randomSeq(rng, 650), false},
    };
    const int kWeights[][4] = {{1, -4, -6, -1}, {4, -3, -50, -1}, {200, -150, -260, -11}};
    constexpr int W = 16;
    for (const auto& c : cases)
        for (const auto& w : kWeights)
            for (const bool gapEnds : {false, true}) {
                const Parameters p(w[0], w[1], w[2], w[3]);
                ASSERT_TRUE(ProofLens::takes(p));
                const int n = int(c.ref.size()), m = int(c.alt.size());
                const Paths paths = allPaths(c.ref, c.alt, p, gapEnds);
                const GramRows grams = gramRowBounds(p, reinterpret_cast<const uint8_t*>(c.ref.data()), n,
                                                     reinterpret_cast<const uint8_t*>(c.alt.data()), m);
                ASSERT_EQ(grams.rows.size(), size_t(m) + 1) << c.what;
                for (const bool byGrams : {false, true})
                for (const int64_t below : {int64_t(0), int64_t(25) * w[0]}) {
                    const int64_t target = paths.best - below;
                    const std::string what = std::string(c.what) + (gapEnds ? " gap" : " clip") + " scoring " +
                                             std::to_string(w[0]) + " target " + std::to_string(target) +
                                             (byGrams ? " q-gram rows" : "");
                    ProofLens lens;
                    const int stripes = (m + W - 1) / W;
                    lens.setUp(-n, m, stripes, W, target, m, p, gapEnds, byGrams ? grams.rows.data() : nullptr,
                               grams.rN, grams.rD);
                    std::vector<int32_t> h(size_t(n) + 1);
                    int st = 0;
                    for (; st + 1 < stripes; ++st) {
                        const int o = W * (st + 1);
                        const int from = std::max(1, o - lens.hi[size_t(st)]), to = std::min(n, o - lens.lo[size_t(st)]);
                        for (int q = from; q <= to; ++q) h[size_t(q)] = int32_t(paths.H[size_t(o)][size_t(q)]);
                        if (from > to || !lens.next(st, o, from, to, h.data())) break;
                        const int lo = lens.lo[size_t(st) + 1], hi = lens.hi[size_t(st) + 1];
                        for (int r = o + 1; r <= std::min(m, o + W); ++r)
                            for (int q = 1; q <= n; ++q)
                                if (paths.through[size_t(r)][size_t(q)] >= target)
                                    ASSERT_TRUE(r - q >= lo && r - q <= hi)
                                        << what << ": cell " << r << "," << q << " outside " << lo << ".." << hi;
                    }
                    if (c.narrows && below == 0) {
                        EXPECT_EQ(st + 1, stripes) << what << ": the lens stopped";
                        EXPECT_LT(lens.hi.back() - lens.lo.back(), (n + m) / 8) << what;
                    }
                }
            }
}

}  // namespace
