// Base of the local assemblers. So far it holds the thinning of a region's
// reads before assembly; both helpers are deterministic (each call seeds its
// own generator with 1).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "algo/assembler/GenomeLoc.h"

struct ReadClip;

class AssemblerBase {
public:
    /// Sizes sampledReadFlag to reads and marks the reads to keep: every
    /// position of region ends up covered by at least min(its depth,
    /// targetCov) kept clips, the low-depth positions choosing first, so that
    /// the deep ones add as few reads as the random greedy choice allows. All
    /// are kept when there are at most targetCov reads (any negative
    /// targetCov), when region is empty, or when no position is deeper than
    /// targetCov. With pairAware, reads sharing a name pair up (1st with 2nd,
    /// 3rd with 4th...) and a kept read brings its mate.
    static void downSample2(const std::vector<ReadClip>& reads, std::vector<bool>& sampledReadFlag,
                            const GenomeLoc& region, int targetCov, bool pairAware);

    /// downSample2, then appends a copy of every kept clip to out in input
    /// order (out is not cleared).
    static void downSampleReads(const std::vector<ReadClip>& reads, std::vector<ReadClip>& out,
                                const GenomeLoc& region, int targetCov, bool pairAware);

    /// Replaces out by about reads.size() / factor reads spread evenly over
    /// their alignment starts: one bin per start position from the first
    /// start to region's end (starts at or after the end share the last bin,
    /// and a region ending before every start gives one bin), each bin capped
    /// so that the caps share out the target. With mateRescue every input
    /// read whose name was kept comes back, in input order. Then sets
    /// medianDepth to the median coverage of depthWindow [first, second) by
    /// the kept reads' alignments (0 for an empty window). When nothing is
    /// dropped (no reads, or a factor of 1 or less) out is a
    /// copy of reads and medianDepth is untouched.
    static void downSampleByStart(const std::vector<ReadClip>& reads, std::vector<ReadClip>& out,
                                  const GenomeLoc& region, int factor, int& medianDepth,
                                  std::pair<int32_t, int32_t> depthWindow, bool mateRescue);
};
