// What the engine files of this folder share: letter scoring, the row-engine
// trace codes, end-cell rules, traceback and CIGAR remainders.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algo/assembler/SWEngine.h"
#include "base/Assert.h"

namespace SMITHWATERMAN {

constexpr int32_t kGapStart = -1073741824;  // -2^30: the first gap step next to a border opens

extern const std::array<uint8_t, 256> baseCodeTable;  // A C G T (both cases) 0-3, else 4
extern const char baseLetters[6];                        // "ACGTN"
extern const std::array<uint8_t, 16> traceDecodeRA;
extern const std::array<uint8_t, 16> traceDecodeAR;

// Index of a letter in the matrix, or in "ACGTN" without one.
inline const uint8_t* letterTable(const Parameters& p) {
    return p.w_matrix && p.letterIndex ? p.letterIndex.get() : baseCodeTable.data();
}
inline int32_t profileRows(const Parameters& p) {
    return p.w_matrix ? (p.letterIndex ? p.matrixWidth : 5) : 5;
}

// Profile row x of the reference-outer engines, over alternate positions
// (entry 0 unused): the score of reference letter index x against alt[j - 1].
void buildProfileRA(const Parameters& p, const uint8_t* alt, int32_t m, int32_t x, int32_t* row);
// Profile row x of the alternate-outer engines, over reference positions.
void buildProfileAR(const Parameters& p, const uint8_t* ref, int32_t n, int32_t x, int32_t* row);

// Border value H(0, k) = H(k, 0) of the strategy.
inline int32_t borderScore(OVERHANG_STRATEGY s, const Parameters& p, int32_t k) {
    if (k == 0 || (s != OVERHANG_GAP && s != OVERHANG_LEADING_GAP)) return 0;
    return p.w_open + (k - 1) * p.w_extend;
}

struct Cell {
    int32_t row = 0;  // reference
    int32_t col = 0;  // alternate
    int32_t score = 0;
};

// Best-cell rule of the local strategy: greater, or equal and strictly closer
// to the diagonal, then the smaller row, then the smaller column.
inline bool localBetter(int32_t h, int32_t i, int32_t j, const Cell& b) {
    if (h != b.score) return h > b.score;
    int32_t d = std::abs(i - j), bd = std::abs(b.row - b.col);
    if (d != bd) return d < bd;
    return i < b.row || (i == b.row && j < b.col);
}

// End cell of a non-local strategy from H(i, m) for i = 0..n (colM) and
// H(n, j) for j = 0..m (rowN); legacy also visits column 0 of row n.
Cell chooseEndCell(OVERHANG_STRATEGY s, int32_t n, int32_t m, const int32_t* colM, const int32_t* rowN,
                   bool legacy);

// Elements after the end cell; call first, the CIGAR is written end first.
void writeTrailing(OVERHANG_STRATEGY s, int32_t m, int32_t altEnd, Cigar& cigar);
// Elements before the stop cell (i, j), the offset, and the final reversal.
void writeLeading(OVERHANG_STRATEGY s, int32_t i, int32_t j, SWPairwiseAlignmentResult& r);

// Prints one traceback step for "swdbg".
void debugTraceStep(int32_t row, int32_t col, int state, uint8_t dec);

// Trace codes as the traceback reads them: a byte a cell, or two cells a byte
// (the even cell in the low nibble). first is the lowest outer position held;
// cell indices count outer positions from it.
struct TraceCodes {
    const uint8_t* data = nullptr;
    bool nibbles = false;
    int32_t first = 1;
    // With nibbles, each 32 codes as the four 32-bit planes of their bits
    // instead (the 32-lane vector fill's form: its lane masks).
    bool planes = false;
    uint8_t operator[](size_t k) const {
        if (planes) {
            uint32_t w[4];
            std::memcpy(w, data + (k >> 5) * 16, 16);
            const unsigned l = k & 31;
            return static_cast<uint8_t>(((w[0] >> l) & 1) | (((w[1] >> l) & 1) << 1) | (((w[2] >> l) & 1) << 2) |
                                        (((w[3] >> l) & 1) << 3));
        }
        return nibbles ? static_cast<uint8_t>((data[k >> 1] >> (4 * (k & 1))) & 15) : data[k];
    }
};

// Fills of more cells than this keep no whole trace (Parameters::blockCells).
inline int64_t blockCellsOf(const Parameters& p) { return p.blockCells > 0 ? p.blockCells : kDefaultBlockCells; }

// The local strategy's codes take five bits; the others fit in a nibble.
inline bool packTrace(int64_t cells, const Parameters& p, OVERHANG_STRATEGY s) {
    return s != OVERHANG_LOCAL && cells > (p.packCells > 0 ? p.packCells : kDefaultPackCells);
}

// Packs count codes (even, each below 16) two a byte as TraceCodes reads them.
void packNibbles(const uint8_t* codes, size_t count, uint8_t* out);

// Units (rows or stripes) per block of a blocked fill of `units` units, where
// a checkpoint takes `ratio` times the trace of one unit: the checkpoints
// (units / k of them) and the trace of one block (k units) are least together
// at k = sqrt(units * ratio).
inline int32_t blockSize(int32_t units, double ratio) {
    return std::clamp(static_cast<int32_t>(std::sqrt(double(units) * ratio)), 1, std::max(units, 1));
}

// Walks the trace codes from cell (i, j) (i: reference, j: alternate) in state
// (0: H, 1 and 2: the gaps of move codes 1 and 2), appending moves to cigar in
// reverse, until a border or, when local, a start cell (true), or until the
// outer position falls below codes.first (false: state holds where to go on).
// at(i, j) is the index of a cell with its outer position counted from
// codes.first; the RA codes have the reference as outer dimension.
template <bool REF_OUTER, class At>
bool walkTrace(const TraceCodes& codes, At at, int32_t& i, int32_t& j, int& state, bool local, Cigar& cigar) {
    const int32_t below = codes.first - 1;
    const bool debug = !REF_OUTER && swDebug();
    // Moves are appended a run at a time: the walk takes one a cell.
    CigarOperator runOp = CigarOperator::M;
    uint32_t run = 0;
    auto move = [&](CigarOperator op) {
        if (op != runOp) {
            cigar.append(run, runOp);
            runOp = op;
            run = 0;
        }
        ++run;
    };
    bool done = true;
    while (i > 0 && j > 0) {
        if ((REF_OUTER ? i : j) <= below) {
            done = false;
            break;
        }
        uint8_t code = codes[REF_OUTER ? at(i - below, j) : at(i, j - below)];
        if (local && (code & 16)) break;
        uint8_t dec = (REF_OUTER ? traceDecodeRA : traceDecodeAR)[code & 15];
        if (debug) debugTraceStep(j, i, state, dec);
        int mv = state ? (dec >> (2 * state)) & 3 : 0;
        if (!mv) mv = dec & 3;
        if (mv == 0) {
            move(CigarOperator::M);
            --i;
            --j;
            state = 0;
        } else if ((mv == 1) == REF_OUTER) {
            move(CigarOperator::D);
            --i;
            state = mv;
        } else {
            move(CigarOperator::I);
            --j;
            state = mv;
        }
    }
    cigar.append(run, runOp);
    return done;
}

// A trace held whole never needs earlier rows.
struct WholeTrace {
    void operator()(int32_t, int32_t, TraceCodes&) const { ALWAYS_ASSERT(!"a whole trace holds every row"); }
};

// Ends an alignment after a fill: picks the end cell (localBest for the local
// strategy; otherwise from the last inner column and last outer row of the
// fill), fills score and end cell of result and writes the CIGAR from the
// trace. n and m are the reference and alternate lengths; load(o, q, codes)
// makes codes hold outer position o when the walk goes below codes.first, at
// inner position q.
template <bool REF_OUTER, class At, class Load = WholeTrace>
void finishAlignment(OVERHANG_STRATEGY s, int32_t n, int32_t m, const Cell& localBest, const int32_t* lastInner,
                     const int32_t* lastRow, TraceCodes codes, At at, SWPairwiseAlignmentResult& result,
                     Load load = Load()) {
    Cell end = s == OVERHANG_LOCAL ? localBest
                                   : (REF_OUTER ? chooseEndCell(s, n, m, lastInner, lastRow, false)
                                                : chooseEndCell(s, n, m, lastRow, lastInner, false));
    result.score = end.score;
    result.refEnd = end.row;
    result.altEnd = end.col;
    Cigar& cigar = *result.cigar;
    writeTrailing(s, m, end.col, cigar);
    int32_t i = end.row, j = end.col;
    int state = 0;
    while (!walkTrace<REF_OUTER>(codes, at, i, j, state, s == OVERHANG_LOCAL, cigar))
        load(REF_OUTER ? i : j, REF_OUTER ? j : i, codes);
    writeLeading(s, i, j, result);
}

// The row-major trace of the alternate-outer fill (m x n).
inline void walkTraceAR(const uint8_t* trace, int32_t n, int32_t& i, int32_t& j, int state, bool local,
                        Cigar& cigar) {
    TraceCodes codes;
    codes.data = trace;
    walkTrace<false>(codes, [n](int32_t r, int32_t c) { return size_t(c - 1) * n + (r - 1); }, i, j, state, local,
                     cigar);
}

// One row of a row engine: outer position o against inner positions 1..len.
// h holds H of the previous row and receives this row (index 0: border column);
// g holds the outer gap entering this row and receives the one entering the
// next; INS_INNER says whether the insertion is the inner gap (reference outer).
template <bool INS_INNER, bool LOCAL>
inline void fillRow(const int32_t* prof, int32_t len, int32_t* h, int32_t* g, uint8_t* trace, int32_t border,
                    int32_t open, int32_t ext, int32_t o, Cell& best) {
    int32_t diag = h[0];
    h[0] = border;
    int32_t f = border + open;
    for (int32_t p = 1; p <= len; ++p) {
        int32_t up = h[p];
        int32_t d = diag + prof[p];
        diag = up;
        int32_t gv = g[p];
        int32_t ins = INS_INNER ? f : gv;
        int32_t del = INS_INNER ? gv : f;
        int code = ins > d;
        int32_t b = ins > d ? ins : d;
        if (del > b) {
            code ^= 3;
            b = del;
        }
        if (LOCAL) {
            if (b <= 0) {
                b = 0;
                code ^= 31;
            }
            int32_t i = INS_INNER ? o : p, j = INS_INNER ? p : o;
            if (b >= best.score && localBetter(b, i, j, best)) {
                best.row = i;
                best.col = j;
                best.score = b;
            }
        }
        int32_t op = b + open;
        int32_t ge = gv + ext;
        if (op > ge) {
            code ^= 7;
            ge = op;
        }
        g[p] = ge;
        int32_t fe = f + ext;
        if (op > fe) {
            code ^= 15;
            fe = op;
        }
        f = fe;
        h[p] = b;
        trace[p - 1] = static_cast<uint8_t>(code);
    }
}

// Single-pass scalar alignments of SWEngineRA and SWEngineAR.
void scalarAlignRA(WorkBuffer& work, SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n,
                   const uint8_t* alt, int32_t m, const Parameters& p, OVERHANG_STRATEGY s);
void scalarAlignAR(WorkBuffer& work, SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n,
                   const uint8_t* alt, int32_t m, const Parameters& p, OVERHANG_STRATEGY s);

// Legacy fill of the (n + 1) x (m + 1) score and trace matrices (0 diagonal,
// k > 0 deletion of k, -k insertion of k). When marks is not null it receives
// 1 for every cell where an equal-scoring alternative existed (alter-path).
void calculateMatrix(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m, const Parameters& p,
                     OVERHANG_STRATEGY s, int32_t* sw, int32_t* bt, uint8_t* marks);
// The same with the zero floor of the local strategy, without marks.
void calculateMatrixWithCutoff(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m,
                               const Parameters& p, int32_t* sw, int32_t* bt);
// Legacy end cell, traceback and remainders; a landing on a marked cell sets
// altPathFlagB.
void legacyTraceback(const int32_t* sw, const int32_t* bt, const uint8_t* marks, int32_t n, int32_t m,
                     OVERHANG_STRATEGY s, SWPairwiseAlignmentResult& r);

// The steps first .. last a stripe of a banded fill keeps, from step start
// of its trace (in steps of `lanes` codes).
struct BandStripe {
    int64_t start;
    int32_t first, last;
};

// Diagonals (outer minus inner position) each stripe of a banded fill
// computes, chosen as the fill goes: after each stripe but the last, next
// sees the H of its last row o at inner positions from..to and sets lo and
// hi of the stripe after it, or returns false to end the fill (stopped then
// tells the caller). The trace is laid out for the fill's whole band, which
// must hold every stripe's.
class StripeBands {
public:
    virtual ~StripeBands() = default;
    virtual bool next(int32_t st, int32_t o, int32_t from, int32_t to, const int32_t* h) = 0;
    std::vector<int32_t> lo, hi;
    bool stopped = false;

protected:
    // Every stripe starts with the fill's whole band.
    void start(int32_t bandLo, int32_t bandHi, int32_t stripes) {
        lo.assign(size_t(stripes), bandLo);
        hi.assign(size_t(stripes), bandHi);
        stopped = false;
    }
};

// The bands of a fill that proves a score T its whole band already bounds:
// each stripe holds only what some alignment through a cell of the row above
// it that may still reach T can pass. A cell of H h in row o may when its
// margin h + B(o) - T is not negative, B(o) bounding what the rows after o
// add to any path: w_match a row, or less by the q-grams the pair shares. A
// path from it reaches k diagonals lower through k deleted positions and k
// higher through k inserted ones, which also match nothing; each costs
// w_extend at least (a path may cross the row inside a gap), and the
// stripe's own W rows hold at most W insertions. Paths from the border
// column enter as cells of its H.
class ProofLens : public StripeBands {
public:
    // The fill's whole band, its stripes of lanes rows, the score T, the
    // outer length, the scoring, whether the border column holds gaps, and
    // per row o = 0..rows a bound on what the rows after it add to a path
    // (null: w_match a row), with the r = rN / rD of the q-grams' bound
    // where it is theirs.
    void setUp(int32_t bandLo, int32_t bandHi, int32_t stripes, int32_t lanes, int64_t target, int32_t rows,
               const Parameters& p, bool gapBorder, const int64_t* rowBounds = nullptr, int64_t rN = 0,
               int64_t rD = 1);
    bool next(int32_t st, int32_t o, int32_t from, int32_t to, const int32_t* h) override;
    // Scorings whose sums the lens holds exactly.
    static bool takes(const Parameters& p);
    static constexpr int kShift = 24;  // of the row scan's multiply

private:
    // A row whose need lies further from 0 holds no live cell or only live
    // ones; nearer, its sums fit 32 bits.
    static constexpr int64_t kFar = int64_t(1) << 28;
    int64_t span_ = 0, inverse_ = 0, spanG_ = 0, inverseG_ = 0;
    int32_t bandLo_ = 0, bandHi_ = 0, lanes_ = 8, rows_ = 0;
    int64_t target_ = 0, match_ = 0, open_ = 0, ext_ = 0;
    bool gapBorder_ = false;
    const int64_t* rowBounds_ = nullptr;
};

// The row bounds a ProofLens takes from the q-grams ref[0, n) and alt[0, m)
// share, for rows o = 0..m of alt, and their r; empty where those bounds
// do not apply.
struct GramRows {
    std::vector<int64_t> rows;
    int64_t rN = 0, rD = 1;
};
GramRows gramRowBounds(const Parameters& p, const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m);

// Rows of a vector engine's fill, ready for the scalar end-cell rules and traceback.
struct FillOutput {
    // Codes in anti-diagonal order: stripes of `lanes` outer positions, each
    // `steps` groups of `lanes` bytes; vectorTraceIndex locates a cell. With
    // nibbles, two codes a byte (TraceCodes). With blockStripes, only the
    // stripes of one block: vectorFillBlocks fills them again.
    uint8_t* trace;
    bool nibbles;
    bool planes;  // nibbles as TraceCodes::planes
    int32_t blockStripes;
    int32_t lanes;      // 8, 16 or 32
    // 32 lanes as pairs of 16-lane registers: set where the engine's level
    // has 16 lanes only.
    bool registerPairs = false;
    int32_t steps;      // inner length + lanes - 1
    int32_t* lastInner; // H(o, inner length) for o = 0..outer length
    int32_t* lastRow;   // H(outer length, p) for p = 0..inner length
    Cell localBest;
    // Set by the caller of a whole fill that is not local and has no matrix,
    // with a band holding diagonals 0 and outer minus inner length: each
    // stripe then computes only the steps of its cells with outer minus inner
    // position in [bandLo, bandHi] (and a margin), starting from lower bounds
    // (scores of real paths) of the cells left out, and lastInner and lastRow
    // hold kBandFloor where no step was computed. Every computed score is at
    // most the whole fill's; cells on any best path within the band get the
    // whole fill's scores and trace codes. Such a fill keeps the codes of its
    // computed steps only, as `band` lays them out; blocked, those of one
    // block, from its first stripe's start.
    bool banded = false;
    int32_t bandLo = 0;
    int32_t bandHi = 0;
    const BandStripe* band = nullptr;  // per stripe, after a banded fill
    // Set by the caller of a whole fill (not a refill) that needs only its end
    // cells and local best: no trace codes are computed or kept.
    bool scoreOnly = false;
    // Set with a band: a band per stripe, the first stripe's bandLo ..
    // bandHi, each following the one before it as the fill reads it (see
    // chooseNextBand); the fill ends where the chooser's does not.
    StripeBands* stripeBands = nullptr;
    // Set with a band: its stripes keep the codes of the steps holding
    // diagonals keepLo .. keepHi only (see bandTraceIndex), computing the
    // rest without.
    bool keepBand = false;
    int32_t keepLo = 0, keepHi = 0;
    // The border column holds the cost of a vertical gap from the border row,
    // whatever the strategy: a clip alignment against a piece of its
    // reference, whose first column then holds real paths' scores only.
    bool gapColumn = false;
    // The block whose codes the trace holds after a blocked fill (its last),
    // else -1.
    int32_t heldBlock = -1;
    // Set before a refill of a whole (unbanded) fill: the inner position of
    // the cell the walk enters the block at. Going up and left, it reads no
    // code of a later one, so the block's last stripe stops there (earlier
    // stripes a little later each, for the rows the next ones read).
    int32_t refillInner = INT32_MAX;
    // Stripes the first block lacks: blocks end on the last stripe, so that
    // the block the fill keeps is a whole one.
    int32_t blockLead = 0;
    int32_t blockOf(int32_t stripe) const { return (stripe + blockLead) / blockStripes; }
    int32_t blockBegin(int32_t block) const { return std::max(0, block * blockStripes - blockLead); }
    // The first outer position of a block (TraceCodes::first once it is held).
    int32_t blockFirst(int32_t block) const { return lanes * blockBegin(block) + 1; }
};

constexpr int32_t kBandFloor = INT32_MIN / 2;

// Lanes come in powers of two: a stripe of an outer position is a shift.
inline int laneShift(int32_t lanes) { return __builtin_ctz(uint32_t(lanes)); }

// Byte of cell (outer o, inner q), both from 1, in FillOutput::trace: stripe
// (o - 1) / lanes holds outer positions lanes * s + 1 .. lanes * (s + 1) in
// lanes lanes - 1 .. 0, and its step t holds, in lane k, inner position
// t - (lanes - 1) + k.
inline size_t vectorTraceIndex(int32_t steps, int32_t lanes, int32_t o, int32_t q) {
    int32_t r = (o - 1) & (lanes - 1);
    return (size_t((o - 1) >> laneShift(lanes)) * steps + (q + r - 1)) * lanes + (lanes - 1 - r);
}

// Whether a banded fill kept the code of cell (outer o, inner q).
inline bool bandKept(const BandStripe* band, int32_t lanes, int32_t o, int32_t q) {
    const BandStripe& b = band[(o - 1) >> laneShift(lanes)];
    const int32_t t = q + ((o - 1) & (lanes - 1));
    return t >= b.first && t <= b.last;
}

// The byte of cell (outer o, inner q) in the trace of a banded fill; the
// cell must lie in a step its stripe kept.
inline size_t bandTraceIndex(const BandStripe* band, int32_t lanes, int32_t o, int32_t q) {
    const int32_t r = (o - 1) & (lanes - 1);
    const BandStripe& b = band[(o - 1) >> laneShift(lanes)];
    const int32_t t = q + r;
    ALWAYS_ASSERT(t >= b.first && t <= b.last);
    return size_t(b.start + (t - b.first)) * lanes + (lanes - 1 - r);
}

// Vector fill on `lanes` lanes (vectorLanes); false when the processor lacks
// the instructions (the caller then runs the scalar engine).
bool vectorFill(int32_t lanes, bool refOuter, const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer,
                int32_t outerLen, const uint8_t* inner, int32_t innerLen, WorkBuffer& work, FillOutput& out);

// The kernel behind vectorFill: the whole fill (refill < 0) or, after a
// blocked one with the same arguments, the trace of block refill again,
// identical to the fill's, into out.trace (on out.lanes lanes).
void vectorFillBlocks(int32_t lanes, bool refOuter, const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer,
                      int32_t outerLen, const uint8_t* inner, int32_t innerLen, WorkBuffer& work, FillOutput& out,
                      int32_t refill = -1);

}  // namespace SMITHWATERMAN
