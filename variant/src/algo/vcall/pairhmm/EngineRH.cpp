/*
 * Computes the likelihood of a read against a haplotype with scalar loops over matrices stored row
 * by row, so the inner loops run along the haplotype. After init and one setReadBase per read
 * position, computeLikelihood plans which columns to fill, runs forward and backward over just
 * those, and passes the cells to combineSums through Layout. Insertions have no matrix: each
 * direction keeps a single row that it overwrites as it moves through the read. Columns outside
 * the planned ranges are reused as earlier calls left them.
 */
#include "algo/vcall/pairhmm/PairHMMEngine_internal.h"

using namespace pairhmm;

// Cells by read row and haplotype column; the backward rows and columns are
// stored from the ends.
template <class T>
struct EngineRH<T>::Layout {
    const EngineRH& e;
    int32_t R, n;
    T M(int32_t i, int32_t j) const { return e.M_[size_t(i) * e.rowLength_ + j]; }
    T Y(int32_t i, int32_t j) const { return e.Y_[size_t(i) * e.rowLength_ + j]; }
    // Holds row R's insertions only once forward has gone through all rows, since each row
    // overwrites the one before.
    T xLast(int32_t j) const { return e.xRow_[j]; }
    T bM(int32_t i, int32_t j) const { return e.bM_[size_t(R - i) * e.rowLength_ + (n - j)]; }
    T bY(int32_t i, int32_t j) const { return e.bY_[size_t(R - i) * e.rowLength_ + (n - j)]; }
    template <class F>
    void crossingRows(int32_t c, F f) const
    {
        for (int32_t i = 1; i < R; ++i)
            f(M(i, c), bM(i, c), Y(i, c), bY(i, c));
    }
};

template <class T>
EngineRH<T>::EngineRH() = default;

template <class T>
EngineRH<T>::~EngineRH() = default;

template <class T>
void EngineRH<T>::init(int32_t maxReadLength, int32_t maxHaplotypeLength, size_t scratchBytes)
{
    this->initCommon(maxReadLength, maxHaplotypeLength, scratchBytes);
    growTo(trans_, size_t(maxReadLength));
    growTo(pm_, size_t(maxReadLength));
    growTo(px_, size_t(maxReadLength));
    if (!this->scalarStorage_)
        return;
    rowLength_ = maxHaplotypeLength + 1;
    size_t cells = size_t(maxReadLength + 1) * rowLength_;
    for (std::vector<T>* m : {&M_, &Y_, &bM_, &bY_})
        growTo(*m, cells);
    growTo(xRow_, size_t(rowLength_));
    growTo(bxRow_, size_t(rowLength_));
    // In forward row 0, Y = start lets the read begin after any column with equal weight; bM =
    // start likewise lets it end at any column.
    const T start = maxHaplotypeLength > 0 ? kInitialConstant<T> / static_cast<T>(maxHaplotypeLength) : T(0);
    for (int32_t j = 0; j < rowLength_; ++j) {
        M_[j] = 0;
        Y_[j] = start;
        bM_[j] = start;
        bY_[j] = 0;
    }
    // Forward column 0 stays zero below row 0; it is the left neighbour that forward loads when a
    // is 0.
    for (int32_t i = 1; i <= maxReadLength; ++i)
        M_[size_t(i) * rowLength_] = Y_[size_t(i) * rowLength_] = 0;
}

template <class T>
void EngineRH<T>::setReadBase(int32_t readLength, int32_t i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                              uint8_t gapCont)
{
    this->noteReadBase(readLength, i);
    PairHMMPosition<T> v = positionValues<T>(baseQual, insQual, delQual, gapCont);
    // A whole matrix row uses one read position, so its six transitions sit together behind one
    // reference.
    trans_[i] = Transitions{v.mm, v.gm, v.mi, v.ii, v.md, v.dd};
    pm_[i] = v.pm;
    px_[i] = v.px;
}

template <class T>
PairHMMPosition<T> EngineRH<T>::position(int32_t i) const
{
    const Transitions& t = trans_[i];
    return PairHMMPosition<T>{t.mm, t.gm, t.mi, t.ii, t.md, t.dd, pm_[i], px_[i]};
}

