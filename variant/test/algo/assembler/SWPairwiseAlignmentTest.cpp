/*
 * Checks the Smith-Waterman engines against hand-worked alignments, an oracle and one another. A
 * table lists a factory for each engine with its letter comparison and SIMD level, and the
 * parameterised suites pick the rows of their own level from it. The comparisons pass a pair, a
 * Parameters and an overhang strategy through run() and look at the returned Expect, in full or at
 * single fields. Other tests cover lane counts, scoring matrices, fatal argument checks and the
 * front class, which takes its engine from the "swimpl" environment variable. Tests that change
 * the environment do so around a joined thread or in a child process.
 */
#include "algo/assembler/SWPairwiseAlignment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWOracle.h"
#include "base/Exception.h"
#include "support/SimdLevels.h"

using namespace SMITHWATERMAN;
using namespace swtest;

namespace {

struct EngineKind {
    const char* name;
    std::unique_ptr<SWEngine> (*make)();
    // Handed to the oracle so that it compares letters the way this engine does; the engines
    // disagree on lower-case input.
    Letters letters;
    bool legacy;
    // Also the key that enginesAt() selects by, so a scalar row has to hold NONE.
    SimdLevel level;  // of a vector engine
};

template <class T>
std::unique_ptr<SWEngine> makeEngine() {
    return std::make_unique<T>();
}
// The level is a template argument because make is a plain function pointer and can carry no
// state; each engine and level pair becomes a function of its own.
template <class T, SimdLevel L>
std::unique_ptr<SWEngine> makeVector() {
    return std::make_unique<T>(L);
}

// The scalar engines and the vector ones at each level (8, 16 and 32 lanes).
const EngineKind kAllEngines[] = {
    {"orig", makeEngine<SWEngineOrig>, Letters::Equal, true, SimdLevel::NONE},
    {"base-ra", makeEngine<SWEngineRA>, Letters::RefCoded, false, SimdLevel::NONE},
    {"base-ar", makeEngine<SWEngineAR>, Letters::AltCoded, false, SimdLevel::NONE},
    {"neon-ra/8", makeVector<SWEngineRANEON, SimdLevel::SSE41>, Letters::RefCoded, false, SimdLevel::SSE41},
    {"neon-ar/8", makeVector<SWEngineARNEON, SimdLevel::SSE41>, Letters::AltCoded, false, SimdLevel::SSE41},
    {"neon-ra/16", makeVector<SWEngineRANEON, SimdLevel::AVX2>, Letters::RefCoded, false, SimdLevel::AVX2},
    {"neon-ar/16", makeVector<SWEngineARNEON, SimdLevel::AVX2>, Letters::AltCoded, false, SimdLevel::AVX2},
    {"neon-ra/32", makeVector<SWEngineRANEON, SimdLevel::AVX512>, Letters::RefCoded, false, SimdLevel::AVX512},
    {"neon-ar/32", makeVector<SWEngineARNEON, SimdLevel::AVX512>, Letters::AltCoded, false, SimdLevel::AVX512},
};

// The engines of one level: the scalar ones at NONE.
std::vector<EngineKind> enginesAt(SimdLevel level) {
    std::vector<EngineKind> v;
    for (const EngineKind& k : kAllEngines)
        if (k.level == level) v.push_back(k);
    return v;
}

// Tests of the engines of one level, scalar or vector.
class SWEngines : public simdtest::AtLevel {
protected:
    std::vector<EngineKind> engines() const { return enginesAt(level()); }
};
INSTANTIATE_TEST_SUITE_P(Level, SWEngines, simdtest::everyLevel());

// Tests of the vector engines of one level against the scalar ones.
class SWVectorEngines : public simdtest::AtLevel {};
INSTANTIATE_TEST_SUITE_P(Level, SWVectorEngines, simdtest::vectorLevels());

// The random and width tests loop over this list, so a new strategy must be added here to be
// covered by them.
const OVERHANG_STRATEGY kStrategies[] = {OVERHANG_CLIP, OVERHANG_GAP, OVERHANG_LEADING_GAP, OVERHANG_EXTEND_MATCH,
                                         OVERHANG_LOCAL};

// Hand-checked alignments: every engine must give them.
struct Case {
    const char* what;
    const char* ref;
    const char* alt;
    // Match, mismatch, gap opening and gap extension, in the order the Parameters constructor
    // takes them. A gap of n bases costs the opening once and the extension n - 1 times: 2D3M3D
    // with {10, -10, -5, -1} scores 30 - 6 - 7 = 17.
    int w[4];
    OVERHANG_STRATEGY s;
    // CIGAR, score, offset, refEnd and altEnd. The ends are one past the last aligned base: 2S4M2S
    // at offset 2 aligns positions 2 to 5 and ends at 6 in both sequences. The offset turns
    // negative when extend-match joins leading alternate bases, but joined trailing bases do not
    // move altEnd: 8M for ACGT against ACGTTTTT still ends at 4.
    Expect e;
};

// Several rows are ties, where the score alone cannot tell the wanted path from another. A against
// AA gives 1 - 1 = 0 both as 1I1M and as 1M1I, and the CIGAR pins the first. All rows are upper
// case, so one expected value serves engines with different letter comparisons.
const Case kCases[] = {
    {"diagonal wins a tie with the insertion", "A", "AA", {1, -1, -1, -1}, OVERHANG_GAP, {"1I1M", 0, 0, 1, 2}},
    {"leading gap ends in the higher of two equal rows", "AA", "A", {1, -1, 0, 0}, OVERHANG_LEADING_GAP,
     {"1D1M", 1, 0, 2, 1}},
    {"clip ends in the last row and clips the rest", "ACGT", "ACGTTTTT", {1, -1, -2, -1}, OVERHANG_CLIP,
     {"4M4S", 4, 0, 4, 4}},
    {"clip soft-clips leading alternate bases", "CGTA", "TTCGTA", {1, -1, -2, -1}, OVERHANG_CLIP,
     {"2S4M", 4, 0, 4, 6}},
    {"extend-match joins leading bases with a negative offset", "CGTA", "TTCGTA", {1, -1, -2, -1},
     OVERHANG_EXTEND_MATCH, {"6M", 4, -2, 4, 6}},
    {"extend-match joins trailing bases", "ACGT", "ACGTTTTT", {1, -1, -2, -1}, OVERHANG_EXTEND_MATCH,
     {"8M", 4, 0, 4, 4}},
    {"local without a positive pair", "AAAA", "CC", {1, -1, -2, -1}, OVERHANG_LOCAL, {"2S", 0, 0, 0, 0}},
    {"local clips both sides", "GGACGTGG", "TTACGTTT", {2, -3, -5, -2}, OVERHANG_LOCAL, {"2S4M2S", 8, 2, 6, 6}},
    {"gap writes leading and trailing deletions", "TTACGTTT", "ACG", {10, -10, -5, -1}, OVERHANG_GAP,
     {"2D3M3D", 17, 0, 8, 3}},
    {"the diagonal wins every tie, so the gap moves to the start", "AAAAAA", "AAA", {1, -1, -1, -1},
     OVERHANG_GAP, {"3D3M", 0, 0, 6, 3}},
    {"a two-base deletion between matches", "ACCA", "AA", {1, -1, -1, -1}, OVERHANG_GAP,
     {"1M2D1M", 0, 0, 4, 2}},
    {"leading gap with the alternate inside the reference", "GGGACGT", "ACGT", {5, -4, -6, -1},
     OVERHANG_LEADING_GAP, {"3D4M", 12, 0, 7, 4}},
};

// The random tests take the oracle's answer as the right one, so the oracle has to pass the same
// hand-checked rows as the engines.
TEST(SWOracle, HandCheckedCases) {
    for (const Case& c : kCases) {
        Parameters p(c.w[0], c.w[1], c.w[2], c.w[3]);
        EXPECT_EQ(oracleAlign(c.ref, c.alt, p, c.s, Letters::Equal), c.e) << c.what;
    }
}

TEST_P(SWEngines, HandCheckedCases) {
    for (const Case& c : kCases) {
        Parameters p(c.w[0], c.w[1], c.w[2], c.w[3]);
        for (const EngineKind& k : engines()) {
            auto eng = k.make();
            EXPECT_EQ(run(*eng, c.ref, c.alt, p, c.s), c.e) << c.what << " on " << k.name;
        }
    }
}

TEST_P(SWEngines, LetterComparisonPerEngine) {
    // Lower-case reference letters are coded by the reference-outer engines only.
    Parameters p(1, -1, -2, -1);
    // With a coded reference 'a' counts as 'A' and the pair scores 1. Otherwise it is a mismatch,
    // and clipping the whole alternate at score 0 is better, which leaves refEnd at 0 and altEnd
    // at 1.
    const Expect match{"1M", 1, 0, 1, 1}, clip{"1S", 0, 0, 0, 1};
    for (const EngineKind& k : engines()) {
        auto eng = k.make();
        Expect got = run(*eng, "a", "A", p, OVERHANG_CLIP);
        EXPECT_EQ(got, k.letters == Letters::RefCoded ? match : clip) << k.name;
        EXPECT_EQ(got, oracleAlign("a", "A", p, OVERHANG_CLIP, k.letters)) << k.name;
    }
}

// Parameter sets of the differential test; the matrix slot is filled at run time.
struct ParamSet {
    int w[4];
    // When set, match and mismatch are 0 in the row and the pair scores come from a random matrix;
    // the gap weights still apply.
    bool matrix;
};
// For {4, -2, -1, -3} vectorEngineApplies() is false, so there the vector engines have to reach
// the oracle's answer without vector lanes.
const ParamSet kParamSets[] = {
    {{1, -1, -2, -1}, false},     {{200, -150, -260, -11}, false}, {{10, -5, -20, -2}, false},
    {{2, -3, -5, -2}, false},     {{3, -1, -1, -1}, false},        {{4, -2, -1, -3}, false},  // opening above extending
    {{5, 0, 0, 0}, false},        {{0, 0, -6, -1}, true},          {{0, 0, -12, -3}, true},
};

Expect oracleFor(const EngineKind& k, const std::string& ref, const std::string& alt, const Parameters& p,
                 OVERHANG_STRATEGY s) {
    return oracleAlign(ref, alt, p, s, k.letters, k.legacy);
}

// Runs random pairs through all strategies and stops at the first difference. The engines are
// built once and reused for all trials, so state left over from one pair that spoils a later one
// shows up too. engines[e] belongs to kinds[e]; the two vectors must keep the same order.
void differential(const std::vector<EngineKind>& kinds, uint32_t seed, int trials, int maxLen, const char* letters) {
    std::mt19937 rng(seed);
    std::vector<std::unique_ptr<SWEngine>> engines;
    for (const EngineKind& k : kinds) engines.push_back(k.make());
    // Six by six: the letters ACGTN and one class for everything else. It lives outside the loop
    // because p.w_matrix points into it while the engines run; each matrix trial refills the same
    // storage.
    std::vector<int32_t> matrix(36);
    for (int t = 0; t < trials; ++t) {
        const ParamSet& ps = kParamSets[rng() % std::size(kParamSets)];
        Parameters p(ps.w[0], ps.w[1], ps.w[2], ps.w[3]);
        if (ps.matrix) {
            p.setAlphabet("ACGTN");
            // Values run from -6 to 6. Nothing makes the matrix symmetric, so a lookup with
            // reference and alternate exchanged would give other scores and be noticed.
            for (auto& v : matrix) v = int32_t(rng() % 13) - 6;
            p.w_matrix = matrix.data();
        }
        std::string ref = randomSeq(rng, 1 + rng() % maxLen, letters);
        std::string alt;
        if (rng() % 4 == 0) {
            alt = randomSeq(rng, 1 + rng() % maxLen, letters);
        } else {
            // from is at most ref.size() - 1 and the length at least 1, so the piece is never
            // empty: with 10 bases and from = 9 the length is 1 + rng() % 1 = 1.
            size_t from = rng() % ref.size();
            alt = mutate(rng, ref.substr(from, 1 + rng() % (ref.size() - from)), rng() % 4, letters);
        }
        // A related alternate is cut from the reference and tends to be the shorter one; the swap
        // also gives pairs whose alternate is longer.
        if (rng() % 2) std::swap(ref, alt);
        for (OVERHANG_STRATEGY s : kStrategies) {
            for (size_t e = 0; e < engines.size(); ++e) {
                Expect want = oracleFor(kinds[e], ref, alt, p, s);
                Expect got = run(*engines[e], ref, alt, p, s);
                // ASSERT_EQ returns from this function only, which is enough because the tests
                // that call it do nothing afterwards.
                ASSERT_EQ(got, want) << kinds[e].name << " strategy " << s << " ref " << ref << " alt " << alt
                                     << " weights " << p.w_match << "," << p.w_mismatch << "," << p.w_open << ","
                                     << p.w_extend << (p.w_matrix ? " matrix" : "") << " trial " << t;
            }
        }
    }
}

TEST_P(SWEngines, AgreeWithOracleOnShortRandomPairs) { differential(engines(), 11, 3000, 24, "ACGTN"); }

TEST_P(SWEngines, AgreeWithOracleOnLongerRandomPairs) { differential(engines(), 12, 400, 90, "ACGT"); }

TEST_P(SWVectorEngines, AroundLaneMultiples) {
    // Lengths 1..70 cover partial last blocks and stripes of 8, 16 and 32
    // lanes on both sides.
    std::mt19937 rng(13);
    Parameters p(2, -3, -5, -2);
    SWEngineRA ra;
    SWEngineAR ar;
    const SimdLevel level = GetParam();
    SWEngineRANEON vra(level);
    SWEngineARNEON var(level);
    // The step over n is 1 below 24, 2 from 24 and 3 from 48, so short lengths are all tried and
    // longer ones sampled. The step over m depends on (n + m) % 5, so different n meet different
    // m: for n = 1, m starts 1, 4, 5, 7, 11.
    for (int n = 1; n <= 70; n += 1 + n / 24)
        for (int m = 1; m <= 70; m += 1 + (n + m) % 5) {
            std::string ref = randomSeq(rng, n), alt = mutate(rng, ref, 2);
            // This can only shorten. Once m exceeds the length of the mutated copy, the whole copy
            // is used again.
            alt = alt.substr(0, m);
            for (OVERHANG_STRATEGY s : kStrategies) {
                ASSERT_EQ(run(vra, ref, alt, p, s), run(ra, ref, alt, p, s))
                    << simdLevelName(level) << " " << ref << " " << alt << " " << s;
                ASSERT_EQ(run(var, ref, alt, p, s), run(ar, ref, alt, p, s))
                    << simdLevelName(level) << " " << ref << " " << alt << " " << s;
            }
        }
}

TEST_P(SWVectorEngines, AgreeWithScalarOnLongRandomPairs) {
    // Pairs of up to 400 bases: many stripes and blocks at every width, from
    // unrelated to near copies, with the scorings the callers use.
    std::mt19937 rng(15);
    const int weights[][4] = {{200, -150, -260, -11}, {10, -15, -30, -5}, {25, -50, -110, -6}, {1, -4, -6, -1}};
    SWEngineRA ra;
    SWEngineAR ar;
    const SimdLevel level = GetParam();
    SWEngineRANEON vra(level);
    SWEngineARNEON var(level);
    for (int t = 0; t < 60; ++t) {
        // Four scorings rotate while every fifth trial is an unrelated pair. As 4 and 5 share no
        // factor, each scoring also meets unrelated pairs: trials 0, 5, 10 and 15 use scorings 0,
        // 1, 2 and 3.
        const auto& w = weights[t % std::size(weights)];
        Parameters p(w[0], w[1], w[2], w[3]);
        std::string ref = randomSeq(rng, 1 + rng() % 400), alt;
        if (t % 5 == 0)
            alt = randomSeq(rng, 1 + rng() % 400);
        else
            alt = mutate(rng, ref.substr(rng() % ref.size()), 1 + rng() % 12);
        if (rng() % 2) std::swap(ref, alt);
        for (OVERHANG_STRATEGY s : kStrategies) {
            ASSERT_EQ(run(vra, ref, alt, p, s), run(ra, ref, alt, p, s)) << simdLevelName(level) << " trial " << t;
            ASSERT_EQ(run(var, ref, alt, p, s), run(ar, ref, alt, p, s)) << simdLevelName(level) << " trial " << t;
        }
    }
}

TEST_P(SWEngines, BeyondSixteenBits) {
    // Thousands of matches: totals far outside int16, and parameters too large
    // for 16-bit lane differences (scalar fallback).
    const SimdLevel level = GetParam();
    std::mt19937 rng(14);
    // Then pairs at the limit of 8, 16 and 32 lanes, each followed by one
    // just beyond it (the next narrower lanes or the scalar engine); the
    // oracle, slow at this size, checks the scalar engine on the first five.
    const int weights[][4] = {{200, -150, -260, -11}, {3000, -2000, -3000, -100}, {1, -1, -2, -1},
                              {1000, -500, -580, -20},  {1001, -500, -580, -20},     {800, -500, -520, -13},
                              {801, -500, -520, -13},   {400, -300, -317, -10},      {401, -300, -317, -10}};
    for (size_t k = 0; k < std::size(weights); ++k) {
        const auto& w = weights[k];
        Parameters p(w[0], w[1], w[2], w[3]);
        // About 2000 matches at 200 each come to some 400000, more than ten times the int16
        // maximum of 32767. The slice starts at 37 and stops 63 bases before the end of the
        // reference, so there are overhangs on both sides.
        std::string ref = randomSeq(rng, 2100), alt = mutate(rng, ref.substr(37, 2000), 6);
        for (OVERHANG_STRATEGY s : kStrategies) {
            SWEngineRA ra;
            SWEngineAR ar;
            Expect want = run(ra, ref, alt, p, s);
            // The scalar level ties the RA result to the oracle, for the first five rows, and to
            // the AR engine. The vector levels then need only compare with RA, and the slow oracle
            // runs at one level instead of at each.
            if (level == SimdLevel::NONE) {
                if (k < 5) {
                    EXPECT_EQ(want, oracleAlign(ref, alt, p, s, Letters::RefCoded)) << s;
                }
                EXPECT_EQ(run(ar, ref, alt, p, s), want) << s;
                continue;
            }
            SWEngineRANEON vra(level);
            SWEngineARNEON var(level);
            EXPECT_EQ(run(vra, ref, alt, p, s), want) << s << " " << simdLevelName(level);
            EXPECT_EQ(run(var, ref, alt, p, s), want) << s << " " << simdLevelName(level);
        }
    }
}

TEST_P(SWEngines, LocalAlignmentInTheLastLane) {
    // The only positive pair sits in the last lane of a block of the inner
    // sequence, or of a stripe of the outer one, at every width.
    Parameters p(3, -3, -5, -2);
    for (int pos : {7, 15, 23, 31, 63}) {
        std::string inner(64, 'A');
        inner[pos] = 'C';
        for (const EngineKind& k : engines()) {
            auto eng = k.make();
            // The bases around the match are soft-clipped: pos 7 gives 7S1M56S and altEnd 8. At
            // pos 63 nothing follows the match, so the CIGAR is 63S1M without a zero-length clip.
            Expect want{std::to_string(pos) + "S1M" + (pos < 63 ? std::to_string(63 - pos) + "S" : ""), 3, 0, 1,
                        pos + 1};
            EXPECT_EQ(run(*eng, "C", inner, p, OVERHANG_LOCAL), want) << k.name << " " << pos;
            // The same pair with the sequences exchanged. Unaligned reference bases do not appear
            // in the CIGAR; they show as the offset, so pos 7 gives 1M with offset 7 and refEnd 8.
            Expect wantT{"1M", 3, pos, pos + 1, 1};
            EXPECT_EQ(run(*eng, inner, "C", p, OVERHANG_LOCAL), wantT) << k.name << " " << pos;
        }
    }
}

// A plain TEST can share the suite name because the parameterised tests are registered as
// Level/SWEngines. It runs once, not once per level.
TEST(SWEngines, VectorConditions) {
    EXPECT_TRUE(vectorEngineApplies(Parameters(200, -150, -260, -11)));
    EXPECT_FALSE(vectorEngineApplies(Parameters(4, -2, -1, -3)));  // opening above extending
    EXPECT_FALSE(vectorEngineApplies(Parameters(3000, -2000, -3000, -100)));
    EXPECT_TRUE(vectorEngineApplies(Parameters(1000, -500, -580, -20)));
    EXPECT_FALSE(vectorEngineApplies(Parameters(1001, -500, -580, -20)));
}

TEST_P(SWEngines, LanesAreTheWidestWhoseLimitHoldsTheParameters) {
    struct Width {
        int w[4];
        // Indexed with int(level), so the order must follow the SimdLevel enumerators. Zero means
        // that no vector lanes are used. A match weight of 401 drops AVX512 from 32 lanes to 16,
        // and 801 drops both AVX2 and AVX512 to 8.
        int32_t lanes[4];  // at none, sse4.1, avx2, avx512
    };
    const Width widths[] = {
        {{200, -150, -260, -11}, {0, 8, 16, 32}}, {{4, -2, -1, -3}, {0, 0, 0, 0}},
        {{400, -300, -317, -10}, {0, 8, 16, 32}}, {{401, -300, -317, -10}, {0, 8, 16, 16}},
        {{800, -500, -520, -13}, {0, 8, 16, 16}}, {{801, -500, -520, -13}, {0, 8, 8, 8}},
        {{1001, -500, -580, -20}, {0, 0, 0, 0}},
    };
    const SimdLevel l = GetParam();
    for (const Width& x : widths) {
        EXPECT_EQ(vectorLanes(Parameters(x.w[0], x.w[1], x.w[2], x.w[3]), l), x.lanes[int(l)])
            << x.w[0] << " at " << simdLevelName(l);
    }
}

TEST(SWEngines, VectorLevelAboveTheProcessorsIsCapped) {
    SWEngineARNEON ar(SimdLevel::AVX512);
    // Holds on any machine: where AVX512 is present the two are equal anyway, elsewhere the engine
    // must have lowered the requested level.
    EXPECT_EQ(ar.level(), cpuSimdLevel());
}

TEST_P(SWVectorEngines, KeepTheirLevel) {
    // New instances keep the level.
    const SimdLevel l = GetParam();
    SWEngineRANEON ra(l);
    EXPECT_EQ(ra.level(), l);
    // The reference cast throws if newInstance() returns another engine type, so this checks type
    // and level together. The temporary unique_ptr lives until the end of the full expression,
    // long enough for level() to be read.
    EXPECT_EQ(dynamic_cast<SWEngineRANEON&>(*ra.newInstance()).level(), l);
    EXPECT_EQ(dynamic_cast<SWEngineARNEON&>(*SWEngineARNEON(l).newInstance()).level(), l);
}

TEST_P(SWEngines, LocalAlignmentAtStripeAndBlockEdges) {
    // One positive pair at reference position i and alternate position j (from
    // 0): the vector engines sweep 8, 16 or 32 outer positions at a time,
    // eight inner steps per block, so the pair sits in the first or last lane,
    // the first or last row group, or at a block edge.
    struct Spot {
        // Reference and alternate lengths, then the position of the pair in each; i must be below
        // n and j below m.
        int n, m, i, j;
    };
    const Spot spots[] = {
        {9, 17, 8, 16},  {9, 17, 8, 0},  {9, 17, 0, 16}, {16, 16, 15, 15}, {16, 16, 7, 8},  {16, 16, 8, 7},
        {17, 9, 16, 8},  {17, 9, 16, 0}, {5, 23, 4, 22}, {23, 5, 22, 4},   {23, 5, 7, 4},   {40, 33, 31, 32},
        {33, 40, 32, 31}, {1, 9, 0, 8},  {9, 1, 8, 0},   {7, 7, 6, 6},     {24, 24, 16, 23}, {24, 24, 23, 16},
        // Edges of 16 and 32 lanes.
        {33, 65, 32, 64}, {65, 33, 64, 32}, {32, 32, 31, 31}, {64, 64, 31, 32}, {64, 64, 32, 31}, {17, 40, 16, 0},
        {40, 17, 0, 16},  {48, 70, 47, 40}, {70, 48, 40, 47}, {31, 31, 30, 30}, {63, 9, 62, 8},   {9, 63, 8, 62},
    };
    Parameters p(3, -3, -5, -2);
    for (const Spot& x : spots) {
        // Filling one side with A and the other with G leaves the two C's as the only match, so
        // the best local alignment is that single pair with score 3 and cannot be tied.
        std::string ref(x.n, 'A'), alt(x.m, 'G');
        ref[x.i] = 'C';
        alt[x.j] = 'C';
        for (const EngineKind& k : engines()) {
            auto eng = k.make();
            EXPECT_EQ(run(*eng, ref, alt, p, OVERHANG_LOCAL), oracleFor(k, ref, alt, p, OVERHANG_LOCAL))
                << k.name << " " << x.n << "x" << x.m << " at " << x.i << "," << x.j;
            // Checked apart from the oracle, so an error common to both would still be seen: {9,
            // 17, 8, 16} must end at 9.
            EXPECT_EQ(run(*eng, ref, alt, p, OVERHANG_LOCAL).refEnd, x.i + 1) << k.name;
        }
    }
}

TEST(SWParameters, AlphabetIndexesBothCasesAndOthersLast) {
    Parameters p(0, 0, -6, -1);
    p.setAlphabet("ACGTZ");
    // Five letters plus the class for all others. 'N' is not in this alphabet and so gets the last
    // index, 5.
    EXPECT_EQ(p.matrixWidth, 6);
    EXPECT_EQ(p.letterIndex['z'], 4);
    EXPECT_EQ(p.letterIndex['c'], 1);
    EXPECT_EQ(p.letterIndex['N'], 5);
    // Matrix: identity bonus 5 on the five letters, and a 9 for "other" against "other".
    std::vector<int32_t> m(36, -4);
    // The matrix is stored by rows of matrixWidth, so entry (i, i) is at i * 6 + i and the last
    // one, "other" against "other", at 5 * 6 + 5 = 35.
    for (int i = 0; i < 5; ++i) m[i * 6 + i] = 5;
    m[35] = 9;
    p.w_matrix = m.data();
    Parameters copy = p;
    EXPECT_EQ(copy.letterIndex['z'], 4);
    p.setAlphabet(nullptr);
    EXPECT_EQ(p.letterIndex, nullptr);
    EXPECT_EQ(p.matrixWidth, 0);
}

TEST_P(SWEngines, MatrixScoresBothCasesAndOthersLast) {
    Parameters p(0, 0, -6, -1);
    p.setAlphabet("ACGTZ");
    // Identity bonus 5 on the five letters, and a 9 for "other" against "other".
    std::vector<int32_t> m(36, -4);
    for (int i = 0; i < 5; ++i) m[i * 6 + i] = 5;
    m[35] = 9;
    p.w_matrix = m.data();
    for (const EngineKind& k : engines()) {
        auto eng = k.make();
        // Five matches at 5 each, although the reference is in lower case. Below, X and Q differ
        // but both fall in the last class and score its 9, so they are not treated as a mismatch.
        EXPECT_EQ(run(*eng, "acgtz", "ACGTZ", p, OVERHANG_GAP).score, 25) << k.name;
        EXPECT_EQ(run(*eng, "X", "Q", p, OVERHANG_GAP).score, 9) << k.name;
    }
}

// Zero remains allowed, as the hand-checked row with weights {1, -1, 0, 0} needs. The expected
// text is matched against what the child process writes to standard error.
TEST(SWParametersDeathTest, PositivePenaltiesStop) {
    EXPECT_DEATH(Parameters(1, 1, -1, -1), "w_mismatch <= 0");
    EXPECT_DEATH(Parameters(1, -1, 1, -1), "w_open <= 0");
    EXPECT_DEATH(Parameters(1, -1, -1, 1), "w_extend <= 0");
}

// A suite of its own because googletest runs suites whose names end in DeathTest before the
// others, ahead of tests that start threads. Instantiation goes by suite name, so it needs its
// own.
class SWEnginesDeathTest : public SWEngines {};
INSTANTIATE_TEST_SUITE_P(Level, SWEnginesDeathTest, simdtest::everyLevel());

TEST_P(SWEnginesDeathTest, EmptySequencesStop) {
    Parameters p(1, -1, -1, -1);
    for (const EngineKind& k : engines()) {
        auto eng = k.make();
        EXPECT_DEATH(run(*eng, "", "A", p, OVERHANG_GAP), "ref_len > 0") << k.name;
        EXPECT_DEATH(run(*eng, "A", "", p, OVERHANG_GAP), "alt_len > 0") << k.name;
    }
}

// Runs body on a fresh thread with "swimpl" set to value (unset when null).
template <class F>
void onThreadWithEngine(const char* value, F body) {
    const char* old = std::getenv("swimpl");
    // Copied because setenv may invalidate the string that getenv returned; afterwards old is only
    // tested for null.
    std::string saved = old ? old : "";
    if (value) setenv("swimpl", value, 1);
    else unsetenv("swimpl");
    // The environment belongs to the whole process, so it is set before the thread starts and
    // restored after the join. The join also keeps alive what body captured by reference. An
    // exception that leaves body would terminate the process, so a body has to handle its own.
    std::thread t(body);
    t.join();
    if (old) setenv("swimpl", saved.c_str(), 1);
    else unsetenv("swimpl");
}

TEST(SWFront, EngineChoiceBySwimpl) {
    struct Choice {
        const char* value;
        bool (*is)(SWEngine*);
    };
    // An unset variable must choose the same engine as "neon-ar". The typeid rows demand the exact
    // scalar class, where dynamic_cast would also accept a class derived from it.
    const Choice choices[] = {
        {nullptr, [](SWEngine* e) { return dynamic_cast<SWEngineARNEON*>(e) != nullptr; }},
        {"neon-ar", [](SWEngine* e) { return dynamic_cast<SWEngineARNEON*>(e) != nullptr; }},
        {"neon-ra", [](SWEngine* e) { return dynamic_cast<SWEngineRANEON*>(e) != nullptr; }},
        {"base-ra", [](SWEngine* e) { return typeid(*e) == typeid(SWEngineRA); }},
        {"base-ar", [](SWEngine* e) { return typeid(*e) == typeid(SWEngineAR); }},
        {"orig", [](SWEngine* e) { return dynamic_cast<SWEngineOrig*>(e) != nullptr; }},
    };
    for (const Choice& c : choices) {
        onThreadWithEngine(c.value, [&] {
            SWPairwiseAlignment a(OVERHANG_GAP), b(OVERHANG_CLIP);
            EXPECT_TRUE(c.is(a.engine())) << (c.value ? c.value : "unset");
            // Two aligners on one thread share an engine even though their strategies differ, so
            // the strategy has to stay with the aligner.
            EXPECT_EQ(a.engine(), b.engine());
            EXPECT_EQ(b.strategy(), OVERHANG_CLIP);
            EXPECT_TRUE(c.is(a.engine()->newInstance().get()));
        });
    }
}

TEST(SWFront, UnknownSwimplIsAConfigurationError) {
    onThreadWithEngine("neon", [] { EXPECT_THROW(SWPairwiseAlignment a(OVERHANG_GAP), InvalidArgument); });
}

TEST(SWFront, AlignsThroughTheThreadEngine) {
    Parameters p(1, -1, -2, -1);
    std::string ref = "ACGTACGT", alt = "ACGTTACGT";
    SWPairwiseAlignment a(OVERHANG_GAP);
    Cigar c;
    SWPairwiseAlignmentResult r(&c);
    a.align(r, bytes(ref), 8, bytes(alt), 9, p);
    // The extra T fits before or after the reference T, and both 3M1I5M and 4M1I4M score 8 - 2 =
    // 6. The insertion goes to the earlier place.
    EXPECT_EQ(c.toString(), "3M1I5M");
    Cigar c2;
    SWPairwiseAlignmentResult r2(&c2);
    // The two-step route, with room for alternates of up to 20 bases, must give the same result as
    // the direct call.
    a.setReference(bytes(ref), 8, 20, p);
    a.alignToReference(bytes(alt), 9, r2, -1);
    EXPECT_EQ(c2, c);
    EXPECT_EQ(r2.score, r.score);
}

// Aligns four times on the legacy engine with "swcap" 2 and once on a row
// engine, then prints what reached standard output and exits.
void dumpChild() {
    // Set before the first engine exists, so that the cap is in place when it is read.
    setenv("swcap", "2", 1);
    Parameters p(1, -1, -2, -1);
    std::string ref = "ACGTACGTAC", alt = "ACGTTACG";
    testing::internal::CaptureStdout();
    {
        // The scope destroys both engines before the capture is read, so whatever they print up to
        // then is included.
        SWEngineOrig orig;
        orig.setReference(bytes(ref), 10, 8, p, OVERHANG_GAP);
        for (int k = 0; k < 4; ++k) {
            Cigar c;
            SWPairwiseAlignmentResult r(&c);
            orig.align(bytes(alt), 8, r, -1);
        }
        SWEngineRA ra;
        run(ra, ref, alt, p, OVERHANG_GAP);
    }
    std::string out = testing::internal::GetCapturedStdout();
    // The death test matches the child's standard error, so the captured text is passed on there.
    // The brackets show where it begins and ends.
    std::fprintf(stderr, "[%s]", out.c_str());
    std::exit(0);
}

// The cap bounds the records of the whole process; a fresh process reads
// "swcap" here for the first time.
TEST(SWFrontDeathTest, SwcapLimitsTheLegacyDump) {
    // In this style the test binary is run again for the child, which therefore does not inherit
    // state that earlier tests left in the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Four alignments may leave just two sequence records, and the closing bracket right after the
    // second one proves that neither the capped alignments nor the row engine printed more.
    EXPECT_EXIT(dumpChild(), testing::ExitedWithCode(0),
                "\\[>ref 1 1,-1,-2,-1 8\nACGTACGTAC\n>seq1 [^ ]+ [-0-9,]+\nACGTTACG\n>seq2 [^ ]+ [-0-9,]+\nACGTTACG\n\\]");
}

}  // namespace
