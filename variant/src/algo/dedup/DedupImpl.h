// The settings of duplicate marking (DedupImpl) and the operations on one
// block of reads of one contig that the collecting and marking stages share:
// building read-end keys, marking duplicates, fixing mates, looking far mates
// up and cutting single clusters by coordinate tolerance. Every operation
// runs on the walker thread that owns the block; only the sorts fan out to
// the pool.
#pragma once

#include "algo/dedup/MateFix.h"
#include "algo/umi/ReadCluster.h"
#include "algo/umi/ReadEndInfo.h"
#include "base/Contig.h"

#include <array>
#include <cstdint>
#include <deque>
#include <unordered_set>
#include <utility>
#include <vector>

namespace variant {
struct bam1_t;
}

class MateInfoBase;
class Read;
class UmiContext;
class thread_coop;
struct AlgoContext;
struct Histogram;
struct MateInfo;
struct ReadGroup;

// Per-library counters of duplicate marking, in this index order.
enum DedupCounterIndex : int {
    CHIMERIC_PAIRED, DUPED, DUPED_CHIMERIC_PAIRED, DUPED_PAIRED, DUPED_UNPAIRED, ISIZE_ERRORS, OPTICAL_DUP,
    PAIRED, READS, R_ERRORS, SECONDARY_SUPPLEMENTARY, U_ERRORS, UNMAPPED, UNPAIRED, QCFAIL, NUM_DEDUP_COUNTERS
};
// "chimeric_paired", "duped", ... "qcfail", by index.
extern const char* const kDedupCounterNames[NUM_DEDUP_COUNTERS];
typedef std::array<int64_t, NUM_DEDUP_COUNTERS> DedupCounter;

typedef std::unordered_set<Read*> DupSet;
// Records for output in UMI mode, each with its read group.
typedef std::deque<std::pair<variant::bam1_t*, ReadGroup*>> ConsensusQueue;

// The library index of a read: rgToLib of its read group, 0 without one.
int32_t libraryOf(const Read& r, const std::vector<int32_t>& rgToLib);

struct DedupImpl {
    int32_t pair_start_dist_thr = 600;   // same-contig mates at least this far apart are looked up
    int32_t readbehind = 0;              // for the stages
    int32_t readahead = 0;               // for the stages
    int32_t clip = 1;                    // 5' positions include soft clips
    int32_t score_info_reduce = 0;       // for the stages
    int32_t output_dup_read_name = 0;    // orderings break ties by read name
    int32_t rna = 0;                     // keys include intron lists
    int32_t single_ended = 0;            // no pairs inside a block; singles ignore the strand
    int32_t coord_tol = 0;               // single-key coordinate tolerance, 0 exact
    int32_t coord_end5_only = 0;         // singles use the 5' end with its strand only

    // ---- keys; block indexes are the reads' positions in their block ----

    // The key of one read end.
    void singleKey(SingleInfo& key, Read* r, int32_t order, const std::vector<int32_t>& rgToLib,
                   bool umiMode) const;
    // The key of mates a and b of the block, a first in the block: end 1 is
    // the lower 5' end (b only when strictly lower, or in UMI mode when a is
    // unmapped).
    void pairKey(PairInfo& key, Read* a, int32_t orderA, Read* b, int32_t orderB,
                 const std::vector<int32_t>& rgToLib, bool umiMode) const;
    // The key of r and its far mate m; the ends swap when the mate lies on an
    // earlier contig than blockTid, or on it and lower.
    void farPairKey(PairInfo& key, Read* r, int32_t order, const MateInfo& m, int32_t blockTid,
                    const std::vector<int32_t>& rgToLib, bool umiMode) const;
    // The key of r with an unresolved mate: unique (mate not found, pos2 0),
    // or in UMI mode for secondary and supplementary reads (pos2 the mate
    // position). The ends swap, with order 0, when the mate's contig comes
    // before blockTid.
    void unresolvedPairKey(PairInfo& key, Read* r, int32_t order, bool unique, int32_t blockTid,
                           const std::vector<int32_t>& rgToLib, bool umiMode) const;

    // ---- block operations ----

    // The far mate of r: looked up when r's and its mate's contigs differ,
    // or when the mates start at least pair_start_dist_thr apart. Answers
    // (record or null, whether it looked); a found record's end is filled
    // from its CIGAR on first use (the mate position + 1 when the CIGAR
    // covers no reference base). mateInfo may be null (nothing found).
    std::pair<MateInfo*, bool> lookupMate(MateInfoBase* mateInfo, const Read& r) const;

    // Marks the duplicates of one block: reads is the block in coordinate
    // order; reads with readMask bits are counted but not keyed. Inserts
    // every read that is not the representative of its key group into dups,
    // counts the owned reads into counters[library] (never isize_errors,
    // r_errors, u_errors), adds optical duplicates of pair groups (when
    // opticalDist >= 1) to "optical_dup" and to histograms[library], and,
    // with fixMap, records mate corrections of the owned reads. counters and
    // histograms grow to every library met. UMI mode (umi set): the key runs
    // reaching the window become UMI families instead (UmiContext::consensus
    // appends the block's records to consensusOut, reads set aside by
    // readMask are copied there), dups ends empty (the consensus writes the
    // members, flagged where they are duplicates) and no duplicate is
    // counted. Named timers "markDup", "find_pairEnds",
    // "umi_model_consensus". An empty block returns at once.
    void markDup(const AlgoContext& ctx, MateInfoBase* mateInfo, Locus ownBegin, Locus winBegin, Locus winEnd,
                 const std::vector<Read*>& reads, uint32_t readMask, DupSet& dups,
                 const std::vector<int32_t>& rgToLib, std::vector<DedupCounter>& counters, int32_t opticalDist,
                 std::vector<Histogram>& histograms, FixMap* fixMap, UmiContext* umi,
                 ConsensusQueue* consensusOut) const;

    // Records the mate corrections of the owned reads of a block: pairs
    // found in the block among the reads whose 16-bit flag has no mask bit,
    // then far mates found through mateInfo. Named timers "fixMate",
    // "find_pairEnds".
    void fixMate(const AlgoContext& ctx, MateInfoBase* mateInfo, Locus ownBegin, Locus winBegin, Locus winEnd,
                 const std::vector<Read*>& reads, uint32_t mask, FixMap& fixMap) const;

    // With coord_tol set, replaces every single cluster of two or more reads
    // by its tolerance sub-clusters (serials from 0 per cluster), each with
    // the molId and umi of the cluster it came from.
    void splitSingleClusters(SingleReadClusterArray& clusters, thread_coop* pool) const;
};
