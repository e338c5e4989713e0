// Stitched alignment of many alternates against one remembered reference: rows
// computed forward from the alternate's start and backward from its end are
// kept per reference, reused across alternates that share a prefix or suffix,
// and joined so that the result is the single-pass one.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWEngine_internal.h"
#include "base/Assert.h"

namespace SMITHWATERMAN {

namespace {

// Given to moves that do not exist at a cell, so that they lose the maximum to real ones.
constexpr int32_t kNone = kGapStart;

// Move-set bits of a backward cell: every optimal way on from each state.
enum : uint8_t {
    kHDiag = 1, kHIns = 2, kHDel = 4,
    kIClose = 8, kIExt = 16,
    kEClose = 32, kEExt = 64,
    kHStop = 128,  // the cell is an end cell and ending here is optimal
};

// Lookahead mark fields (2 bits per state H, I, E): the state of the
// predecessor, 1 H, 2 I, 3 E; 0 unmarked.
inline int markOf(uint8_t marks, int state) { return (marks >> (2 * state)) & 3; }

// Tie order of the forward recurrence: H prefers diagonal, then insertion,
// then deletion; a gap prefers extending to opening.
inline bool preferred(int state, int code, int old) {
    if (state == 0) return code < old;
    return code != 1 && old == 1;
}

}  // namespace

// Lays out all per-reference buffers in one reserved block and fills what no alternate influences:
// the profile and forward row 0. Local alignments are never stitched and return early.
void SWEngineAR::setReference(const uint8_t* ref, int32_t ref_len, int32_t max_len, const Parameters& param,
                              OVERHANG_STRATEGY strategy) {
    SWEngineBase::setReference(ref, ref_len, max_len, param, strategy);
    stitchMode_ = stitch_;
    stitched_ = stitchMode_ != 0 && strategy != OVERHANG_LOCAL;
    // The kept rows belong to the old reference and their buffers are carved anew below, so
    // nothing may be reused.
    prevLen_ = 0;
    prefixLen_ = suffixLen_ = 0;
    if (!stitched_) return;
    const size_t n = size_t(ref_len), M = size_t(std::max(max_len, 0)), W = n + 1;
    profRows_ = profileRows(param);
    size_t ints = profRows_ * W + 2 * (M + 1) * W + (M + 1) + 2 * M * W + W;
    // The last term pays for rounding each buffer up to 64 bytes, at most 63 bytes apiece. It
    // covers twelve buffers and ten are carved, so adding one means extending both sums and
    // watching this slack.
    size_t bytes = ints * 4 + M * n + 64 + 2 * M * W + 64 * 12;
    uint8_t* p = stitchWork_.reserve(bytes);
    auto carve = [&p](size_t size) {
        uint8_t* q = p;
        p += (size + 63) & ~size_t(63);
        return q;
    };
    prof_ = reinterpret_cast<int32_t*>(carve(profRows_ * W * 4));
    fwdH_ = reinterpret_cast<int32_t*>(carve((M + 1) * W * 4));
    fwdI_ = reinterpret_cast<int32_t*>(carve((M + 1) * W * 4));
    lastCol_ = reinterpret_cast<int32_t*>(carve((M + 1) * 4));
    bwdH_ = reinterpret_cast<int32_t*>(carve(M * W * 4));
    bwdI_ = reinterpret_cast<int32_t*>(carve(M * W * 4));
    scratch_ = reinterpret_cast<int32_t*>(carve(W * 4));
    fwdTrace_ = carve(M * n + 64);
    bwdMoves_ = carve(M * W);
    marks_ = carve(M * W);
    // The full clear happens only here; afterwards each alignment zeroes just the marks it set.
    std::memset(marks_, 0, M * W);
    for (int32_t x = 0; x < profRows_; ++x) buildProfileAR(param, ref, ref_len, x, prof_ + x * W);
    for (size_t c = 0; c <= n; ++c) {
        fwdH_[c] = borderScore(strategy, param, int32_t(c));
        // An insertion row is stored one step ahead: fwdI_ of row r already includes the cost of
        // inserting base r + 1. The join relies on this.
        fwdI_[c] = fwdH_[c] + param.w_open;
    }
    lastCol_[0] = fwdH_[n];
    prefix_.resize(M);
    suffix_.resize(M);
}

// Splits the alternate after fwd bases: forward rows 1 to fwd come from its start, bwd backward
// rows from its end. Only rows not shared with the previous alternate are computed, then the
// halves are joined, the optimal ways on are marked, and the path is traced. split suggests where
// to cut; a negative value leaves the choice to the code.
void SWEngineAR::align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result, int32_t split) {
    int32_t max_len = maxLen_;
    ALWAYS_ASSERT(alt_len <= max_len);
    if (!stitched_) {
        align(result, ref_, refLen_, alt, alt_len, *param_, strategy_);
        return;
    }
    ALWAYS_ASSERT(alt_len > 0);
    ALWAYS_ASSERT(result.cigar && result.cigar->empty());
    const Parameters& p = *param_;
    const OVERHANG_STRATEGY s = strategy_;
    const int32_t n = refLen_, m = alt_len;
    const size_t W = size_t(n) + 1;
    const uint8_t* idx = p.w_matrix ? letterTable(p) : baseCodeTable.data();

    // Rows still valid from the previous alternate.
    int32_t t = 0, u = 0;
    // Only mode 1 reuses rows; other modes recompute everything for each alternate.
    if (stitchMode_ == 1 && prevLen_ > 0) {
        int32_t lim = std::min(prefixLen_, m);
        while (t < lim && alt[t] == prefix_[t]) ++t;
        lim = std::min(suffixLen_, m);
        while (u < lim && alt[m - 1 - u] == suffix_[u]) ++u;
    }
    int32_t fwd;
    if (t + u >= m) {
        // Prefix and suffix together cover the alternate, so neither fill loop has work left.
        fwd = t;
    } else {
        int32_t v = m - u;
        // The cut never falls below t, which would discard valid forward rows. With m = 100, t =
        // 30 and u = 20, no split gives 80, a split of 50 gives 50, and a split of 10 gives 30.
        fwd = split < 0 || split >= v ? v : std::max(split, t);
    }
    const int32_t bwd = m - fwd;
    // Backward row R depends on the last R bases only.
    const int32_t bwdReady = stitchMode_ == 1 && prevLen_ > 0 ? std::min(suffixLen_, u + 1) : 0;

    for (int32_t r = t + 1; r <= fwd; ++r) {
        int32_t* h = fwdH_ + r * W;
        int32_t* g = fwdI_ + r * W;
        // fillRow updates its rows in place, so each starts as a copy of the row above and the
        // earlier row survives for reuse.
        std::memcpy(h, h - W, W * 4);
        std::memcpy(g, g - W, W * 4);
        Cell unused;
        fillRow<false, false>(prof_ + idx[alt[r - 1]] * W, n, h, g, fwdTrace_ + size_t(r - 1) * n,
                              borderScore(s, p, r), p.w_open, p.w_extend, r, unused);
        lastCol_[r] = h[n];
    }
    // The first t bases already match, so only the newly computed part is recorded.
    std::copy(alt + t, alt + fwd, prefix_.begin() + t);
    prefixLen_ = fwd;

    // Backward rows in reversed coordinates: R = m - r, C = n - c.
    const bool gapEnd = s == OVERHANG_GAP;
    const bool colEnd = s == OVERHANG_CLIP || s == OVERHANG_EXTEND_MATCH;
    for (int32_t R = bwdReady; R < bwd; ++R) {
        int32_t* bh = bwdH_ + R * W;
        int32_t* bi = bwdI_ + R * W;
        uint8_t* mv = bwdMoves_ + R * W;
        const int32_t* ph = R ? bh - W : nullptr;
        const int32_t* pi = R ? bi - W : nullptr;
        // Row R stands at alternate row m - R, and a move down consumes the next base, alt[m - R].
        const int32_t* pr = R ? prof_ + idx[alt[m - R]] * W : nullptr;
        int32_t be = kNone;
        for (int32_t C = 0; C <= n; ++C) {
            const int32_t c = n - C;
            bool stop = gapEnd ? (R == 0 && C == 0) : (R == 0 || (colEnd && C == 0));
            int32_t best = stop ? 0 : kNone;
            int32_t dg = R && C ? pr[c + 1] + ph[C - 1] : kNone;
            // Column 0 opens no insertion, because leading alternate bases are scored by
            // borderScore when the halves are joined.
            int32_t in = R && c ? p.w_open + pi[C] : kNone;
            int32_t dl = C ? p.w_open + be : kNone;
            best = std::max({best, dg, in, dl});
            uint8_t bits = (stop && best == 0 ? kHStop : 0) | (dg == best ? kHDiag : 0) |
                           (in == best ? kHIns : 0) | (dl == best ? kHDel : 0);
            // bwdH_ holds the best score still to be gained after this cell; the cost of reaching
            // the cell is not in it.
            bh[C] = best;
            if (c) {
                int32_t iext = R ? p.w_extend + pi[C] : kNone;
                // Closing a gap is free, since its cost was paid on opening and extending. Both
                // bits are set on a tie, so the lookahead sees every optimal way.
                int32_t iv = std::max(best, iext);
                bits |= (iv == best ? kIClose : 0) | (iext == iv ? kIExt : 0);
                bi[C] = iv;
                int32_t eext = C ? p.w_extend + be : kNone;
                int32_t ev = std::max(best, eext);
                bits |= (ev == best ? kEClose : 0) | (eext == ev ? kEExt : 0);
                be = ev;
            } else {
                bi[C] = kNone;
            }
            mv[C] = bits;
        }
    }
    for (int32_t R = std::min(u, bwd); R < bwd; ++R) suffix_[R] = alt[m - 1 - R];
    // Rows beyond the new cut count as lost even if their memory is intact, because suffix_ and
    // prefix_ vouch only for these lengths.
    suffixLen_ = bwd;
    prevLen_ = m;

    // Join: the best total over every way from the last forward row into the
    // backward rows, every start left of the backward rows, and every end
    // within the forward rows.
    int32_t score = kNone;
    candidates_.clear();
    // Keeps every candidate that ties for the best score, since the end cell is chosen among all
    // of them later.
    auto offer = [&](int32_t v, int32_t row, int32_t col, int32_t state) {
        if (v > score) {
            score = v;
            candidates_.clear();
        }
        if (v == score) candidates_.push_back({row, col, state});
    };
    if (bwd > 0) {
        // Backward row bwd - 1 is alternate row fwd + 1, the first one past the cut.
        const int32_t R = bwd - 1;
        const int32_t* fh = fwdH_ + fwd * W;
        const int32_t* fi = fwdI_ + fwd * W;
        const int32_t* pr = prof_ + idx[alt[fwd]] * W;
        for (int32_t c = 1; c <= n; ++c) {
            offer(fh[c - 1] + pr[c] + bwdH_[R * W + n - c], fwd + 1, c, 0);
            // Only a diagonal or an insertion can cross the cut. A deletion stays within one
            // alternate row, so it lies wholly in one half.
            offer(fi[c] + bwdI_[R * W + n - c], fwd + 1, c, 1);
        }
        for (int32_t r = fwd + 1; r <= m; ++r) offer(borderScore(s, p, r) + bwdH_[(m - r) * W + n], r, 0, 0);
    }
    // Ends within the forward rows (state 3 marks an end rather than a crossing).
    if (colEnd)
        for (int32_t r = 1; r <= fwd; ++r) offer(lastCol_[r], r, n, 3);
    if (bwd == 0) {
        const int32_t* fh = fwdH_ + m * W;
        // With no backward rows the last alternate row is a forward row, so its ends are offered
        // here. The corner may be offered twice, which changes nothing.
        for (int32_t c = gapEnd ? n : 0; c <= n; ++c) offer(fh[c], m, c, 3);
    }
    if (swDebug())
        for (const Candidate& k : candidates_) std::fprintf(stderr, "> %3d %3d %d %d\n", k.row, k.col, k.state, score);

    int32_t endRow, endCol;
    // Must run before backtrack, which reads the marks it leaves and the end cell it picks.
    lookahead(alt, m, fwd, score, endRow, endCol);
    result.score = score;
    backtrack(alt, m, fwd, endRow, endCol, result);
}

