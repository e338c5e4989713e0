// Grouping the reads of one cluster window into at most a few local
// haplotypes: greedy farthest-row seeding with majority-vote refinement
// (k-modes), then a drop of centres that attract too few rows. Rows and
// centres hold one allele index per window event, -1 for no information.
#pragma once

#include <cstdint>
#include <vector>

namespace PHASER {

using FeatureRow = std::vector<int32_t>;

struct ClusterParam {
    int32_t maxCenters = 4;
    int32_t maxPasses = 10;
};

// Number of positions where both entries are known and differ.
int32_t mismatchCount(const FeatureRow& row, const FeatureRow& center);

// Nearest centre of every row (-1 on a tie) and its mismatch count.
void assignToCenters(const std::vector<FeatureRow>& rows, const std::vector<FeatureRow>& centers,
                     std::vector<int32_t>& assignment, std::vector<int32_t>& distances);

// Every centre becomes the per-position majority allele of its assigned rows
// (lowest allele on a tie, 0 without votes).
void refineCenters(const std::vector<FeatureRow>& rows, std::vector<FeatureRow>& centers,
                   const std::vector<int32_t>& assignment);

// Replaces centers and fills the assignment and distances of the final
// assignment. rows must not be empty.
void clusterReads(const ClusterParam& param, const std::vector<FeatureRow>& rows, std::vector<FeatureRow>& centers,
                  std::vector<int32_t>& assignment, std::vector<int32_t>& distances);

} // namespace PHASER
