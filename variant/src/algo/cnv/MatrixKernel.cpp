/*
 * Computes one row of a matrix product through a single inlined body that is built twice, once
 * with and once without the FMA instruction enabled. fmaDotRow picks the variant on each call from
 * a processor check made once and a flag that can force the fallback. Both variants run the same
 * sequence of fused operations, so switching between them does not change the result.
 */
#include "algo/cnv/MatrixKernel.h"

#include <atomic>
#include <cmath>

namespace cnv {

namespace {

// Four outputs at once: independent accumulators keep the pipeline busy while
// each sum keeps its own increasing-k order.
__attribute__((always_inline)) inline void dotRowBody(const double* a, const double* b, int nb, int len, double* out)
{
    // Being always inlined, this body is compiled with the instruction set of each caller, so
    // std::fma can become one instruction inside dotRowFma.
    int j = 0;
    for (; j + 4 <= nb; j += 4) {
        const double* b0 = b + (long)j * len;
        const double* b1 = b0 + len;
        const double* b2 = b1 + len;
        const double* b3 = b2 + len;
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int k = 0; k < len; ++k) {
            s0 = std::fma(a[k], b0[k], s0);
            s1 = std::fma(a[k], b1[k], s1);
            s2 = std::fma(a[k], b2[k], s2);
            s3 = std::fma(a[k], b3[k], s3);
        }
        out[j] = s0;
        out[j + 1] = s1;
        out[j + 2] = s2;
        out[j + 3] = s3;
    }
    // The remaining zero to three outputs: for nb = 10, j = 8 and 9.
    for (; j < nb; ++j) {
        const double* bj = b + (long)j * len;
        double s = 0;
        for (int k = 0; k < len; ++k)
            s = std::fma(a[k], bj[k], s);
        out[j] = s;
    }
}

void dotRowFallback(const double* a, const double* b, int nb, int len, double* out)
{
    dotRowBody(a, b, nb, len, out);
}

#if defined(__x86_64__)
// May only be called after cpuHasFma has returned true; elsewhere the instruction would be
// illegal.
__attribute__((target("fma"))) void dotRowFma(const double* a, const double* b, int nb, int len, double* out)
{
    dotRowBody(a, b, nb, len, out);
}

bool cpuHasFma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}
#else
// AArch64 has the fused instruction in its baseline.
void dotRowFma(const double* a, const double* b, int nb, int len, double* out)
{
    dotRowBody(a, b, nb, len, out);
}

bool cpuHasFma()
{
    return true;
}
#endif

std::atomic<bool> forcedFallback{false};

} // namespace

bool fmaKernelUsesInstruction()
{
    static const bool has = cpuHasFma();
    // Relaxed order is enough, as the flag guards no other data.
    return has && !forcedFallback.load(std::memory_order_relaxed);
}

void fmaKernelForceFallback(bool fallback)
{
    forcedFallback.store(fallback, std::memory_order_relaxed);
}

void fmaDotRow(const double* a, const double* b, int nb, int len, double* out)
{
    if (fmaKernelUsesInstruction())
        dotRowFma(a, b, nb, len, out);
    else
        dotRowFallback(a, b, nb, len, out);
}

} // namespace cnv
