// The library size of read pairs: the number of distinct molecules x that
// solves c / x = 1 - exp(-n / x) for n pairs of which c are distinct, and
// the expected coverage gain of sequencing more from such a library.
#pragma once

#include <cstdint>

// c / x - 1 + exp(-n / x).
double libraryEquation(double x, double c, double n);
// The library size by Picard's bisection (40 steps between c and c x 100, the
// upper bound raised tenfold while the equation is positive), truncated. 0
// without duplicates (n <= c) or without pairs, and when the bound would pass
// the largest double or the root exceeds 64 bits. Throws
// RuntimeError "Invalid values for pairs and unique pairs: n, c" when no
// root lies above c (impossible for counts with n > c > 0).
int64_t libraryComplexityEstimate(int64_t pairs, int64_t uniquePairs);
// The fold of distinct pairs gained when pairs x multiplier pairs are drawn
// from a library of the given size instead of the uniquePairs seen.
double expectedUniquePairs(double librarySize, double pairs, double uniquePairs, double multiplier);
