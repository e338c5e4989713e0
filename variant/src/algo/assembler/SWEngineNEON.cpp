// The vector forms of the row engines: parameter and processor checks, the
// choice of lane width, then the kernel of SWEngineNEON_internal.h, then the
// scalar end-cell rules and a traceback over the kernel's trace layout.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWEngine_internal.h"
#include "base/Assert.h"
#include "base/simd/SimdLevel.h"

namespace SMITHWATERMAN {

namespace {

bool cpuHasVectors() { return cpuSimdLevel() != SimdLevel::NONE; }

// The largest difference between neighbouring cells: max|score| + |w_open| +
// |w_extend|.
int64_t neighbourSpread(const Parameters& p) {
    int64_t top = std::max(std::abs(int64_t(p.w_match)), std::abs(int64_t(p.w_mismatch)));
    if (p.w_matrix) {
        int32_t w = profileRows(p);
        top = 0;
        for (int32_t k = 0; k < w * w; ++k) top = std::max(top, std::abs(int64_t(p.w_matrix[k])));
    }
    return top + std::abs(int64_t(p.w_open)) + std::abs(int64_t(p.w_extend));
}

// Lanes hold differences between cells at most max(W, 16) neighbour steps
// apart plus a few gap terms (the kernel's base is fixed for eight steps,
// lane 0 lies W rows below it): 20 spreads at eight lanes; the wider lanes
// keep a margin of W / 4 more.
int64_t laneSpreads(int32_t lanes) { return lanes == 8 ? 20 : std::max(lanes, 16) + 4 + lanes / 4; }

// The diagonals (alternate minus reference position) an alignment may pass
// and still score as much as a given score, bounded from the lengths alone:
// each aligned pair scores at most w_match, and with gaps at both borders the
// path must change diagonal from 0 to d and from d to m - n (one gap may do
// both halves, opened once: hence extend minus open).
struct BandBounds {
    OVERHANG_STRATEGY s;
    const Parameters& p;
    int32_t n, m;

