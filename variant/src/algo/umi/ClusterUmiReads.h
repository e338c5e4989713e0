// Read families straight from reads, without a score file: the reads of one
// block (usually one UMI value) split into pair clusters and single-read
// clusters. ByCoord groups by unclipped 5' positions (with a tolerance and an
// optional edit-distance limit between neighbours); Simple by base
// mismatches between reads of equal length. Neither looks at the UMI text
// beyond the duplex strand digit.
//
// A clusterer is only read by cluster: one object may serve many threads.
#pragma once

#include "algo/umi/ReadCluster.h"

#include <cstdint>
#include <vector>

class BAMRead;
class ReadFileHeader;
struct UMIParam;

namespace UMI_MODEL {

class ClusterUmiReads {
public:
    // param is not owned and must outlive the clusterer.
    explicit ClusterUmiReads(const UMIParam* param) : param(param) {}
    virtual ~ClusterUmiReads();
    ClusterUmiReads(const ClusterUmiReads&) = delete;
    ClusterUmiReads& operator=(const ClusterUmiReads&) = delete;

    // Empties both arrays, then appends the pair clusters of reads (mates
    // both present, neither secondary nor supplementary), then the single
    // clusters of the rest. reads is reordered; the clusters borrow them.
    virtual void cluster(const ReadFileHeader& header, std::vector<BAMRead*>& reads, PairedReadClusterArray& paired,
                         SingleReadClusterArray& single) const = 0;

    const UMIParam* param;
};

// Neighbours in key order (orientation, contigs, mapped bits, strand class,
// 5' positions, read name) join while their 5' positions differ by at most
// coord_cmp_tol and, with edit_dist_tol >= 0, their bases by at most that
// edit distance. Clusters carry a crc32 signature; pair clusters the span of
// their forward-reverse pairs on one contig unless "rev_1640" is set (read
// once per process, into widenSpan).
class ClusterUmiReadsByCoord : public ClusterUmiReads {
public:
    explicit ClusterUmiReadsByCoord(const UMIParam* param);
    void cluster(const ReadFileHeader& header, std::vector<BAMRead*>& reads, PairedReadClusterArray& paired,
                 SingleReadClusterArray& single) const override;

    bool widenSpan;
};

// Connected components of the reads (pairs) of equal lengths whose base
// mismatches stay within cluster_mismatch_limit (twice that for pairs).
class ClusterUmiReadsSimple : public ClusterUmiReads {
public:
    using ClusterUmiReads::ClusterUmiReads;
    void cluster(const ReadFileHeader& header, std::vector<BAMRead*>& reads, PairedReadClusterArray& paired,
                 SingleReadClusterArray& single) const override;
};

// Unit-cost Levenshtein distance; with transposition an adjacent swap also
// costs 1 (optimal string alignment). Memory grows with the shorter side only.
uint64_t editDistance(const char* a, uint64_t lenA, const char* b, uint64_t lenB, int transposition = 0);

// The unit-cost edit distance of a and b; matched gets, ascending, the
// positions of a that a longest common subsequence with b uses, ties broken
// by the larger quality sum when qa and qb are both given (bytes read
// unsigned), else towards dropping b's base.
uint64_t editDistanceWithMatches(const char* a, const char* b, const char* qa, const char* qb, uint64_t lenA,
                                 uint64_t lenB, std::vector<int32_t>* matched);

}  // namespace UMI_MODEL
