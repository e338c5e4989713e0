// Kernel of the vector engines, built for SSE4.1 on x86-64 (NEON on AArch64)
// and entered only after the processor check in SWEngineNEON.cpp.
//
// The matrix is swept in stripes of eight outer positions along anti-diagonals:
// every dependency of a cell (diagonal, up, left) then lies in the previous one
// or two vectors, so a step needs no prefix scan along the lanes and no scalar
// value between vectors. Lane values are int16 differences from one int32 base
// per block of eight steps: steps 8j .. 8j + 7 use B = H of the row above the
// stripe at inner position max(8j - 8, 0), within sixteen neighbour
// differences of every lane (see vectorEngineApplies).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWEngine_internal.h"
#include "algo/assembler/sw_simd.h"

namespace SMITHWATERMAN {

namespace {

using namespace simd;

inline int16_t sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Front padding of the per-position arrays: steps read and write up to 14
// positions before the current one.
constexpr int32_t kPad = 16;

// Inner position whose H in the row above is the base of step t.
inline int32_t basePos(int32_t t) { return std::max(8 * (t >> 3) - 8, 0); }

// The row above a stripe, per inner position x (index kPad + x), modulo 2^16
// and relative to its H at position 0: h, H; gap, the outer gap entering the
// stripe's first row. Every quantity derived from it is a difference of nearby
// cells, so wrapping int16 arithmetic gives it exactly.
struct Row {
    int16_t* h;
    int16_t* gap;
};

// Fills every stripe (refill < 0), choosing how the trace is kept, or again
// the stripes of block refill of a blocked fill, from their checkpoint.
template <bool REF_OUTER, bool LOCAL, bool MATRIX>
void fillStripes(const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer, int32_t outerLen,
                 const uint8_t* inner, int32_t innerLen, WorkBuffer& work, FillOutput& out, int32_t refill) {
    const int32_t L = innerLen, T = L + 7;
    const int32_t stripes = (outerLen + 7) / 8;
    const int32_t rows = profileRows(p);
    const size_t span = size_t(kPad) + L + 48;  // one per-position int16 array
    const size_t profSpan = MATRIX ? span : 0;
    auto rounded = [](size_t size) { return (size + 63) & ~size_t(63); };
    // A packed trace takes each stripe through a scratch stripe at its end. A
    // blocked one keeps the rows above every blockStripes-th stripe (both
    // arrays of a Row) and the trace of one block; the fill writes each
    // stripe's trace over the block's first.
    const size_t stripeBytes = size_t(T) * 8;
    if (refill < 0) {
        const int64_t cells = int64_t(outerLen) * L;
        out.blockStripes = cells > swBlockCells ? blockSize(stripes, 0.5) : 0;
        out.nibbles = !out.blockStripes && packTrace(cells, s);
    }
    const int32_t blockStripes = out.blockStripes;
    const bool nibbles = out.nibbles;
    const bool banded = !LOCAL && !MATRIX && refill < 0 && out.banded && !blockStripes;
    const size_t checkpointBytes = blockStripes ? size_t((stripes + blockStripes - 1) / blockStripes) * span * 4 : 0;
    const size_t traceBytes = blockStripes ? blockStripes * stripeBytes + 64
                              : nibbles    ? stripes * stripeBytes / 2 + stripeBytes + 128
                                           : stripes * stripeBytes + 64;
    const size_t bytes = rounded(rows * profSpan * 2) + 9 * rounded(span * 2) + rounded((span / 8 + 16) * 2) +
                         rounded((size_t(L) + 1) * 4) + rounded(size_t(T + 1) * 16) + rounded(size_t(T + 1) * 4) +
                         rounded(traceBytes) + rounded(checkpointBytes) + rounded((size_t(outerLen) + 1) * 4) +
                         rounded((size_t(L) + 1) * 4);
    uint8_t* cur = work.reserve(bytes);
    auto carve = [&](size_t size) {
        uint8_t* q = cur;
        cur += rounded(size);
        return q;
    };
    auto carve16 = [&](size_t n) {
        int16_t* q = reinterpret_cast<int16_t*>(carve(n * 2));
        std::memset(q, 0, n * 2);
        return q;
    };
    int16_t* prof = MATRIX ? carve16(rows * profSpan) : nullptr;
    int16_t* innerW = carve16(span);
    int16_t* h7 = carve16(span);  // H of the stripe's last row, relative to B(t + 7)
    int16_t* e7 = carve16(span);  // outer gap entering the next stripe, relative to B(t + 8)
    Row row[2];
    for (Row& r : row) r = Row{carve16(span), carve16(span)};
    // Per stripe, relative to the base of each step t: H of the row above at t
    // (up) and the outer gap entering at t (gap); and the base changes, per
    // block of eight steps (rebase[j] = B(8j) - B(8j - 1)).
    int16_t* upIn = carve16(span);
    int16_t* gapIn = carve16(span);
    int16_t* rebase = carve16(span / 8 + 16);
    int32_t* tmp = reinterpret_cast<int32_t*>(carve((size_t(L) + 1) * 4));
    int16_t* hSteps = reinterpret_cast<int16_t*>(carve(size_t(T + 1) * 16));  // H per step
    int32_t* bSteps = reinterpret_cast<int32_t*>(carve(size_t(T + 1) * 4));   // B(t) per step
    out.trace = carve(traceBytes);
    uint8_t* const scratch = nibbles ? out.trace + rounded(stripes * stripeBytes / 2) : nullptr;
    int16_t* const checkpoints = reinterpret_cast<int16_t*>(carve(checkpointBytes));
    out.steps = T;
    out.lastInner = reinterpret_cast<int32_t*>(carve((size_t(outerLen) + 1) * 4));
    out.lastRow = reinterpret_cast<int32_t*>(carve((size_t(L) + 1) * 4));

    if (MATRIX) {
        for (int32_t x = 0; x < rows; ++x) {
            if (REF_OUTER)
                buildProfileRA(p, inner, L, x, tmp);
            else
                buildProfileAR(p, inner, L, x, tmp);
            int16_t* row = prof + x * profSpan + kPad;
            for (int32_t q = 1; q <= L; ++q) row[q] = int16_t(tmp[q]);
        }
    } else {
        for (int32_t q = 1; q <= L; ++q) innerW[kPad + q] = inner[q - 1];
    }

    auto border = [&](int32_t k) { return borderScore(s, p, k); };
    // The row above the first stripe is the border row; its outer gap opens.
    for (int32_t x = 0; x <= L; ++x) {
        row[0].h[kPad + x] = int16_t(border(x) - border(0));
        row[0].gap[kPad + x] = int16_t(border(x) + p.w_open - border(0));
    }
    out.lastInner[0] = border(L);
    if (banded) {
        std::fill(out.lastInner + 1, out.lastInner + outerLen + 1, kBandFloor);
        std::fill(out.lastRow, out.lastRow + L + 1, kBandFloor);
    }
    const int32_t pro = std::min(7, T), inEnd = std::max(pro, L - 1);
    // The steps a banded stripe computes: from 1, or cold from the second
    // step of a block (its base then holds for the first steps), through T
    // or short of the right border; both ends move by eight a stripe.
    auto bandSteps = [&](int32_t st, int32_t& tLo, int32_t& tHi) {
        tLo = 1;
        tHi = T;
        if (!banded) return;
        const int64_t o0 = 8 * int64_t(st) + 1;
        const int64_t lo = o0 - out.bandHi - 16, hi = o0 + 30 - int64_t(out.bandLo);
        if (lo > 8) tLo = int32_t(((lo - 1) & ~int64_t(7)) + 1);
        if (hi < inEnd) tHi = int32_t(hi);
        ALWAYS_ASSERT(tLo == 1 || (tLo > 8 && tLo + 8 <= std::min(tHi, inEnd)));
    };
    // A vertical (or horizontal) gap of r positions.
    auto gapRun = [&](int32_t r) { return r > 0 ? p.w_open + (r - 1) * p.w_extend : 0; };
    // Absolute H of the row above at the base position of a cold start.
    int64_t coldBase = 0;
    // A refill finds no better local cell than the fill's.
    Cell refillBest = out.localBest;
    Cell& best = refill < 0 ? out.localBest : refillBest;
    if (refill < 0) best = Cell();
    int32_t stBegin = 0, stEnd = stripes;
    if (refill >= 0) {
        stBegin = refill * blockStripes;
        stEnd = std::min(stBegin + blockStripes, stripes);
        const int16_t* c = checkpoints + size_t(refill) * span * 2;
        std::memcpy(row[stBegin & 1].h, c, span * 2);
        std::memcpy(row[stBegin & 1].gap, c + span, span * 2);
    }

    const int32_t open = p.w_open, ext = p.w_extend;
    const V vOpen = set1(int16_t(open)), vExt = set1(int16_t(ext));
    const V vMismatch = set1(int16_t(p.w_mismatch)), vMatchGain = set1(int16_t(p.w_match - p.w_mismatch));
    const V one = set1(1), three = set1(3), seven = set1(7), fifteen = set1(15), thirtyOne = set1(31);
    alignas(16) int16_t laneIdx[8];
    for (int k = 0; k < 8; ++k) laneIdx[k] = int16_t(k);
    const V vLane = load(laneIdx);
    const uint8_t* idx = p.w_matrix ? letterTable(p) : baseCodeTable.data();

    for (int32_t st = stBegin; st < stEnd; ++st) {
        const int32_t o0 = 8 * st + 1;  // outer position of lane 7
        const Row& in = row[st & 1];
        const Row& nx = row[(st + 1) & 1];
        int32_t tLo = 1, tHi = T;
        bandSteps(st, tLo, tHi);
        if (refill < 0 && blockStripes && st % blockStripes == 0) {
            int16_t* c = checkpoints + size_t(st / blockStripes) * span * 2;
            std::memcpy(c, in.h, span * 2);
            std::memcpy(c + span, in.gap, span * 2);
        }
        const int32_t preEnd = tHi == T ? T + 8 : std::min(T + 8, tHi + 16);
        for (int32_t t = tLo & ~7; t <= preEnd; t += 8) {
            const V b = dupFirst(in.h + kPad + basePos(t));
            storeu(upIn + kPad + t, subw(loadu(in.h + kPad + t), b));
            storeu(gapIn + kPad + t, subw(loadu(in.gap + kPad + t), b));
            rebase[t >> 3] = t >= 16 ? int16_t(in.h[kPad + t - 8] - in.h[kPad + t - 16]) : 0;
        }
        alignas(16) int16_t laneVals[8] = {};
        const int16_t* profLane[8] = {};
        for (int k = 0; k < 8; ++k) {
            const int32_t o = std::min(o0 + 7 - k, outerLen);
            if (MATRIX)
                profLane[k] = prof + idx[outer[o - 1]] * profSpan + kPad - 7 + k;
            else
                laneVals[k] = int16_t(uint8_t(baseLetters[baseCodeTable[outer[o - 1]]]));
        }
        const V outerLetters = load(laneVals);
        int64_t base = border(o0 - 1);
        for (int k = 0; k < 8; ++k) laneVals[k] = int16_t(border(o0 + 7 - k) - base);
        const V borderH = load(laneVals);
        const V borderF = adds(borderH, vOpen);
        // Lanes whose outer position exists (all but in the last stripe).
        const V rowOk = gt(vLane, set1(sat16(int64_t(o0) + 6 - outerLen)));

        // Carried between steps; copied into locals for each run of steps so
        // that they stay in registers.
        struct Carry {
            V upPrev, upCur, f, e, rebaseCur, accH, accE;
            int64_t base;
        } carry{shiftDown<1>(borderH, set1(0)), shiftDown<1>(borderH, loadu(upIn + kPad + 1)), borderF,
                shiftDown<1>(borderF, loadu(gapIn + kPad + 1)), set1(0), set1(0), set1(0), base};
        const bool lastStripe = st + 1 == stripes;
        uint8_t* const stripeTrace = nibbles               ? scratch
                                     : !blockStripes         ? out.trace + st * stripeBytes
                                     : refill >= 0           ? out.trace + (st - stBegin) * stripeBytes
                                                             : out.trace;

        // Lane k is outer position o0 + 7 - k at inner position t - 7 + k. D
        // takes H two steps back from the lane above (upPrev), the outer gap E
        // comes from the lane above one step back and the inner gap F from the
        // same lane one step back; the lane above lane 7 is the row above. The
        // last step of a block computes the next E, F and upCur straight in the
        // next block's base; its first step moves upPrev there.
        // H and B(t) per step are kept only where the end-cell rules read them.
        auto run = [&](int32_t tBegin, int32_t tEnd, auto edgeSteps, auto keepSteps) {
            constexpr bool EDGE = decltype(edgeSteps)::value, KEEP = decltype(keepSteps)::value;
            // B(t) as a scalar only where it is read.
            constexpr bool BASE = KEEP || LOCAL;
            uint8_t* const trow = stripeTrace - 8;
            const int16_t* const upNext = upIn + kPad + 1;
            const int16_t* const gapNext = gapIn + kPad + 1;
            const int16_t* const innerAt = innerW + kPad - 7;
            int16_t* const h7Out = h7 + kPad - 14;
            int16_t* const e7Out = e7 + kPad - 14;
            V upPrev = carry.upPrev, upCur = carry.upCur, f = carry.f, e = carry.e;
            V rebaseCur = carry.rebaseCur, accH = carry.accH, accE = carry.accE;
            int64_t base = carry.base;
            // One step of kind 0 (inside a block), 1 (last of a block) or 2
            // (first of a block); returns its trace codes.
            auto cells = [&](int32_t t, auto kind) __attribute__((always_inline)) {
                constexpr int KIND = decltype(kind)::value;
                V openR = vOpen, extR = vExt;
                if (KIND == 1) {
                    rebaseCur = dupFirst(rebase + ((t + 1) >> 3));
                    openR = subw(vOpen, rebaseCur);
                    extR = subw(vExt, rebaseCur);
                }
                if (BASE && KIND == 2) base += rebase[t >> 3];
                V sc;
                if (MATRIX) {
                    alignas(16) int16_t g[8];
                    for (int k = 0; k < 8; ++k) g[k] = profLane[k][t];
                    sc = load(g);
                } else {
                    sc = addw(vMismatch, andv(eq(loadu(innerAt + t), outerLetters), vMatchGain));
                }
                if (KIND == 2) sc = subw(sc, rebaseCur);
                const V d = adds(upPrev, sc);
                const V ins = REF_OUTER ? f : e;
                const V del = REF_OUTER ? e : f;
                const V m1 = gt(ins, d);
                const V b1 = max(d, ins);
                const V m2 = gt(del, b1);
                V h = max(b1, del);
                V code = xorv(andv(m1, one), andv(m2, three));
                // Lanes inside the matrix: inner position t - 7 + k in 1..L.
                V colOk = set1(-1);
                if (EDGE)
                    colOk = andv(gt(vLane, set1(sat16(7 - int64_t(t)))), gt(set1(sat16(int64_t(L) + 8 - t)), vLane));
                if (LOCAL) {
                    const V floor = set1(sat16(-base));
                    h = max(h, floor);
                    code = xorv(code, andv(eq(h, floor), thirtyOne));
                }
                if (EDGE && t <= 7) h = select(colOk, borderH, h);
                const V hOpen = adds(h, openR);
                const V eExt = adds(e, extR);
                code = xorv(code, andv(gt(hOpen, eExt), seven));
                const V eNext = max(eExt, hOpen);
                const V fExt = adds(f, extR);
                code = xorv(code, andv(gt(hOpen, fExt), fifteen));
                f = max(fExt, hOpen);
                if (EDGE && t <= 7) f = select(colOk, borderF, f);
                if (KEEP) {
                    store(hSteps + size_t(t) * 8, h);
                    bSteps[t] = int32_t(base);
                }
                upPrev = upCur;
                upCur = shiftDown<1>(KIND == 1 ? subw(h, rebaseCur) : h, loadu(upNext + t));
                e = shiftDown<1>(eNext, loadu(gapNext + t));
                accH = shiftDown<1>(accH, h);
                accE = shiftDown<1>(accE, eNext);
                storeu(h7Out + t, accH);
                storeu(e7Out + t, accE);
                if (LOCAL) {
                    V cand = andv(gt(h, set1(sat16(int64_t(best.score) - 1 - base))), rowOk);
                    if (EDGE) cand = andv(cand, colOk);
                    if (anyLane(cand)) {
                        alignas(16) int16_t hl[8];
                        store(hl, h);
                        for (int k = 0; k < 8; ++k) {
                            const int32_t o = o0 + 7 - k, q = t - 7 + k;
                            if (o > outerLen || q < 1 || q > L) continue;
                            const int32_t v = int32_t(base + hl[k]);
                            const int32_t i = REF_OUTER ? o : q, j = REF_OUTER ? q : o;
                            if (localBetter(v, i, j, best)) best.row = i, best.col = j, best.score = v;
                        }
                    }
                }
                return code;
            };
            using Inside = std::integral_constant<int, 0>;
            using Last = std::integral_constant<int, 1>;
            using First = std::integral_constant<int, 2>;
            int32_t t = tBegin;
            for (; t <= tEnd && (t & 7) != 0; ++t)
                storeBytes(trow + size_t(t) * 8, (t & 7) == 7 ? cells(t, Last()) : cells(t, Inside()));
            // Whole blocks; two steps share one narrowing to bytes and one
            // 16-byte store, their codes being adjacent in the trace.
            for (; t + 7 <= tEnd; t += 8) {
                V c = cells(t, First());
                storeBytes16(trow + size_t(t) * 8, packBytes(c, cells(t + 1, Inside())));
                c = cells(t + 2, Inside());
                storeBytes16(trow + size_t(t + 2) * 8, packBytes(c, cells(t + 3, Inside())));
                c = cells(t + 4, Inside());
                storeBytes16(trow + size_t(t + 4) * 8, packBytes(c, cells(t + 5, Inside())));
                c = cells(t + 6, Inside());
                storeBytes16(trow + size_t(t + 6) * 8, packBytes(c, cells(t + 7, Last())));
            }
            // Fewer than eight steps remain: the first opens a block, none ends one.
            if (t <= tEnd) storeBytes(trow + size_t(t) * 8, cells(t, First()));
            for (++t; t <= tEnd; ++t) storeBytes(trow + size_t(t) * 8, cells(t, Inside()));
            if (!BASE)
                for (t = (tBegin + 7) & ~7; t <= tEnd; t += 8) base += rebase[t >> 3];
            carry = Carry{upPrev, upCur, f, e, rebaseCur, accH, accE, base};
        };
        // The first seven steps reach the border column; the last eight hold
        // the last inner position (read for the end cell), and only the local
        // strategy must mask their lanes beyond it.
        if (banded) {
            // Every step kept: the next stripe's cold start reads lane 0.
            if (tLo == 1) {
                run(1, pro, std::true_type(), std::true_type());
            } else {
                // Lower bounds of the cells before step tLo, relative to its
                // base: the row above plus a vertical gap down to each lane.
                const int16_t b16 = in.h[kPad + tLo - 9];
                auto above = [&](int32_t x) { return int32_t(int16_t(in.h[kPad + x] - b16)); };
                alignas(16) int16_t diag[8], up[8], left[8], top[8];
                for (int k = 0; k < 8; ++k) {
                    const int32_t q = tLo - 7 + k;
                    diag[k] = int16_t(above(q - 1) + gapRun(7 - k));
                    up[k] = int16_t(above(q) + gapRun(7 - k));
                    left[k] = int16_t(above(q - 1) + gapRun(8 - k) + open);
                    top[k] = k == 7 ? int16_t(in.gap[kPad + q] - b16) : int16_t(above(q) + gapRun(7 - k) + open);
                }
                carry = Carry{load(diag), load(up), load(left), load(top), set1(0), set1(0), set1(0), coldBase};
            }
            const int32_t midBegin = std::max(pro + 1, tLo), midEnd = std::min(inEnd, tHi);
            if (midBegin <= midEnd) run(midBegin, midEnd, std::false_type(), std::true_type());
        } else if (lastStripe || L < 8) {
            run(1, pro, std::true_type(), std::true_type());
            run(pro + 1, inEnd, std::false_type(), std::true_type());
        } else {
            run(1, pro, std::true_type(), std::false_type());
            run(pro + 1, inEnd, std::false_type(), std::false_type());
        }
        if (tHi != T) {
            // A banded stripe short of the right border.
        } else if (LOCAL || inEnd < 7) {
            run(inEnd + 1, T, std::true_type(), std::true_type());
        } else {
            run(inEnd + 1, T, std::false_type(), std::true_type());
        }

        if (nibbles)
            packNibbles(scratch + size_t(tLo - 1) * 8, size_t(tHi - tLo + 1) * 8,
                        out.trace + st * stripeBytes / 2 + size_t(tLo - 1) * 4);
        auto computed = [&](int32_t t) { return t >= tLo && t <= tHi; };
        for (int k = 0; k < 8; ++k) {
            const int32_t o = o0 + 7 - k, tk = L + 7 - k;
            if (o <= outerLen && computed(tk)) out.lastInner[o] = bSteps[tk] + hSteps[size_t(tk) * 8 + k];
        }
        if (lastStripe) {
            const int k = o0 + 7 - outerLen;
            out.lastRow[0] = border(outerLen);
            for (int32_t q = 1; q <= L; ++q)
                if (computed(q + 7 - k)) out.lastRow[q] = bSteps[q + 7 - k] + hSteps[size_t(q + 7 - k) * 8 + k];
            break;
        }
        // Row above the next stripe from this stripe's lane 0: h7 and e7 are
        // relative to B(x + 7) and B(x + 8), and B(y) - B(0) is the row above's
        // h at basePos(y), the same for x in 8j + 1 .. 8j + 8 (h) and 8j .. 8j + 7
        // (gap).
        // A banded stripe leaves lane 0 valid from tLo - 7 through tHi - 7;
        // its h at position 0 is then any constant, the origin of the next row.
        const int16_t h70 = h7[kPad];
        const V vh70 = set1(h70);
        nx.h[kPad] = 0;
        const int32_t xBegin = tLo == 1 ? 0 : tLo - 8, xEnd = tHi == T ? L : tHi - 7;
        for (int32_t x = (xBegin & ~7) + 1; x <= xEnd; x += 8)
            storeu(nx.h + kPad + x, addw(subw(loadu(h7 + kPad + x), vh70), dupFirst(in.h + kPad + x - 1)));
        for (int32_t x = xBegin & ~7; x <= xEnd; x += 8)
            storeu(nx.gap + kPad + x, addw(subw(loadu(e7 + kPad + x), vh70), dupFirst(in.h + kPad + x)));
        if (!banded) continue;
        int32_t nLo = 1, nHi = T;
        bandSteps(st + 1, nLo, nHi);
        if (tHi != T) {
            // Past the last computed position: a horizontal gap from it (and
            // an opened vertical gap below), as far as the next stripe reads.
            const int32_t fillEnd = nHi == T ? L + 40 : std::min(nHi + 24, L + 40);
            for (int32_t x = xEnd + 1; x <= fillEnd; ++x) {
                nx.h[kPad + x] = int16_t(nx.h[kPad + xEnd] + gapRun(x - xEnd));
                nx.gap[kPad + x] = int16_t(nx.h[kPad + x] + open);
            }
        }
        if (nLo > 1) {
            // Lane 0 at position nLo - 9, the next cold start's base.
            const int32_t t = nLo - 2;
            ALWAYS_ASSERT(computed(t));
            coldBase = int64_t(bSteps[t]) + hSteps[size_t(t) * 8];
        }
    }
}

}  // namespace

void vectorFillBlocks(bool refOuter, const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer, int32_t outerLen,
                      const uint8_t* inner, int32_t innerLen, WorkBuffer& work, FillOutput& out, int32_t refill) {
    const bool local = s == OVERHANG_LOCAL, matrix = p.w_matrix != nullptr;
    using Fill = void (*)(const Parameters&, OVERHANG_STRATEGY, const uint8_t*, int32_t, const uint8_t*, int32_t,
                          WorkBuffer&, FillOutput&, int32_t);
    static const Fill fills[8] = {
        fillStripes<false, false, false>, fillStripes<false, false, true>, fillStripes<false, true, false>,
        fillStripes<false, true, true>,   fillStripes<true, false, false>, fillStripes<true, false, true>,
        fillStripes<true, true, false>,   fillStripes<true, true, true>,
    };
    fills[(refOuter ? 4 : 0) + (local ? 2 : 0) + (matrix ? 1 : 0)](p, s, outer, outerLen, inner, innerLen, work, out,
                                                                     refill);
}

}  // namespace SMITHWATERMAN
