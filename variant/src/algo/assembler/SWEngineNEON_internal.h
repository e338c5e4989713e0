// The kernel of the vector engines, written once over a lane type of
// sw_simd.h and built one form a unit (SWEngineNEON_forms.h), each with the
// instruction flags of its lane type: 8 lanes (NEON on AArch64), 16, 32 in
// pairs of 16-lane registers, 32. Everything here but the forms' entry points
// has internal linkage (see sw_simd.h).
//
// The matrix is swept in stripes of W outer positions along anti-diagonals:
// every dependency of a cell (diagonal, up, left) then lies in the previous one
// or two vectors, so a step needs no prefix scan along the lanes and no scalar
// value between vectors. Lane values are int16 differences from one int32 base
// per block of eight steps: steps 8j .. 8j + 7 use B = H of the row above the
// stripe at inner position max(8j - 8, 0), within max(W, 16) neighbour
// differences of every lane (see vectorLanes).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWEngineNEON_forms.h"
#include "algo/assembler/SWEngine_internal.h"
#include "algo/assembler/sw_simd.h"

namespace SMITHWATERMAN {
namespace {

inline int16_t sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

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

// Steps inside a block of eight, the last of one, the first of one.
enum StepKind { kInside, kLast, kFirst };

// Fills every stripe (refill < 0), choosing how the trace is kept, or again
// the stripes of block refill of a blocked fill, from their checkpoint.
template <class Lanes, bool REF_OUTER, bool LOCAL, bool MATRIX>
class StripeFill {
    using V = typename Lanes::V;
    using M = typename Lanes::M;
    static constexpr int32_t W = Lanes::W;
    // Front padding of the per-position arrays: steps read and write up to
    // 2W - 2 positions before the current one.
    static constexpr int32_t kPad = 2 * W;

public:
    StripeFill(const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer, int32_t outerLen,
               const uint8_t* inner, int32_t innerLen, FillOutput& out, int32_t refill)
        : p_(p), s_(s), outer_(outer), outerLen_(outerLen), inner_(inner), L_(innerLen), T_(innerLen + W - 1),
          stripes_((outerLen + W - 1) / W), out_(out), refill_(refill), best_(refill < 0 ? out.localBest : refillBest_),
          pro_(std::min(W - 1, T_)), inEnd_(std::max(pro_, L_ - 1)) {}
    StripeFill(const StripeFill&) = delete;
    StripeFill& operator=(const StripeFill&) = delete;

    void fill(WorkBuffer& work) {
        chooseTraceForm();
        layOut(work);
        if (MATRIX)
            buildProfile();
        else
            for (int32_t q = 1; q <= L_; ++q) innerW_[kPad + q] = inner_[q - 1];
        startBorderRow();
        setUpConstants();
        int32_t stBegin = 0, stEnd = stripes_;
        if (refill_ >= 0) {
            stBegin = out_.blockBegin(refill_);
            stEnd = out_.blockBegin(refill_ + 1);
            refillEnd_ = stEnd;
            restoreCheckpoint(stBegin);
        }
        for (int32_t st = stBegin; st < stEnd; ++st)
            if (!fillStripe(st)) break;
    }

private:
    // Carried between steps; a sweep copies it into locals so that it stays in
    // registers.
    struct Carry {
        V upPrev, upCur, f, e, rebaseCur;
        int64_t base;
    };
    // The border column's H and inner-gap opening per lane, relative to the
    // current step's base; read by the steps that reach the border only, so
    // that the others keep a register for the rest.
    struct Border {
        V h, f;
    };

    // What the steps of one stripe read, held in locals by a sweep so that
    // the trace stores cannot make the compiler reload them.
    struct StepInputs {
        const int16_t* upNext;   // upIn at the next inner position
        const int16_t* gapNext;  // gapIn likewise
        const int16_t* innerAt;  // inner letters of lane 0
        int16_t* h7At;           // h7 at the inner position of lane 0 at step 0
        int16_t* e7At;
        uint8_t* trow;           // trace bytes of step t0
        const int16_t* rebase;
        int16_t* hOne;           // the kept lane's H per step before L
        int16_t* hTail;          // every lane's H from step L on
        int32_t* bSteps;
        const int16_t* const* profLane;
        V open, ext, mismatch, matchGain, lane, outerLetters;
        M rowOk;
        int32_t o0, L, t0, keepLane;
    };

    // A banded fill keeps the trace of its computed steps only; its trace
    // cells decide the blocking and the packing.
    void chooseTraceForm() {
        banded_ = !LOCAL && !MATRIX && out_.banded;
        // The first stripe starts at step 1, and every stripe holds a band
        // cell (see bandSteps), only when the band holds both end diagonals.
        ALWAYS_ASSERT(!banded_ || (out_.bandLo <= std::min(0, outerLen_ - L_) &&
                                   out_.bandHi >= std::max(0, outerLen_ - L_)));
        scoreOnly_ = out_.scoreOnly && refill_ < 0;
        if (scoreOnly_) {
            out_.nibbles = out_.planes = false;
            out_.blockStripes = 0;
            out_.lanes = W;
        } else if (refill_ < 0) {
            const int64_t cells = banded_ ? bandGroups() * W : int64_t(outerLen_) * L_;
            out_.nibbles = packTrace(cells, p_, s_);
            // A checkpoint (two rows) takes 4 / W times the trace of one whole
            // stripe, 4L / (cells per stripe) times that of a banded one, and
            // twice that where the trace takes half a byte a cell.
            const double ratio = (banded_ ? 4.0 * L_ * stripes_ / double(std::max<int64_t>(cells, 1)) : 4.0 / W) *
                                 (out_.nibbles ? 2 : 1);
            out_.blockStripes = cells > blockCellsOf(p_) ? blocksWithin(cells, blockSize(stripes_, ratio)) : 0;
            out_.planes = out_.nibbles && Lanes::kPlanes;
            out_.lanes = W;
        }
        blockStripes_ = out_.blockStripes;
        nibbles_ = out_.nibbles;
        if (refill_ < 0) {
            out_.blockLead = leadOf(blockStripes_);
            out_.heldBlock = blockStripes_ ? out_.blockOf(stripes_ - 1) : -1;
        }
    }

    // Steps of W codes a banded fill keeps, over all stripes.
    int64_t bandGroups() const {
        int64_t groups = 0;
        for (int32_t st = 0; st < stripes_; ++st) {
            int32_t tLo = 1, tHi = T_;
            keptSteps(st, tLo, tHi);
            groups += tHi - tLo + 1;
        }
        return groups;
    }