    int64_t gap(int64_t k) const { return k > 0 ? p.w_open + (k - 1) * int64_t(p.w_extend) : 0; }
    int64_t bound(int64_t d) const {
        const int64_t pairs = d >= 0 ? std::min<int64_t>(n, m - d) : std::min<int64_t>(n + d, m);
        int64_t b = int64_t(p.w_match) * pairs;
        if (s == OVERHANG_GAP)
            b += gap(std::abs(d)) + gap(std::abs(int64_t(m) - n - d)) + p.w_extend - p.w_open;
        return b;
    }
    // The diagonals whose bound reaches score, widened to hold 0 and m - n.
    void band(int64_t score, int32_t& lo, int32_t& hi) const {
        lo = std::min(0, m - n);
        hi = std::max(0, m - n);
        for (int32_t d = -n; d < lo; ++d)
            if (bound(d) >= score) {
                lo = d;
                break;
            }
        for (int32_t d = m; d > hi; --d)
            if (bound(d) >= score) {
                hi = d;
                break;
            }
    }
    // No alignment through a diagonal outside [lo, hi] reaches score.
    bool excludes(int32_t lo, int32_t hi, int64_t score) const {
        for (int32_t d = -n; d < lo; ++d)
            if (bound(d) >= score) return false;
        for (int32_t d = m; d > hi; --d)
            if (bound(d) >= score) return false;
        return true;
    }
};

// Whether a fill may leave cells out: large clip or gap alignments with
// plain scoring whose lane values stay far from the 16-bit limits.
bool bandApplies(const Parameters& p, OVERHANG_STRATEGY s, int32_t n, int32_t m) {
    if (!p.skipFarCells || p.w_matrix || (s != OVERHANG_CLIP && s != OVERHANG_GAP)) return false;
    if (p.w_match <= 0 || n < 256 || m < 256) return false;
    if (int64_t(n) * m < (int64_t(1) << 20)) return false;
    return 24 * neighbourSpread(p) <= 12000;
}

// The lanes of a banded fill: besides the whole fill's differences
// (laneSpreads, under 2W spreads from 16 lanes on) they hold lower bounds up
// to 2W gap steps from the cells they stand for (cold starts W rows deep,
// gaps past the band's right end about 2W positions long): 4W + 8 spreads.
int32_t bandLanes(const Parameters& p, int32_t lanes) {
    const int64_t spread = neighbourSpread(p);
    while (lanes > 8 && (4 * lanes + 8) * spread > 32000) lanes /= 2;
    return lanes;
}

template <bool REF_OUTER>
bool vectorAlign(WorkBuffer& work, int32_t lanes, SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n,
                 const uint8_t* alt, int32_t m, const Parameters& p, OVERHANG_STRATEGY s) {
    FillOutput out;
    // The first outer position of the trace a fill leaves: none of a blocked
    // one's but those of the block it holds.
    auto heldFirst = [&] {
        if (!out.blockStripes) return 1;
        return out.heldBlock >= 0 ? out.blockFirst(out.heldBlock) : INT32_MAX;
    };
    auto fill = [&] {
        return vectorFill(out.banded ? bandLanes(p, lanes) : lanes, REF_OUTER, p, s, REF_OUTER ? ref : alt,
                          REF_OUTER ? n : m, REF_OUTER ? alt : ref, REF_OUTER ? m : n, work, out);
    };
    if (!REF_OUTER && bandApplies(p, s, n, m)) {
        // Banded fills, each kept only when no alignment outside its band can
        // reach the score it found (a real alignment's), so that every best
        // alignment lies inside. First a narrow probe along the diagonals of
        // both ends, where near copies align: its score usually comes close
        // to the best and bounds a far narrower band than a guess would.
        // Then a band from that score (or from a guessed one when the probe
        // found little), then from the score found, then the whole fill.
        const BandBounds bb{s, p, n, m};
        int64_t top = 0;
        for (int32_t d : {0, m - n}) top = std::max(top, bb.bound(d));
        const int64_t guessed = top - int64_t(p.w_match) * std::min(n, m) * 15 / 100;
        // Not worth it when the band holds most of the cells.
        auto tooWide = [&](int32_t lo, int32_t hi) { return int64_t(hi - lo + 64) * 10 > int64_t(n) * 6; };
        int64_t found = 0;
        // scoreFirst: a band that seldom proves its score is filled for the
        // score alone, and again with its trace when it does.
        auto tryBand = [&](int32_t lo, int32_t hi, bool scoreFirst) {
            out.banded = true;
            out.bandLo = lo;
            out.bandHi = hi;
            out.scoreOnly = scoreFirst;
            if (!fill()) return -1;
            const Cell end = chooseEndCell(s, n, m, out.lastRow, out.lastInner, false);
            found = end.score;
            if (end.score <= kBandFloor / 2 || !bb.excludes(lo, hi, end.score)) return 0;
            if (scoreFirst) {
                out.scoreOnly = false;
                if (!fill()) return -1;
            }
            // A blocked band holds one block's codes, from its first stripe's;
            // c counts outer positions from the block's first.
            const BandStripe* band = out.band;
            const int32_t width = out.lanes;
            int32_t below = 0;
            size_t shift = 0;
            auto hold = [&](int32_t block, TraceCodes& c) {
                c.first = out.blockFirst(block);
                below = c.first - 1;
                shift = size_t(band[out.blockBegin(block)].start) * width;
            };
            auto load = [&](int32_t o, TraceCodes& c) {
                const int32_t block = out.blockOf((o - 1) / width);
                vectorFillBlocks(width, false, p, s, alt, m, ref, n, work, out, block);
                c.data = out.trace;
                hold(block, c);
            };
            TraceCodes codes{out.trace, out.nibbles, heldFirst(), out.planes};
            if (out.heldBlock >= 0) hold(out.heldBlock, codes);
            finishAlignment<false>(
                s, n, m, out.localBest, out.lastInner, out.lastRow, codes,
                [&](int32_t r, int32_t c) { return bandTraceIndex(band, width, c + below, r) - shift; }, result, load);
            return 1;
        };
        constexpr int32_t kProbe = 32;
        int64_t guess = guessed;
        int32_t lo = std::max(std::min(0, m - n) - kProbe, -n), hi = std::min(std::max(0, m - n) + kProbe, m);
        if (!tooWide(lo, hi)) {
            // The probe's score usually comes short of the bound it must beat.
            const int kept = tryBand(lo, hi, true);
            if (kept != 0) return kept > 0;
            if (found > kBandFloor / 2) {
                bb.band(found, lo, hi);
                if (found >= guessed || !tooWide(lo, hi)) guess = found;
            }
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            bb.band(guess, lo, hi);
            if (tooWide(lo, hi)) break;
            const int kept = tryBand(lo, hi, false);
            if (kept < 0) return false;
            if (kept > 0) return true;
            guess = found;
        }
        out.banded = false;
        out.scoreOnly = false;
    }
    if (!fill()) return false;
    // The vector fill stores its trace along anti-diagonals. A blocked trace
    // holds no block until the walk asks for one.
    const int32_t steps = out.steps, width = out.lanes;
    TraceCodes codes;
    codes.data = out.trace;
    codes.nibbles = out.nibbles;
    codes.planes = out.planes;
    codes.first = heldFirst();
    const uint8_t* outer = REF_OUTER ? ref : alt;
    const uint8_t* inner = REF_OUTER ? alt : ref;
    const int32_t outerLen = REF_OUTER ? n : m, innerLen = REF_OUTER ? m : n;
    auto load = [&](int32_t o, TraceCodes& c) {
        const int32_t block = out.blockOf((o - 1) / width);
        vectorFillBlocks(width, REF_OUTER, p, s, outer, outerLen, inner, innerLen, work, out, block);
        c.data = out.trace;
        c.first = out.blockFirst(block);
    };
    if (REF_OUTER)
        finishAlignment<true>(s, n, m, out.localBest, out.lastInner, out.lastRow, codes,
                              [steps, width](int32_t r, int32_t c) { return vectorTraceIndex(steps, width, r, c); },
                              result, load);
    else
        finishAlignment<false>(s, n, m, out.localBest, out.lastInner, out.lastRow, codes,
                               [steps, width](int32_t r, int32_t c) { return vectorTraceIndex(steps, width, c, r); },
                               result, load);
    return true;
}

}  // namespace

bool vectorEngineApplies(const Parameters& p) {
    if (p.w_open > p.w_extend || p.w_extend > 0) return false;
    return laneSpreads(8) * neighbourSpread(p) <= 32000;
}

int32_t vectorLanes(const Parameters& p, SimdLevel level) {
    level = usableSimdLevel(level);
    if (level == SimdLevel::NONE || !vectorEngineApplies(p)) return 0;
    const int64_t spread = neighbourSpread(p);
    if (level >= SimdLevel::AVX512 && laneSpreads(32) * spread <= 32000) return 32;
    if (level >= SimdLevel::AVX2 && laneSpreads(16) * spread <= 32000) return 16;
    return 8;
}

bool vectorFill(int32_t lanes, bool refOuter, const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer,
                int32_t outerLen, const uint8_t* inner, int32_t innerLen, WorkBuffer& work, FillOutput& out) {
    if (!cpuHasVectors()) return false;
    vectorFillBlocks(lanes, refOuter, p, s, outer, outerLen, inner, innerLen, work, out);
    return true;
}

void vectorFillBlocks(int32_t lanes, bool refOuter, const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer,
                      int32_t outerLen, const uint8_t* inner, int32_t innerLen, WorkBuffer& work, FillOutput& out,
                      int32_t refill) {
#if defined(__x86_64__)
    if (lanes == 32) return fillStripes32(refOuter, p, s, outer, outerLen, inner, innerLen, work, out, refill);
    if (lanes == 16) return fillStripes16(refOuter, p, s, outer, outerLen, inner, innerLen, work, out, refill);
#endif
    ALWAYS_ASSERT(lanes == 8);
    fillStripes8(refOuter, p, s, outer, outerLen, inner, innerLen, work, out, refill);
}

std::unique_ptr<SWEngine> SWEngineRANEON::newInstance() const { return std::make_unique<SWEngineRANEON>(level_); }
std::unique_ptr<SWEngine> SWEngineARNEON::newInstance() const { return std::make_unique<SWEngineARNEON>(level_); }

void SWEngineRANEON::align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                           const uint8_t* alt, int32_t alt_len, const Parameters& param,
                           OVERHANG_STRATEGY strategy) {
    ALWAYS_ASSERT(ref_len > 0);
    ALWAYS_ASSERT(alt_len > 0);
    ALWAYS_ASSERT(result.cigar && result.cigar->empty());
    const int32_t lanes = vectorLanes(param, level_);
    if (!lanes || !vectorAlign<true>(work_, lanes, result, ref, ref_len, alt, alt_len, param, strategy))
        scalarAlignRA(work_, result, ref, ref_len, alt, alt_len, param, strategy);
}

void SWEngineARNEON::align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                           const uint8_t* alt, int32_t alt_len, const Parameters& param,
                           OVERHANG_STRATEGY strategy) {
    ALWAYS_ASSERT(ref_len > 0);
    ALWAYS_ASSERT(alt_len > 0);
    ALWAYS_ASSERT(result.cigar && result.cigar->empty());
    const int32_t lanes = vectorLanes(param, level_);
    if (!lanes || !vectorAlign<false>(work_, lanes, result, ref, ref_len, alt, alt_len, param, strategy))
        scalarAlignAR(work_, result, ref, ref_len, alt, alt_len, param, strategy);
}

}  // namespace SMITHWATERMAN
