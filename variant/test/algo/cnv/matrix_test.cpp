// Dense matrices, order statistics, the fused multiply-add kernel and the
// decomposition with pseudo-inverse and low-rank reduction.
#include "algo/cnv/Matrix.h"
#include "algo/cnv/MatrixKernel.h"
#include "algo/cnv/SvdMatrix.h"
#include "algo/cnv/TargetWeightMatrix.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace {

using cnv::ColumnMajorMatrix;
using cnv::Matrix;
using cnv::RowMajorMatrix;

// A rows x cols matrix of either order filled row by row.
template <typename M>
std::unique_ptr<M> filled(int rows, int cols, std::initializer_list<double> values)
{
    // The values are counted in k and placed by logical row and column, so the list reads the same
    // for both storage orders. With cols = 3, the fifth value has k = 4 and lands in row 1, column
    // 1. cols must not be 0 when values are given.
    auto m = std::make_unique<M>(rows, cols);
    int k = 0;
    for (double v : values) {
        m->set(k / cols, k % cols, v);
        ++k;
    }
    return m;
}

const auto rowMajor = filled<RowMajorMatrix>;
const auto columnMajor = filled<ColumnMajorMatrix>;

// Reads through get in row-by-row order, so matrices of different storage orders can be compared
// with one expected list.
std::vector<double> elements(const Matrix& m)
{
    std::vector<double> out;
    for (int i = 0; i < m.nRows; ++i)
        for (int j = 0; j < m.nCols; ++j)
            out.push_back(m.get(i, j));
    return out;
}

TEST(CnvMatrix, MixedOrderMultiplyGivesTheSameProductInEitherResultOrder)
{
    auto a = rowMajor(2, 3, {1, 2, 3, 4, 5, 6});
    auto b = columnMajor(3, 2, {7, 8, 9, 10, 11, 12});
    RowMajorMatrix r1(2, 2);
    ColumnMajorMatrix r2(2, 2);
    a->multiply(b.get(), &r1);
    a->multiply(b.get(), &r2);
    // The top left element is 1*7 + 2*9 + 3*11 = 58; b holds {7, 8}, {9, 10}, {11, 12} as rows
    // despite its column-major storage.
    const std::vector<double> expected{58, 64, 139, 154};
    EXPECT_EQ(elements(r1), expected);
    EXPECT_EQ(elements(r2), expected);
    // And the column-major operand on the left.
    ColumnMajorMatrix r3(3, 3);
    b->multiply(a.get(), &r3);
    EXPECT_EQ(elements(r3), (std::vector<double>{39, 54, 69, 49, 68, 87, 59, 82, 105}));
}

TEST(CnvMatrix, AddAndSubtractMayWriteIntoAnOperand)
{
    auto x = rowMajor(2, 2, {5, 7, 9, 11});
    auto y = columnMajor(2, 2, {1, 2, 3, 4});
    // The result replaces the right operand, whose storage order differs from that of x. Element
    // (0, 1) is 7 - 2 = 5.
    x->subtract(y.get(), y.get());
    EXPECT_EQ(elements(*y), (std::vector<double>{4, 5, 6, 7}));
    // Here the left operand is overwritten, and y already holds the differences from above: 5 + 4
    // = 9 for the first element.
    x->add(y.get(), x.get());
    EXPECT_EQ(elements(*x), (std::vector<double>{9, 12, 15, 18}));
}

