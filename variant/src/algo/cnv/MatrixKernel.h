// The dot-product kernel behind multiply and the pseudo-inverse: every sum is
// accumulated from 0 in increasing k with std::fma, so the result is the same
// bit for bit whether the processor's FMA instruction or libm's exact software
// fma does the work. The instruction is chosen once, at first use.
#pragma once

namespace cnv {

// out[j] = sum over k < len of a[k] * b[j * len + k], for j < nb.
void fmaDotRow(const double* a, const double* b, int nb, int len, double* out);

// Whether fmaDotRow uses the processor's FMA instruction.
bool fmaKernelUsesInstruction();
// Forces the libm fallback (true) or the automatic choice (false): for the
// equality test and the benchmark.
void fmaKernelForceFallback(bool fallback);

} // namespace cnv