    // Where each stripe's steps start in the trace, in steps of W codes.
    void layOutBand() {
        int64_t at = 0;
        for (int32_t st = 0; st < stripes_; ++st) {
            BandStripe& b = band_[st];
            keptSteps(st, b.first, b.last);
            b.start = at;
            at += b.last - b.first + 1;
        }
    }

    // Stripes a block of a blocked fill of `cells` cells holds: as many as the
    // trace budget takes, but no fewer than `least`. The walk fills every
    // block but the last again, whose codes the fill keeps: large blocks mean
    // few cells filled twice.
    int32_t blocksWithin(int64_t cells, int32_t least) const {
        const int64_t budget = blockCellsOf(p_);
        int64_t k = std::min<int64_t>(stripes_, budget * stripes_ / std::max<int64_t>(cells, 1));
        while (k > least) {
            const int64_t held = banded_ ? blockGroups(int32_t(k)) * W : k * T_ * W;
            if (held <= budget) break;
            k = std::min(k - 1, k * budget / held);
        }
        return int32_t(std::max<int64_t>(k, least));
    }

    int32_t leadOf(int32_t k) const { return k ? (k - stripes_ % k) % k : 0; }

    // Steps of W codes the largest block of k stripes of a banded fill keeps.
    int64_t blockGroups(int32_t k) const {
        int64_t most = 0, groups = 0;
        const int32_t lead = leadOf(k);
        for (int32_t st = 0; st < stripes_; ++st) {
            int32_t tLo = 1, tHi = T_;
            keptSteps(st, tLo, tHi);
            groups = ((st + lead) % k ? groups : 0) + tHi - tLo + 1;
            most = std::max(most, groups);
        }
        return most;
    }

    // The first step of a stripe's trace and where it starts; in a blocked
    // fill, from its block's first stripe.
    int32_t traceFirst(int32_t st) const { return banded_ ? band_[st].first : 1; }
    size_t traceStart(int32_t st) const {
        const int32_t first = blockStripes_ ? out_.blockBegin(out_.blockOf(st)) : 0;
        return banded_ ? size_t(band_[st].start - band_[first].start) * W : (st - first) * stripeBytes_;
    }

    // A blocked trace keeps the rows above each block's first stripe (both
    // arrays of a Row) and the trace of one block: the last from the fill,
    // then each that the walk fills again.
    void layOut(WorkBuffer& work) {
        span_ = size_t(kPad) + L_ + 2 * W + 48;
        const size_t profSpan = MATRIX ? span_ : 0;
        profSpan_ = profSpan;
        stripeBytes_ = size_t(T_) * W;
        const size_t blocks = blockStripes_ ? size_t(out_.blockOf(stripes_ - 1) + 1) : 0;
        const size_t checkpointBytes = blocks * span_ * 4;
        const size_t keptBytes = banded_ ? size_t(bandGroups()) * W : stripes_ * stripeBytes_;
        const size_t blockBytes = !blockStripes_ ? 0
                                  : banded_      ? size_t(blockGroups(blockStripes_)) * W
                                                 : blockStripes_ * stripeBytes_;
        const size_t traceBytes = scoreOnly_ ? 64 : (blockStripes_ ? blockBytes : keptBytes) / (nibbles_ ? 2 : 1) + 64;
        const size_t bandBytes = banded_ ? size_t(stripes_) * sizeof(BandStripe) : 0;
        const int32_t rows = profileRows(p_);
        const size_t bytes = rounded(rows * profSpan * 2) + 9 * rounded(span_ * 2) + rounded((span_ / 8 + 16) * 2) +
                             rounded((size_t(L_) + 1) * 4) + rounded(size_t(T_ + 1 + W) * 2) + rounded(size_t(W) * W * 2) +
                             rounded(size_t(T_ + 1) * 4) + rounded(traceBytes) + rounded(checkpointBytes) +
                             rounded((size_t(outerLen_) + 1) * 4) + rounded((size_t(L_) + 1) * 4) +
                             rounded(bandBytes) + rounded(blocks * 8);
        cur_ = work.reserve(bytes);
        prof_ = MATRIX ? carve16(rows * profSpan) : nullptr;
        innerW_ = carve16(span_);
        h7_ = carve16(span_);
        e7_ = carve16(span_);
        for (Row& r : row_) r = Row{carve16(span_), carve16(span_)};
        upIn_ = carve16(span_);
        gapIn_ = carve16(span_);
        rebase_ = carve16(span_ / 8 + 16);
        tmp_ = reinterpret_cast<int32_t*>(carve((size_t(L_) + 1) * 4));
        // W positions in front: a lane store may address the vector's first lane.
        hOne_ = reinterpret_cast<int16_t*>(carve(size_t(T_ + 1 + W) * 2)) + W;
        hTail_ = reinterpret_cast<int16_t*>(carve(size_t(W) * W * 2));
        bSteps_ = reinterpret_cast<int32_t*>(carve(size_t(T_ + 1) * 4));
        out_.trace = carve(traceBytes);
        checkpoints_ = reinterpret_cast<int16_t*>(carve(checkpointBytes));
        out_.steps = T_;
        out_.lastInner = reinterpret_cast<int32_t*>(carve((size_t(outerLen_) + 1) * 4));
        out_.lastRow = reinterpret_cast<int32_t*>(carve((size_t(L_) + 1) * 4));
        band_ = banded_ ? reinterpret_cast<BandStripe*>(carve(bandBytes)) : nullptr;
        coldBases_ = reinterpret_cast<int64_t*>(carve(blocks * 8));
        if (banded_) layOutBand();
        out_.band = band_;
    }

    static size_t rounded(size_t size) { return (size + 63) & ~size_t(63); }
    uint8_t* carve(size_t size) {
        uint8_t* q = cur_;
        cur_ += rounded(size);
        return q;
    }
    int16_t* carve16(size_t n) {
        int16_t* q = reinterpret_cast<int16_t*>(carve(n * 2));
        std::memset(q, 0, n * 2);
        return q;
    }

    void buildProfile() {
        for (int32_t x = 0; x < profileRows(p_); ++x) {
            if (REF_OUTER)
                buildProfileRA(p_, inner_, L_, x, tmp_);
            else
                buildProfileAR(p_, inner_, L_, x, tmp_);
            int16_t* r = prof_ + x * profSpan_ + kPad;
            for (int32_t q = 1; q <= L_; ++q) r[q] = int16_t(tmp_[q]);
        }
    }

    int32_t border(int32_t k) const { return borderScore(s_, p_, k); }
    int32_t columnBorder(int32_t k) const { return out_.gapColumn ? gapRun(k) : border(k); }
    // A vertical (or horizontal) gap of r positions.
    int32_t gapRun(int32_t r) const { return r > 0 ? p_.w_open + (r - 1) * p_.w_extend : 0; }