TEST(CnvMatrix, TransposeAndCopiesAgreeAcrossStorageOrders)
{
    auto row = rowMajor(1, 4, {1, 2, 3, 4});
    std::unique_ptr<RowMajorMatrix> t(row->transposed());
    EXPECT_EQ(t->nRows, 4);
    EXPECT_EQ(t->nCols, 1);
    EXPECT_EQ(elements(*t), (std::vector<double>{1, 2, 3, 4}));

    auto a = rowMajor(2, 3, {1, 2, 3, 4, 5, 6});
    auto b = columnMajor(2, 3, {1, 2, 3, 4, 5, 6});
    std::unique_ptr<double[]> ar(a->toRowMajorArray()), br(b->toRowMajorArray());
    std::unique_ptr<double[]> ac(a->toColumnMajorArray()), bc(b->toColumnMajorArray());
    // Comparing bytes is valid here because both arrays hold the same small integers, which have
    // one representation each, in the same layout.
    EXPECT_EQ(0, memcmp(ar.get(), br.get(), 6 * sizeof(double)));
    EXPECT_EQ(0, memcmp(ac.get(), bc.get(), 6 * sizeof(double)));
    EXPECT_EQ(std::vector<double>(ac.get(), ac.get() + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    // Copies are fresh arrays even in the stored layout.
    EXPECT_NE(ar.get(), a->data);
    EXPECT_NE(bc.get(), b->data);
    // The caller owns both levels: each row array is released first, then the array of row
    // pointers.
    double** rows = b->toRowArrays();
    EXPECT_EQ(rows[1][2], 6);
    for (int i = 0; i < 2; ++i)
        delete[] rows[i];
    delete[] rows;

    // The copy constructor reads any member of the family.
    ColumnMajorMatrix fromRow(*a);
    EXPECT_EQ(elements(fromRow), elements(*a));
    // Elements that were never set are expected to read as 0, so a single set is enough to show
    // that the copy keeps positions.
    cnv::TargetWeightMatrix counts(2, 2);
    counts.set(1, 0, 3.5);
    ColumnMajorMatrix fromCounts(counts);
    EXPECT_EQ(elements(fromCounts), (std::vector<double>{0, 0, 3.5, 0}));
}

TEST(CnvMatrixDeathTest, ShapeAndIndexViolationsAbortWithTheirTexts)
{
    auto a = rowMajor(2, 3, {1, 2, 3, 4, 5, 6});
    // Row 2 is the first index past the end of a two-row matrix. The death checks run their
    // statement in a child process, so the test goes on after each abort.
    EXPECT_DEATH(a->get(2, 0), "i< nRows && j < nCols");
    ColumnMajorMatrix c(2, 2);
    EXPECT_DEATH(c.set(0, 2, 1), "i< nRows && j < nCols");
    RowMajorMatrix r(2, 2);
    // A 2 x 3 matrix cannot multiply another 2 x 3 one: the inner sizes are 3 and 2. The add below
    // fails on 3 columns against 2.
    EXPECT_DEATH(a->multiply(a.get(), &r), "nRows == r->nRows && nCols == y->nRows && y->nCols == r->nCols");
    EXPECT_DEATH(a->add(&r, &r),
                 "nRows == y->nRows && y->nRows == r->nRows && nCols == y->nCols && y->nCols == r->nCols");
    // A negative size is reported by an exception, unlike the aborts above.
    EXPECT_THROW(RowMajorMatrix(-2, 3), std::length_error);
}

TEST(CnvMatrix, MedianAndPercentile)
{
    struct Case {
        std::vector<double> values;
        double p;  // < -1000: the median
        double expected;
    };
    // The percentile cases fit a 1-based position p * (n + 1) / 100 in the sorted values, with
    // linear interpolation and clamping to both ends. For 40 of five values the position is 2.4,
    // giving 20 + 0.4 * 10 = 24; for 90 of four it is 4.5, past the end, giving 4.
    const Case cases[] = {
        {{3, 1, 2}, -1e9, 2},      {{4, 1, 3, 2}, -1e9, 2.5}, {{1, 2, 3, 4}, 25, 1.25},
        {{1, 2, 3, 4}, 90, 4},     {{1, 2, 3, 4}, 10, 1},     {{4, 3, 2, 1}, 50, 2.5},
        {{1, 2, 3, 4}, 0, 1},      {{1, 2, 3, 4}, -3, 1},     {{1, 2, 3, 4}, 100, 4},
        {{1, 2, 3, 4}, 250, 4},    {{7}, 0.5, 7},             {{7}, 50, 7},
        {{7}, 99.5, 7},            {{10, 20, 30, 40, 50}, 40, 24},
    };
    for (const Case& c : cases) {
        // The call gets a copy, so the comparison with c.values afterwards shows that neither
        // function reorders its input.
        std::vector<double> copy = c.values;
        const double got = c.p < -1000 ? cnv::median(copy, (int)copy.size()) : cnv::percentile(copy, (int)copy.size(), c.p);
        EXPECT_DOUBLE_EQ(got, c.expected) << "p " << c.p << " first " << c.values[0];
        EXPECT_EQ(copy, c.values);
    }
    std::vector<double> sorted{4, 1, 3, 2};
    // The last argument decides whether the caller's array may be sorted: false leaves it as it
    // was, true leaves it in ascending order.
    EXPECT_EQ(cnv::median(sorted.data(), 4, false), 2.5);
    EXPECT_EQ(sorted, (std::vector<double>{4, 1, 3, 2}));
    EXPECT_EQ(cnv::median(sorted.data(), 4, true), 2.5);
    EXPECT_EQ(sorted, (std::vector<double>{1, 2, 3, 4}));
    // The middle of 9, 1 and 5 is 5; had the 100 been counted, the result would be (5 + 9) / 2 =
    // 7.
    std::vector<double> partial{9, 1, 5, 100};
    EXPECT_EQ(cnv::median(partial, 3), 5);  // only the first n entries
    // The mean is 5 and the squared deviations add up to 32, divided by n - 1 = 7.
    const double sd[] = {2, 4, 4, 4, 5, 5, 7, 9};
    EXPECT_DOUBLE_EQ(cnv::standardDeviation(sd, 8), std::sqrt(32.0 / 7));
}

TEST(CnvMatrix, RowVariancesAreSampleVariances)
{
    auto m = rowMajor(4, 4, {1, 2, 3, 4, 2, 2, 2, 2, 1, 3, 5, 7, -1, 1, -1, 1});
    // The flag selects the square root, so true gives standard deviations and false gives
    // variances.
    std::unique_ptr<double[]> v(m->rowVariances(false)), s(m->rowVariances(true));
    // Row 0 has mean 2.5 and squared deviations summing to 5, over 4 - 1 columns. The constant row
    // 1 must give exactly 0.
    const double expected[] = {5.0 / 3, 0, 20.0 / 3, 4.0 / 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(v[i], expected[i]);
        EXPECT_DOUBLE_EQ(s[i], std::sqrt(expected[i]));
    }
    // Fewer columns: 1 divides by zero.
    struct Case {
        int cols;
        std::initializer_list<double> values;
        double expected;
    };
    const Case cases[] = {{2, {1, 3}, 2}, {3, {1, 2, 3}, 1}};
    for (const Case& c : cases) {
        auto r = rowMajor(1, c.cols, c.values);
        std::unique_ptr<double[]> got(r->rowVariances(false));
        EXPECT_DOUBLE_EQ(got[0], c.expected);
    }
    auto one = rowMajor(1, 1, {5});
    std::unique_ptr<double[]> nan(one->rowVariances(false));
    // With one column both the sum of squares and n - 1 are 0, and 0 / 0 is NaN.
    EXPECT_TRUE(std::isnan(nan[0]));
}

// The kernel's order: every sum in increasing k from 0, one fused step each.
TEST(CnvMatrix, MultiplyIsTheOrderedFusedSumWithEitherKernel)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int shape : {1, 3, 4, 5, 17}) {
        RowMajorMatrix a(shape + 2, shape), b(shape, shape + 3);
        // The factors spread the magnitudes over many powers of ten, so summing in another order
        // or rounding twice per step would be likely to change the last bits.
        for (int i = 0; i < a.nRows * a.nCols; ++i)
            a.data[i] = u(rng) * std::pow(10, (int)(u(rng) * 8));
        for (int i = 0; i < b.nRows * b.nCols; ++i)
            b.data[i] = u(rng) * std::pow(10, (int)(u(rng) * 8));
        RowMajorMatrix fast(a.nRows, b.nCols), slow(a.nRows, b.nCols);
        a.multiply(&b, &fast);
        // The switch outlives the call, so it is set back right after the second product;
        // otherwise later multiplications would keep using the fallback.
        cnv::fmaKernelForceFallback(true);
        a.multiply(&b, &slow);
        cnv::fmaKernelForceFallback(false);
        for (int i = 0; i < a.nRows; ++i)
            for (int j = 0; j < b.nCols; ++j) {
                double s = 0;
                for (int k = 0; k < a.nCols; ++k)
                    s = std::fma(a.get(i, k), b.get(k, j), s);
                // Exact equality is intended: std::fma rounds once per step, and both kernels have
                // to reproduce that very sequence.
                EXPECT_EQ(fast.get(i, j), s);
                EXPECT_EQ(slow.get(i, j), s);
            }
    }
}

