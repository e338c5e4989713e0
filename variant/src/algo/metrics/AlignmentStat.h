// The alignment summary split by read category ("AlignmentStat"): one table
// whose lines are FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR and UNPAIRED as the
// input has them. --adapter_seq replaces the six default adapters.
#pragma once

#include "algo/metrics/ReadMetricsAlgo.h"

#include <string>
#include <vector>

class AlignmentStat : public ReadMetricsAlgo {
public:
    AlignmentStat(const AlgoContext& ctx, int argc, char** argv);
    bool outputIgnoresShardSize() const override { return true; }

    // The adapters used without --adapter_seq, in order.
    static const std::vector<std::string>& defaultAdapters();
};