    // The row above the first stripe is the border row; its outer gap opens.
    void startBorderRow() {
        // border(x) of borderScore, whose border(0) is 0, in a loop the
        // compiler turns into vector stores.
        const bool gapBorder = s_ == OVERHANG_GAP || s_ == OVERHANG_LEADING_GAP;
        const int32_t open = p_.w_open, ext = gapBorder ? p_.w_extend : 0, first = gapBorder ? open - ext : 0;
        int16_t* __restrict h = row_[0].h + kPad;
        int16_t* __restrict gap = row_[0].gap + kPad;
        h[0] = 0;
        gap[0] = int16_t(open);
        for (int32_t x = 1; x <= L_; ++x) {
            const int32_t b = first + x * ext;
            h[x] = int16_t(b);
            gap[x] = int16_t(b + open);
        }
        extendPastEnd(row_[0]);
        out_.lastInner[0] = border(L_);
        if (banded_ && refill_ < 0) {
            std::fill(out_.lastInner + 1, out_.lastInner + outerLen_ + 1, kBandFloor);
            std::fill(out_.lastRow, out_.lastRow + L_ + 1, kBandFloor);
        }
        // A refill finds no better local cell than the fill's.
        if (refill_ < 0)
            best_ = Cell();
        else
            refillBest_ = out_.localBest;
    }

    void setUpConstants() {
        vOpen_ = Lanes::set1(int16_t(p_.w_open));
        vExt_ = Lanes::set1(int16_t(p_.w_extend));
        vMismatch_ = Lanes::set1(int16_t(p_.w_mismatch));
        vMatchGain_ = Lanes::set1(int16_t(p_.w_match - p_.w_mismatch));
        vLane_ = Lanes::lanes();
        for (int k = 0; k < W; ++k) {
            const int32_t depth = W - 1 - k;
            coldDown_[k] = int16_t(gapRun(depth));
            coldLeft_[k] = int16_t(gapRun(depth + 1) + p_.w_open);
            coldTop_[k] = int16_t(gapRun(depth) + p_.w_open);
        }
    }

    void restoreCheckpoint(int32_t stBegin) {
        const int16_t* c = checkpoints_ + size_t(refill_) * span_ * 2;
        std::memcpy(row_[stBegin & 1].h, c, span_ * 2);
        std::memcpy(row_[stBegin & 1].gap, c + span_, span_ * 2);
        coldBase_ = coldBases_[refill_];
    }

    void saveCheckpoint(int32_t st, const Row& in) {
        int16_t* c = checkpoints_ + size_t(out_.blockOf(st)) * span_ * 2;
        std::memcpy(c, in.h, span_ * 2);
        std::memcpy(c + span_, in.gap, span_ * 2);
        coldBases_[out_.blockOf(st)] = coldBase_;
    }

    // One stripe; false after the last.
    bool fillStripe(int32_t st) {
        const Row& in = row_[st & 1];
        const Row& nx = row_[(st + 1) & 1];
        int32_t tLo = 1, tHi = T_;
        bandSteps(st, tLo, tHi);
        refillSteps(st, tHi);
        if (refill_ < 0 && blockStripes_ && st == out_.blockBegin(out_.blockOf(st))) saveCheckpoint(st, in);
        codesOff_ = scoreOnly_ || (blockStripes_ && refill_ < 0 && out_.blockOf(st) != out_.heldBlock);
        relativeRowAbove(in, tLo, tHi == T_ ? T_ + W : std::min(T_ + W, tHi + 2 * W));
        beginStripe(st);
        sweepStripe(st, in, tLo, tHi);
        const bool last = st + 1 == stripes_;
        readEndCells(tLo, tHi, last);
        if (last) return false;
        if (banded_ && out_.stripeBands && !chooseNextBand(st, tLo, tHi)) return false;
        nextRowAbove(in, nx, tLo, tHi);
        extendPastEnd(nx);
        if (banded_) continueBand(st, nx, tLo, tHi);
        return true;
    }

    // Past the last inner position a row holds the H of its last position.
    // From 16 lanes on, steps with cells in the matrix take their base there
    // (basePos(t) > L): their lanes then stay within the bound of vectorLanes,
    // where the values the lanes beyond the matrix leave in the row could lie
    // anywhere. Eight lanes never take a base past L - 1.
    void extendPastEnd(const Row& r) const {
        if (W > 8) std::fill(r.h + kPad + L_ + 1, r.h + kPad + L_ + 2 * W + 17, r.h[kPad + L_]);
    }

    // Per stripe, relative to the base of each step t: H of the row above at t
    // (upIn) and the outer gap entering at t (gapIn); and the base changes, per
    // block of eight steps (rebase[j] = B(8j) - B(8j - 1)). Eight positions
    // share a base: W lanes take W / 8 blocks at once, the blocks of eight
    // lanes the rest.
    void relativeRowAbove(const Row& in, int32_t tLo, int32_t preEnd) {
        using N = simd::I16x8;
        // Locals: the vector stores may alias anything, members included.
        const int16_t *const h = in.h + kPad, *const gap = in.gap + kPad;
        int16_t *const up = upIn_ + kPad, *const gapIn = gapIn_ + kPad, *const rebase = rebase_;
        auto rebaseAt = [h](int32_t t) { return t >= 16 ? int16_t(h[t - 8] - h[t - 16]) : int16_t(0); };
        auto eight = [&](int32_t t) {
            const typename N::V b = N::dupFirst(h + basePos(t));
            N::storeu(up + t, N::subw(N::loadu(h + t), b));
            N::storeu(gapIn + t, N::subw(N::loadu(gap + t), b));
            rebase[t >> 3] = rebaseAt(t);
        };
        int32_t t = tLo & ~7;
        if (W > 8 && t == 0 && t <= preEnd) {
            eight(t);
            t = 8;
        }
        // From t = 8 on, the base of the block at t is h[t - 8].
        if (W > 8)
            for (; t + W - 8 <= preEnd; t += W) {
                const V b = Lanes::dupEach8(h + t - 8);
                Lanes::storeu(up + t, Lanes::subw(Lanes::loadu(h + t), b));
                Lanes::storeu(gapIn + t, Lanes::subw(Lanes::loadu(gap + t), b));
                for (int32_t j = 0; j < W; j += 8) rebase[(t + j) >> 3] = rebaseAt(t + j);
            }
        for (; t <= preEnd; t += 8) eight(t);
    }

