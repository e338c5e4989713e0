// The selection of UMI error-model training data in the score-collecting
// pass: which reads, pairs and singles of one processing window reach the
// model, keyed and clustered the way the consensus later groups them. The
// UMI context's steps between and after these (locus depth, the duplex
// decision and strand bit, the collection into allele counts) belong to the
// UMI subsystem.
#pragma once

#include "algo/umi/ReadCluster.h"
#include "algo/umi/ReadEndInfo.h"
#include "base/Contig.h"

#include <cstdint>
#include <vector>

class Read;
class thread_coop;
struct DedupImpl;

struct UmiModelData {
    std::vector<PairInfo> pairs;
    std::vector<SingleInfo> singles;
    PairedReadClusterArray pairClusters;
    SingleReadClusterArray singleClusters;
};

// The fetched reads, in order, that may train the model: no reference skip
// (N) in the CIGAR and no readMask bit in the flag word.
std::vector<Read*> selectModelReads(const std::vector<Read*>& reads, uint32_t readMask);

// Keys of the model reads of window [begin, end) into data.pairs and
// data.singles (modelReads is consumed). With modelMinBaseQual >= 1 reads
// whose template length exceeds 599 in absolute value are dropped first.
// Unless single_ended, mates found among the rest (neither secondary nor
// supplementary) form pair keys; a pair enters when end 1 is forward and end 2
// reverse and, unless the selection is wide (DNA mode without
// modelMinBaseQual), its 5' ends lie within 599 bases. Unpaired reads form
// single keys (two-end positions with coord_tol and without coord_end5_only);
// with a wide selection only those whose pos lies in the window enter.
// Paired reads whose mate was not found contribute nothing. Key fields the
// model does not use (mateTid, score and order of pairs, mateMapped and order
// of singles, introns) are 0 or empty. Named timer "find_pairEnds".
void buildModelKeys(const DedupImpl& impl, Locus begin, Locus end, std::vector<Read*>& modelReads,
                    const std::vector<int32_t>& rgToLib, int32_t modelMinBaseQual, UmiModelData& data);

// Sorts both key vectors on the pool (read-name tie-break on, scores not
// compared) and appends their clusters. Named timer "umi_model_collect_data".
void clusterModelKeys(thread_coop* pool, UmiModelData& data);
