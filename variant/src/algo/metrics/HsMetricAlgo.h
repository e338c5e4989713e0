// Hybrid-selection metrics ("HsMetricAlgo"): reads and bases on, near and
// off the baits, per-target depth with its exclusions, library size and
// penalties, written as one 50-column summary row and a depth histogram.
// Targets and baits come from BED or Picard interval lists (one alone serves
// as both), merged, sorted and checked against the reference.
#pragma once

#include "algo/metrics/ReadMetricsAlgo.h"

#include <memory>
#include <string>

class IntervalList;

// The share of bytes that are C or G in either case; 0.5 for none.
double gcFractionOf(const std::string& bases);
// The bait path cut before its last "." (when it has one), then after its
// last "/": /data/kits/panel.hg38.bed gives panel.hg38.
std::string baitSetNameOf(const std::string& path);

class HsMetricAlgo : public ReadMetricsAlgo {
public:
    // Throws InvalidArgument for a bad option, value, output or interval
    // file; RuntimeError when a list's contigs disagree with the reference
    // or a target's bases cannot be read.
    HsMetricAlgo(const AlgoContext& ctx, int argc, char** argv);
    ~HsMetricAlgo() override;
    bool outputIgnoresShardSize() const override { return true; }

private:
    std::unique_ptr<IntervalList> targetList_;
    std::unique_ptr<IntervalList> baitList_;
};
