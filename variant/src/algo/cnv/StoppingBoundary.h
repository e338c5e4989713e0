// The sequential stopping boundary of the segmentation's permutation tests: a
// test that has run at least row[j] permutations with exactly j exceedances
// stops as significant. Row r (r = 1 .. M, M = floor(nperm * alpha) + 1)
// holds r entries from index r(r - 1) / 2; the rows are tuned so that the
// chance of stopping wrongly is about eta.
#pragma once

#include <cstdint>
#include <vector>

namespace cnv {

// Fills table with M(M + 1) / 2 entries.
void buildBoundaryTable(std::vector<int32_t>& table, int32_t nperm, double alpha, double eta);

// Fills the r entries of row for the level; returns the approximate
// probability that r exceedances among N permutations cross the row.
double boundaryCrossingProbability(int32_t N, int32_t r, int32_t* row, double level);

// The smallest count in (lo, hi] whose hypergeometric P(X <= j) (population
// N, r successes, count draws) is at most level; hi when hi - lo < 2.
int32_t boundaryPosition(int32_t lo, int32_t hi, int32_t r, int32_t N, int32_t j, double level);

// The process-wide table for these settings, built on first need. Kept per
// setting: stages with their own alpha or nperm in one process must not read
// rows of another's table. Not thread-safe (one segmentation at a time).
const std::vector<int32_t>& boundaryTable(int32_t nperm, double alpha, double eta);

} // namespace cnv
