// Shared pieces of the engines and the two scalar row engines.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWEngine_internal.h"
#include "base/Assert.h"

namespace SMITHWATERMAN {

// Aligns an alternate sequence to a reference with gap open and extend scores, filling one row at
// a time without vectors. The align methods check their input and pass it to scalarAlign, which
// lays out all its tables in one WorkBuffer, fills rows while recording each row's last cell, and
// hands the end-cell choice and the walk back to finishAlignment. The template flag sets which
// sequence runs down the rows; the profile builders and trace index follow it. The buffer is kept
// between calls, so an engine serves one alignment at a time. The cigar helpers build back to
// front, and writeLeading turns the result round.
WorkBuffer::~WorkBuffer() {
    if (data_) munmap(data_, capacity_);
}

// Growth is by half at least, rounded up to whole pages: with 4096-byte pages, a request for 9000
// bytes on a capacity of 8192 gives 12288. The mapping may move, so pointers from an earlier call
// are stale after a larger request.
uint8_t* WorkBuffer::reserve(size_t bytes) {
    if (bytes > capacity_) {
        static const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t cap = (std::max(bytes, capacity_ + capacity_ / 2) + page - 1) / page * page;
        // Moving the pages already touched saves faulting them in again.
        void* p = data_ ? mremap(data_, capacity_, cap, MREMAP_MAYMOVE)
                        : mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Thrown before data_ and capacity_ change, so the old mapping stays owned and the
        // destructor still unmaps it.
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(p);
        capacity_ = cap;
    }
    return data_;
}

void buildProfileRA(const Parameters& p, const uint8_t* alt, int32_t m, int32_t x, int32_t* row) {
    row[0] = 0;
    if (p.w_matrix) {
        const uint8_t* idx = letterTable(p);
        // The matrix has a row per reference letter and a column per alternate letter, so here the
        // fixed letter x picks a row.
        const int32_t* mrow = p.w_matrix + x * profileRows(p);
        for (int32_t j = 1; j <= m; ++j) row[j] = mrow[idx[alt[j - 1]]];
    } else {
        uint8_t letter = static_cast<uint8_t>(baseLetters[x]);
        // Compares raw bytes, so an alt letter in another case than baseLetters counts as a
        // mismatch.
        for (int32_t j = 1; j <= m; ++j) row[j] = alt[j - 1] == letter ? p.w_match : p.w_mismatch;
    }
}

void buildProfileAR(const Parameters& p, const uint8_t* ref, int32_t n, int32_t x, int32_t* row) {
    row[0] = 0;
    if (p.w_matrix) {
        const uint8_t* idx = letterTable(p);
        int32_t w = profileRows(p);
        // The fixed letter is the alternate's, so x picks a column and each reference letter a
        // row; swapping them would misread an asymmetric matrix.
        for (int32_t i = 1; i <= n; ++i) row[i] = p.w_matrix[idx[ref[i - 1]] * w + x];
    } else {
        uint8_t letter = static_cast<uint8_t>(baseLetters[x]);
        for (int32_t i = 1; i <= n; ++i) row[i] = ref[i - 1] == letter ? p.w_match : p.w_mismatch;
    }
}

// colM holds the last column for rows 0..n, rowN the last row for columns 0..m. The gap strategy
// must end in the corner (n, m); the others may end higher in the last column.
Cell chooseEndCell(OVERHANG_STRATEGY s, int32_t n, int32_t m, const int32_t* colM, const int32_t* rowN,
                   bool legacy) {
    Cell best;
    if (s == OVERHANG_GAP) {
        best.row = n;
        best.col = m;
        best.score = colM[n];
        return best;
    }
    best.row = 0;
    best.col = m;
    best.score = colM[0];
    for (int32_t i = 1; i <= n; ++i) {
        // Equal scores move the end down, so the lowest row of a tie wins.
        if (colM[i] >= best.score) {
            best.row = i;
            best.score = colM[i];
        }
    }
    if (s == OVERHANG_CLIP || s == OVERHANG_EXTEND_MATCH) {
        for (int32_t j = legacy ? 0 : 1; j <= m; ++j) {
            int32_t h = rowN[j];
            // On a tie the cell nearer the main diagonal wins. With n = 10, m = 12 and a best of
            // 20 at (5, 12), 7 off the diagonal, a 20 at column 9 is 1 off and replaces it; column
            // 10 then replaces that, and column 11 does not.
            if (h > best.score || (h == best.score && std::abs(n - j) < std::abs(best.row - best.col))) {
                best.row = n;
                best.col = j;
                best.score = h;
            }
        }
    }
    return best;
}

// Must append before the operators of the walk, because writeLeading reverses the whole cigar at
// the end.
void writeTrailing(OVERHANG_STRATEGY s, int32_t m, int32_t altEnd, Cigar& cigar) {
    int32_t rest = m - altEnd;
    if (rest <= 0) return;
    if (s == OVERHANG_CLIP || s == OVERHANG_LOCAL)
        cigar.append(rest, CigarOperator::S);
    else if (s == OVERHANG_EXTEND_MATCH)
        cigar.append(rest, CigarOperator::M);
}

// Takes the cell (i, j) where the walk stopped, accounts for the j alternate letters before it,
// and puts the cigar into reading order.
void writeLeading(OVERHANG_STRATEGY s, int32_t i, int32_t j, SWPairwiseAlignmentResult& r) {
    Cigar& cigar = *r.cigar;
    switch (s) {
    case OVERHANG_CLIP:
    case OVERHANG_LOCAL:
        cigar.append(j, CigarOperator::S);
        r.offset = i;
        break;
    case OVERHANG_EXTEND_MATCH:
        cigar.append(j, CigarOperator::M);
        // The letters before the cell count as aligned, so the offset can be negative: i = 2 and j
        // = 5 give 5M at offset -3.
        r.offset = i - j;
        break;
    default:
        // One operator is enough only when the walk ended on a border, with i or j at 0.
        if (i > 0)
            cigar.append(i, CigarOperator::D);
        else
            cigar.append(j, CigarOperator::I);
        r.offset = 0;
        break;
    }
    cigar.reverse();
}

// dec holds three two-bit fields, lowest first: 0x24 prints M|I|D.
void debugTraceStep(int32_t row, int32_t col, int state, uint8_t dec) {
    static const char letters[] = "MID.";
    std::fprintf(stderr, "  %3d,%3d %d %c|%c|%c\n", row, col, state, letters[dec & 3], letters[(dec >> 2) & 3],
                 letters[(dec >> 4) & 3]);
}

// Keeps pointers to the reference and the parameters, not copies: both must outlive every align
// call that relies on them.
void SWEngineBase::setReference(const uint8_t* ref, int32_t ref_len, int32_t max_len, const Parameters& param,
                                OVERHANG_STRATEGY strategy) {
    ref_ = ref;
    refLen_ = ref_len;
    maxLen_ = max_len;
    param_ = &param;
    strategy_ = strategy;
}

void SWEngineBase::align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result, int32_t) {
    align(result, ref_, refLen_, alt, alt_len, *param_, strategy_);
}

