/*
 * Computes the likelihood of a read against a haplotype with scalar loops over matrices stored
 * column by column, so the inner loops run down the read. init sizes the storage and writes the
 * boundary rows, and setReadBase fills the values of each read position. computeLikelihood then
 * extends forward columns from the haplotype's start and backward columns from its end, and has
 * combineSums join the two through Layout. Both passes build on columns left by earlier calls, so
 * the matrices, xLast_ and memory_ have to stay in step from one call to the next.
 */
#include "algo/vcall/pairhmm/PairHMMEngine_internal.h"

using namespace pairhmm;

// Gives combineSums the cells by row i and column j counted from the start in both directions.
// Backward cells are stored by distance from both ends: with R = 5 and n = 10, bM(1, 7) is entry 4
// of stored column 3.
template <class T>
struct EngineHR<T>::Layout {
    const EngineHR& e;
    int32_t R, n;
    T M(int32_t i, int32_t j) const { return e.M_[size_t(j) * e.columnLength_ + i]; }
    T Y(int32_t i, int32_t j) const { return e.Y_[size_t(j) * e.columnLength_ + i]; }
    T xLast(int32_t j) const { return e.xLast_[j]; }
    T bM(int32_t i, int32_t j) const { return e.bM_[size_t(n - j) * e.columnLength_ + (R - i)]; }
    T bY(int32_t i, int32_t j) const { return e.bY_[size_t(n - j) * e.columnLength_ + (R - i)]; }
    template <class F>
    void crossingRows(int32_t c, F f) const
    {
        // Rows 0 and R are left out, so a read of one base makes no call of f.
        for (int32_t i = 1; i < R; ++i)
            f(M(i, c), bM(i, c), Y(i, c), bY(i, c));
    }
};

template <class T>
EngineHR<T>::EngineHR() = default;

template <class T>
EngineHR<T>::~EngineHR() = default;

template <class T>
void EngineHR<T>::init(int32_t maxReadLength, int32_t maxHaplotypeLength, size_t scratchBytes)
{
    this->initCommon(maxReadLength, maxHaplotypeLength, scratchBytes);
    for (std::vector<T>* v : {&mm_, &gm_, &mi_, &ii_, &md_, &dd_, &pm_, &px_})
        growTo(*v, size_t(maxReadLength));
    if (!this->scalarStorage_)
        return;
    // This is the stride of all four matrices. A new value moves every cell, so the boundaries
    // below are written again and older columns no longer count.
    columnLength_ = maxReadLength + 1;
    size_t cells = size_t(maxHaplotypeLength + 1) * columnLength_;
    for (std::vector<T>* m : {&M_, &Y_, &bM_, &bY_})
        growTo(*m, cells);
    growTo(xColumn_, size_t(columnLength_));
    growTo(xLast_, size_t(maxHaplotypeLength + 1));
    // Dividing by the maximum length instead of the current one keeps row 0 valid for haplotypes
    // of every length; the test avoids a division by zero.
    const T start = maxHaplotypeLength > 0 ? kInitialConstant<T> / static_cast<T>(maxHaplotypeLength) : T(0);
    for (int32_t j = 0; j <= maxHaplotypeLength; ++j) {
        M_[size_t(j) * columnLength_] = 0;
        Y_[size_t(j) * columnLength_] = start;
        bM_[size_t(j) * columnLength_] = start;
        bY_[size_t(j) * columnLength_] = 0;
    }
    for (int32_t i = 1; i <= maxReadLength; ++i)
        M_[i] = Y_[i] = 0;
}

template <class T>
void EngineHR<T>::setReadBase(int32_t readLength, int32_t i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                              uint8_t gapCont)
{
    this->noteReadBase(readLength, i);
    PairHMMPosition<T> v = positionValues<T>(baseQual, insQual, delQual, gapCont);
    mm_[i] = v.mm;
    gm_[i] = v.gm;
    mi_[i] = v.mi;
    ii_[i] = v.ii;
    md_[i] = v.md;
    dd_[i] = v.dd;
    pm_[i] = v.pm;
    px_[i] = v.px;
}

template <class T>
PairHMMPosition<T> EngineHR<T>::position(int32_t i) const
{
    return PairHMMPosition<T>{mm_[i], gm_[i], mi_[i], ii_[i], md_[i], dd_[i], pm_[i], px_[i]};
}