// Walks from every best crossing along the optimal moves in bwdMoves_, marks each reached state
// with its preferred predecessor, and collects the end cells. It then chooses one end by the
// strategy's rules.
void SWEngineAR::lookahead(const uint8_t* alt, int32_t alt_len, int32_t fwd, int32_t score, int32_t& endRow,
                           int32_t& endCol) {
    const int32_t n = refLen_, m = alt_len;
    const size_t W = size_t(n) + 1;
    const OVERHANG_STRATEGY s = strategy_;
    // End cells reaching the best score, in alternate-outer coordinates.
    int32_t lastRowBest = -1;                 // highest reference column in the last alternate row
    int32_t colBestRow = -1, colBestDist = 0; // in the last reference column, closest to the diagonal
    auto endAt = [&](int32_t r, int32_t c) {
        if (r == m) lastRowBest = std::max(lastRowBest, c);
        if (c == n && r >= 1) {
            // In the last column the row nearest to n wins, and the smaller row on equal distance.
            // With n = 120, row 110 beats row 90.
            int32_t d = std::abs(n - r);
            if (colBestRow < 0 || d < colBestDist || (d == colBestDist && r < colBestRow)) colBestRow = r, colBestDist = d;
        }
    };
    auto mark = [&](int32_t r, int32_t c, int state, int code) {
        size_t k = size_t(m - r) * W + (n - c);
        uint8_t& f = marks_[k];
        // A marked byte is never zero, so each cell enters the cleanup list once.
        if (!f) visited_.push_back(int32_t(k));
        int old = markOf(f, state);
        if (old == 0) {
            f |= uint8_t(code << (2 * state));
            stack_.push_back({r, c, state});
        } else if (preferred(state, code, old)) {
            // The state is not pushed again: its ways on do not depend on how it was reached, so
            // only the predecessor changes.
            f = uint8_t((f & ~(3 << (2 * state))) | (code << (2 * state)));
        }
    };
    stack_.clear();
    for (const Candidate& k : candidates_) {
        if (k.state == 3)
            endAt(k.row, k.col);
        else
            mark(k.row, k.col, k.state, k.state == 1 ? 2 : 1);
    }
    while (!stack_.empty()) {
        Node q = stack_.back();
        stack_.pop_back();
        const int32_t r = q.row, c = q.col;
        const uint8_t b = bwdMoves_[size_t(m - r) * W + (n - c)];
        if (swDebug()) {
            auto bit = [b](int k, char ch) { return (b >> k) & 1 ? ch : '.'; };
            std::fprintf(stderr, "  %3d,%3d %d %c%c|%c%c|%c%c%c\n", r, c, q.state, bit(6, 'D'), bit(5, 'M'),
                         bit(4, 'I'), bit(3, 'M'), bit(2, 'D'), bit(1, 'I'), bit(0, 'M'));
        }
        if (q.state == 0) {
            // A reached H cell must have a move or be an end; anything else means the moves do not
            // match the scores.
            ALWAYS_ASSERT((b & 7) || (b & kHStop));
            if (b & kHStop) {
                if (swDebug()) std::fprintf(stderr, "* %3d,%3d %d\n", r, c, q.state);
                endAt(r, c);
            }
            // The code passed is the state being left plus one, and gap moves go to the cell where
            // the gapped base has been consumed.
            if (b & kHDiag) mark(r + 1, c + 1, 0, 1);
            if (b & kHIns) mark(r + 1, c, 1, 1);
            if (b & kHDel) mark(r, c + 1, 2, 1);
        } else if (q.state == 1) {
            ALWAYS_ASSERT(b & 24);
            if (b & kIClose) mark(r, c, 0, 2);
            if (b & kIExt) mark(r + 1, c, 1, 2);
        } else {
            ALWAYS_ASSERT(b & 96);
            if (b & kEClose) mark(r, c, 0, 3);
            if (b & kEExt) mark(r, c + 1, 2, 3);
        }
    }
    (void)score;
    (void)fwd;
    // End-cell rules of the single-pass engines, in reference-outer terms.
    if (s == OVERHANG_GAP) {
        endRow = m, endCol = n;
    } else if (s == OVERHANG_LEADING_GAP || colBestRow < 0) {
        endRow = m, endCol = lastRowBest;
    } else if (lastRowBest >= 0 && std::abs(lastRowBest - m) <= colBestDist) {
        // On equal distance from the diagonal the end in the last alternate row wins. With m =
        // 100, column 105 has distance 5 and beats a last-column end at distance 5 or more.
        endRow = m, endCol = lastRowBest;
    } else {
        endRow = colBestRow, endCol = n;
    }
    ALWAYS_ASSERT(endCol >= 0);
}

