// Compact traces (4 bits a cell) and blocked ones (row state kept every few
// rows, the trace filled again one block at a time) must give exactly the
// alignments of the whole one-byte trace: the same CIGAR, ties included,
// score, offset and end cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWOracle.h"
#include "support/SimdLevels.h"

using namespace SMITHWATERMAN;
using namespace swtest;

namespace {

constexpr int64_t kNever = INT64_MAX;

// p with fills of more cells than pack kept in 4 bits a cell and of more
// than block kept in blocks.
Parameters traceAbove(const Parameters& p, int64_t pack, int64_t block) {
    Parameters q(p);
    q.packCells = pack;
    q.blockCells = block;
    return q;
}

struct Keep {
    const char* name;
    int64_t pack, block;
};
const Keep kCompact[] = {{"packed", 1, kNever}, {"blocked", kNever, 0}, {"packed and blocked", 1, 0}};

struct Kind {
    const char* name;
    std::unique_ptr<SWEngine> (*make)();
    SimdLevel level;
};

template <class T>
std::unique_ptr<SWEngine> make() {
    return std::make_unique<T>();
}
template <class T, SimdLevel L>
std::unique_ptr<SWEngine> makeAt() {
    return std::make_unique<T>(L);
}

// The scalar engines and the vector ones at each level.
const Kind kAllKinds[] = {
    {"base-ra", make<SWEngineRA>, SimdLevel::NONE},
    {"base-ar", make<SWEngineAR>, SimdLevel::NONE},
    {"neon-ra/8", makeAt<SWEngineRANEON, SimdLevel::SSE41>, SimdLevel::SSE41},
    {"neon-ar/8", makeAt<SWEngineARNEON, SimdLevel::SSE41>, SimdLevel::SSE41},
    {"neon-ra/16", makeAt<SWEngineRANEON, SimdLevel::AVX2>, SimdLevel::AVX2},
    {"neon-ar/16", makeAt<SWEngineARNEON, SimdLevel::AVX2>, SimdLevel::AVX2},
    {"neon-ra/32", makeAt<SWEngineRANEON, SimdLevel::AVX512>, SimdLevel::AVX512},
    {"neon-ar/32", makeAt<SWEngineARNEON, SimdLevel::AVX512>, SimdLevel::AVX512},
};

// The engines of one level: the scalar ones at NONE; the reference-outer one
// first.
std::vector<Kind> kindsAt(SimdLevel level) {
    std::vector<Kind> v;
    for (const Kind& k : kAllKinds)
        if (k.level == level) v.push_back(k);
    return v;
}

const OVERHANG_STRATEGY kStrategies[] = {OVERHANG_CLIP, OVERHANG_GAP, OVERHANG_LEADING_GAP, OVERHANG_EXTEND_MATCH,
                                         OVERHANG_LOCAL};

// The long-read consensus scorings (clips, haplotypes, haplotype BAM), the
// vector lanes' limit and just beyond it (scalar fallback), equal open and
// extend, and a matrix.
const int kWeights[][4] = {{1, -4, -6, -1},        {4, -3, -50, -1},    {200, -150, -260, -11},
                           {1000, -500, -580, -20}, {1001, -500, -580, -20}, {1, -1, -1, -1},
                           {0, 0, -6, -1}};

// Aligns ref and alt on every engine of a level and every strategy with the
// whole byte trace and with each compact one; all must agree.
void expectSame(SimdLevel level, const std::string& ref, const std::string& alt, const Parameters& p,
                const char* what, int64_t block = 1) {
    const Parameters whole = traceAbove(p, kNever, kNever);
    for (const Kind& k : kindsAt(level)) {
        auto eng = k.make();
        for (OVERHANG_STRATEGY s : kStrategies) {
            const Expect plain = run(*eng, ref, alt, whole, s);
            for (const Keep& keep : kCompact) {
                const Parameters compact = traceAbove(p, keep.pack, keep.block == 0 ? block : keep.block);
                ASSERT_EQ(run(*eng, ref, alt, compact, s), plain) << keep.name << " " << k.name << " strategy " << s << " "
                                                            << what << " ref " << ref << " alt " << alt;
            }
        }
    }
}

// The engines of one level, scalar or vector.
class SWCompactTrace : public simdtest::AtLevel {};
INSTANTIATE_TEST_SUITE_P(Level, SWCompactTrace, simdtest::everyLevel());

TEST_P(SWCompactTrace, SameAlignmentsOnRandomPairs) {
    // Lengths off the eight-lane multiples, low-complexity letters for many
    // ties, and pairs from unrelated to near copies.
    std::mt19937 rng(121);
    std::vector<int32_t> matrix(36);
    const char* alphabets[] = {"ACGT", "AC", "ACGTN"};
    for (int t = 0; t < 400; ++t) {
        const auto& w = kWeights[t % std::size(kWeights)];
        Parameters p(w[0], w[1], w[2], w[3]);
        if (w[0] == 0) {
            p.setAlphabet("ACGTN");
            for (auto& v : matrix) v = int32_t(rng() % 13) - 6;
            p.w_matrix = matrix.data();
        }
        const char* letters = alphabets[rng() % std::size(alphabets)];
        // One pair in eight long enough for many blocks.
        const int len = t % 8 ? 70 : 300;
        std::string ref = randomSeq(rng, 1 + rng() % len, letters);
        std::string alt = rng() % 4 == 0 ? randomSeq(rng, 1 + rng() % len, letters)
                                         : mutate(rng, ref.substr(rng() % ref.size()), 1 + rng() % 6, letters);
        if (rng() % 2) std::swap(ref, alt);
        expectSame(level(), ref, alt, p, ("trial " + std::to_string(t)).c_str());
    }
}

TEST_P(SWCompactTrace, SameAlignmentsAroundLaneMultiples) {
    // Inner and outer lengths 1..70 make odd rows and partial stripes of
    // every width.
    std::mt19937 rng(122);
    Parameters p(2, -3, -5, -2);
    for (int n = 1; n <= 70; n += 1 + n / 16)
        for (int m = 1; m <= 70; m += 2 + m / 16) {
            std::string ref = randomSeq(rng, n, "AC");
            std::string alt = mutate(rng, ref, 2, "AC").substr(0, m);
            expectSame(level(), ref, alt, p, "lane multiples");
        }
}

TEST_P(SWCompactTrace, ManyBlocksOnLongNoisyPairs) {
    // Thousands of rows: tens of blocks on both engine kinds, the path
    // crossing block edges at every kind of move; local included.
    std::mt19937 rng(124);
    const std::string ref = randomSeq(rng, 2001);
    const std::string alt = mutate(rng, ref.substr(211, 1600), 40);
    const Parameters bam(200, -150, -260, -11), hap(4, -3, -50, -1), clip(1, -4, -6, -1);
    expectSame(level(), ref, alt, bam, "bam scoring", 1);
    expectSame(level(), alt, ref, hap, "haplotype scoring", 1);
    expectSame(level(), ref, randomSeq(rng, 500, "AC"), clip, "clip scoring, two letters", 1);
    // A large indel: blocks the walk enters far left of their right end,
    // which their refills need not reach.
    const std::string deleted = ref.substr(0, 700) + mutate(rng, ref.substr(1500), 10);
    expectSame(level(), ref, deleted, hap, "a large deletion", 1);
    expectSame(level(), deleted, ref, hap, "a large insertion", 1);
}

TEST_P(SWCompactTrace, ScoringBlockLimitKeepsAlignments) {
    // A scoring's own block limit, far below the default, blocks fills that
    // would have been banded (far cells skipped) or kept whole; copies of the
    // scoring carry it. Every alignment stays the same.
    std::mt19937 rng(125);
    const std::string ref = randomSeq(rng, 3000);
    const std::string alt = mutate(rng, ref.substr(100, 2700), 30);
    const int weights[][4] = {{1, -4, -6, -1}, {4, -3, -50, -1}};
    for (const auto& w : weights) {
        Parameters banded(w[0], w[1], w[2], w[3]);
        banded.skipFarCells = true;
        Parameters limited(banded);
        limited.blockCells = 1 << 16;
        const Parameters copied(limited);
        Parameters assigned(1, -1, -1, -1);
        assigned = limited;
        for (const Kind& k : kindsAt(level())) {
            auto eng = k.make();
            for (OVERHANG_STRATEGY s : kStrategies) {
                const Expect plain = run(*eng, ref, alt, banded, s);
                EXPECT_EQ(run(*eng, ref, alt, copied, s), plain) << k.name << " strategy " << s;
                EXPECT_EQ(run(*eng, ref, alt, assigned, s), plain) << k.name << " strategy " << s;
            }
        }
    }
}

TEST_P(SWCompactTrace, DefaultThresholdPacksLargeAlignments) {
    // 9,000 x 8,000 cells pass 2^26: packed under the default, compared with
    // the same alignment unpacked.
    std::mt19937 rng(123);
    const std::string ref = randomSeq(rng, 9000);
    const std::string alt = mutate(rng, ref.substr(500, 8000), 40);
    ASSERT_GT(int64_t(ref.size()) * int64_t(alt.size()), kDefaultPackCells);
    const Parameters bam(200, -150, -260, -11);
    // The alternate-outer engine of the level.
    const Kind k = kindsAt(level())[1];
    auto eng = k.make();
    Expect packed = run(*eng, ref, alt, bam, OVERHANG_GAP);
    EXPECT_EQ(packed, run(*eng, ref, alt, traceAbove(bam, kNever, kNever), OVERHANG_GAP)) << k.name;
}

}  // namespace
