// The steps of region phasing by read clustering that work on the region's
// own data: a cluster window's rows, centres and block; the combined
// haplotypes of the diploid result; and the link of two event phase blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "algo/phaser/EvtPhaseBlock.h"
#include "algo/phaser/FeatureThreadGraph.h"
#include "algo/phaser/WindowClustering.h"

namespace PHASER {

// Class bits of a cluster window.
enum : uint8_t { WINDOW_POOR = 1, WINDOW_SINGLE = 2, WINDOW_HOM = 4 };

struct ClusterWindow {
    std::unique_ptr<PhaseBlock> block;  // haps: the centres; reads: scores per centre
    uint8_t cls = 0;
};

// One row per valid read over the window events [k, l): the allele of each
// event, -1 outside the read, below quality 10 or matching no allele.
std::vector<FeatureRow> windowRows(const EvtDeque& events, size_t k, size_t l, const std::vector<ReadEvtThread>& threads,
                                   const std::vector<size_t>& valid);
// The centres of the rows (one of zeros without rows) with each row's distance.
void clusterWindowRows(const std::vector<FeatureRow>& rows, size_t width, std::vector<FeatureRow>& centers,
                       std::vector<int32_t>& assignment, std::vector<int32_t>& distances);
// The poor-region rule, the class and the window block; its read scores
// only with keepReads.
ClusterWindow windowBlock(const char* chr, const EvtDeque& events, size_t k, size_t l,
                          const std::vector<ReadEvtThread>& threads, const std::vector<size_t>& valid,
                          const std::vector<FeatureRow>& rows, std::vector<FeatureRow> centers,
                          const std::vector<int32_t>& distances, bool keepReads = true);
// The allele of each row in the window of the centres, as a read map by
// name would give it: the uniquely best centre, -1 when tied; the rows of
// one name (mates) all take the last one's.
std::vector<int32_t> rowAlleles(const std::vector<FeatureRow>& rows, const std::vector<FeatureRow>& centers,
                                const std::vector<ReadEvtThread>& threads, const std::vector<size_t>& valid);

// Per-event haplotypes from the windows' centres chosen by haps (one
// feature per window), -1 over homozygous windows, and the runs of phased
// windows as event ranges.
void combineWindows(const std::vector<ClusterWindow>& windows, const std::vector<std::vector<Feature>>& haps,
                    std::vector<std::vector<int32_t>>& combined, std::vector<std::pair<int32_t, int32_t>>& ranges);

struct BlockLink {
    double k_wt = 0, f_wt = 0;
    bool flip = false;
    bool poor = false;
};
// Orients combined against b by their shared phased reads and merges b in.
BlockLink linkEvtBlock(EvtPhaseBlock& combined, EvtPhaseBlock& b);

} // namespace PHASER
