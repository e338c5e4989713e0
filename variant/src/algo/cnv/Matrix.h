// Dense matrices of doubles and the order statistics of the copy-number code.
//
// Elements are reached through the virtual get and set of each storage order,
// so operands of different orders mix in the arithmetic. Shape and index
// errors are programming errors: always-on assertions with fixed texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cnv {

class Matrix {
public:
    Matrix(int32_t rows, int32_t cols) : nRows(rows), nCols(cols) {}
    virtual ~Matrix() = default;

    virtual double get(int i, int j) const = 0;
    virtual void set(int i, int j, double value) = 0;
    // Fresh arrays (array new), also when the layout equals the stored one;
    // the caller frees them (every row and the outer array for toRowArrays).
    virtual double** toRowArrays() const = 0;
    virtual double* toRowMajorArray() const = 0;
    virtual double* toColumnMajorArray() const = 0;

    // r = this * y; each element summed in increasing k with a fused
    // multiply-add, rows of r in increasing order. r is overwritten.
    void multiply(const Matrix* y, Matrix* r) const;
    // r = this + y and r = this - y, element by element; r may be y or this.
    void add(const Matrix* y, Matrix* r) const;
    void subtract(const Matrix* y, Matrix* r) const;

    // One line per row, "%g" values tab-separated; a first line with header
    // when it is not empty; each row led by its name and a tab when names
    // are given and that name is not empty. RuntimeError on a failed write.
    void writeText(const std::string& path) const;
    void writeText(const std::string& path, const std::string& header) const;
    void writeText(const std::string& path, const std::string& header, const std::vector<std::string>* rowNames) const;

    int32_t nRows;
    int32_t nCols;

protected:
    Matrix(const Matrix&) = default;
    Matrix& operator=(const Matrix&) = delete;
};

class RowMajorMatrix : public Matrix {
public:
    // Adopts data (array new) when given; otherwise allocates rows * cols
    // uninitialised doubles. A negative element count is std::length_error.
    RowMajorMatrix(int32_t rows, int32_t cols, double* data = nullptr);
    RowMajorMatrix(const RowMajorMatrix&) = delete;
    ~RowMajorMatrix() override;

    double get(int i, int j) const override;
    void set(int i, int j, double value) override;
    double** toRowArrays() const override;
    double* toRowMajorArray() const override;
    double* toColumnMajorArray() const override;

    // A new nCols x nRows matrix holding the transpose.
    RowMajorMatrix* transposed() const;
    // Per row: sample variance (divided by nCols - 1), or its square root.
    double* rowVariances(bool wantStdDev) const;

    double* data;
};

// Element (i, j) at j * nRows + i: LAPACK's layout with leading dimension nRows.
class ColumnMajorMatrix : public Matrix {
public:
    ColumnMajorMatrix(int32_t rows, int32_t cols, double* data = nullptr);
    // Same shape as source, every element copied through get and set.
    explicit ColumnMajorMatrix(const Matrix& source);
    ColumnMajorMatrix(const ColumnMajorMatrix& source) : ColumnMajorMatrix(static_cast<const Matrix&>(source)) {}
    ~ColumnMajorMatrix() override;

    double get(int i, int j) const override;
    void set(int i, int j, double value) override;
    double** toRowArrays() const override;
    double* toRowMajorArray() const override;
    double* toColumnMajorArray() const override;

    double* data;
};

// Mean of every column, rows summed in increasing order.
std::vector<double> columnMeans(const Matrix& m);

// n >= 1. The input is untouched unless inPlace, which sorts it.
double median(const double* values, int n);
double median(double* values, int n, bool inPlace);
double median(const std::vector<double>& values, int n);
// The p-th percentile at position (n + 1) * p / 100, interpolated; p <= 0
// gives the smallest value, p >= 100 the largest.
double percentile(double* values, int n, bool inPlace, double p);
double percentile(const std::vector<double>& values, int n, double p);
// Sample standard deviation (divided by n - 1).
double standardDeviation(const double* values, int n);

} // namespace cnv
