/*
 * Implements the two storage orders, the arithmetic that mixes them, and the medians, percentiles
 * and deviations used on their contents. The arithmetic reaches elements through the virtual get
 * and set, except that multiply first copies both factors into the layouts fmaDotRow expects. Each
 * matrix owns its data array and frees it with array delete, so an adopted array must come from
 * array new. The order statistics work on plain arrays and either sort the caller's array or a
 * private copy.
 */
#include "algo/cnv/Matrix.h"

#include "algo/cnv/MatrixKernel.h"
#include "base/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace cnv {

namespace {

double* allocate(int32_t rows, int32_t cols)
{
    // Multiplied in 64 bits, because 50000 x 50000 = 2.5e9 elements would overflow int32_t.
    const long long count = (long long)rows * cols;
    if (count < 0)
        throw std::length_error("cnv::Matrix: negative element count");
    return new double[count];
}

// Reads through the virtual get, so one version serves both storage orders.
double** rowArraysOf(const Matrix& m)
{
    double** out = new double*[m.nRows];
    for (int i = 0; i < m.nRows; ++i) {
        out[i] = new double[m.nCols];
        for (int j = 0; j < m.nCols; ++j)
            out[i][j] = m.get(i, j);
    }
    return out;
}

double* copyOf(const double* data, long long count)
{
    double* out = new double[count];
    if (count > 0)
        memcpy(out, data, count * sizeof(double));
    return out;
}

} // namespace

void Matrix::multiply(const Matrix* y, Matrix* r) const
{
    // A 2 x 3 matrix times a 3 x 4 matrix needs a 2 x 4 result. Both factors are copied before the
    // first set, so r may also be one of them when the shapes allow it.
    ALWAYS_ASSERT(nRows == r->nRows && nCols == y->nRows && y->nCols == r->nCols);
    // The kernel wants both factors with k contiguous: this by rows, y by columns.
    std::unique_ptr<double[]> a(toRowMajorArray());
    std::unique_ptr<double[]> b(y->toColumnMajorArray());
    // Holds one finished row of the product, which set then places in whatever order r stores.
    std::unique_ptr<double[]> row(new double[std::max(1, y->nCols)]);
    for (int i = 0; i < nRows; ++i) {
        fmaDotRow(a.get() + (long)i * nCols, b.get(), y->nCols, nCols, row.get());
        for (int j = 0; j < y->nCols; ++j)
            r->set(i, j, row[j]);
    }
}

namespace {

// Both operands are read before r is written, so r may be either of them.
template <typename Op>
void elementwise(const Matrix* x, const Matrix* y, Matrix* r, Op op)
{
    for (int i = 0; i < x->nRows; ++i)
        for (int j = 0; j < x->nCols; ++j) {
            const double a = x->get(i, j);
            const double b = y->get(i, j);
            r->set(i, j, op(a, b));
        }
}

} // namespace

void Matrix::add(const Matrix* y, Matrix* r) const
{
    ALWAYS_ASSERT(nRows == y->nRows && y->nRows == r->nRows && nCols == y->nCols && y->nCols == r->nCols);
    elementwise(this, y, r, [](double a, double b) { return a + b; });
}

void Matrix::subtract(const Matrix* y, Matrix* r) const
{
    ALWAYS_ASSERT(nRows == y->nRows && y->nRows == r->nRows && nCols == y->nCols && y->nCols == r->nCols);
    elementwise(this, y, r, [](double a, double b) { return a - b; });
}

RowMajorMatrix::RowMajorMatrix(int32_t rows, int32_t cols, double* given)
    : Matrix(rows, cols), data(given ? given : allocate(rows, cols))
{
}

RowMajorMatrix::~RowMajorMatrix()
{
    delete[] data;
}

double RowMajorMatrix::get(int i, int j) const
{
    ALWAYS_ASSERT(i< nRows && j < nCols);
    // The row index is widened before the multiplication, since the offset can exceed int even
    // when both indexes fit.
    return data[(long)i * nCols + j];
}

void RowMajorMatrix::set(int i, int j, double value)
{
    ALWAYS_ASSERT(i< nRows && j < nCols);
    data[(long)i * nCols + j] = value;
}

double** RowMajorMatrix::toRowArrays() const
{
    return rowArraysOf(*this);
}

double* RowMajorMatrix::toRowMajorArray() const
{
    return copyOf(data, (long long)nRows * nCols);
}

double* RowMajorMatrix::toColumnMajorArray() const
{
    double* out = allocate(nRows, nCols);
    // In a 2 x 3 matrix, element (1, 2) moves from offset 1 * 3 + 2 = 5 to 2 * 2 + 1 = 5, and
    // element (0, 1) from 1 to 1 * 2 + 0 = 2.
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j)
            out[(long)j * nRows + i] = get(i, j);
    return out;
}

RowMajorMatrix* RowMajorMatrix::transposed() const
{
    // The column-major array of a matrix is the row-major array of its transpose, so the new
    // matrix adopts it without another copy. The caller owns the result.
    return new RowMajorMatrix(nCols, nRows, toColumnMajorArray());
}