TEST(CnvSvd, LowRankChoosesTheRankAndScalesTheLeadingColumns)
{
    struct Case {
        std::vector<double> s;
        int requested;
        int rank;
    };
    // With a request of 0 or -1 the rank is chosen from the singular values; a positive request is
    // used as given but capped at the number of values, so 10 becomes 4. All-zero values give rank
    // 0, and then the element loop below checks nothing.
    const Case cases[] = {
        {{10, 5, 1, 0.5}, 0, 2}, {{2, 2, 2, 2}, -1, 4}, {{10, 5, 1, 0.5}, 10, 4},
        {{10, 5, 1, 0.5}, 3, 3}, {{0, 0, 0, 0}, 0, 0},  {{1, 1e-20, 0, 0}, 1, 1},
    };
    for (const Case& c : cases) {
        const int m = 5;
        cnv::svdMatrix svd(m, 4);
        // The factors are filled in by hand instead of by compute, so the expected rank depends on
        // the listed values alone.
        svd.s = new double[4];
        std::copy(c.s.begin(), c.s.end(), svd.s);
        svd.u = new double[m * 4];
        // Distinct entries reveal a swapped row or column. In the first case, column 1 starts with
        // u[5] = 6, scaled by 5 to 30.
        for (int i = 0; i < m * 4; ++i)
            svd.u[i] = i + 1;
        svd.calcLowRank(c.requested);
        EXPECT_EQ(svd.rank, c.rank) << c.s[0] << " requested " << c.requested;
        for (int col = 0; col < svd.rank; ++col)
            for (int i = 0; i < m; ++i)
                EXPECT_EQ(svd.lowRank[col * m + i], svd.u[col * m + i] * c.s[col]);
    }
}