    // Lane k is outer position o0 + W - 1 - k: its letter (or profile row),
    // border H and inner-gap opening, and whether it exists.
    void beginStripe(int32_t st) {
        o0_ = W * st + 1;
        alignas(64) int16_t laneVals[W] = {};
        const uint8_t* idx = p_.w_matrix ? letterTable(p_) : baseCodeTable.data();
        for (int k = 0; k < W; ++k) {
            const int32_t o = std::min(o0_ + W - 1 - k, outerLen_);
            if (MATRIX)
                profLane_[k] = prof_ + idx[outer_[o - 1]] * profSpan_ + kPad - (W - 1) + k;
            else
                laneVals[k] = int16_t(uint8_t(baseLetters[baseCodeTable[outer_[o - 1]]]));
        }
        outerLetters_ = Lanes::load(laneVals);
        const int64_t base = columnBorder(o0_ - 1);
        for (int k = 0; k < W; ++k) laneVals[k] = int16_t(columnBorder(o0_ + W - 1 - k) - base);
        const V borderH = Lanes::load(laneVals);
        const V borderF = Lanes::adds(borderH, vOpen_);
        rowOk_ = Lanes::gt(vLane_, Lanes::set1(sat16(int64_t(o0_) + W - 2 - outerLen_)));
        carry_ = Carry{Lanes::shiftDown(borderH, Lanes::set1(0)),
                       Lanes::shiftDown(borderH, Lanes::loadu(upIn_ + kPad + 1)),
                       borderF,
                       Lanes::shiftDown(borderF, Lanes::loadu(gapIn_ + kPad + 1)),
                       Lanes::set1(0),
                       base};
        border_ = Border{borderH, borderF};
        traceFirst_ = traceFirst(st);
        // Before step L the rules read one lane a step: the last row's in the
        // last stripe, else lane 0 (a banded stripe's next cold start).
        keepLane_ = st + 1 == stripes_ ? o0_ + W - 1 - outerLen_ : 0;
        stripeTrace_ = out_.trace + traceStart(st) / (nibbles_ ? 2 : 1);
    }

    // The first W - 1 steps reach the border column; the last W hold the last
    // inner position (read for the end cell), and only the local strategy must
    // mask their lanes beyond it. Steps are kept (H and base per step) where
    // the end-cell rules read them.
    void sweepStripe(int32_t st, const Row& in, int32_t tLo, int32_t tHi) {
        const bool lastStripe = st + 1 == stripes_;
        if (banded_) {
            // Every step kept: the next stripe's cold start reads lane 0.
            if (tLo == 1)
                sweepKeeping<true>(st, 1, pro_);
            else
                coldStart(in, tLo);
            const int32_t midBegin = std::max(pro_ + 1, tLo), midEnd = std::min(inEnd_, tHi);
            if (midBegin <= midEnd) sweepKeeping<false>(st, midBegin, midEnd);
        } else if (lastStripe || L_ < W) {
            sweep<true, true>(1, pro_);
            sweep<false, true>(pro_ + 1, std::min(inEnd_, tHi));
        } else {
            sweep<true, false>(1, pro_);
            sweep<false, false>(pro_ + 1, std::min(inEnd_, tHi));
        }
        if (tHi != T_) {
            // A banded stripe, or a refilled one, short of the right border.
        } else if (LOCAL || inEnd_ < W - 1) {
            if (banded_)
                sweepKeeping<true>(st, inEnd_ + 1, T_);
            else
                sweep<true, true>(inEnd_ + 1, T_);
        } else if (banded_) {
            sweepKeeping<false>(st, inEnd_ + 1, T_);
        } else {
            sweep<false, true>(inEnd_ + 1, T_);
        }
    }

    // A banded stripe's steps a .. b, computing codes only for the steps
    // it keeps.
    template <bool EDGE>
    void sweepKeeping(int32_t st, int32_t a, int32_t b) {
        if (!out_.keepBand || codesOff_) return sweep<EDGE, true>(a, b);
        const BandStripe& kept = band_[st];
        auto part = [&](int32_t from, int32_t to, bool codes) {
            if (from > to) return;
            codesOff_ = !codes;
            sweep<EDGE, true>(from, to);
        };
        part(a, std::min(b, kept.first - 1), false);
        part(std::max(a, kept.first), std::min(b, kept.last), true);
        part(std::max(a, kept.last + 1), b, false);
        codesOff_ = false;
    }

    // A step's trace codes: lane values, or the choice masks where they are
    // mask registers (kept as TraceCodes::planes).
    struct CodeV {
        V v;
        void first(M m1, M m2) { v = Lanes::xorv(Lanes::template lowBits<1>(m1), Lanes::template lowBits<2>(m2)); }
        template <int N>
        void then(M m) {
            v = Lanes::xorv(v, Lanes::template lowBits<N>(m));
        }
    };
    struct CodeM {
        M m[4];
        void first(M m1, M m2) {
            m[0] = m1;
            m[1] = m2;
        }
        template <int N>
        void then(M x) {
            static_assert(N == 3 || N == 4);
            m[N - 1] = x;
        }
    };
    struct CodeNone {
        void first(M, M) {}
        template <int N>
        void then(M) {}
    };
    enum CodeForm { kByteCodes, kNibbleCodes, kNoCodes };

    // A packed trace takes its codes as nibbles (or planes) straight from the
    // registers; a fill for its score and the first pass of a blocked fill
    // outside its last block, whose codes no walk reads, compute none.
    template <bool EDGE, bool KEEP>
    void sweep(int32_t tBegin, int32_t tEnd) {
        if (codesOff_) return sweepAs<EDGE, KEEP, kNoCodes>(tBegin, tEnd);
        if constexpr (!LOCAL)
            if (nibbles_) return sweepAs<EDGE, KEEP, kNibbleCodes>(tBegin, tEnd);
        sweepAs<EDGE, KEEP, kByteCodes>(tBegin, tEnd);
    }