// Returns a new array of nRows values that the caller frees with array delete. The row {1, 2, 3}
// has mean 2 and squares 2, which gives 2 / 2 = 1; a single column gives 0 / 0, NaN.
double* RowMajorMatrix::rowVariances(bool wantStdDev) const
{
    double* out = new double[nRows];
    for (int i = 0; i < nRows; ++i) {
        const double* row = data + (long)i * nCols;
        double sum = 0;
        for (int j = 0; j < nCols; ++j)
            sum += row[j];
        const double mean = sum / nCols;
        double squares = 0;
        for (int j = 0; j < nCols; ++j)
            squares += (row[j] - mean) * (row[j] - mean);
        const double variance = squares / (nCols - 1);
        out[i] = wantStdDev ? std::sqrt(variance) : variance;
    }
    return out;
}

ColumnMajorMatrix::ColumnMajorMatrix(int32_t rows, int32_t cols, double* given)
    : Matrix(rows, cols), data(given ? given : allocate(rows, cols))
{
}

ColumnMajorMatrix::ColumnMajorMatrix(const Matrix& source)
    : Matrix(source.nRows, source.nCols), data(allocate(source.nRows, source.nCols))
{
    // data is already allocated by the initializer list here, which set relies on.
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j)
            set(i, j, source.get(i, j));
}

ColumnMajorMatrix::~ColumnMajorMatrix()
{
    delete[] data;
}

double ColumnMajorMatrix::get(int i, int j) const
{
    ALWAYS_ASSERT(i< nRows && j < nCols);
    return data[(long)j * nRows + i];
}

void ColumnMajorMatrix::set(int i, int j, double value)
{
    ALWAYS_ASSERT(i< nRows && j < nCols);
    data[(long)j * nRows + i] = value;
}

double** ColumnMajorMatrix::toRowArrays() const
{
    return rowArraysOf(*this);
}

double* ColumnMajorMatrix::toRowMajorArray() const
{
    double* out = allocate(nRows, nCols);
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j)
            out[(long)i * nCols + j] = get(i, j);
    return out;
}

double* ColumnMajorMatrix::toColumnMajorArray() const
{
    return copyOf(data, (long long)nRows * nCols);
}

// A matrix without rows gives NaN for each column (0 / 0).
std::vector<double> columnMeans(const Matrix& m)
{
    std::vector<double> means(m.nCols);
    for (int j = 0; j < m.nCols; ++j) {
        double sum = 0;
        for (int i = 0; i < m.nRows; ++i)
            sum += m.get(i, j);
        means[j] = sum / m.nRows;
    }
    return means;
}

namespace {

double medianOfSorted(const double* v, int n)
{
    if (n % 2 == 1)
        return v[(n - 1) / 2];
    // For n = 4 this averages v[1] and v[2].
    return (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

double percentileOfSorted(const double* v, int n, double p)
{
    // Positions count from 1. For n = 9 and p = 25, pos is 2.5, so the result lies halfway between
    // v[1] and v[2]. For n = 5 and p = 10, pos is 0.6, below the first position, and v[0] is
    // returned.
    const double pos = (n + 1) * p / 100;
    const double k = std::floor(pos);
    const double f = pos - k;
    if (k < 1)
        return v[0];
    if (k >= n)
        return v[n - 1];
    const int ki = (int)k;
    return v[ki - 1] + f * (v[ki] - v[ki - 1]);
}

} // namespace

namespace {

// The sorted median without a full sort: the same values a sort would place
// at the middle positions.
double selectMedian(double* v, int n)
{
    // After nth_element nothing before upper exceeds v[upper], so for even n the lower middle
    // value is the maximum of the left part: for n = 6, the largest of v[0] to v[2]. The array is
    // left reordered, which is why median passes a copy.
    const int upper = n / 2;
    std::nth_element(v, v + upper, v + n);
    if (n % 2 == 1)
        return v[upper];
    const double lower = *std::max_element(v, v + upper);
    return (lower + v[upper]) * 0.5;
}

} // namespace

double median(double* values, int n, bool inPlace)
{
    if (inPlace) {
        std::sort(values, values + n);
        return medianOfSorted(values, n);
    }
    return median(static_cast<const double*>(values), n);
}

double median(const double* values, int n)
{
    std::vector<double> copy(values, values + n);
    return selectMedian(copy.data(), n);
}

double median(const std::vector<double>& values, int n)
{
    return median(values.data(), n);
}

double percentile(double* values, int n, bool inPlace, double p)
{
    // The two extremes return before any sorting, so the array keeps its order here even when
    // inPlace is set.
    if (p <= 0)
        return *std::min_element(values, values + n);
    if (p >= 100)
        return *std::max_element(values, values + n);
    if (inPlace) {
        std::sort(values, values + n);
        return percentileOfSorted(values, n, p);
    }
    std::vector<double> copy(values, values + n);
    std::sort(copy.begin(), copy.end());
    return percentileOfSorted(copy.data(), n, p);
}

double percentile(const std::vector<double>& values, int n, double p)
{
    // Only the first n values take part. The copy is private, so it can be sorted in place without
    // a second one.
    std::vector<double> copy(values.begin(), values.begin() + n);
    return percentile(copy.data(), n, true, p);
}

double standardDeviation(const double* values, int n)
{
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += values[i];
    const double mean = sum / n;
    double squares = 0;
    for (int i = 0; i < n; ++i)
        squares += (values[i] - mean) * (values[i] - mean);
    // A single value gives 0 / 0, NaN.
    return std::sqrt(squares / (n - 1));
}

} // namespace cnv