// Codes must be below 16, or their high bits spill into a neighbour. count must be even, since the
// last loop reads codes in pairs.
void packNibbles(const uint8_t* codes, size_t count, uint8_t* out) {
    size_t k = 0;
    // Eight codes at a time: each even byte takes its odd neighbour as high nibble.
    for (; k + 8 <= count; k += 8) {
        uint64_t x;
        std::memcpy(&x, codes + k, 8);
        // Codes 1 and 2 become the byte 0x21 in a 16-bit lane; the next two steps close the gaps
        // between the four bytes. The order of the bytes relies on a little-endian machine.
        x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
        x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
        x = x | (x >> 16);
        uint32_t y = static_cast<uint32_t>(x);
        std::memcpy(out + k / 2, &y, 4);
    }
    for (; k < count; k += 2) out[k / 2] = static_cast<uint8_t>(codes[k] | (codes[k + 1] << 4));
}

// Lays out profile, rows, column record and trace, then fills and traces back.
// A packed trace takes each row through a scratch row, padded to an even
// number of cells. A blocked one keeps both rows (h, g) above every
// blockRows-th row and the trace of one block; the fill writes each row's
// trace over the block's first.
template <bool REF_OUTER>
static void scalarAlign(WorkBuffer& work, SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n,
                        const uint8_t* alt, int32_t m, const Parameters& p, OVERHANG_STRATEGY s) {
    const uint8_t* outer = REF_OUTER ? ref : alt;
    const uint8_t* inner = REF_OUTER ? alt : ref;
    const int32_t outerLen = REF_OUTER ? n : m, innerLen = REF_OUTER ? m : n;
    const int32_t rows = profileRows(p);
    const size_t stride = size_t(innerLen) + 1;
    const int64_t cells = int64_t(outerLen) * innerLen;
    const int32_t blockRows = cells > blockCellsOf(p) ? blockSize(outerLen, 8) : 0;
    const bool nibbles = !blockRows && packTrace(cells, p, s);
    // An even row length starts each packed row on a whole byte: 5 inner letters take 6 cells, 3
    // bytes.
    const size_t rowCells = nibbles ? (size_t(innerLen) + 1) & ~size_t(1) : size_t(innerLen);
    const size_t profBytes = rows * stride * 4, rowBytes = stride * 4, lastBytes = (size_t(outerLen) + 1) * 4;
    const size_t blocks = blockRows ? (size_t(outerLen) + blockRows - 1) / blockRows : 0;
    const size_t traceBytes = (blockRows ? size_t(blockRows) * innerLen
                               : nibbles ? size_t(outerLen) * rowCells / 2 + rowCells
                                         : size_t(outerLen) * innerLen) +
                              64;
    // The 32-bit tables come first and the byte trace last, which keeps the tables aligned.
    uint8_t* base = work.reserve(profBytes + 2 * rowBytes + lastBytes + blocks * 2 * rowBytes + traceBytes + 256);
    int32_t* prof = reinterpret_cast<int32_t*>(base);
    int32_t* h = prof + rows * stride;
    int32_t* g = h + stride;
    int32_t* lastInner = g + stride;
    int32_t* checkpoints = lastInner + outerLen + 1;
    uint8_t* trace = reinterpret_cast<uint8_t*>(checkpoints + blocks * 2 * stride);
    uint8_t* scratch = trace + size_t(outerLen) * rowCells / 2;
    for (int32_t x = 0; x < rows; ++x) {
        if (REF_OUTER)
            buildProfileRA(p, inner, innerLen, x, prof + x * stride);
        else
            buildProfileAR(p, inner, innerLen, x, prof + x * stride);
    }
    for (int32_t q = 0; q <= innerLen; ++q) {
        h[q] = borderScore(s, p, q);
        // A gap opened straight out of the border cell.
        g[q] = h[q] + p.w_open;
    }
    lastInner[0] = h[innerLen];
    Cell best;
    const uint8_t* idx = p.w_matrix ? letterTable(p) : baseCodeTable.data();
    const bool local = s == OVERHANG_LOCAL;
    // Clears the padding cell of an odd row, which packNibbles reads but no inner letter fills.
    if (nibbles) scratch[innerLen] = 0;
    // Rows from..to; their traces at rowTrace(o).
    auto fill = [&](int32_t from, int32_t to, Cell& top, auto rowTrace) {
        // Rows must run in ascending order, as h and g carry the row above into the next.
        for (int32_t o = from; o <= to; ++o) {
            const int32_t* pr = prof + idx[outer[o - 1]] * stride;
            uint8_t* tr = rowTrace(o);
            const int32_t border = borderScore(s, p, o);
            if (local)
                fillRow<REF_OUTER, true>(pr, innerLen, h, g, tr, border, p.w_open, p.w_extend, o, top);
            else
                fillRow<REF_OUTER, false>(pr, innerLen, h, g, tr, border, p.w_open, p.w_extend, o, top);
            if (nibbles) packNibbles(scratch, rowCells, trace + size_t(o - 1) * rowCells / 2);
        }
    };
    if (blockRows) {
        for (int32_t o = 1; o <= outerLen; ++o) {
            // Saved before the block's first row is filled, so h and g still hold the row above
            // it.
            if ((o - 1) % blockRows == 0) {
                int32_t* c = checkpoints + size_t((o - 1) / blockRows) * 2 * stride;
                std::memcpy(c, h, rowBytes);
                std::memcpy(c + stride, g, rowBytes);
            }
            fill(o, o, best, [trace](int32_t) { return trace; });
            lastInner[o] = h[innerLen];
        }
    } else {
        for (int32_t o = 1; o <= outerLen; ++o) {
            fill(o, o, best, [&](int32_t r) { return nibbles ? scratch : trace + size_t(r - 1) * innerLen; });
            lastInner[o] = h[innerLen];
        }
    }
    auto load = [&](int32_t o, int32_t, TraceCodes& codes) {
        // With blocks of 40 rows, o = 57 lies in block 1, which starts at row 41 and is filled
        // again through row 80.
        const int32_t block = (o - 1) / blockRows, from = block * blockRows + 1;
        const int32_t* c = checkpoints + size_t(block) * 2 * stride;
        std::memcpy(h, c, rowBytes);
        std::memcpy(g, c + stride, rowBytes);
        // A copy, so that filling a block again leaves the best cell of the first pass alone.
        Cell top = best;
        fill(from, std::min(from + blockRows - 1, outerLen), top,
             [&](int32_t r) { return trace + size_t(r - from) * innerLen; });
        codes.first = from;
    };

    // Row-major traces: n x m reference-outer, m x n alternate-outer.
    TraceCodes codes;
    codes.data = trace;
    codes.nibbles = nibbles;
    // No block's trace is valid after the first pass, as its rows overwrote each other; this puts
    // every row before the held range.
    codes.first = blockRows ? INT32_MAX : 1;
    // The end cell is chosen from h before a block is filled again over it.
    if (REF_OUTER)
        finishAlignment<true>(s, n, m, best, lastInner, h, codes,
                              [rowCells](int32_t r, int32_t c) { return size_t(r - 1) * rowCells + (c - 1); }, result,
                              load);
    else
        finishAlignment<false>(s, n, m, best, lastInner, h, codes,
                               [rowCells](int32_t r, int32_t c) { return size_t(c - 1) * rowCells + (r - 1); },
                               result, load);
}