    // Steps tBegin .. tEnd; two steps share one narrowing and one store where
    // their codes are adjacent in the trace.
    template <bool EDGE, bool KEEP, CodeForm FORM>
    void sweepAs(int32_t tBegin, int32_t tEnd) {
        constexpr bool BASE = KEEP || LOCAL;
        const StepInputs in{upIn_ + kPad + 1,
                            gapIn_ + kPad + 1,
                            innerW_ + kPad - (W - 1),
                            h7_ + kPad - (W - 1),
                            e7_ + kPad - (W - 1),
                            stripeTrace_,
                            rebase_,
                            hOne_,
                            hTail_,
                            bSteps_,
                            profLane_,
                            vOpen_,
                            vExt_,
                            vMismatch_,
                            vMatchGain_,
                            vLane_,
                            outerLetters_,
                            rowOk_,
                            o0_,
                            L_,
                            traceFirst_,
                            keepLane_};
        Carry c = carry_;
        Border b = border_;
        constexpr bool NIB = FORM == kNibbleCodes, PLANES = NIB && Lanes::kPlanes;
        using C = std::conditional_t<FORM == kNoCodes, CodeNone, std::conditional_t<PLANES, CodeM, CodeV>>;
        auto put = [&](int32_t t, const C& code) {
            if constexpr (FORM == kNoCodes)
                ;
            else if constexpr (PLANES)
                Lanes::storePlanes(in.trow + size_t(t - in.t0) * (W / 2), code.m);
            else if constexpr (NIB)
                Lanes::storeNibbles(in.trow + size_t(t - in.t0) * (W / 2), code.v);
            else
                Lanes::storeBytes(in.trow + size_t(t - in.t0) * W, code.v);
        };
        auto put2 = [&](int32_t t, const C& a, const C& b) {
            if constexpr (FORM == kNoCodes) {
            } else if constexpr (PLANES) {
                Lanes::storePlanes(in.trow + size_t(t - in.t0) * (W / 2), a.m);
                Lanes::storePlanes(in.trow + size_t(t + 1 - in.t0) * (W / 2), b.m);
            } else if constexpr (NIB) {
                Lanes::storeNibbles2(in.trow + size_t(t - in.t0) * (W / 2), a.v, b.v);
            } else {
                Lanes::storeBytes2(in.trow + size_t(t - in.t0) * W, a.v, b.v);
            }
        };
        int32_t t = tBegin;
        for (; t <= tEnd && (t & 7) != 0; ++t)
            put(t, (t & 7) == 7 ? step<kLast, EDGE, KEEP, C>(in, c, b, t) : step<kInside, EDGE, KEEP, C>(in, c, b, t));
        for (; t + 7 <= tEnd; t += 8) {
            C a = step<kFirst, EDGE, KEEP, C>(in, c, b, t);
            put2(t, a, step<kInside, EDGE, KEEP, C>(in, c, b, t + 1));
            a = step<kInside, EDGE, KEEP, C>(in, c, b, t + 2);
            put2(t + 2, a, step<kInside, EDGE, KEEP, C>(in, c, b, t + 3));
            a = step<kInside, EDGE, KEEP, C>(in, c, b, t + 4);
            put2(t + 4, a, step<kInside, EDGE, KEEP, C>(in, c, b, t + 5));
            a = step<kInside, EDGE, KEEP, C>(in, c, b, t + 6);
            put2(t + 6, a, step<kLast, EDGE, KEEP, C>(in, c, b, t + 7));
        }
        // Fewer than eight steps remain: the first opens a block, none ends one.
        if (t <= tEnd) put(t, step<kFirst, EDGE, KEEP, C>(in, c, b, t));
        for (++t; t <= tEnd; ++t) put(t, step<kInside, EDGE, KEEP, C>(in, c, b, t));
        if (!BASE)
            for (t = (tBegin + 7) & ~7; t <= tEnd; t += 8) c.base += rebase_[t >> 3];
        carry_ = c;
        if (EDGE) border_ = b;
    }

    // Letter scores of step t, relative to the step's base.
    [[gnu::always_inline]] static V scores(const StepInputs& in, int32_t t) {
        if (MATRIX) {
            alignas(64) int16_t g[W];
            for (int k = 0; k < W; ++k) g[k] = in.profLane[k][t];
            return Lanes::load(g);
        }
        return Lanes::addw(in.mismatch, Lanes::bits(Lanes::eq(Lanes::loadu(in.innerAt + t), in.outerLetters), in.matchGain));
    }

    // One step: lane k is outer position o0 + W - 1 - k at inner position
    // t - (W - 1) + k. D takes H two steps back from the lane above (upPrev),
    // the outer gap E comes from the lane above one step back and the inner
    // gap F from the same lane one step back; the lane above lane W - 1 is the
    // row above. The last step of a block computes the next E, F and upCur
    // straight in the next block's base; its first step moves upPrev there.
    // Returns the step's trace codes.
    template <int KIND, bool EDGE, bool KEEP, class C>
    [[gnu::always_inline]] C step(const StepInputs& in, Carry& c, Border& b, int32_t t) {
        constexpr bool BASE = KEEP || LOCAL;
        V openR = in.open, extR = in.ext;
        if (KIND == kLast) {
            c.rebaseCur = Lanes::dupFirst(in.rebase + ((t + 1) >> 3));
            openR = Lanes::subw(in.open, c.rebaseCur);
            extR = Lanes::subw(in.ext, c.rebaseCur);
        }
        if (BASE && KIND == kFirst) c.base += in.rebase[t >> 3];
        V sc = scores(in, t);
        if (KIND == kFirst) sc = Lanes::subw(sc, c.rebaseCur);
        C code;
        if constexpr (!EDGE && !LOCAL) {
            // The outer gap crosses lanes between steps, the longest chain.
            // With H = max(max(D, F), E) it waits on E for one max only, and
            // as E + open <= E + ext the next E takes max(D, F) + open in
            // place of H + open: the same values and codes.
            const V d = Lanes::adds(c.upPrev, sc);
            const V df = Lanes::max(d, c.f);
            const V h = Lanes::max(df, c.e);
            if constexpr (!std::is_same_v<C, CodeNone>) {
                const V ins = REF_OUTER ? c.f : c.e, del = REF_OUTER ? c.e : c.f;
                code.first(Lanes::gt(ins, d), Lanes::gt(del, Lanes::max(d, ins)));
            }
            const V hOpen = Lanes::adds(h, openR);
            const V eExt = Lanes::adds(c.e, extR), fExt = Lanes::adds(c.f, extR);
            code.template then<3>(Lanes::gt(hOpen, eExt));
            code.template then<4>(Lanes::gt(hOpen, fExt));
            const V eNext = Lanes::max(eExt, Lanes::adds(df, openR));
            c.f = Lanes::max(fExt, hOpen);
            if (KEEP) keepStep(in, c, t, h);
            advance<KIND>(in, c, t, h, eNext);
            return code;
        }
        V h = chooseH(Lanes::adds(c.upPrev, sc), c, code);
        // Lanes inside the matrix: inner position t - (W - 1) + k in 1..L.
        M colOk{};
        if (EDGE)
            colOk = Lanes::both(Lanes::gt(in.lane, Lanes::set1(sat16(W - 1 - int64_t(t)))),
                                Lanes::gt(Lanes::set1(sat16(int64_t(in.L) + W - t)), in.lane));
        if constexpr (LOCAL) {
            const V floor = Lanes::set1(sat16(-c.base));
            h = Lanes::max(h, floor);
            code.template then<5>(Lanes::eq(h, floor));
        }
        const bool leftEdge = EDGE && t <= W - 1;
        if (leftEdge) {
            h = Lanes::select(colOk, b.h, h);
            // Wider stripes reach the border in later blocks too.
            if (W > 8 && KIND == kLast) {
                b.h = Lanes::subw(b.h, c.rebaseCur);
                b.f = Lanes::subw(b.f, c.rebaseCur);
            }
        }
        const V eNext = nextGaps(h, openR, extR, c, code);
        if (leftEdge) c.f = Lanes::select(colOk, b.f, c.f);
        if (KEEP) keepStep(in, c, t, h);
        advance<KIND>(in, c, t, h, eNext);
        if (LOCAL) keepLocalBest<EDGE>(in, c, t, h, colOk);
        return code;
    }

