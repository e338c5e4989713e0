// Special functions beyond the C library: the digamma function (DPSI, with its
// Chebyshev helpers DCSEVL and DINITS, after the SLATEC routines of the same
// names) and the inverse complementary error function.
//
// Problems are reported on standard error as blocks framed by lines of '$'.
// A report's effective level is the caller's report level (the last argument,
// 0 by default) plus its own; below -1 nothing is printed, 2 and above is
// fatal: the block is printed and RuntimeError is thrown.
#pragma once

// The digamma function psi(x). Throws RuntimeError (after its report) for
// x = 0 or a negative integer; near a negative integer it reports, without
// failing, when the relative accuracy falls below 2^-26. NaN gives NaN.
double DPSI(double x, int reportLevel = 0);

// The error estimate of the last DPSI call of any thread, and whether that
// call made a report.
double DPSIError();
bool DPSIErrorFlag();

// Sum of the Chebyshev series c[0]/2 + sum c[k] T_k(t) over its first n
// terms. n < 1 reports and returns 0; n > 1000 reports and sums anyway.
double DCSEVL(const double* coefficients, int n, double t, int reportLevel = 0);

// Number of leading terms of a Chebyshev series whose dropped tail has an
// absolute sum of at most eta. Reports when even the last term exceeds eta
// (and returns n) and for n < 1 (returns 0).
int DINITS(const double* coefficients, int n, double eta, int reportLevel = 0);

// x with erfc(x) = p, to double precision: 0 for p = 1, negative above 1,
// infinity for 0, minus infinity for 2, NaN outside [0, 2].
double erfcInverse(double p);
