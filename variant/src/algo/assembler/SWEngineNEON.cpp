// The vector forms of the row engines: parameter and processor checks, then the
// kernel of SWEngineNEON_sse41.cpp, then the scalar end-cell rules and a
// traceback over the kernel's trace layout.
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

template <bool REF_OUTER>
bool vectorAlign(WorkBuffer& work, SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n,
                 const uint8_t* alt, int32_t m, const Parameters& p, OVERHANG_STRATEGY s) {
    FillOutput out;
    if (!vectorFill(REF_OUTER, p, s, REF_OUTER ? ref : alt, REF_OUTER ? n : m, REF_OUTER ? alt : ref,
                    REF_OUTER ? m : n, work, out))
        return false;
    // The vector fill stores its trace along anti-diagonals. A blocked trace
    // holds no block until the walk asks for one.
    const int32_t steps = out.steps;
    TraceCodes codes;
    codes.data = out.trace;
    codes.nibbles = out.nibbles;
    codes.first = out.blockStripes ? INT32_MAX : 1;
    const uint8_t* outer = REF_OUTER ? ref : alt;
    const uint8_t* inner = REF_OUTER ? alt : ref;
    const int32_t outerLen = REF_OUTER ? n : m, innerLen = REF_OUTER ? m : n;
    auto load = [&](int32_t o, TraceCodes& c) {
        const int32_t block = ((o - 1) >> 3) / out.blockStripes;
        vectorFillBlocks(REF_OUTER, p, s, outer, outerLen, inner, innerLen, work, out, block);
        c.data = out.trace;
        c.first = 8 * block * out.blockStripes + 1;
    };
    if (REF_OUTER)
        finishAlignment<true>(s, n, m, out.localBest, out.lastInner, out.lastRow, codes,
                              [steps](int32_t r, int32_t c) { return vectorTraceIndex(steps, r, c); }, result, load);
    else
        finishAlignment<false>(s, n, m, out.localBest, out.lastInner, out.lastRow, codes,
                               [steps](int32_t r, int32_t c) { return vectorTraceIndex(steps, c, r); }, result, load);
    return true;
}

}  // namespace

bool vectorEngineApplies(const Parameters& p) {
    if (p.w_open > p.w_extend || p.w_extend > 0) return false;
    // Lanes hold differences between cells at most sixteen neighbour steps
    // apart plus a few gap terms (the kernel's base is fixed for eight steps);
    // neighbouring cells differ by at most max|score| + |w_open|.
    int64_t top = std::max(std::abs(int64_t(p.w_match)), std::abs(int64_t(p.w_mismatch)));
    if (p.w_matrix) {
        int32_t w = profileRows(p);
        top = 0;
        for (int32_t k = 0; k < w * w; ++k) top = std::max(top, std::abs(int64_t(p.w_matrix[k])));
    }
    int64_t spread = top + std::abs(int64_t(p.w_open)) + std::abs(int64_t(p.w_extend));
    return 20 * spread <= 32000;
}

bool vectorFill(bool refOuter, const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer, int32_t outerLen,
                const uint8_t* inner, int32_t innerLen, WorkBuffer& work, FillOutput& out) {
    if (!cpuHasVectors()) return false;
    vectorFillBlocks(refOuter, p, s, outer, outerLen, inner, innerLen, work, out);
    return true;
}

std::unique_ptr<SWEngine> SWEngineRANEON::newInstance() const { return std::make_unique<SWEngineRANEON>(); }
std::unique_ptr<SWEngine> SWEngineARNEON::newInstance() const { return std::make_unique<SWEngineARNEON>(); }

void SWEngineRANEON::align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                           const uint8_t* alt, int32_t alt_len, const Parameters& param,
                           OVERHANG_STRATEGY strategy) {
    ALWAYS_ASSERT(ref_len > 0);
    ALWAYS_ASSERT(alt_len > 0);
    ALWAYS_ASSERT(result.cigar && result.cigar->empty());
    if (!vectorEngineApplies(param) || !vectorAlign<true>(work_, result, ref, ref_len, alt, alt_len, param, strategy))
        scalarAlignRA(work_, result, ref, ref_len, alt, alt_len, param, strategy);
}

void SWEngineARNEON::align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                           const uint8_t* alt, int32_t alt_len, const Parameters& param,
                           OVERHANG_STRATEGY strategy) {
    ALWAYS_ASSERT(ref_len > 0);
    ALWAYS_ASSERT(alt_len > 0);
    ALWAYS_ASSERT(result.cigar && result.cigar->empty());
    if (!vectorEngineApplies(param) || !vectorAlign<false>(work_, result, ref, ref_len, alt, alt_len, param, strategy))
        scalarAlignAR(work_, result, ref, ref_len, alt, alt_len, param, strategy);
}

}  // namespace SMITHWATERMAN
