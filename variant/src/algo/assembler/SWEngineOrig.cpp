// The legacy full-matrix engine and its replay dumps.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWEngine_internal.h"
#include "base/Assert.h"

namespace SMITHWATERMAN {

namespace {

// Fills sw and bt row by row, reference outer and alternate inner; the caller owns both, with
// (ref_len + 1) * (alt_len + 1) cells each. A bt code tells how the best path enters a cell: 0 by
// the diagonal, k > 0 by a deletion of k reference bases, -k by an insertion of k alternate bases.
// MARK picks the same scores and codes as the plain variant and only adds marks.
template <bool LOCAL, bool MARK>
void legacyFill(const uint8_t* ref, int32_t ref_len, const uint8_t* alt, int32_t alt_len, const Parameters& p,
                OVERHANG_STRATEGY s, int32_t* sw, int32_t* bt, uint8_t* marks) {
    ALWAYS_ASSERT(ref_len > 0);
    ALWAYS_ASSERT(alt_len > 0);
    const int32_t n = ref_len, m = alt_len;
    const size_t w = size_t(m) + 1;
    for (int32_t j = 0; j <= m; ++j) sw[j] = borderScore(s, p, j), bt[j] = 0;
    for (int32_t i = 1; i <= n; ++i) sw[i * w] = borderScore(s, p, i), bt[i * w] = 0;
    if (MARK)
        for (size_t k = 0; k < (size_t(n) + 1) * w; ++k) marks[k] = 0;
    const uint8_t* idx = letterTable(p);
    const int32_t mw = profileRows(p);
    // The open deletion of each column lives across rows, so it needs one entry per column; the
    // open insertion restarts with every row and fits in two scalars.
    std::vector<int32_t> vBest(w, kGapStart), vLen(w, 0);
    for (int32_t i = 1; i <= n; ++i) {
        int32_t hBest = kGapStart, hLen = 0;
        const int32_t* mrow = p.w_matrix ? p.w_matrix + idx[ref[i - 1]] * mw : nullptr;
        for (int32_t j = 1; j <= m; ++j) {
            // Without a matrix the raw bytes are compared, so only identical bytes count as a
            // match.
            int32_t sc = mrow ? mrow[idx[alt[j - 1]]] : (ref[i - 1] == alt[j - 1] ? p.w_match : p.w_mismatch);
            int32_t diag = sw[(i - 1) * w + j - 1] + sc;
            int32_t op = sw[(i - 1) * w + j] + p.w_open;
            // A gap of k bases costs w_open + (k - 1) * w_extend: with -11 and -1, three bases
            // cost -13. The comparison is strict, so on a tie the older, longer gap is kept.
            vBest[j] += p.w_extend;
            if (op > vBest[j]) {
                vBest[j] = op;
                vLen[j] = 1;
            } else {
                ++vLen[j];
            }
            op = sw[i * w + j - 1] + p.w_open;
            hBest += p.w_extend;
            if (op > hBest) {
                hBest = op;
                hLen = 1;
            } else {
                ++hLen;
            }
            int32_t h, code;
            uint8_t mark = 0;
            if (MARK) {
                // Diagonal against the better gap; equality and insertions are marked.
                if (vBest[j] > hBest) {
                    if (diag >= vBest[j]) h = diag, code = 0, mark = diag == vBest[j];
                    else h = vBest[j], code = vLen[j];
                } else {
                    if (diag >= hBest) h = diag, code = 0, mark = diag == hBest;
                    else h = hBest, code = -hLen, mark = 1;
                }
            } else if (diag >= vBest[j] && diag >= hBest) {
                // Ties go to the diagonal first, then to the insertion, then to the deletion. The
                // marked branch above resolves them the same way.
                h = diag, code = 0;
            } else if (hBest >= vBest[j]) {
                h = hBest, code = -hLen;
            } else {
                h = vBest[j], code = vLen[j];
            }
            // Only the score is clamped; bt keeps the code of the losing move. That is harmless
            // because the local traceback stops at a zero score before it reads bt.
            if (LOCAL && h <= 0) h = 0;
            sw[i * w + j] = h;
            bt[i * w + j] = code;
            if (MARK) marks[i * w + j] = mark;
        }
    }
}

}  // namespace

// marks may be null; otherwise it needs as many cells as sw and is cleared before the fill.
void calculateMatrix(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m, const Parameters& p,
                     OVERHANG_STRATEGY s, int32_t* sw, int32_t* bt, uint8_t* marks) {
    if (marks)
        legacyFill<false, true>(ref, n, alt, m, p, s, sw, bt, marks);
    else
        legacyFill<false, false>(ref, n, alt, m, p, s, sw, bt, nullptr);
}

void calculateMatrixWithCutoff(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m,
                               const Parameters& p, int32_t* sw, int32_t* bt) {
    legacyFill<true, false>(ref, n, alt, m, p, OVERHANG_LOCAL, sw, bt, nullptr);
}

// Picks the end cell, then follows the bt codes back to a border, appending operators from the end
// of the alignment towards its start. The matrices must come from a fill with the same n, m and
// strategy.
void legacyTraceback(const int32_t* sw, const int32_t* bt, const uint8_t* marks, int32_t n, int32_t m,
                     OVERHANG_STRATEGY s, SWPairwiseAlignmentResult& r) {
    const size_t w = size_t(m) + 1;
    Cell end;
    if (s == OVERHANG_LOCAL) {
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t j = 1; j <= m; ++j)
                if (localBetter(sw[i * w + j], i, j, end)) end.row = i, end.col = j, end.score = sw[i * w + j];
    } else {
        // The last alternate column is strided in sw, so it is gathered into a contiguous array;
        // the last reference row already is one.
        std::vector<int32_t> colM(size_t(n) + 1);
        for (int32_t i = 0; i <= n; ++i) colM[i] = sw[i * w + m];
        end = chooseEndCell(s, n, m, colM.data(), sw + n * w, true);
    }
    r.score = end.score;
    r.refEnd = end.row;
    r.altEnd = end.col;
    Cigar& cigar = *r.cigar;
    writeTrailing(s, m, end.col, cigar);
    int32_t i = end.row, j = end.col;
    while (i > 0 && j > 0) {
        if (s == OVERHANG_LOCAL && sw[i * w + j] == 0) break;
        // One marked cell on the path is enough to set the flag. It is not reset here, and stays
        // untouched when marks is null.
        if (marks && marks[i * w + j]) r.altPathFlagB = 1;
        int32_t c = bt[i * w + j];
        if (c == 0) {
            cigar.append(1, CigarOperator::M);
            --i;
            --j;
        } else if (c > 0) {
            // A gap code covers the whole gap, so one step jumps to the cell where the gap was
            // opened.
            cigar.append(c, CigarOperator::D);
            i -= c;
        } else {
            cigar.append(-c, CigarOperator::I);
            j += c;
        }
    }
    writeLeading(s, i, j, r);
}

