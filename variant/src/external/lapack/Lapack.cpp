/*
 * Forwards each call to the Fortran LAPACK routine of the same name, passing scalars by address
 * and returning info unchanged for the caller to judge. Each wrapper first runs pinOneThread, so
 * the thread setting is in place before any LAPACK work starts.
 */
#include "external/lapack/Lapack.h"

#include <dlfcn.h>

#include <cstddef>
#include <mutex>

// gfortran passes the length of every character argument after the others.
extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLength);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLength);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             size_t jobuLength, size_t jobvtLength);
}

namespace {

// Looks the OpenBLAS setter up at run time, so nothing has to link against it; with another LAPACK
// the symbol is missing and nothing happens. call_once makes concurrent first callers wait until
// the setting is done.
void pinOneThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        using SetThreads = void (*)(int);
        if (void* f = dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))
            reinterpret_cast<SetThreads>(f)(1);
    });
}

} // namespace

namespace lapack {

int dpotrf(char uplo, int n, double* a)
{
    pinOneThread();
    int info = 0;
    dpotrf_(&uplo, &n, a, &n, &info, 1);
    return info;
}

// Expects the factor that dpotrf left in a, with the same uplo.
int dpotri(char uplo, int n, double* a)
{
    pinOneThread();
    int info = 0;
    dpotri_(&uplo, &n, a, &n, &info, 1);
    return info;
}

int dgetrf(int n, double* a, int* ipiv)
{
    pinOneThread();
    int info = 0;
    dgetrf_(&n, &n, a, &n, ipiv, &info);
    return info;
}

int dgesvd(char jobu, char jobvt, int m, int n, double* a, int lda, double* s, double* u, int ldu, double* vt,
           int ldvt, double* work, int lwork)
{
    pinOneThread();
    int info = 0;
    // The trailing ones are the lengths of jobu and jobvt.
    dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, &info, 1, 1);
    return info;
}

} // namespace lapack