    [[gnu::always_inline]] static void keepStep(const StepInputs& in, const Carry& c, int32_t t, V h) {
        if (t >= in.L)
            Lanes::store(in.hTail + size_t(t - in.L) * W, h);
        else if (in.keepLane == 0)  // every stripe but the last: no trip through memory
            Lanes::storeFirst(in.hOne + t, h);
        else
            Lanes::storeLane(in.hOne + t, h, in.keepLane);
        in.bSteps[t] = int32_t(c.base);
    }

    // H by the tie order (diagonal, then insertion, then deletion) and the
    // choice bits of the trace code: 1 insertion over diagonal, 3 deletion
    // over both.
    template <class C>
    [[gnu::always_inline]] static V chooseH(V d, const Carry& c, C& code) {
        const V ins = REF_OUTER ? c.f : c.e;
        const V del = REF_OUTER ? c.e : c.f;
        const M m1 = Lanes::gt(ins, d);
        const V b1 = Lanes::max(d, ins);
        const M m2 = Lanes::gt(del, b1);
        code.first(m1, m2);
        return Lanes::max(b1, del);
    }

    // The outer gap leaving this step and the inner gap carried to the next,
    // with their opening bits (7 outer, 15 inner).
    template <class C>
    [[gnu::always_inline]] static V nextGaps(V h, V openR, V extR, Carry& c, C& code) {
        const V hOpen = Lanes::adds(h, openR);
        const V eExt = Lanes::adds(c.e, extR);
        code.template then<3>(Lanes::gt(hOpen, eExt));
        const V eNext = Lanes::max(eExt, hOpen);
        const V fExt = Lanes::adds(c.f, extR);
        code.template then<4>(Lanes::gt(hOpen, fExt));
        c.f = Lanes::max(fExt, hOpen);
        return eNext;
    }

    // Moves the lanes down for the next step (the row above enters the top
    // lane) and collects lane 0, the stripe's last row, for the next stripe.
    template <int KIND>
    [[gnu::always_inline]] static void advance(const StepInputs& in, Carry& c, int32_t t, V h, V eNext) {
        c.upPrev = c.upCur;
        c.upCur = Lanes::shiftDown(KIND == kLast ? Lanes::subw(h, c.rebaseCur) : h, Lanes::loadu(in.upNext + t));
        c.e = Lanes::shiftDown(eNext, Lanes::loadu(in.gapNext + t));
        Lanes::storeFirst(in.h7At + t, h);
        Lanes::storeFirst(in.e7At + t, eNext);
    }

    template <bool EDGE>
    void keepLocalBest(const StepInputs& in, const Carry& c, int32_t t, V h, M colOk) {
        M cand = Lanes::both(Lanes::gt(h, Lanes::set1(sat16(int64_t(best_.score) - 1 - c.base))), in.rowOk);
        if (EDGE) cand = Lanes::both(cand, colOk);
        if (!Lanes::any(cand)) return;
        alignas(64) int16_t hl[W];
        Lanes::store(hl, h);
        for (int k = 0; k < W; ++k) {
            const int32_t o = in.o0 + W - 1 - k, q = t - (W - 1) + k;
            if (o > outerLen_ || q < 1 || q > in.L) continue;
            const int32_t v = int32_t(c.base + hl[k]);
            const int32_t i = REF_OUTER ? o : q, j = REF_OUTER ? q : o;
            if (localBetter(v, i, j, best_)) best_.row = i, best_.col = j, best_.score = v;
        }
    }

    // H of lane k at a kept step: steps before L keep one lane, the stripe's
    // kept lane (see beginStripe).
    int16_t keptH(int32_t t, int k) const {
        if (t >= L_) return hTail_[size_t(t - L_) * W + k];
        ALWAYS_ASSERT(k == keepLane_);
        return hOne_[t];
    }

    // H at the last inner position of every row of the stripe, and of the
    // whole last row after the last stripe.
    void readEndCells(int32_t tLo, int32_t tHi, bool last) {
        auto computed = [&](int32_t t) { return t >= tLo && t <= tHi; };
        // The last inner position lies in steps L .. L + W - 1, past most
        // banded stripes' last.
        if (tHi >= L_)
            for (int k = 0; k < W; ++k) {
                const int32_t o = o0_ + W - 1 - k, tk = L_ + W - 1 - k;
                if (o <= outerLen_ && computed(tk)) out_.lastInner[o] = bSteps_[tk] + keptH(tk, k);
            }
        if (!last) return;
        const int k = o0_ + W - 1 - outerLen_, lag = W - 1 - k;
        out_.lastRow[0] = columnBorder(outerLen_);
        // A banded stripe's computed steps: a few of many positions.
        for (int32_t q = std::max(1, tLo - lag); q <= std::min(L_, tHi - lag); ++q)
            out_.lastRow[q] = bSteps_[q + lag] + keptH(q + lag, k);
    }

