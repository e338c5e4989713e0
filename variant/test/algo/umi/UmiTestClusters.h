// Clusters of hand-made UMI-tagged reads for the grouping tests, and their
// families written as comparable text.
#pragma once

#include "algo/dedup/DedupTestReads.h"
#include "algo/umi/ReadCluster.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct UmiCount {
    std::string umi;   // empty: the reads carry no tag
    int32_t count;
};

class UmiClusters {
public:
    // count reads per UMI value, named "<value>#<i>", in "RX"; flag 0x1 when
    // paired is set (reads of a pair cluster carry the value on read 1).
    SingleReadCluster single(const std::vector<UmiCount>& umis, const std::string& molId = "key");
    PairedReadCluster paired(const std::vector<UmiCount>& umis, const std::string& molId = "key");

    TestReads reads;
};

// One text per family: "umi:members", and for a non-empty molId "umi:members/molId".
std::multiset<std::string> familyTexts(const SingleReadClusterArray& out);
std::multiset<std::string> familyTexts(const PairedReadClusterArray& out);

// The message of the RuntimeError fn throws, or "" when it throws none.
std::string errorOf(const std::function<void()>& fn);
