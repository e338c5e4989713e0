/*
 * Decomposes a dense column-major matrix with LAPACK's dgesvd and derives a pseudo-inverse and a
 * reduced-rank product from the factors. compute must succeed with thin factors first: calcInverse
 * reads s, u and vt, and calcLowRank reads s and u. The results are raw arrays, each paired with a
 * flag that decides whether this object frees it.
 */
#include "algo/cnv/SvdMatrix.h"

#include "algo/cnv/MatrixKernel.h"
#include "base/Assert.h"
#include "external/lapack/Lapack.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace cnv {

namespace {

double* allocate(long long count)
{
    if (count < 0)
        throw std::length_error("cnv::svdMatrix: negative element count");
    return new double[count];
}

// The pointer is cleared even when the array is not owned, so releasing twice does no harm and an
// array taken by someone else is merely forgotten.
void freeArray(double*& p, bool owned)
{
    if (owned)
        delete[] p;
    p = nullptr;
}

} // namespace

svdMatrix::svdMatrix(int32_t rows, int32_t cols, bool s_, bool u_, bool vt_, bool inverse_, bool lowRank_)
    : m(rows), n(cols), k(std::min(rows, cols)), ownsS(s_), ownsU(u_), ownsVt(vt_), ownsInverse(inverse_),
      ownsLowRank(lowRank_)
{
}

svdMatrix::~svdMatrix()
{
    release();
}

void svdMatrix::release()
{
    freeArray(s, ownsS);
    freeArray(u, ownsU);
    freeArray(vt, ownsVt);
    freeArray(inverse, ownsInverse);
    freeArray(lowRank, ownsLowRank);
}

// Leaves any inverse or lowRank from an earlier decomposition in place; they match the new factors
// only after their own methods run again.
bool svdMatrix::compute(double* a, char jobu, char jobvt, bool copyInput)
{
    freeArray(s, ownsS);
    s = allocate(k);
    // The new array belongs to this object even if a taker had cleared the flag for the previous
    // one.
    ownsS = true;
    if (jobu == 'S') {
        freeArray(u, ownsU);
        u = allocate((long long)m * k);
        ownsU = true;
    } else if (jobu == 'N') {
        freeArray(u, ownsU);
    } else {
        return false;
    }
    if (jobvt == 'S') {
        freeArray(vt, ownsVt);
        vt = allocate((long long)k * n);
        ownsVt = true;
    } else if (jobvt == 'N') {
        freeArray(vt, ownsVt);
    } else {
        return false;
    }

    std::unique_ptr<double[]> copy;
    if (copyInput) {
        const long long count = (long long)m * n;
        copy.reset(allocate(count));
        if (count > 0)
            memcpy(copy.get(), a, count * sizeof(double));
        a = copy.get();
    }
    double query = 0;
    // A work length of -1 makes dgesvd report its preferred workspace size in query without
    // decomposing anything.
    int info = lapack::dgesvd(jobu, jobvt, m, n, a, m, s, u, m, vt, k, &query, -1);
    if (info != 0)
        return false;
    // A workspace beyond a 32-bit count cannot be passed to LAPACK.
    if (!(query >= 1 && query <= (double)INT_MAX))
        return false;
    const int lwork = (int)query;
    std::unique_ptr<double[]> work(allocate(lwork));
    info = lapack::dgesvd(jobu, jobvt, m, n, a, m, s, u, m, vt, k, work.get(), lwork);
    return info == 0;
}

// Entry (j, i) is the sum over c of vt(c, j) / s[c] * u(i, c). No small singular value is cut off,
// so the matrix must have full rank. An existing inverse array is reused and overwritten.
void svdMatrix::calcInverse()
{
    ALWAYS_ASSERT(u && vt);
    if (!inverse) {
        inverse = allocate((long long)n * m);
        ownsInverse = true;
    }
    // w[j][c] = vt(c, j) / s[c] and ut[i][c] = u(i, c): the kernel's k-contiguous rows.
    std::unique_ptr<double[]> w(allocate((long long)n * k));
    for (int j = 0; j < n; ++j)
        for (int c = 0; c < k; ++c)
            w[(long)j * k + c] = vt[c + (long)j * k] / s[c];
    std::unique_ptr<double[]> ut(allocate(k));
    for (int i = 0; i < m; ++i) {
        for (int c = 0; c < k; ++c)
            ut[c] = u[i + (long)c * m];
        // Column i of the inverse starts at i * n and takes one value for each of the n rows of w.
        fmaDotRow(ut.get(), w.get(), n, k, inverse + (long)i * n);
    }
}

void svdMatrix::calcLowRank(int requested)
{
    if (requested > 0) {
        rank = std::min(k, requested);
    } else if (k <= 0) {
        rank = 0;
    } else {
        double sum = 0;
        for (int c = 0; c < k; ++c)
            sum += s[c];
        // Values 10, 6 and 2 have mean 6 and threshold 4.2, so the rank is 2. LAPACK returns them
        // in descending order, so counting can stop at the first one that fails. If all are 0 the
        // rank is 0.
        const double threshold = 0.7 * sum / k;
        rank = 0;
        while (rank < k && s[rank] > threshold)
            ++rank;
    }
    ALWAYS_ASSERT(u && s);
    // The old array is replaced, not reused, because its size depends on the rank.
    freeArray(lowRank, ownsLowRank);
    lowRank = allocate((long long)m * rank);
    ownsLowRank = true;
    for (int c = 0; c < rank; ++c)
        for (int i = 0; i < m; ++i)
            lowRank[(long)c * m + i] = u[(long)c * m + i] * s[c];
}

} // namespace cnv