TEST(CnvSvd, ComputeRefusesOtherJobLetters)
{
    double a[] = {1, 2, 3, 4};
    cnv::svdMatrix svd(2, 2);
    EXPECT_FALSE(svd.compute(a, 'A', 'S', true));
    EXPECT_FALSE(svd.compute(a, 'S', 'A', true));
    EXPECT_EQ(a[3], 4);
    // Values only.
    ASSERT_TRUE(svd.compute(a, 'N', 'N', true));
    EXPECT_EQ(svd.u, nullptr);
    EXPECT_EQ(svd.vt, nullptr);
    // The determinant is 1*4 - 2*3 = -2, and the product of the singular values is its absolute
    // value. The same object is used again here after two refused calls.
    EXPECT_NEAR(svd.s[0] * svd.s[1], 2, 1e-12);  // |det|
    EXPECT_EQ(a[0], 1);                          // copied, not destroyed
}

// Random matrices of several shapes against numpy's pseudo-inverse.
class CnvSvdOracle : public ::testing::Test {
protected:
    // An m x n matrix in row order, kept independent of the classes under test; at does not check
    // its indices.
    struct Dense {
        int m, n;
        std::vector<double> rowMajor;
        double at(int i, int j) const { return rowMajor[i * n + j]; }
    };

    // Requires a.n == b.m, which is not checked. The sum is accumulated in long double to keep
    // rounding in the reference arithmetic small.
    static Dense product(const Dense& a, const Dense& b)
    {
        Dense r{a.m, b.n, std::vector<double>(a.m * b.n, 0.0)};
        for (int i = 0; i < a.m; ++i)
            for (int j = 0; j < b.n; ++j) {
                long double s = 0;
                for (int k = 0; k < a.n; ++k)
                    s += (long double)a.at(i, k) * b.at(k, j);
                r.rowMajor[i * b.n + j] = (double)s;
            }
        return r;
    }

    // Largest absolute difference divided by the largest absolute entry of b, the reference. Both
    // need the same shape, and b needs a non-zero entry.
    static double relativeDistance(const Dense& a, const Dense& b)
    {
        double diff = 0, scale = 0;
        for (size_t i = 0; i < a.rowMajor.size(); ++i) {
            diff = std::max(diff, std::fabs(a.rowMajor[i] - b.rowMajor[i]));
            scale = std::max(scale, std::fabs(b.rowMajor[i]));
        }
        return diff / scale;
    }

    // The pseudo-inverse (n x m) from svdMatrix, as the panel computes it.
    static Dense pseudoInverse(const Dense& a)
    {
        // compute takes its input column by column, so the row-ordered matrix is rearranged first.
        std::vector<double> cm(a.m * a.n);
        for (int i = 0; i < a.m; ++i)
            for (int j = 0; j < a.n; ++j)
                cm[j * a.m + i] = a.at(i, j);
        cnv::svdMatrix svd(a.m, a.n);
        // Passing false gives up the protection of the input, which is fine because cm is not read
        // again. EXPECT_TRUE is used because the fatal assertions cannot appear in a function that
        // returns a value.
        EXPECT_TRUE(svd.compute(cm.data(), 'S', 'S', false));
        svd.calcInverse();
        Dense p{a.n, a.m, std::vector<double>(a.m * a.n)};
        // svd.inverse is n x m in column order, so its element (j, i) sits at i * n + j.
        for (int j = 0; j < a.n; ++j)
            for (int i = 0; i < a.m; ++i)
                p.rowMajor[j * a.m + i] = svd.inverse[i * a.n + j];
        return p;
    }
};