// Follows the marks from the end cell up to the cut, then hands over to the forward trace,
// appending operators from the end backwards.
void SWEngineAR::backtrack(const uint8_t* alt, int32_t alt_len, int32_t fwd, int32_t endRow, int32_t endCol,
                           SWPairwiseAlignmentResult& result) {
    const int32_t n = refLen_, m = alt_len;
    const size_t W = size_t(n) + 1;
    const OVERHANG_STRATEGY s = strategy_;
    Cigar& cigar = *result.cigar;
    result.refEnd = endCol;
    result.altEnd = endRow;
    writeTrailing(s, m, endRow, cigar);
    int32_t r = endRow, c = endCol, state = 0, fwdState = 0;
    while (r > fwd && c > 0) {
        int code = markOf(marks_[size_t(m - r) * W + (n - c)], state);
        if (swDebug()) {
            uint8_t f = marks_[size_t(m - r) * W + (n - c)];
            std::fprintf(stderr, "  %3d,%3d %d %c|%c|%c\n", r, c, state, ".MID"[markOf(f, 0)], ".MID"[markOf(f, 1)],
                         ".MID"[markOf(f, 2)]);
        }
        int new_state = code - 1;
        // An unmarked state would give -1 here, meaning the path left the cells the lookahead
        // visited.
        ALWAYS_ASSERT(new_state >= 0);
        if (state == 0) {
            if (code == 1) {
                cigar.append(1, CigarOperator::M);
                --r, --c;
                fwdState = 0;
            } else {
                // Entering a gap only switches state; the operator is appended on the next turn,
                // from the same cell.
                state = code == 2 ? 1 : 2;
            }
        } else if (state == 1) {
            cigar.append(1, CigarOperator::I);
            --r;
            state = new_state;
            // Remembers how the path last moved up a row, which is the state in which it crosses
            // the cut.
            fwdState = 1;
        } else {
            cigar.append(1, CigarOperator::D);
            --c;
            state = new_state == 2 ? 2 : 0;
        }
    }
    if (r == fwd && r < endRow && swDebug()) std::fprintf(stderr, "< %3d %3d %d %d\n", r + 1, c, fwdState, result.score);
    int32_t i = c, j = r;
    // If the end already lies in the forward rows, the loop above did not run and the trace starts
    // in H.
    walkTraceAR(fwdTrace_, n, i, j, r < endRow ? fwdState : 0, false, cigar);
    writeLeading(s, i, j, result);
    // Clears only the touched bytes, leaving marks_ all zero for the next alternate without wiping
    // the whole buffer.
    for (int32_t k : visited_) marks_[k] = 0;
    visited_.clear();
}

}  // namespace SMITHWATERMAN