// Row by row; the insertion row is updated in place one column behind the
// match column that reads it, so X of column a is rebuilt from M of column a.
template <class T>
void EngineRH<T>::forward(int32_t R, const uint8_t* read, const uint8_t* hap, int32_t a, int32_t c)
{
    if (c <= a)
        return;
    // These zeros are the insertions of row 0. With a = 4 and c = 6, entries 4 and 5 are cleared,
    // and each row then computes cells 5 and 6.
    for (int32_t j = a; j < c; ++j)
        xRow_[j] = 0;
    for (int32_t i = 1; i <= R; ++i) {
        const Transitions& t = trans_[i - 1];
        const T priors[2] = {px_[i - 1], pm_[i - 1]};
        const uint8_t base = read[i - 1];
        const T* mUp = &M_[size_t(i - 1) * rowLength_];
        const T* yUp = &Y_[size_t(i - 1) * rowLength_];
        T* m = &M_[size_t(i) * rowLength_];
        T* y = &Y_[size_t(i) * rowLength_];
        // The left neighbours travel in registers: a reload of the cell
        // just stored would lengthen the deletion chain.
        T mLeft = m[a], yLeft = y[a];
        for (int32_t j = a + 1; j <= c; ++j) {
            T prior = priors[basesMatch(base, hap[j - 1])];
            T mNew = prior * (t.mm * mUp[j - 1] + t.gm * (xRow_[j - 1] + yUp[j - 1]));
            // Entry j - 1 turns from X of row i - 1 into X of row i, which must wait until the
            // match cell above has read it. After the last row, entries a to c - 1 hold the
            // insertions of row R.
            xRow_[j - 1] = t.mi * mUp[j - 1] + t.ii * xRow_[j - 1];
            T yNew = t.md * mLeft + t.dd * yLeft;
            m[j] = mNew;
            y[j] = yNew;
            mLeft = mNew;
            yLeft = yNew;
        }
    }
}

// From the read's last base to its first, distances from .. to from the
// haplotype's end; distance 0 has no diagonal or deletion neighbour.
template <class T>
void EngineRH<T>::backward(int32_t R, const uint8_t* read, const uint8_t* hap, int32_t n, int32_t from, int32_t to)
{
    if (from > to)
        return;
    const T start = kInitialConstant<T> / static_cast<T>(this->maxHaplotypeLength_);
    // The insertion values of the row after the read's end, with the same weight as bM there.
    for (int32_t v = from; v <= to; ++v)
        bxRow_[v] = start;
    for (int32_t u = 1; u <= R; ++u) {
        const int32_t i = R - u;
        const Transitions& t = trans_[i];
        const T md = i > 0 ? trans_[i - 1].md : T(0);
        const T dd = i > 0 ? trans_[i - 1].dd : T(0);
        const T priors[2] = {px_[i], pm_[i]};
        const uint8_t base = read[i];
        const T* mUp = &bM_[size_t(u - 1) * rowLength_];
        T* m = &bM_[size_t(u) * rowLength_];
        T* y = &bY_[size_t(u) * rowLength_];
        // The neighbour at distance from - 1 comes from an earlier pass, so the stored part below
        // from must belong to this read and to the same haplotype ending.
        T left = from > 0 ? y[from - 1] : T(0);
        for (int32_t v = from; v <= to; ++v) {
            T diag = 0, prior = priors[1];
            if (v > 0) {
                diag = mUp[v - 1];
                prior = priors[basesMatch(base, hap[n - v])];
            }
            T toMatch = prior * diag;
            // Still the insertion value of row u - 1 at this distance; both m[v] and the new entry
            // are built from it.
            T x = bxRow_[v];
            m[v] = (t.mi * x + t.mm * toMatch) + md * left;
            T gapToMatch = t.gm * toMatch;
            bxRow_[v] = t.ii * x + gapToMatch;
            T yNew = gapToMatch + dd * left;
            y[v] = yNew;
            // Advances last, since m[v] and yNew both need the deletion value one column nearer
            // the haplotype's end.
            left = yNew;
        }
    }
}

template <class T>
double EngineRH<T>::computeLikelihood(int32_t R, const uint8_t* read, int32_t n, const uint8_t* hap, bool debug)
{
    ALWAYS_ASSERT(R <= this->maxReadLength_ && n <= this->maxHaplotypeLength_);
    double result;
    if (emptyResult(R, n, this->memory_, result))
        return result;
    SplitPlan plan = planSplit(this->memory_, hap, n);
    // The passes share no cells, but both must be done before combineSums reads them.
    forward(R, read, hap, plan.a, plan.c);
    backward(R, read, hap, n, plan.from, plan.to);
    return combineSums<T>(Layout{*this, R, n}, this->memory_, plan, R, n, this->maxHaplotypeLength_, debug);
}

// The member bodies are defined here, so other files can link only to these two instantiations.
template class EngineRH<float>;
template class EngineRH<double>;