TEST_F(CnvSvdOracle, PseudoInverseMeetsThePenroseConditionsAndNumpy)
{
    std::mt19937_64 rng(11);
    std::normal_distribution<double> g(0, 1);
    std::vector<Dense> inputs;
    for (auto [m, n] : {std::pair{12, 5}, {5, 12}, {7, 7}, {40, 10}, {1, 6}}) {
        Dense a{m, n, {}};
        for (int i = 0; i < m * n; ++i)
            a.rowMajor.push_back(g(rng));
        inputs.push_back(a);
    }
    // A rank-deficient matrix is inverted through its reduction to its rank,
    // as the panel does: every kept singular value is inverted.
    Dense left{30, 3, {}}, right{3, 8, {}};
    for (int i = 0; i < 90; ++i)
        left.rowMajor.push_back(g(rng));
    for (int i = 0; i < 24; ++i)
        right.rowMajor.push_back(g(rng));
    // The product of a 30 x 3 and a 3 x 8 matrix has rank at most 3, so five of its eight singular
    // values are only rounding noise that the automatic choice must drop.
    const Dense deficient = product(left, right);
    {
        std::vector<double> cm(30 * 8);
        for (int i = 0; i < 30; ++i)
            for (int j = 0; j < 8; ++j)
                cm[j * 30 + i] = deficient.at(i, j);
        cnv::svdMatrix svd(30, 8);
        ASSERT_TRUE(svd.compute(cm.data(), 'S', 'S', false));
        svd.calcLowRank(0);
        EXPECT_EQ(svd.rank, 3);
        // The three scaled columns form a 30 x 3 matrix of full column rank, which can then go
        // through the same checks as the other inputs.
        Dense reduced{30, 3, std::vector<double>(90)};
        for (int i = 0; i < 30; ++i)
            for (int c = 0; c < 3; ++c)
                reduced.rowMajor[i * 3 + c] = svd.lowRank[c * 30 + i];
        inputs.push_back(reduced);
    }

    ScratchDir dir;
    std::ostringstream text;
    // Seventeen significant digits are enough for a double to survive the trip through text
    // unchanged.
    text.precision(17);
    for (const Dense& a : inputs) {
        text << a.m << ' ' << a.n;
        for (double v : a.rowMajor)
            text << ' ' << v;
        text << '\n';
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script reads it.
    std::ofstream(dir.file("in.txt")) << text.str();
    CommandResult r = runCommand({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/algo/cnv/svd_oracle.py", dir.file("in.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream oracle(r.out);

    // The script's answers are consumed as one stream, so the matrices must be visited in the
    // order they were written. The tag read before each block catches a reader that has fallen out
    // of step.
    for (const Dense& a : inputs) {
        SCOPED_TRACE(std::to_string(a.m) + " x " + std::to_string(a.n));
        const Dense p = pseudoInverse(a);
        std::string word;
        oracle >> word;
        ASSERT_EQ(word, "pinv");
        Dense expected{a.n, a.m, std::vector<double>(a.m * a.n)};
        for (double& v : expected.rowMajor)
            oracle >> v;
        EXPECT_LT(relativeDistance(p, expected), 1e-10);
        EXPECT_LT(relativeDistance(product(product(a, p), a), a), 1e-10);
        EXPECT_LT(relativeDistance(product(product(p, a), p), p), 1e-10);
        // The product of a matrix and its pseudo-inverse must be symmetric, so it is compared with
        // its own transpose.
        const Dense ap = product(a, p);
        Dense apT{ap.n, ap.m, std::vector<double>(ap.rowMajor.size())};
        for (int i = 0; i < ap.m; ++i)
            for (int j = 0; j < ap.n; ++j)
                apT.rowMajor[j * ap.m + i] = ap.at(i, j);
        EXPECT_LT(relativeDistance(apT, ap), 1e-10);
        // Square inputs have an extra block holding the ordinary inverse. It has to be read here,
        // or the next matrix would find it in place of its own tag.
        if (a.m == a.n) {
            oracle >> word;
            ASSERT_EQ(word, "inv");
            Dense inv{a.n, a.n, std::vector<double>(a.n * a.n)};
            for (double& v : inv.rowMajor)
                oracle >> v;
            EXPECT_LT(relativeDistance(p, inv), 1e-10);
        }
    }
}

} // namespace
