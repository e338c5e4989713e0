// What the engines of this folder share: the per-position values, the
// choice of reused and new columns, and the final sums, so that every engine
// of one precision computes the same expressions in the same order.
#pragma once

#include "algo/vcall/pairhmm/PairHMMEngines.h"
#include "base/Assert.h"
#include "base/PhredTables.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace pairhmm {

template <class T>
inline constexpr T kInitialConstant = static_cast<T>(0x1p120);
// log10(2^120), as a constant so that static initialisers may use it.
template <class T>
inline constexpr T kLog10InitialConstant = static_cast<T>(36.12359947967774);

// 'N' matches every base; so pad bases 'Z' match only pads and 'N'. Without
// branches: random bases defeat prediction.
constexpr uint8_t kAnyBase = 'N';
inline int basesMatch(uint8_t x, uint8_t y) { return (x == y) | (x == kAnyBase) | (y == kAnyBase); }

inline const double* errorTable(double) { return qualToErrorProb; }
inline const float* errorTable(float) { return qualToErrorProbF; }
inline const double* matchTable(double) { return matchToMatchProb; }
inline const float* matchTable(float) { return matchToMatchProbF; }

template <class T>
PairHMMPosition<T> positionValues(uint8_t baseQual, uint8_t insQual, uint8_t delQual, uint8_t gapCont)
{
    ALWAYS_ASSERT((baseQual | insQual | delQual | gapCont) < kPhredTableSize);
    const T* e = errorTable(T());
    PairHMMPosition<T> v;
    uint8_t hi = insQual > delQual ? insQual : delQual;
    uint8_t lo = insQual > delQual ? delQual : insQual;
    v.mm = matchTable(T())[matchToMatchIndex(hi, lo)];
    v.gm = T(1) - e[gapCont];
    v.mi = e[insQual];
    v.ii = e[gapCont];
    v.md = e[delQual];
    v.dd = e[gapCont];
    v.pm = T(1) - e[baseQual];
    v.px = e[baseQual] / T(3);
    return v;
}

// The work of one haplotype: forward columns a + 1 .. c, backward distances
// from .. to (from the haplotype's end; none when from > to); distances up
// to s are reused.
struct SplitPlan {
    int32_t a = 0;
    int32_t s = 0;
    int32_t c = 0;
    int32_t from = 0;
    int32_t to = -1;
};

// The bases x and y have in common from their starts, at most limit; eight
// at a time (little-endian words), as a byte loop took most of a
// computation's own time.
inline int32_t commonPrefix(const uint8_t* x, const uint8_t* y, int32_t limit)
{
    int32_t k = 0;
    for (; k + 8 <= limit; k += 8) {
        uint64_t a, b;
        std::memcpy(&a, x + k, 8);
        std::memcpy(&b, y + k, 8);
        if (a != b)
            return k + (__builtin_ctzll(a ^ b) >> 3);
    }
    while (k < limit && x[k] == y[k])
        ++k;
    return k;
}

// The same back from the ends xEnd and yEnd (one past the last base).
inline int32_t commonSuffix(const uint8_t* xEnd, const uint8_t* yEnd, int32_t limit)
{
    int32_t k = 0;
    for (; k + 8 <= limit; k += 8) {
        uint64_t a, b;
        std::memcpy(&a, xEnd - k - 8, 8);
        std::memcpy(&b, yEnd - k - 8, 8);
        if (a != b)
            return k + (__builtin_clzll(a ^ b) >> 3);
    }
    while (k < limit && xEnd[-1 - k] == yEnd[-1 - k])
        ++k;
    return k;
}

// Compares the haplotype with the remembered one, splits the new columns
// evenly between the directions and remembers this haplotype.
inline SplitPlan planSplit(PairHMMHapMemory& memory, const uint8_t* hap, int32_t n)
{
    int32_t a = 0, s = 0;
    if (memory.bases) {
        int32_t limit = n < memory.length ? n : memory.length;
        int32_t prefixLimit = limit < memory.prefixColumns ? limit : memory.prefixColumns;
        a = commonPrefix(hap, memory.bases, prefixLimit);
        int32_t suffixLimit = limit < memory.suffixColumns ? limit : memory.suffixColumns;
        s = commonSuffix(hap + n, memory.bases + memory.length, suffixLimit);
    }
    SplitPlan plan;
    int32_t suffixColumns;
    if (memory.freshSplit) {
        // The split of a fresh computation (a = s = 0 below): the cells on
        // both sides are the same computation whichever columns are reused.
        plan.c = (n + 1) / 2;
        plan.a = a < plan.c ? a : plan.c;
        plan.s = s < n - plan.c ? s : n - plan.c;
        plan.from = plan.s == 0 ? 0 : plan.s + 1;
        plan.to = n - plan.c;
        suffixColumns = n - plan.c;
    } else if (a + s < n) {
        plan.a = a;
        plan.s = s;
        plan.c = a + (n - a - s + 1) / 2;
        // Distance 0 depends on the read alone but is rebuilt whenever
        // nothing is reused, so the first haplotype of a read sets it.
        plan.from = s == 0 ? 0 : s + 1;
        plan.to = n - plan.c;
        suffixColumns = n - plan.c;
    } else {
        plan.a = a;
        plan.s = s;
        plan.c = a;
        suffixColumns = s;
    }
    memory.bases = hap;
    memory.length = n;
    memory.prefixColumns = plan.c;
    memory.suffixColumns = suffixColumns;
    return plan;
}

