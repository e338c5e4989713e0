// Numeric helpers of the adaptive pruning of assembly graphs.
#pragma once

namespace GRAPH {

/// The digamma function psi(x) for x > 0, within about 1e-14 above x = 1e-5.
/// Stops the process with "x > 0." when x is not positive (NaN included).
double digamma(double x);

/// log10 odds that count observations are real sequence rather than errors of
/// rate errorRate, given otherCount opposing observations; larger favours real.
/// errorRate must lie strictly between 0 and 1 (0 or 1 give inf or nan);
/// counts must not be negative (same stop as digamma).
double log10OddsRealVsError(int otherCount, int count, double errorRate);

}  // namespace GRAPH