    // Row above the next stripe from this stripe's lane 0: h7 and e7 are
    // relative to B(x + W - 1) and B(x + W), and B(y) - B(0) is the row above's
    // h at basePos(y), the same for x in 8j + 1 .. 8j + 8 (h) and 8j .. 8j + 7
    // (gap); the new row is made relative to its position 0.
    // A banded stripe leaves lane 0 valid from tLo - (W - 1) through
    // tHi - (W - 1) (its position at those steps); its h at position 0 is then
    // any constant, the origin of the next row.
    void nextRowAbove(const Row& in, const Row& nx, int32_t tLo, int32_t tHi) {
        using N = simd::I16x8;
        const int16_t *const h = in.h + kPad, *const h7 = h7_ + kPad, *const e7 = e7_ + kPad;
        int16_t *const nh = nx.h + kPad, *const ngap = nx.gap + kPad;
        const int16_t originValue = int16_t(h7[0] + h[basePos(W - 1)]);
        const auto origin = N::set1(originValue);
        const V originW = Lanes::set1(originValue);
        nh[0] = 0;
        const int32_t xBegin = tLo == 1 ? 0 : tLo - W, xEnd = tHi == T_ ? L_ : tHi - (W - 1);
        // W / 8 blocks of eight at once, the rest a block at a time.
        int32_t x = (xBegin & ~7) + 1;
        for (; W > 8 && x + W - 8 <= xEnd; x += W)
            Lanes::storeu(nh + x, Lanes::addw(Lanes::subw(Lanes::loadu(h7 + x), originW),
                                              Lanes::dupEach8(h + x - 1 + W - 8)));
        for (; x <= xEnd; x += 8)
            N::storeu(nh + x, N::addw(N::subw(N::loadu(h7 + x), origin), N::dupFirst(h + x - 1 + W - 8)));
        x = xBegin & ~7;
        for (; W > 8 && x + W - 8 <= xEnd; x += W)
            Lanes::storeu(ngap + x,
                          Lanes::addw(Lanes::subw(Lanes::loadu(e7 + x), originW), Lanes::dupEach8(h + x + W - 8)));
        for (; x <= xEnd; x += 8)
            N::storeu(ngap + x, N::addw(N::subw(N::loadu(e7 + x), origin), N::dupFirst(h + x + W - 8)));
    }

    // The steps a banded stripe computes. Lane k of step t holds diagonal
    // (outer minus inner position) o0 + 2W - 2 - 2k - t, so the band's cells
    // lie in steps o0 - bandHi (top lane) through o0 + 2W - 2 - bandLo
    // (lane 0). Either from 1, or cold from the second step of a block at or
    // before o0 - bandHi (the base of its block, at tLo - 9, then lies in the
    // row above), past the steps that reach the border column. A cold start
    // loses no band cell's predecessor in the band: in its first two steps
    // only the top lane can hold band cells, whose diagonal and vertical
    // predecessors lie in the row above and whose horizontal one lies past
    // bandHi; later steps find theirs among the computed ones. Through T, or
    // through o0 + 2W - 1 - bandLo: there lane 0 reaches o0 + W - bandLo, the
    // last position of the row above the next stripe's band cells read.
    // Both ends move by W a stripe.
    void bandSteps(int32_t st, int32_t& tLo, int32_t& tHi) const {
        stepsOf(st, tLo, tHi);
        ALWAYS_ASSERT(tLo == 1 || (tLo <= inEnd_ + 1 && tLo < tHi));
    }
    // The steps a stripe of a refilled whole fill computes (see
    // FillOutput::refillInner): the last stripe's through the walk's inner
    // position in lane 0, each earlier one's 3W further, past the row above
    // (through 2W beyond its last step) that the next one reads. Cells up to
    // there get the fill's scores and codes: they read only computed ones.
    void refillSteps(int32_t st, int32_t& tHi) const {
        if (refill_ < 0 || banded_ || out_.refillInner == INT32_MAX) return;
        const int64_t last = int64_t(out_.refillInner) + W - 1 + int64_t(3 * W) * (refillEnd_ - 1 - st);
        if (last < inEnd_) tHi = int32_t(last);
    }

    // The steps whose codes a banded stripe keeps: those of its band holding
    // a diagonal of FillOutput::keepLo .. keepHi when set (lane k of step t
    // holds o0 + 2W - 2 - 2k - t), none when no step does (last = first - 1).
    void keptSteps(int32_t st, int32_t& first, int32_t& last) const {
        stepsOf(st, first, last, true);
        if (!out_.keepBand) return;
        const int64_t o0 = int64_t(W) * st + 1;
        first = int32_t(std::max<int64_t>(first, o0 - out_.keepHi));
        last = int32_t(std::min<int64_t>(last, o0 + 2 * W - 2 - out_.keepLo));
        if (last < first) last = first - 1;
    }
    // whole: those of the fill's whole band, which lays out the trace (a
    // refill's stripe bands are those the fill chose).
    void stepsOf(int32_t st, int32_t& tLo, int32_t& tHi, bool whole = false) const {
        tLo = 1;
        tHi = T_;
        if (!banded_) return;
        const int64_t o0 = int64_t(W) * st + 1;
        const StripeBands* own = whole ? nullptr : out_.stripeBands;
        const int64_t bandHi = own ? own->hi[size_t(st)] : out_.bandHi, bandLo = own ? own->lo[size_t(st)] : out_.bandLo;
        const int64_t lo = o0 - bandHi, hi = o0 + 2 * W - 1 - bandLo;
        const int64_t cold = ((lo - 1) & ~int64_t(7)) + 1;
        if (cold > W) tLo = int32_t(cold);
        if (hi < inEnd_) tHi = int32_t(hi);
    }

    // The chooser's band for the stripe after st, from the H of st's last
    // row; false when it ends the fill or the band does not follow: its top
    // edge may rise by W - 8 at most (the next stripe reads the row above
    // from 16 positions before its first step, which this stripe's last row
    // holds from W before its own) and its bottom edge fall by W at most (the
    // row above's lower bounds past the band stay within the lanes' range).
    bool chooseNextBand(int32_t st, int32_t tLo, int32_t tHi) {
        StripeBands& own = *out_.stripeBands;
        const int32_t o = o0_ + W - 1;
        const int32_t from = std::max(1, tLo - (W - 1)), to = std::min(L_, tHi - (W - 1));
        // Lane 0's H (keptH) in two loops a compiler can vectorise: hOne_
        // before step L, hTail_ from it.
        ALWAYS_ASSERT(keepLane_ == 0);
        const int32_t before = std::min(to, L_ - W);
        int32_t* __restrict h = tmp_;
        const int32_t* __restrict b = bSteps_ + W - 1;
        const int16_t* __restrict one = hOne_ + W - 1;
        for (int32_t q = from; q <= before; ++q) h[q] = b[q] + one[q];
        for (int32_t q = std::max(from, before + 1); q <= to; ++q) h[q] = b[q] + keptH(q + W - 1, 0);
        auto follows = [&] {
            if (!own.next(st, o, from, to, tmp_)) return false;
            const size_t next = size_t(st) + 1;
            if (own.hi[next] > own.hi[next - 1] + W - 8 || own.lo[next] < own.lo[next - 1] - W ||
                own.lo[next] > own.hi[next])
                return false;
            int32_t nLo = 1, nHi = T_;
            stepsOf(st + 1, nLo, nHi);
            return nLo == 1 || (nLo <= inEnd_ + 1 && nLo < nHi && nLo - 9 + (W - 1) <= tHi);
        };
        own.stopped = !follows();
        return !own.stopped;
    }