// Column by column. The insertion chain runs down the column as a running
// value; the previous column's insertions, which the match cells read, are
// overwritten one row behind. Column a's insertions are rebuilt from its
// match cells.
template <class T>
void EngineHR<T>::forward(int32_t R, const uint8_t* read, const uint8_t* hap, int32_t a, int32_t c)
{
    // With no column to add, the cells and xLast_ stay as they are. Otherwise column a must
    // already hold this read's match and deletion cells.
    if (c <= a)
        return;
    const T* mA = &M_[size_t(a) * columnLength_];
    T x = 0;
    xColumn_[0] = 0;
    for (int32_t i = 1; i <= R; ++i) {
        x = mi_[i - 1] * mA[i - 1] + ii_[i - 1] * x;
        xColumn_[i] = x;
    }
    xLast_[a] = x;
    for (int32_t j = a + 1; j <= c; ++j) {
        const uint8_t base = hap[j - 1];
        const T* mLeft = &M_[size_t(j - 1) * columnLength_];
        const T* yLeft = &Y_[size_t(j - 1) * columnLength_];
        T* m = &M_[size_t(j) * columnLength_];
        T* y = &Y_[size_t(j) * columnLength_];
        // The match cell above travels in a register with the insertion
        // chain that reads it.
        T xRun = 0, mAbove = m[0];
        for (int32_t i = 1; i <= R; ++i) {
            const int32_t p = i - 1;
            const T priors[2] = {px_[p], pm_[p]};
            T prior = priors[basesMatch(read[p], base)];
            T mNew = prior * (mm_[p] * mLeft[i - 1] + gm_[p] * (xColumn_[i - 1] + yLeft[i - 1]));
            // At i = 2 the match cell has just read xColumn_[1] as the previous column's X of row
            // 1; only now may xRun, this column's X of row 1, replace it. Storing it earlier would
            // feed the match cell from the wrong column.
            xColumn_[i - 1] = xRun;
            xRun = mi_[p] * mAbove + ii_[p] * xRun;
            y[i] = md_[p] * mLeft[i] + dd_[p] * yLeft[i];
            m[i] = mNew;
            mAbove = mNew;
        }
        xColumn_[R] = xRun;
        xLast_[j] = xRun;
    }
}

// Distance by distance from the haplotype's end; down each column from the
// read's last base, the insertion chain as a running value.
template <class T>
void EngineHR<T>::backward(int32_t R, const uint8_t* read, const uint8_t* hap, int32_t n, int32_t from, int32_t to)
{
    const T start = kInitialConstant<T> / static_cast<T>(this->maxHaplotypeLength_);
    // Stored column v depends on the read and the last v haplotype bases alone. A pass can
    // therefore start at from > 0, provided column from - 1 was filled for this read and the same
    // haplotype ending.
    for (int32_t v = from; v <= to; ++v) {
        const T* mLeft = v > 0 ? &bM_[size_t(v - 1) * columnLength_] : nullptr;
        const T* yLeft = v > 0 ? &bY_[size_t(v - 1) * columnLength_] : nullptr;
        T* m = &bM_[size_t(v) * columnLength_];
        T* y = &bY_[size_t(v) * columnLength_];
        const uint8_t base = v > 0 ? hap[n - v] : 0;
        T x = start;
        for (int32_t u = 1; u <= R; ++u) {
            const int32_t i = R - u;
            // Row i is followed by read base i, but its deletion transitions are those of base i -
            // 1; row 0 has no such base, hence the zeros.
            const T md = i > 0 ? md_[i - 1] : T(0);
            const T dd = i > 0 ? dd_[i - 1] : T(0);
            T diag = 0, left = 0, prior = pm_[i];
            // At v = 0 no haplotype base is left, so diag and left stay 0 and only insertions
            // contribute: m[1] = mi_[R - 1] * start, then m[2] = mi_[R - 2] * ii_[R - 1] * start.
            if (v > 0) {
                diag = mLeft[u - 1];
                left = yLeft[u];
                const T priors[2] = {px_[i], pm_[i]};
                prior = priors[basesMatch(read[i], base)];
            }
            T toMatch = prior * diag;
            m[u] = (mi_[i] * x + mm_[i] * toMatch) + md * left;
            T gapToMatch = gm_[i] * toMatch;
            y[u] = gapToMatch + dd * left;
            // Updated last, because m[u] needs the insertion value of row u - 1.
            x = ii_[i] * x + gapToMatch;
        }
    }
}

template <class T>
double EngineHR<T>::computeLikelihood(int32_t R, const uint8_t* read, int32_t n, const uint8_t* hap, bool debug)
{
    ALWAYS_ASSERT(R <= this->maxReadLength_ && n <= this->maxHaplotypeLength_);
    double result;
    if (emptyResult(R, n, this->memory_, result))
        return result;
    SplitPlan plan = planSplit(this->memory_, hap, n);
    forward(R, read, hap, plan.a, plan.c);
    backward(R, read, hap, n, plan.from, plan.to);
    return combineSums<T>(Layout{*this, R, n}, this->memory_, plan, R, n, this->maxHaplotypeLength_, debug);
}

template class EngineHR<float>;
template class EngineHR<double>;