// P from the cells of a storage: alignments ending at a column up to c, those
// crossing column c in a match or deletion state, and those starting after
// c. Cells: M(i, j), xLast(j) (insertion, last read row), Y(i, j), bM(i, j),
// bY(i, j), by read row i and haplotype column j, and crossingRows(c, f),
// which calls f(M, bM, Y, bY) of column c for the rows 1 .. R - 1 in order. The forward-end and
// late-start sums run from the haplotype's ends, so the remembered running
// sums of the reused columns are the same doubles a fresh sum would give.
// Float cells are summed in double. Returns log10 P(read | haplotype)
// without the scale.
template <class T, class Cells>
double combineSums(const Cells& cells, PairHMMHapMemory& memory, const SplitPlan& plan, int32_t R, int32_t n,
                   int32_t maxHap, bool debug)
{
    const int32_t c = plan.c;
    const T start = kInitialConstant<T> / static_cast<T>(maxHap);
    double* forwardEnd = memory.forwardEndSums.data();
    forwardEnd[0] = 0;
    for (int32_t j = plan.a + 1; j <= c; ++j) {
        T term = cells.M(R, j) + cells.xLast(j - 1);
        forwardEnd[j] = forwardEnd[j - 1] + static_cast<double>(term);
    }
    double* lateStart = memory.lateStartSums.data();
    lateStart[0] = 0;
    for (int32_t k = plan.s + 1; k <= n - c; ++k)
        lateStart[k] = lateStart[k - 1] + static_cast<double>(cells.bY(0, n - k));
    double crossing = 0;
    cells.crossingRows(c, [&](T m, T bm, T y, T by) {
        crossing += (static_cast<double>(m) * static_cast<double>(bm) +
                     static_cast<double>(y) * static_cast<double>(by)) /
                    static_cast<double>(start);
    });
    double p = forwardEnd[c] + crossing + lateStart[n - c];
    if (debug) {
        for (int32_t j = 1; j <= c; ++j) {
            std::fprintf(stderr, "fx[%d,%d] = %f\n", R, j - 1, static_cast<double>(cells.xLast(j - 1)));
            std::fprintf(stderr, "fm[%d,%d] = %f\n", R, j, static_cast<double>(cells.M(R, j)));
        }
        for (int32_t i = R - 1; i >= 1; --i) {
            std::fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", i, c, static_cast<double>(cells.M(i, c)), R - i,
                         n - c, static_cast<double>(cells.bM(i, c)));
            std::fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", i, c, static_cast<double>(cells.Y(i, c)), R - i,
                         n - c, static_cast<double>(cells.bY(i, c)));
        }
        for (int32_t k = 1; k <= n - c; ++k)
            std::fprintf(stderr, "by[%d,%d] = %f\n", R, k, static_cast<double>(cells.bY(0, n - k)));
        std::fprintf(stderr, "sum = %f\n", p);
    }
    return std::log10(p * static_cast<double>(maxHap) / static_cast<double>(n)) -
           static_cast<double>(kLog10InitialConstant<T>);
}

// The result without computation for a read or haplotype of no base: 0 (no
// evidence) or minus infinity (no placement; the remembered haplotype is
// forgotten). False when there is something to compute.
inline bool emptyResult(int32_t R, int32_t n, PairHMMHapMemory& memory, double& result)
{
    if (R <= 0) {
        result = 0.0;
        return true;
    }
    if (n <= 0) {
        memory.forget();
        result = -std::numeric_limits<double>::infinity();
        return true;
    }
    return false;
}

// Grows v to at least size elements; never shrinks.
template <class V>
void growTo(V& v, size_t size)
{
    if (v.size() < size)
        v.resize(size);
}

}  // namespace pairhmm