void scalarAlignRA(WorkBuffer& work, SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n,
                   const uint8_t* alt, int32_t m, const Parameters& p, OVERHANG_STRATEGY s) {
    scalarAlign<true>(work, result, ref, n, alt, m, p, s);
}

void scalarAlignAR(WorkBuffer& work, SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n,
                   const uint8_t* alt, int32_t m, const Parameters& p, OVERHANG_STRATEGY s) {
    scalarAlign<false>(work, result, ref, n, alt, m, p, s);
}

// The new engine starts with its own buffer and without the reference set on this one.
std::unique_ptr<SWEngine> SWEngineRA::newInstance() const { return std::make_unique<SWEngineRA>(); }

void SWEngineRA::align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len, const uint8_t* alt,
                       int32_t alt_len, const Parameters& param, OVERHANG_STRATEGY strategy) {
    ALWAYS_ASSERT(ref_len > 0);
    ALWAYS_ASSERT(alt_len > 0);
    // The cigar must start empty because writeLeading reverses all of it, including anything
    // already there.
    ALWAYS_ASSERT(result.cigar && result.cigar->empty());
    scalarAlignRA(work_, result, ref, ref_len, alt, alt_len, param, strategy);
}

std::unique_ptr<SWEngine> SWEngineAR::newInstance() const { return std::make_unique<SWEngineAR>(); }

void SWEngineAR::align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len, const uint8_t* alt,
                       int32_t alt_len, const Parameters& param, OVERHANG_STRATEGY strategy) {
    ALWAYS_ASSERT(ref_len > 0);
    ALWAYS_ASSERT(alt_len > 0);
    ALWAYS_ASSERT(result.cigar && result.cigar->empty());
    // Same contract as the reference-outer engine, but the rows follow the alternate, so the row
    // length and the profile grow with the reference.
    scalarAlignAR(work_, result, ref, ref_len, alt, alt_len, param, strategy);
}

}  // namespace SMITHWATERMAN
