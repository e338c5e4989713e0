// The vector forms of the row engines: parameter and processor checks, the
// choice of lane width, then the kernel of SWEngineNEON_internal.h, then the
// scalar end-cell rules and a traceback over the kernel's trace layout.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWEngineNEON_forms.h"
#include "algo/assembler/SWEngine_internal.h"
#include "base/Assert.h"
#include "base/simd/SimdLevel.h"

namespace SMITHWATERMAN {

namespace {

bool cpuHasVectors() { return cpuSimdLevel() != SimdLevel::NONE; }

// vectorFillBlocks on kernel K: its form for these arguments.
template <StripeKernel K>
void fillStripes(bool refOuter, const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer, int32_t outerLen,
                 const uint8_t* inner, int32_t innerLen, WorkBuffer& work, FillOutput& out, int32_t refill) {
    const bool local = s == OVERHANG_LOCAL, matrix = p.w_matrix != nullptr;
    using Fill = void (*)(const Parameters&, OVERHANG_STRATEGY, const uint8_t*, int32_t, const uint8_t*, int32_t,
                          WorkBuffer&, FillOutput&, int32_t);
#define SW_STRIPE_FORM_POINTER(K, R, L, M) fillStripesForm<K, R, L, M>,
    static constexpr Fill fills[8] = {SW_STRIPE_FORMS_OF(SW_STRIPE_FORM_POINTER, K)};
#undef SW_STRIPE_FORM_POINTER
    fills[(refOuter ? 4 : 0) + (local ? 2 : 0) + (matrix ? 1 : 0)](p, s, outer, outerLen, inner, innerLen, work, out,
                                                                     refill);
}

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
    // Cells on diagonal d.
    int64_t pairs(int64_t d) const { return d >= 0 ? std::min<int64_t>(n, m - d) : std::min<int64_t>(n + d, m); }
    int64_t bound(int64_t d) const {
        int64_t b = int64_t(p.w_match) * pairs(d);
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

// The best gap-strategy alignment of ref (n) and alt (m) with one gap at
// most, between diagonals 0 and m - n: its score (a real alignment's, as the
// engines score its pairs: alt's letter, read as one of ACGTN, against ref's)
// and how far that falls short of every pair matching.
struct OneGap {
    int64_t score, shortfall;
};
OneGap oneGapScore(const Parameters& p, const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m) {
    const int32_t d = m - n, pairs = std::min(n, m);
    auto pair = [&](int32_t i, int32_t j) {
        return int64_t(ref[i] == uint8_t(baseLetters[baseCodeTable[alt[j]]]) ? p.w_match : p.w_mismatch);
    };
    // The pairs after the gap (on diagonal m - n) from pair a on, then those
    // before it (on diagonal 0) as a grows.
    int64_t after = 0;
    for (int32_t a = 0; a < pairs; ++a) after += d >= 0 ? pair(a, a + d) : pair(a - d, a);
    int64_t best = after, before = 0;
    for (int32_t a = 0; a < pairs; ++a) {
        after -= d >= 0 ? pair(a, a + d) : pair(a - d, a);
        before += pair(a, a);
        best = std::max(best, before + after);
    }
    const int32_t len = std::abs(d);
    const int64_t gap = len > 0 ? p.w_open + int64_t(len - 1) * p.w_extend : 0;
    return {best + gap, int64_t(p.w_match) * pairs - best};
}

// Bounds of clip alignments from the q-grams the two sequences share, which
// unlike the lengths tell where a short sequence lies in a long one. With a
// = match, b = -mismatch, e = -extend and o = -open - e, a path with M
// matches, X mismatches and G gaps of L bases in all scores S = aM - bX -
// oG - eL. Its matches form at most X + G + 1 runs, a run of l holding l -
// q + 1 shared q-grams or more, so M <= H + (q - 1)(X + G + 1) for the H
// shared q-grams it passes. If S reaches T, then (a + b)X + oG + eL <= aP
// - T (the slack; P pairs at most), and with r = max(0, (a(q - 1) - b) /
// (a + b), (a(q - 1) - o) / o): S <= aH + a(q - 1) + r slack - e(1 + r)L.
// Its diagonals span L or fewer, and H counts at most the shared q-grams on
// them: no path through a diagonal reaches T where every span of diagonals
// holding it comes short.
class GramBounds {
public:
    static constexpr int kQ = 12;
    static constexpr uint32_t kNoGram = ~uint32_t(0);

    // False when the bound would not hold (a reference N, which the
    // alternate's other letters match) or say little, or when the shared
    // q-grams are too many to count cheaply.
    // diagonals: count the q-grams each diagonal shares (else the row
    // bounds alone).
    bool build(const Parameters& p, const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m,
               bool diagonals = true) {
        rowsMade_ = false;
        const double a = p.w_match, b = -double(p.w_mismatch), e = -double(p.w_extend), o = -double(p.w_open) - e;
        if (a <= 0 || b <= 0 || e <= 0 || o < 0) return false;
        const double cx = a * (kQ - 1) - b, cg = a * (kQ - 1) - o;
        if (cg > 0 && o == 0) return false;
        // r as a fraction rN / rD of whole numbers: the spans are then
        // summed exactly, in units of 1 / (2 rD).
        rN_ = 0;
        rD_ = 1;
        auto larger = [&](int64_t num, int64_t den) {
            if (num > 0 && num * rD_ > rN_ * den) rN_ = num, rD_ = den;
        };
        larger(int64_t(cx), int64_t(a + b));
        if (cg > 0) larger(int64_t(cg), int64_t(o));
        asked_ = false;
        a_ = int64_t(a);
        e_ = int64_t(e);
        n_ = n;
        m_ = m;
        // Reference positions by q-gram, in an open-addressed table at least
        // three times as large as the reference (short probe runs); lower-case
        // letters match nothing. Kept for the next alignment against the same reference
        // (every clip of a cluster meets its consensus).
        struct Slot {
            uint32_t key;
            int32_t head;
        };
        static thread_local std::vector<Slot> table;
        static thread_local std::vector<int32_t> next;
        static thread_local std::vector<uint8_t> tabled;
        static thread_local bool tabledPlain = false;
        size_t size = 64;
        while (size < 3 * size_t(n)) size *= 2;
        const size_t mask = size - 1;
        const int shift = 64 - __builtin_ctzll(size);
        auto home = [&](uint32_t code) { return size_t((uint64_t(code) * 0x9E3779B97F4A7C15ull) >> shift); };
        auto slot = [&](uint32_t code) {
            size_t k = home(code);
            while (table[k].key != kNoGram && table[k].key != code) k = (k + 1) & mask;
            return k;
        };
        // The grams of a sequence in batches whose home slots are fetched
        // ahead: the table is mostly out of cache, its probes the cost.
        auto eachBatched = [&](const uint8_t* seq, int32_t len, bool anyCase, bool& ok, const auto& fn) {
            constexpr int kBatch = 32;
            int32_t at[kBatch];
            uint32_t codes[kBatch];
            int count = 0;
            auto flush = [&] {
                for (int b = 0; b < count; ++b) fn(at[b], codes[b]);
                count = 0;
            };
            forEachGram(seq, len, anyCase, [&](int32_t j, uint32_t code) {
                __builtin_prefetch(&table[home(code)]);
                at[count] = j;
                codes[count] = code;
                if (++count == kBatch) flush();
            }, ok);
            flush();
        };
        bool plain = true;
        if (tabled.size() == size_t(n) && std::equal(ref, ref + n, tabled.begin())) {
            plain = tabledPlain;
        } else {
            table.assign(size, Slot{kNoGram, -1});
            next.resize(size_t(n));
            eachBatched(ref, n, false, plain, [&](int32_t i, uint32_t code) {
                Slot& t = table[slot(code)];
                t.key = code;
                next[size_t(i)] = t.head;
                t.head = i;
            });
            tabled.assign(ref, ref + n);
            tabledPlain = plain;
        }
        if (!plain) return false;
        hits_.assign(diagonals ? size_t(n) + m + 1 : 0, 0);
        held_.assign(size_t(m) + 1, 0);
        const int64_t budget = diagonals ? int64_t(n) * m / 64 : 0;
        int64_t total = 0;
        eachBatched(alt, m, true, plain, [&](int32_t j, uint32_t code) {
            const Slot& t = table[slot(code)];
            if (t.key == kNoGram) return;
            held_[size_t(j)] = 1;
            if (diagonals)
                for (int32_t i = t.head; i >= 0 && total <= budget; i = next[size_t(i)], ++total)
                    ++hits_[size_t(j - i + n)];
        });
        for (int32_t j = m - 1; j >= 0; --j) held_[size_t(j)] += held_[size_t(j) + 1];
        return total <= budget;
    }

    // Per row o = 0..m of the alternate, the most the rows after it add to
    // any path: the path's matches pass at most G(o) shared q-grams, G(o)
    // counting the alternate's from o that the reference holds, and with
    // its M + X <= m - o pairs the bound above turns S <= aG(o) + 2a(q - 1)
    // + r (a(m - o) - S), one run more than its openings and mismatches
    // allow where it leaves row o inside a gap opened before; nor more than
    // a(m - o).
    const int64_t* rowBounds() {
        // Asked again by each band of the alignment.
        if (rowsMade_) return rows_.data();
        rowsMade_ = true;
        rows_.resize(size_t(m_) + 1);
        for (int32_t o = 0; o <= m_; ++o) {
            const int64_t left = m_ - o, g = held_[size_t(o)];
            rows_[size_t(o)] = std::min(a_ * left, a_ * (g * rD_ + 2 * (kQ - 1) * rD_ + rN_ * left) / (rD_ + rN_));
        }
        return rows_.data();
    }

    // r of the bounds, as rN / rD.
    int64_t rN() const { return rN_; }
    int64_t rD() const { return rD_; }

    // The diagonals where some alignment may reach score, by these bounds and
    // those of the lengths; false when there are none.
    bool hull(const BandBounds& bb, int64_t score, int32_t& lo, int32_t& hi) {
        // A band's proof and the band after it mostly ask for one score.
        if (!asked_ || score != askedScore_) {
            asked_ = true;
            askedScore_ = score;
            askedFound_ = span(bb, score, askedLo_, askedHi_);
        }
        lo = askedLo_;
        hi = askedHi_;
        return askedFound_;
    }

    // The middle of the 2 reach + 1 diagonals holding the most shared
    // q-grams (the first of equals): a noisy copy's q-grams spread over the
    // diagonals its indels move through, where one diagonal of a repeat may
    // hold more than any of them.
    int32_t densest(int32_t reach) const {
        const int32_t count = int32_t(hits_.size());
        int64_t sum = 0, most = -1;
        int32_t at = 0;
        for (int32_t k = 0; k < std::min(count, reach); ++k) sum += hits_[size_t(k)];
        for (int32_t k = 0; k < count; ++k) {
            if (k + reach < count) sum += hits_[size_t(k + reach)];
            if (k > reach) sum -= hits_[size_t(k - reach - 1)];
            if (sum > most) {
                most = sum;
                at = k;
            }
        }
        return at - n_;
    }

private:
    bool span(const BandBounds& bb, int64_t score, int32_t& lo, int32_t& hi) const {
        // Two forms: P = the shorter length, each diagonal of the span
        // costing e(1 + r); or P = the pairs of the diagonal asked for plus
        // the span (a diagonal's pairs differ by one at most from its
        // neighbours'), each diagonal then costing e(1 + r) - ra. The second
        // settles far diagonals, where a path holds few pairs.
        // In units of 1 / (2 rD): a q-gram's a, a diagonal's e(1 + r), the
        // second form's e(1 + r) - ra, and the score less a half (a bound
        // below it by less than that is below it by a whole).
        const int64_t unit = 2 * rD_, gram = a_ * unit, step = 2 * e_ * (rD_ + rN_), near = step - 2 * rN_ * a_;
        const int64_t shorter = a_ * (kQ - 1) * unit + 2 * rN_ * (a_ * std::min(n_, m_) - score) + step;
        const int64_t reach = score * unit - rD_;
        // Both forms' Kadane passes in one loop each way: a diagonal is left
        // open when some span holding it lifts each form's bound past reach.
        const bool second = near > 0;
        const size_t count = hits_.size();
        static thread_local std::vector<int64_t> left;
        left.resize(2 * count);
        int64_t run1 = 0, run2 = 0;
        for (size_t k = 0; k < count; ++k) {
            const int64_t g = gram * hits_[k];
            run1 = g - step + std::max<int64_t>(0, run1);
            run2 = g - near + std::max<int64_t>(0, run2);
            left[2 * k] = run1;
            left[2 * k + 1] = run2;
        }
        run1 = run2 = 0;
        lo = INT32_MAX;
        hi = INT32_MIN;
        for (size_t k = count; k-- > 0;) {
            const int64_t g = gram * hits_[k], w1 = g - step, w2 = g - near;
            run1 = w1 + std::max<int64_t>(0, run1);
            run2 = w2 + std::max<int64_t>(0, run2);
            const int32_t d = int32_t(k) - n_;
            bool open = shorter + left[2 * k] + run1 - w1 > reach;
            if (open && second)
                open = a_ * (kQ - 1) * unit + 2 * rN_ * (a_ * bb.pairs(d) - score) + near + left[2 * k + 1] + run2 - w2 >
                       reach;
            if (open && bb.bound(d) >= score) {
                if (hi == INT32_MIN) hi = d;
                lo = d;
            }
        }
        return lo <= hi;
    }

    // fn(start, code) for each q-gram of s[0, n) of A, C, G and T; upper case
    // only unless anyCase. plain turns false at an N when not anyCase.
    template <class Fn>
    static void forEachGram(const uint8_t* s, int32_t n, bool anyCase, const Fn& fn, bool& plain) {
        constexpr uint32_t mask = (uint32_t(1) << (2 * kQ)) - 1;
        uint32_t code = 0;
        int32_t from = 0;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t c = s[i];
            const uint8_t x = baseCodeTable[c];
            if (x > 3 || (!anyCase && c >= 'a')) {
                if (!anyCase && c == 'N') plain = false;
                from = i + 1;
                continue;
            }
            code = ((code << 2) | x) & mask;
            if (i + 1 - from >= kQ) fn(i + 1 - kQ, code);
        }
    }

    std::vector<int32_t> hits_, held_;
    std::vector<int64_t> rows_;
    bool asked_ = false, askedFound_ = false, rowsMade_ = false;
    int64_t askedScore_ = 0;
    int32_t askedLo_ = 0, askedHi_ = 0;
    int64_t a_ = 0, e_ = 0, rN_ = 0, rD_ = 1;
    int32_t n_ = 0, m_ = 0;
};

// A probe's bands that follow its best cells: each stripe holds the
// diagonals within reach of the one of the best H in the last row of the
// stripe before, as far as a band may move (see chooseNextBand). Its score is
// a real alignment's, found where a noisy copy drifts from the diagonal it
// started on, over fewer diagonals than a fixed band would take.
class FollowBest : public StripeBands {
public:
    void setUp(int32_t bandLo, int32_t bandHi, int32_t stripes, int32_t lanes, int32_t reach) {
        start(bandLo, bandHi, stripes);
        lanes_ = lanes;
        reach_ = reach;
    }
    bool next(int32_t st, int32_t o, int32_t from, int32_t to, const int32_t* h) override {
        if (from > to) return false;
        const int32_t best = int32_t(std::max_element(h + from, h + to + 1) - h);
        const size_t nx = size_t(st) + 1;
        const int32_t d = o - best;
        hi[nx] = std::min(d + reach_, hi[nx - 1] + lanes_ - 8);
        lo[nx] = std::max(d - reach_, lo[nx - 1] - lanes_);
        if (lo[nx] > hi[nx]) lo[nx] = hi[nx];
        return true;
    }

private:
    int32_t lanes_ = 8, reach_ = 0;
};

// What a ProofLens reads of a row: over its cells of H at least need, the
// last position q, the most ext q + H, and the most ins - q, ins the
// insertions (at most lanes) that H - need pays for by both bounds: (x *
// inverse) >> kShift is at least x / (cost of one), for x the margin plus gain
// up to span (one bound's x past its span pays for lanes). Built for AVX2
// as well: the dispatcher's own flags have no 32-bit max.
struct LensScan {
    int32_t lastQ, mostV, mostTop;
};
[[gnu::target_clones("avx2", "default")]] LensScan lensScan(const int32_t* h, int32_t from, int32_t to, int32_t need,
                                                             int32_t gain, int32_t span, int32_t inverse,
                                                             int32_t gainG, int32_t spanG, int32_t inverseG,
                                                             int32_t lanes, int32_t ext) {
    // A dead cell's values turn INT32_MIN by masks, which vectorise where
    // selects do not.
    auto ifLive = [](int32_t v, int32_t dead) { return v ^ ((v ^ INT32_MIN) & dead); };
    int32_t lastQ = INT32_MIN, mostV = INT32_MIN, mostTop = INT32_MIN;
    for (int32_t q = from; q <= to; ++q) {
        const int32_t margin = h[q] - need;
        const int32_t dead = margin >> 31;
        const int32_t x = std::min(std::max(margin + gain, 0), span);
        const int32_t xG = std::min(std::max(margin + gainG, 0), spanG);
        constexpr int shift = ProofLens::kShift;
        const int32_t ins = std::min(lanes, std::min((x * inverse) >> shift, (xG * inverseG) >> shift));
        lastQ = std::max(lastQ, ifLive(q, dead));
        mostV = std::max(mostV, ifLive(ext * q + h[q], dead));
        mostTop = std::max(mostTop, ifLive(ins - q, dead));
    }
    return {lastQ, mostV, mostTop};
}

}  // namespace

GramRows gramRowBounds(const Parameters& p, const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m) {
    GramBounds grams;
    if (!grams.build(p, ref, n, alt, m, false)) return {};
    const int64_t* rows = grams.rowBounds();
    return {std::vector<int64_t>(rows, rows + m + 1), grams.rN(), grams.rD()};
}

void ProofLens::setUp(int32_t bandLo, int32_t bandHi, int32_t stripes, int32_t lanes, int64_t target, int32_t rows,
                      const Parameters& p, bool gapBorder, const int64_t* rowBounds, int64_t rN, int64_t rD) {
    start(bandLo, bandHi, stripes);
    rowBounds_ = rowBounds;
    bandLo_ = bandLo;
    bandHi_ = bandHi;
    lanes_ = lanes;
    target_ = target;
    rows_ = rows;
    match_ = p.w_match;
    open_ = -int64_t(p.w_open);
    ext_ = -int64_t(p.w_extend);
    gapBorder_ = gapBorder;
    span_ = (lanes + 1) * (match_ + ext_);
    inverse_ = (int64_t(1) << kShift) / (match_ + ext_) + 1;
    // Under the q-grams' bound an insertion costs ext and the pair it takes,
    // a r / (1 + r): x insertions cost x (ext (rD + rN) + a rN) / (rD + rN).
    const int64_t per = ext_ * (rD + rN) + match_ * rN;
    spanG_ = ((lanes + 1) * per + rD + rN - 1) / (rD + rN);
    inverseG_ = ((int64_t(1) << kShift) * (rD + rN) + per - 1) / per;
}

bool ProofLens::takes(const Parameters& p) {
    const int64_t d = int64_t(p.w_match) - p.w_extend;
    return p.w_extend < 0 && p.w_match > 0 && d * d * 33 < (int64_t(1) << kShift);
}

bool ProofLens::next(int32_t st, int32_t o, int32_t from, int32_t to, const int32_t* h) {
    // A cell lives by the row's bound; its insertions' reach by the plain
    // bound (extra more than the row's), which loses a match a row.
    auto bound = [&](int32_t r) { return rowBounds_ ? rowBounds_[r] : match_ * (rows_ - r); };
    const int64_t need = target_ - bound(o), extra = match_ * (rows_ - o) - bound(o);
    // Over the live cells (lensScan), with no division a cell: the
    // lowest diagonal, o - max(q + margin / ext) = o - max(ext q + h - need)
    // / ext; the highest, o + max(ins - q).
    int64_t low = INT64_MAX, high = INT64_MIN;
    if (need < -kFar) {
        low = bandLo_;
        high = bandHi_;
    } else if (need <= kFar) {
        // The q-grams' insertion costs hold only where their bound is the row's.
        const LensScan r = lensScan(h, from, to, int32_t(need), int32_t(std::min(extra, span_)), int32_t(span_),
                                    int32_t(inverse_), int32_t(extra > 0 ? 0 : spanG_), int32_t(spanG_),
                                    int32_t(inverseG_), lanes_, int32_t(ext_));
        const int32_t lastQ = r.lastQ, mostV = r.mostV, mostTop = r.mostTop;
        if (lastQ != INT32_MIN) {
            const int64_t v = int64_t(mostV) - need;
            const int64_t farthest = v >= 0 ? v / ext_ : -((-v + ext_ - 1) / ext_);
            low = o - std::max<int64_t>(lastQ, farthest);
            high = o + int64_t(mostTop);
        }
    }
    // The border column's first cell below, whose margin is the most:
    // while it may start such paths the band keeps its top, as the
    // border's diagonals rise by W a stripe, faster than a band may.
    const int64_t border = gapBorder_ ? -(open_ + int64_t(o) * ext_) : 0;
    if (border + bound(o + 1) >= target_) {
        const int64_t margin = border + bound(o + 1) - target_;
        const int64_t del = margin / ext_;
        low = std::min(low, o + 1 - del);
        high = INT64_MAX;
    }
    if (low > high) return false;
    const size_t nx = size_t(st) + 1;
    lo[nx] = int32_t(std::max<int64_t>(low, bandLo_));
    hi[nx] = int32_t(std::min<int64_t>(high, bandHi_));
    return lo[nx] <= hi[nx];
}

namespace {

// Whether a fill may leave cells out: large clip or gap alignments with
// plain scoring whose lane values stay far from the 16-bit limits.
bool bandApplies(const Parameters& p, OVERHANG_STRATEGY s, int32_t n, int32_t m) {
    if (!p.skipFarCells || p.w_matrix || (s != OVERHANG_CLIP && s != OVERHANG_GAP)) return false;
    if (p.w_match <= 0 || n < 256 || m < 256) return false;
    if (int64_t(n) * m < (int64_t(1) << 17)) return false;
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

// The first outer position of the trace a fill leaves: none of a blocked
// one's but those of the block it holds.
int32_t heldFirst(const FillOutput& out) {
    if (!out.blockStripes) return 1;
    return out.heldBlock >= 0 ? out.blockFirst(out.heldBlock) : INT32_MAX;
}

// Banded fills of a reference-inner alignment, each kept only when no
// alignment outside its band can reach the score it found (a real
// alignment's), so that every best alignment lies inside. First a narrow
// probe along the diagonals of both ends, where near copies align: its score
// usually comes close to the best and bounds a far narrower band than a
// guess would. Then a band from that score (or from a guessed one when the
// probe found little), then from the score found, then the whole fill.
class BandedSearch {
public:
    BandedSearch(WorkBuffer& work, int32_t lanes, SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n,
                 const uint8_t* alt, int32_t m, const Parameters& p, OVERHANG_STRATEGY s, FillOutput& out)
        : work_(work), lanes_(lanes), result_(result), ref_(ref), alt_(alt), n_(n), m_(m), p_(p), s_(s), out_(out),
          bb_{s, p, n, m} {}

    // 1: result holds a band's alignment; -1: a fill failed; 0: the whole
    // fill must be done (out's band settings cleared).
    int run() {
        shared_ = s_ == OVERHANG_CLIP && grams().build(p_, ref_, n_, alt_, m_);
        // The lens's row bounds, from the shared q-grams where they count.
        rowGrams_ = shared_;
        const int kept = shared_ ? searchShared() : searchEnds();
        if (kept != 0) return kept;
        out_.banded = false;
        out_.scoreOnly = false;
        out_.gapColumn = false;
        out_.registerPairs = false;
        return 0;
    }

private:
    // The part of the reference a band's fill covers, and its lanes.
    struct Piece {
        int32_t i0, i1, len, width;
        const uint8_t* bases;
    };
    static constexpr int32_t kFollow = 4, kKeepMargin = 16;
    static constexpr int32_t kProbe = 64, kWideProbe = 256;

    static GramBounds& grams() {
        static thread_local GramBounds g;
        return g;
    }
    // follow: a probe whose bands follow its best cells, for its score
    // alone (a real alignment's; its bands prove nothing).
    static FollowBest& follower() {
        static thread_local FollowBest f;
        return f;
    }
    // lens: the band's stripes hold only what may reach the score found
    // so far (see ProofLens); filled again whole when they cannot.
    static ProofLens& lensBands() {
        static thread_local ProofLens l;
        return l;
    }

    // Not worth it when the band holds most of the cells.
    bool tooWide(int32_t lo, int32_t hi) const { return int64_t(hi - lo + 64) * 10 > int64_t(n_) * 6; }
    bool excludes(int32_t lo, int32_t hi, int64_t score) const {
        if (!shared_) return bb_.excludes(lo, hi, score);
        int32_t from = 0, to = 0;
        return grams().hull(bb_, score, from, to) && from >= lo && to <= hi;
    }
    // Widens a band to what a fill takes: a clip band reaches down to
    // diagonal 0 and up to m - n (one wholly below 0 or above m - n is
    // filled over a piece of the reference, whose end diagonals its edges
    // then are); other bands hold both end diagonals.
    void fit(int32_t& lo, int32_t& hi) const {
        lo = std::min(lo, s_ == OVERHANG_CLIP ? 0 : std::min(0, m_ - n_));
        hi = std::max(hi, s_ == OVERHANG_CLIP ? m_ - n_ : std::max(0, m_ - n_));
    }
    bool fillPiece(const Piece& pc) {
        return vectorFill(pc.width, false, p_, s_, alt_, m_, pc.bases, pc.len, work_, out_);
    }

    // scoreFirst: a band that seldom proves its score is filled for the
    // score alone, and again with its trace when it does. A clip band
    // away from an end diagonal is filled over the piece of the
    // reference it reaches, its border column holding gaps from the
    // border row: the paths it adds leave the band, so they cannot reach
    // the score the band proves.
    // keep: the fill keeps the codes of the diagonals around the path
    // the probe followed only, far fewer than the band's (2 when the
    // walk leaves them: the band is then filled again, keeping all).
    // Returns -1 when a fill failed, 0 when the band proved nothing, 1 with
    // the alignment in result, 2 when the walk left the kept codes.
    int tryBand(int32_t lo, int32_t hi, bool scoreFirst, bool follow = false, bool keep = false, bool lens = false) {
        const int64_t target = found_;
        fit(lo, hi);
        // Every cell left out lies on a diagonal past the band's: those
        // before i0 above hi, those after i1 below lo.
        Piece pc;
        pc.i0 = s_ == OVERHANG_CLIP ? std::max(0, -hi) : 0;
        pc.i1 = s_ == OVERHANG_CLIP ? std::min(n_, m_ - lo) : n_;
        pc.bases = ref_ + pc.i0;
        pc.len = pc.i1 - pc.i0;
        out_.banded = true;
        out_.bandLo = lo + pc.i0;
        out_.bandHi = hi + pc.i0;
        out_.scoreOnly = scoreFirst;
        out_.gapColumn = pc.i0 > 0;
        out_.keepBand = keep;
        out_.keepLo = keepLo_ + pc.i0;
        out_.keepHi = keepHi_ + pc.i0;
        // A proof's wide band fills 32 lanes in register pairs where the
        // engine has 16: the pairs' chains overlap.
        pc.width = bandLanes(p_, lens && lanes_ == 16 ? 32 : lanes_);
        const int32_t stripes = (m_ + pc.width - 1) / pc.width;
        out_.registerPairs = pc.width == 32 && lanes_ == 16;
        if (follow) {
            follower().setUp(out_.bandLo, out_.bandHi, stripes, pc.width, kFollow);
            out_.stripeBands = &follower();
        } else if (lens) {
            GramBounds& g = grams();
            lensBands().setUp(out_.bandLo, out_.bandHi, stripes, pc.width, target, m_, p_,
                              out_.gapColumn || s_ == OVERHANG_GAP, rowGrams_ ? g.rowBounds() : nullptr, g.rN(),
                              g.rD());
            out_.stripeBands = &lensBands();
        }
        struct Unset {
            FillOutput& out;
            ~Unset() {
                out.stripeBands = nullptr;
                out.keepBand = false;
            }
        } unset{out_};
        // A probe that could not follow its best cells on (along the
        // border, where a band cannot rise as fast) ends with the
        // scores of the alignments it found so far.
        if (!fillPiece(pc)) return -1;
        if (lens && lensBands().stopped) {
            out_.stripeBands = nullptr;
            if (!fillPiece(pc)) return -1;
        }
        const Cell end = chooseEndCell(s_, pc.len, m_, out_.lastRow, out_.lastInner, false);
        found_ = end.score;
        if (follow) {
            // The diagonals it went through, in the whole reference's positions.
            const FollowBest& f = follower();
            keepLo_ = *std::min_element(f.lo.begin(), f.lo.end()) - pc.i0 - kKeepMargin;
            keepHi_ = *std::max_element(f.hi.begin(), f.hi.end()) - pc.i0 + kKeepMargin;
        }
        if (follow || end.score <= kBandFloor / 2 || !excludes(lo, hi, end.score)) return 0;
        if (scoreFirst) {
            out_.scoreOnly = false;
            if (!fillPiece(pc)) return -1;
        }
        return traceBand(pc, keep);
    }

    // The alignment of a proved band from its trace.
    int traceBand(const Piece& pc, bool keep) {
        const int32_t i0 = pc.i0, width = pc.width;
        // The end cells in the whole reference's positions.
        const int32_t* lastRow = out_.lastRow;
        const int32_t* lastInner = out_.lastInner;
        if (pc.len != n_) {
            endRow_.assign(size_t(n_) + 1, kBandFloor);
            std::copy(out_.lastRow + (i0 > 0), out_.lastRow + pc.len + 1, endRow_.begin() + i0 + (i0 > 0));
            endInner_.assign(size_t(m_) + 1, kBandFloor);
            if (pc.i1 == n_) std::copy(out_.lastInner, out_.lastInner + m_ + 1, endInner_.begin());
            lastRow = endRow_.data();
            lastInner = endInner_.data();
        }
        // A blocked band holds one block's codes, from its first stripe's;
        // c counts outer positions from the block's first.
        const BandStripe* band = out_.band;
        int32_t below = 0;
        size_t shift = 0;
        auto hold = [&](int32_t block, TraceCodes& c) {
            c.first = out_.blockFirst(block);
            below = c.first - 1;
            shift = size_t(band[out_.blockBegin(block)].start) * width;
        };
        auto load = [&](int32_t o, int32_t, TraceCodes& c) {
            const int32_t block = out_.blockOf((o - 1) / width);
            vectorFillBlocks(width, false, p_, s_, alt_, m_, pc.bases, pc.len, work_, out_, block);
            c.data = out_.trace;
            hold(block, c);
        };
        TraceCodes codes{out_.trace, out_.nibbles, heldFirst(out_), out_.planes};
        if (out_.heldBlock >= 0) hold(out_.heldBlock, codes);
        // Past a cell whose code the fill did not keep the walk is worth
        // nothing; it goes on (reading any code) only to end.
        bool left = false;
        finishAlignment<false>(
            s_, n_, m_, out_.localBest, lastInner, lastRow, codes,
            [&](int32_t r, int32_t c) {
                if (keep && !bandKept(band, width, c + below, r - i0)) {
                    left = true;
                    return size_t(0);
                }
                return bandTraceIndex(band, width, c + below, r - i0) - shift;
            },
            result_, load);
        if (left) {
            result_.cigar->clear();
            return 2;
        }
        return 1;
    }

    // A band proved by its score, filled with its trace kept around the
    // probe's path when keep, and again whole when the walk leaves it.
    int proveBand(int32_t lo, int32_t hi, bool keep, bool lens = false) {
        const int kept = tryBand(lo, hi, false, false, keep, lens);
        return kept == 2 ? tryBand(lo, hi, false, false, false, lens) : kept;
    }

    // First along the diagonals sharing the most, where a copy
    // aligns; then over every diagonal the score found leaves open.
    // When that is too wide, the same from a wider probe around the
    // densest of wider windows: a noisy copy drifts from its diagonal
    // and scores far more there.
    int searchShared() {
        GramBounds& g = grams();
        auto fitsIn = [&](int32_t lo, int32_t hi) {
            fit(lo, hi);
            return !tooWide(lo, hi);
        };
        for (const int32_t probe : {kProbe, kWideProbe}) {
            const int32_t dense = g.densest(probe == kProbe ? kProbe / 2 : kWideProbe / 4);
            int32_t lo = std::max(dense - probe, -n_), hi = std::min(dense + probe, m_);
            if (!fitsIn(lo, hi)) break;
            const bool follow = probe == kProbe;
            const int kept = tryBand(lo, hi, true, follow);
            if (kept != 0) return kept > 0 ? 1 : -1;
            if (!follow) {
                keepLo_ = lo - kKeepMargin;
                keepHi_ = hi + kKeepMargin;
            }
            if (found_ > kBandFloor / 2 && g.hull(bb_, found_, lo, hi) && fitsIn(lo, hi)) {
                const int again = proveBand(lo, hi, true, ProofLens::takes(p_));
                if (again != 0) return again > 0 ? 1 : -1;
            }
        }
        return 0;
    }

    // From a probe along both end diagonals, then bands from the scores
    // found, then (a large indel) from one gap's score.
    int searchEnds() {
        const Parameters& p = p_;
        const int32_t n = n_, m = m_;
        int64_t top = 0;
        for (int32_t d : {0, m - n}) top = std::max(top, bb_.bound(d));
        const int64_t guessed = top - int64_t(p.w_match) * std::min(n, m) * 15 / 100;
        int64_t guess = guessed;
        bool gapFollow = false;
        int32_t lo = std::max(std::min(0, m - n) - kProbe, -n), hi = std::min(std::max(0, m - n) + kProbe, m);
        if (!tooWide(lo, hi)) {
            // The probe's score usually comes short of the bound it must beat.
            gapFollow = true;
            const int kept = tryBand(lo, hi, true, true);
            if (kept != 0) return kept > 0 ? 1 : -1;
            if (found_ > kBandFloor / 2) {
                bb_.band(found_, lo, hi);
                if (found_ >= guessed || !tooWide(lo, hi)) guess = found_;
            }
        }
        rowGrams_ = gapFollow && ProofLens::takes(p) && grams().build(p, ref_, n, alt_, m, false);
        bool wide = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            bb_.band(guess, lo, hi);
            if ((wide = tooWide(lo, hi))) break;
            const int kept = proveBand(lo, hi, gapFollow, gapFollow && ProofLens::takes(p));
            if (kept < 0) return -1;
            if (kept > 0) return 1;
            guess = found_;
        }
        // A large indel sets the end diagonals too far apart for a band.
        // Where one gap between them with almost every pair matching
        // aligns the two, the best alignments score close to that, and a
        // lens from its score keeps about half the cells or fewer; where
        // it does not, the lens keeps most and the whole fill costs less.
        // The q-gram table of a longer reference would outgrow what the
        // clips' alignments keep per thread.
        constexpr int32_t kLensGramsMost = 1 << 15;
        const bool lensTakes = wide && s_ == OVERHANG_GAP && n <= kLensGramsMost && ProofLens::takes(p);
        const OneGap one = lensTakes ? oneGapScore(p, ref_, n, alt_, m) : OneGap{0, INT64_MAX};
        if (one.shortfall <= int64_t(p.w_match) * std::min(n, m) / 50) {
            found_ = one.score;
            rowGrams_ = rowGrams_ || grams().build(p, ref_, n, alt_, m, false);
            if (rowGrams_) {
                bb_.band(found_, lo, hi);
                const int kept = proveBand(lo, hi, false, true);
                if (kept < 0) return -1;
                if (kept > 0) return 1;
            }
        }
        return 0;
    }

    WorkBuffer& work_;
    const int32_t lanes_;
    SWPairwiseAlignmentResult& result_;
    const uint8_t* const ref_;
    const uint8_t* const alt_;
    const int32_t n_, m_;
    const Parameters& p_;
    const OVERHANG_STRATEGY s_;
    FillOutput& out_;
    const BandBounds bb_;
    bool shared_ = false, rowGrams_ = false;
    int64_t found_ = 0;
    int32_t keepLo_ = 0, keepHi_ = 0;
    std::vector<int32_t> endRow_, endInner_;
};

template <bool REF_OUTER>
bool vectorAlign(WorkBuffer& work, int32_t lanes, SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n,
                 const uint8_t* alt, int32_t m, const Parameters& p, OVERHANG_STRATEGY s) {
    FillOutput out;
    if (!REF_OUTER && bandApplies(p, s, n, m)) {
        const int kept = BandedSearch(work, lanes, result, ref, n, alt, m, p, s, out).run();
        if (kept != 0) return kept > 0;
    }
    if (!vectorFill(out.banded ? bandLanes(p, lanes) : lanes, REF_OUTER, p, s, REF_OUTER ? ref : alt,
                    REF_OUTER ? n : m, REF_OUTER ? alt : ref, REF_OUTER ? m : n, work, out))
        return false;
    // The vector fill stores its trace along anti-diagonals. A blocked trace
    // holds no block until the walk asks for one.
    const int32_t steps = out.steps, width = out.lanes;
    TraceCodes codes;
    codes.data = out.trace;
    codes.nibbles = out.nibbles;
    codes.planes = out.planes;
    codes.first = heldFirst(out);
    const uint8_t* outer = REF_OUTER ? ref : alt;
    const uint8_t* inner = REF_OUTER ? alt : ref;
    const int32_t outerLen = REF_OUTER ? n : m, innerLen = REF_OUTER ? m : n;
    auto load = [&](int32_t o, int32_t q, TraceCodes& c) {
        const int32_t block = out.blockOf((o - 1) / width);
        out.refillInner = q;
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

int32_t lanesFitting(const Parameters& p, SimdLevel level) {
    if (level == SimdLevel::NONE || !vectorEngineApplies(p)) return 0;
    const int64_t spread = neighbourSpread(p);
    if (level >= SimdLevel::AVX512 && laneSpreads(32) * spread <= 32000) return 32;
    if (level >= SimdLevel::AVX2 && laneSpreads(16) * spread <= 32000) return 16;
    return 8;
}

int32_t vectorLanes(const Parameters& p, SimdLevel level) { return lanesFitting(p, usableSimdLevel(level)); }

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
    if (lanes == 32) {
        if (out.registerPairs)
            return fillStripes<StripeKernel::L32x2>(refOuter, p, s, outer, outerLen, inner, innerLen, work, out,
                                                    refill);
        return fillStripes<StripeKernel::L32>(refOuter, p, s, outer, outerLen, inner, innerLen, work, out, refill);
    }
    if (lanes == 16)
        return fillStripes<StripeKernel::L16>(refOuter, p, s, outer, outerLen, inner, innerLen, work, out, refill);
#endif
    ALWAYS_ASSERT(lanes == 8);
    fillStripes<StripeKernel::L8>(refOuter, p, s, outer, outerLen, inner, innerLen, work, out, refill);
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
