/*
 * Finds a library size by bisecting on multiples of the unique pair count, and predicts from a
 * size how many more distinct pairs further sequencing would give.
 */
#include "algo/metrics/LibraryComplexity.h"

#include "base/Exception.h"
#include "base/NumberFormat.h"

#include <cmath>

double libraryEquation(double x, double c, double n) { return c / x - 1 + std::exp(-n / x); }

int64_t libraryComplexityEstimate(int64_t pairs, int64_t uniquePairs)
{
    if (pairs - uniquePairs <= 0 || pairs <= 0)
        return 0;
    const double n = (double)pairs, c = (double)uniquePairs;
    if (libraryEquation(c, c, n) < 0)
        throw RuntimeError(formatText("Invalid values for pairs and unique pairs: %ld, %ld", (long)pairs,
                                      (long)uniquePairs));
    double lo = 1, hi = 100;
    // As Picard: the bound grows while the equation is positive (rounding to
    // 0 stops it too), and never past the largest double.
    while (libraryEquation(c * hi, c, n) > 0) {
        if (!std::isfinite(c * hi * 10))
            return 0;
        hi *= 10;
    }
    // A positive value means the root lies above r, so lo moves up. Forty halvings shrink the
    // initial span of 99 to about 1e-10.
    for (int i = 0; i < 40; ++i) {
        const double r = (lo + hi) / 2;
        const double u = libraryEquation(c * r, c, n);
        if (u == 0)
            break;
        if (u > 0)
            lo = r;
        else if (u < 0)
            hi = r;
    }
    const double size = c * (lo + hi) / 2;
    return size < 0x1p63 ? (int64_t)size : 0;
}

double expectedUniquePairs(double librarySize, double pairs, double uniquePairs, double multiplier)
{
    // For size 1000 and 1000 pairs, multiplier 2 expects about 865 distinct pairs; against 632
    // seen, the gain is about 1.37.
    return (1 - std::exp(-(pairs * multiplier) / librarySize)) * librarySize / uniquePairs;
}