    // Lower bounds of the cells before step tLo, relative to its base: the
    // row above plus a vertical gap down to each lane (lane k lies W - 1 - k
    // rows below it), which reads the row above from tLo - W.
    void coldStart(const Row& in, int32_t tLo) {
        const int16_t b16 = in.h[kPad + tLo - 9];
        // Lane k stands for inner position q = tLo - (W - 1) + k, W - 1 - k
        // rows below the row above (whose q - 1 is hq[k]); int16 sums wrap
        // as the lanes do.
        const int16_t* hq = in.h + kPad + tLo - W;
        alignas(64) int16_t diag[W], up[W], left[W], top[W];
        for (int k = 0; k < W; ++k) {
            const int16_t a0 = int16_t(hq[k] - b16), a1 = int16_t(hq[k + 1] - b16);
            diag[k] = int16_t(a0 + coldDown_[k]);
            up[k] = int16_t(a1 + coldDown_[k]);
            left[k] = int16_t(a0 + coldLeft_[k]);
            top[k] = int16_t(a1 + coldTop_[k]);
        }
        top[W - 1] = int16_t(in.gap[kPad + tLo] - b16);
        const V zero = Lanes::set1(0);
        carry_ = Carry{Lanes::load(diag), Lanes::load(up), Lanes::load(left), Lanes::load(top), zero, coldBase_};
    }

    // Past the last computed position of a banded stripe: a horizontal gap
    // from it (and an opened vertical gap below), as far as the next stripe
    // reads (relativeRowAbove: through its tHi + 2W + 7, or L + 2W + 6, and
    // extendPastEnd's positions); and the base of the next stripe's cold
    // start. The row above it is valid from tLo - (W - 1) (nextRowAbove),
    // and the next cold start, W steps on, reads it from its own tLo - W.
    void continueBand(int32_t st, const Row& nx, int32_t tLo, int32_t tHi) {
        int32_t nLo = 1, nHi = T_;
        bandSteps(st + 1, nLo, nHi);
        if (tHi != T_) {
            const int32_t xEnd = tHi - (W - 1);
            const int32_t fillEnd = nHi == T_ ? L_ + 2 * W + 24 : std::min(nHi + 2 * W + 8, L_ + 2 * W + 24);
            // Distinct arrays, and the gap's start read first: a loop the
            // compiler turns into vector stores.
            int16_t* __restrict h = nx.h + kPad;
            int16_t* __restrict gap = nx.gap + kPad;
            const int32_t from = h[xEnd] + p_.w_open, open = p_.w_open, ext = p_.w_extend;
            for (int32_t x = xEnd + 1; x <= fillEnd; ++x) {
                const int32_t v = from + (x - xEnd - 1) * ext;
                h[x] = int16_t(v);
                gap[x] = int16_t(v + open);
            }
        }
        if (nLo > 1) {
            // Lane 0 at position nLo - 9, the next cold start's base.
            const int32_t t = nLo - 9 + (W - 1);
            ALWAYS_ASSERT(t >= tLo && t <= tHi && (tLo == 1 || nLo > tLo));
            coldBase_ = int64_t(bSteps_[t]) + keptH(t, 0);
        }
    }

    const Parameters& p_;
    const OVERHANG_STRATEGY s_;
    const uint8_t* const outer_;
    const int32_t outerLen_;
    const uint8_t* const inner_;
    const int32_t L_, T_, stripes_;
    FillOutput& out_;
    const int32_t refill_;
    int32_t refillEnd_ = 0;  // a refill's stripes end before this one
    Cell refillBest_;
    Cell& best_;

    int32_t blockStripes_ = 0;
    bool nibbles_ = false, banded_ = false, scoreOnly_ = false;
    bool codesOff_ = false;  // the current stripe's codes are not kept
    size_t span_ = 0, profSpan_ = 0, stripeBytes_ = 0;
    uint8_t* cur_ = nullptr;
    int16_t *prof_ = nullptr, *innerW_ = nullptr;
    int16_t* h7_ = nullptr;  // H of the stripe's last row, relative to B(t + W - 1)
    int16_t* e7_ = nullptr;  // outer gap entering the next stripe, relative to B(t + W)
    Row row_[2];
    int16_t *upIn_ = nullptr, *gapIn_ = nullptr, *rebase_ = nullptr;
    int32_t* tmp_ = nullptr;
    int16_t* hOne_ = nullptr;    // H of the kept lane per step
    int16_t* hTail_ = nullptr;   // H of every lane per step from L on
    int32_t* bSteps_ = nullptr;  // B(t) per step
    int16_t* checkpoints_ = nullptr;
    int64_t* coldBases_ = nullptr;  // coldBase_ at each checkpoint

    V vOpen_, vExt_, vMismatch_, vMatchGain_, vLane_;
    // A cold start's gaps down to each lane (see coldStart).
    int16_t coldDown_[W], coldLeft_[W], coldTop_[W];
    const int32_t pro_, inEnd_;
    // Absolute H of the row above at the base position of a cold start.
    int64_t coldBase_ = 0;

    // The current stripe.
    int32_t o0_ = 0;  // outer position of lane W - 1
    V outerLetters_;
    M rowOk_;         // lanes whose outer position exists (all but in the last stripe)
    const int16_t* profLane_[W] = {};
    uint8_t* stripeTrace_ = nullptr;
    int32_t traceFirst_ = 1;  // the step stripeTrace_ holds first
    int32_t keepLane_ = 0;
    BandStripe* band_ = nullptr;
    Carry carry_;
    Border border_;
};

template <class Lanes, bool REF_OUTER, bool LOCAL, bool MATRIX>
void fillOne(const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer, int32_t outerLen, const uint8_t* inner,
             int32_t innerLen, WorkBuffer& work, FillOutput& out, int32_t refill) {
    StripeFill<Lanes, REF_OUTER, LOCAL, MATRIX>(p, s, outer, outerLen, inner, innerLen, out, refill).fill(work);
}

}  // namespace
}  // namespace SMITHWATERMAN

// Defines form (K, REF_OUTER, LOCAL, MATRIX) of SWEngineNEON_forms.h on lane
// type L, in the unit built for L's instructions.
#define SW_STRIPE_FILL_FORM(K, L, REF_OUTER, LOCAL, MATRIX)                                                        \
    template <>                                                                                                    \
    void SMITHWATERMAN::fillStripesForm<SMITHWATERMAN::StripeKernel::K, REF_OUTER, LOCAL, MATRIX>(                 \
        const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer, int32_t outerLen, const uint8_t* inner,    \
        int32_t innerLen, WorkBuffer& work, FillOutput& out, int32_t refill) {                                     \
        fillOne<L, REF_OUTER, LOCAL, MATRIX>(p, s, outer, outerLen, inner, innerLen, work, out, refill);           \
    }
