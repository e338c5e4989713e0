// Clusters: the groups of equal read-end keys of one block, as the UMI
// consensus and the long-read marking consume them. Clusters copy read
// pointers, never reads.
#pragma once

#include "algo/umi/ReadEndInfo.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

class BAMRead;

struct ReadCluster {
    virtual ~ReadCluster();
    int32_t serial = 0;   // 0, 1, ... over the paired groups, then the single ones
    std::string molId;    // the key signature (the MI tag of a consensus)
    std::string umi;      // corrected UMI text; empty until UMI grouping fills it
    int64_t pos = 0;      // single: the 5' position; paired: start of the template span
};

// reads and scores have equal lengths; a read that is not a BAMRead is null.
struct SingleReadCluster : ReadCluster {
    std::vector<BAMRead*> reads;
    std::vector<int32_t> scores;
};

struct PairedReadCluster : ReadCluster {
    int64_t posEnd = 0;   // end of the template span
    std::vector<std::pair<BAMRead*, BAMRead*>> reads;   // read1, read2 per key
    std::vector<int32_t> scores;
};

typedef std::deque<SingleReadCluster> SingleReadClusterArray;
typedef std::deque<PairedReadCluster> PairedReadClusterArray;

// Appends the runs of equal keys of both sorted vectors as clusters, the
// pairs first; serials count from 0 in each call. A paired group with a
// missing end becomes a single cluster (reclassify_pc).
void buildClusters(const std::vector<PairInfo>& pairs, const std::vector<SingleInfo>& singles,
                   PairedReadClusterArray& pairedOut, SingleReadClusterArray& singleOut);

// Finishes the paired group pc of key. When members lack an end, their
// present reads replace single's reads and scores (molId the key's
// signature, pos the position of the present end) and the answer is true;
// a group with members lacking read1 and others lacking read2 is split: the
// latter (and complete members) go to single at pos1, the former to extra
// at pos2. Otherwise pc gets the signature and its template span (pos1 to
// pos2 + 1 for a forward-reverse pair on one contig whose every read1 starts
// before read2 ends, else the int64 limits) and the answer is false.
bool reclassify_pc(PairedReadCluster& pc, SingleReadCluster& single, const PairInfo& key,
                   SingleReadCluster& extra);
