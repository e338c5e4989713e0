// Kernel of the vector engines, built for SSE4.1 on x86-64 (NEON on AArch64)
// and entered only after the processor check in SWEngineNEON.cpp.
#include <algorithm>
#include <cstdlib>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWEngine_internal.h"
#include "algo/assembler/sw_simd.h"

namespace SMITHWATERMAN {

namespace {

using namespace simd;

inline int16_t sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

template <bool REF_OUTER, bool LOCAL>
void fillBlocks(const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer, int32_t outerLen,
                const uint8_t* inner, int32_t innerLen, WorkBuffer& work, FillOutput& out) {
    const int32_t B = (innerLen + 7) / 8;
    const int32_t rows = profileRows(p);
    const size_t lanes = size_t(B) * 8;
    size_t bytes = rows * lanes * 2 + 2 * lanes * 2 + B * 4 + (size_t(innerLen) + 1) * 4 +
                   size_t(outerLen) * innerLen + 64 + (size_t(outerLen) + 1) * 4 + (size_t(innerLen) + 1) * 4 +
                   64 * 8;
    uint8_t* cur = work.reserve(bytes);
    auto carve = [&cur](size_t size) {
        uint8_t* q = cur;
        cur += (size + 63) & ~size_t(63);
        return q;
    };
    int16_t* prof = reinterpret_cast<int16_t*>(carve(rows * lanes * 2));
    int16_t* hRow = reinterpret_cast<int16_t*>(carve(lanes * 2));
    int16_t* eRow = reinterpret_cast<int16_t*>(carve(lanes * 2));
    int32_t* base = reinterpret_cast<int32_t*>(carve(B * 4));
    int32_t* tmp = reinterpret_cast<int32_t*>(carve((size_t(innerLen) + 1) * 4));
    out.trace = carve(size_t(outerLen) * innerLen + 64);
    out.lastInner = reinterpret_cast<int32_t*>(carve((size_t(outerLen) + 1) * 4));
    out.lastRow = reinterpret_cast<int32_t*>(carve((size_t(innerLen) + 1) * 4));

    for (int32_t x = 0; x < rows; ++x) {
        if (REF_OUTER)
            buildProfileRA(p, inner, innerLen, x, tmp);
        else
            buildProfileAR(p, inner, innerLen, x, tmp);
        int16_t* row = prof + x * lanes;
        for (size_t q = 0; q < lanes; ++q) row[q] = q < size_t(innerLen) ? int16_t(tmp[q + 1]) : 0;
    }
    const int32_t open = p.w_open, ext = p.w_extend;
    for (int32_t b = 0; b < B; ++b) {
        base[b] = borderScore(s, p, 8 * b + 1);
        for (int k = 0; k < 8; ++k) {
            int32_t h = borderScore(s, p, 8 * b + 1 + k);
            hRow[8 * b + k] = sat16(int64_t(h) - base[b]);
            eRow[8 * b + k] = sat16(int64_t(h) + open - base[b]);
        }
    }
    out.lastInner[0] = borderScore(s, p, innerLen);
    Cell& best = out.localBest;
    best = Cell();

    const V NEG = set1(-32768);
    const V vOpen = set1(int16_t(open)), vExt = set1(int16_t(ext));
    const V vExt2 = set1(int16_t(2 * ext)), vExt4 = set1(int16_t(4 * ext));
    alignas(16) int16_t rampLanes[8];
    for (int k = 0; k < 8; ++k) rampLanes[k] = int16_t(k * ext);
    const V vRamp = load(rampLanes);
    const V one = set1(1), three = set1(3), seven = set1(7), fifteen = set1(15), thirtyOne = set1(31);
    const uint8_t* idx = p.w_matrix ? letterTable(p) : baseCodeTable.data();
    const int32_t lastB = (innerLen - 1) / 8, lastK = (innerLen - 1) % 8;

    for (int32_t o = 1; o <= outerLen; ++o) {
        const int16_t* prow = prof + idx[outer[o - 1]] * lanes;
        uint8_t* trow = out.trace + size_t(o - 1) * innerLen;
        int32_t diagCarry = borderScore(s, p, o - 1);
        int32_t fCarry = borderScore(s, p, o) + open;
        for (int32_t b = 0; b < B; ++b) {
            // vectorEngineApplies bounds every lane value (and these carries)
            // well inside int16, so the casts below never truncate.
            // Lane k is inner position 8b + k + 1 of outer row o; H, E and the
            // carried F are relative to base[b]. D takes H(o-1, q-1), shifted in
            // across blocks; F(q) is a prefix maximum along the lanes of
            // max(D, E) + open + gap extensions, seeded by the carry into lane 0.
            const int32_t bs = base[b];
            const V hp = load(hRow + 8 * b), eb = load(eRow + 8 * b);
            const int32_t nextDiag = bs + lane<7>(hp);
            V d = setLane<0>(shiftIn<1>(hp, NEG), int16_t(diagCarry - bs));
            diagCarry = nextDiag;
            d = adds(d, load(prow + 8 * b));
            V g = max(d, eb);
            V floor = NEG;
            if (LOCAL) {
                floor = set1(sat16(-int64_t(bs)));
                g = max(g, floor);
            }
            V xf = shiftIn<1>(adds(g, vOpen), NEG);
            xf = max(xf, adds(shiftIn<1>(xf, NEG), vExt));
            xf = max(xf, adds(shiftIn<2>(xf, NEG), vExt2));
            xf = max(xf, adds(shiftIn<4>(xf, NEG), vExt4));
            const V f = max(xf, adds(set1(int16_t(fCarry - bs)), vRamp));
            // F into the next block: with opening no better than extending, it
            // depends on this block's H only through G.
            const int32_t pLast = std::max(lane<7>(xf) + ext, lane<7>(g) + open);
            fCarry = std::max(bs + pLast, fCarry + 8 * ext);

            const V ins = REF_OUTER ? f : eb;
            const V del = REF_OUTER ? eb : f;
            const V m1 = gt(ins, d);
            const V b1 = max(d, ins);
            const V m2 = gt(del, b1);
            V h = max(b1, del);
            V code = xorv(andv(m1, one), andv(m2, three));
            if (LOCAL) {
                h = max(h, floor);
                code = xorv(code, andv(eq(h, floor), thirtyOne));
            }
            const V hOpen = adds(h, vOpen);
            const V eExt = adds(eb, vExt);
            code = xorv(code, andv(gt(hOpen, eExt), seven));
            V eNext = max(eExt, hOpen);
            code = xorv(code, andv(gt(hOpen, adds(f, vExt)), fifteen));
            storeBytes(trow + 8 * b, code);

            const int16_t shift = lane<0>(h);
            const V sv = broadcast0(h);
            store(hRow + 8 * b, subs(h, sv));
            store(eRow + 8 * b, subs(eNext, sv));
            base[b] = bs + shift;
            if (LOCAL) {
                const int64_t thr = int64_t(best.score) - base[b];
                if (thr <= 32767) {
                    const V hv = load(hRow + 8 * b);
                    const int16_t t1 = sat16(thr - 1);
                    if (anyLane(gt(hv, set1(t1))) || thr - 1 < -32768) {
                        const int kEnd = b == lastB ? lastK + 1 : 8;
                        for (int k = 0; k < kEnd; ++k) {
                            int32_t v = base[b] + hRow[8 * b + k];
                            int32_t q = 8 * b + k + 1;
                            int32_t i = REF_OUTER ? o : q, j = REF_OUTER ? q : o;
                            if (localBetter(v, i, j, best)) best.row = i, best.col = j, best.score = v;
                        }
                    }
                }
            }
        }
        out.lastInner[o] = base[lastB] + hRow[8 * lastB + lastK];
    }
    out.lastRow[0] = borderScore(s, p, outerLen);
    for (int32_t q = 1; q <= innerLen; ++q) out.lastRow[q] = base[(q - 1) / 8] + hRow[q - 1];
}

}  // namespace

void vectorFillBlocks(bool refOuter, const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer, int32_t outerLen,
                const uint8_t* inner, int32_t innerLen, WorkBuffer& work, FillOutput& out) {
    bool local = s == OVERHANG_LOCAL;
    if (refOuter)
        local ? fillBlocks<true, true>(p, s, outer, outerLen, inner, innerLen, work, out)
              : fillBlocks<true, false>(p, s, outer, outerLen, inner, innerLen, work, out);
    else
        local ? fillBlocks<false, true>(p, s, outer, outerLen, inner, innerLen, work, out)
              : fillBlocks<false, false>(p, s, outer, outerLen, inner, innerLen, work, out);
}

}  // namespace SMITHWATERMAN
