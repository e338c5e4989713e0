// The one wrapper of the system's LAPACK: every routine the engine calls is
// declared once, in Lapack.cpp. Matrices are dense, column-major as LAPACK
// reads them, of order n with leading dimension n; callers holding row-major
// symmetric matrices pass a copy and mirror the triangle afterwards.
//
// An OpenBLAS behind the LAPACK alternative is pinned to one thread at the
// first call: the callers split work over the engine's own pool.
#pragma once

namespace lapack {

// Cholesky factorization in place (dpotrf): uplo 'L' or 'U'. LAPACK's info:
// 0, -i for a bad argument i, i when the leading minor of order i is not
// positive definite.
int dpotrf(char uplo, int n, double* a);
// Inverse from a Cholesky factor in place (dpotri), the uplo triangle only.
// LAPACK's info: 0, -i, or i when element (i, i) of the factor is zero.
int dpotri(char uplo, int n, double* a);
// LU factorization with partial pivoting in place (dgetrf); ipiv gets n
// 1-based pivot rows. LAPACK's info: 0, -i, or i when U(i, i) is zero.
int dgetrf(int n, double* a, int* ipiv);
// Singular value decomposition of the m x n matrix a (dgesvd, destroys a),
// arguments as LAPACK's; lwork -1 asks for the workspace size in work[0].
// LAPACK's info: 0, -i for a bad argument i, > 0 when the iteration failed.
int dgesvd(char jobu, char jobvt, int m, int n, double* a, int lda, double* s, double* u, int ldu, double* vt,
           int ldvt, double* work, int lwork);

} // namespace lapack