namespace {

// Sequence records claimed so far, shared by all engines in the process; reference records are not
// counted.
std::atomic<int> dumpCount{0};

// Reads the environment once, on the first call. Unset, empty or non-numeric values give 0, which
// turns dumping off.
int swcap() {
    static const int cap = [] {
        const char* v = std::getenv("swcap");
        return v && *v ? static_cast<int>(std::strtol(v, nullptr, 10)) : 0;
    }();
    return cap;
}

// Wraps the sequence at 60 characters, so 130 bases give lines of 60, 60 and 10. The record is
// built whole and written with a single call to keep its lines together.
void writeRecord(const char* head, const uint8_t* seq, int32_t len) {
    std::string out = ">";
    out += head;
    out += '\n';
    for (int32_t k = 0; k < len; k += 60) {
        out.append(reinterpret_cast<const char*>(seq) + k, std::min<int32_t>(60, len - k));
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

std::unique_ptr<SWEngine> SWEngineOrig::newInstance() const { return std::make_unique<SWEngineOrig>(); }

// Remembers the reference by pointer, with its weights and strategy, even when the cap then
// suppresses the record.
void SWEngineOrig::dumpReference(const uint8_t* ref, int32_t ref_len, const Parameters& param,
                                 OVERHANG_STRATEGY strategy, int32_t len) {
    dumpRef_ = ref;
    dumpRefLen_ = ref_len;
    dumpWeights_[0] = param.w_match;
    dumpWeights_[1] = param.w_mismatch;
    dumpWeights_[2] = param.w_open;
    dumpWeights_[3] = param.w_extend;
    dumpStrategy_ = strategy;
    if (dumpCount.load() >= swcap()) return;
    char buf[256];
    std::snprintf(buf, sizeof buf, "ref %d %d,%d,%d,%d %d", static_cast<int>(strategy), param.w_match,
                  param.w_mismatch, param.w_open, param.w_extend, len);
    writeRecord(buf, ref, ref_len);
}

void SWEngineOrig::dumpSequence(const SWPairwiseAlignmentResult& r, const uint8_t* alt, int32_t alt_len) {
    int cap = swcap();
    // A failed exchange reloads c, so the loop ends either with slot c claimed or with the cap
    // reached. The claimed slot is printed as c + 1.
    int c = dumpCount.load();
    // The cap bounds the records across all threads.
    while (c < cap && !dumpCount.compare_exchange_weak(c, c + 1)) {
    }
    if (c >= cap) return;
    char buf[256];
    std::snprintf(buf, sizeof buf, "seq%d %s %d,%d,%d,%d", c + 1, r.cigar->toString().c_str(), r.offset, r.score,
                  r.refEnd, r.altEnd);
    writeRecord(buf, alt, alt_len);
}

void SWEngineOrig::alignNoDump(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                               const uint8_t* alt, int32_t alt_len, const Parameters& param,
                               OVERHANG_STRATEGY strategy) {
    ALWAYS_ASSERT(ref_len > 0);
    ALWAYS_ASSERT(alt_len > 0);
    ALWAYS_ASSERT(result.cigar && result.cigar->empty());
    // Two int32 matrices take 8 bytes per cell: 400 by 300 bases need 401 * 301 = 120701 cells,
    // close to 1 MB per call.
    size_t cells = (size_t(ref_len) + 1) * (size_t(alt_len) + 1);
    std::vector<int32_t> sw(cells), bt(cells);
    if (strategy == OVERHANG_LOCAL)
        calculateMatrixWithCutoff(ref, ref_len, alt, alt_len, param, sw.data(), bt.data());
    else
        calculateMatrix(ref, ref_len, alt, alt_len, param, strategy, sw.data(), bt.data(), nullptr);
    legacyTraceback(sw.data(), bt.data(), nullptr, ref_len, alt_len, strategy, result);
}

void SWEngineOrig::align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                         const uint8_t* alt, int32_t alt_len, const Parameters& param,
                         OVERHANG_STRATEGY strategy) {
    alignNoDump(result, ref, ref_len, alt, alt_len, param, strategy);
    if (swcap() <= 0) return;
    // A new reference record is written only when something changed since the last one, so that
    // consecutive sequences share it. The reference is compared by address and length, not by
    // content.
    bool differs = ref != dumpRef_ || ref_len != dumpRefLen_ || param.w_match != dumpWeights_[0] ||
                   param.w_mismatch != dumpWeights_[1] || param.w_open != dumpWeights_[2] ||
                   param.w_extend != dumpWeights_[3] || strategy != dumpStrategy_;
    if (differs) dumpReference(ref, ref_len, param, strategy, alt_len);
    dumpSequence(result, alt, alt_len);
}

// Keeps pointers to ref and param, so both must outlive the alignments made against them. max_len
// only goes into the dump header.
void SWEngineOrig::setReference(const uint8_t* ref, int32_t ref_len, int32_t max_len, const Parameters& param,
                                OVERHANG_STRATEGY strategy) {
    ref_ = ref;
    refLen_ = ref_len;
    param_ = &param;
    strategy_ = strategy;
    if (swcap() > 0) dumpReference(ref, ref_len, param, strategy, max_len);
}

// Needs a prior setReference, which has already dumped the reference; the split hint is ignored.
void SWEngineOrig::align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result, int32_t) {
    alignNoDump(result, ref_, refLen_, alt, alt_len, *param_, strategy_);
    if (swcap() > 0) dumpSequence(result, alt, alt_len);
}

}  // namespace SMITHWATERMAN
