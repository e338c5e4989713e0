// Phred-scaled error probabilities shared by the read-likelihood models: the
// error probability of a quality, and the probability of staying in the
// match state given an insertion and a deletion gap-open quality. Each table
// has a float twin (suffix F) holding the same values in single precision.
//
// Filled before every default-priority static initialiser and read-only
// afterwards; any thread may read them.
#pragma once

#include <cstdint>

constexpr int32_t kPhredTableSize = 128;
// Pairs (a, b) with 0 <= b <= a <= 254.
constexpr int32_t kMatchToMatchSize = 255 * 256 / 2;

// Entry q: 10^(-q/10), for q = 0..127. The float table is computed in single
// precision, not rounded from the double one.
extern const double (&qualToErrorProb)[kPhredTableSize];
extern const float (&qualToErrorProbF)[kPhredTableSize];

// Entry matchToMatchIndex(a, b): 1 - 10^(-a/10) - 10^(-b/10), or 0 when that
// would be negative; when a - b > 80 the smaller term 10^(-a/10) is left out.
// The float table holds the double values rounded once.
extern const double (&matchToMatchProb)[kMatchToMatchSize];
extern const float (&matchToMatchProbF)[kMatchToMatchSize];

// The table index of the pair (a, b), a >= b.
constexpr int32_t matchToMatchIndex(int32_t a, int32_t b) { return a * (a + 1) / 2 + b; }
