// DedupImpl::markDup: the marking of one block, step by step.
#include "algo/Algo.h"
#include "algo/dedup/CoordTolCluster.h"
#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/MateInfo.h"
#include "algo/dedup/OpticalDuplicates.h"
#include "algo/dedup/ParallelSort.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/demo/LocusStat.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <array>
#include <climits>
#include <set>
#include <unordered_map>

namespace {

// (5' position, strand) of the ends of the representative pair keys.
typedef std::set<std::pair<uint32_t, uint8_t>> PairEndSet;
typedef std::unordered_map<const Read*, int32_t> BlockIndex;

bool isMapped(const Read* r) { return !(r->flag & 0x4); }
bool isChimeric(const Read* r) { return r->tid >= 0 && r->mtid >= 0 && r->tid != r->mtid; }
bool hasMappedMate(const Read* r) { return (r->flag & 0x1) && !(r->flag & 0x8); }

void countOwnedRead(DedupCounter& c, const Read* r)
{
    ++c[READS];
    if (isChimeric(r))
        ++c[CHIMERIC_PAIRED];
    if (r->flag & 0x200)
        ++c[QCFAIL];
    else if (r->flag & 0x900)
        ++c[SECONDARY_SUPPLEMENTARY];
    else if (r->flag & 0x4)
        ++c[UNMAPPED];
    else if (hasMappedMate(r))
        ++c[PAIRED];
    else
        ++c[UNPAIRED];
}

void countDuplicate(DedupCounter& c, const Read* r)
{
    ++c[DUPED];
    ++c[hasMappedMate(r) ? DUPED_PAIRED : DUPED_UNPAIRED];
    if (isChimeric(r))
        ++c[DUPED_CHIMERIC_PAIRED];
}

// A masked read handed on unchanged to the UMI output.
void passThrough(Read* r, ConsensusQueue& out)
{
    variant::bam1_t* record = variant::bam1_init();
    if (!record || !r->toBam(record)) {
        variant::bam1_destroy(record);
        throw RuntimeError(formatError("Dedup: Out of memory for read %s\n", r->qname));
    }
    out.emplace_back(record, r->readGroup);
}

// Sets dupOfNext on every key equal to its successor, except, for singles,
// keys whose mate is mapped elsewhere.
void markRuns(std::vector<PairInfo>& keys)
{
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        keys[i].dupOfNext = keys[i + 1].sameKey(keys[i]);
}

void markRunsExceptMateMapped(std::vector<SingleInfo>& keys)
{
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        keys[i].dupOfNext = !keys[i].mateMapped && keys[i + 1].sameKey(keys[i]);
}

void insertReads(const PairInfo& k, DupSet& dups)
{
    if (k.read1)
        dups.insert(k.read1);
    if (k.read2)
        dups.insert(k.read2);
}

// The runs of equal keys whose reads, clips included and widened by pad,
// reach into [winBegin, winEnd), appended to kept.
template <class Key, class ReadsOf>
void keepReachingRuns(const std::vector<Key>& keys, int64_t pad, Locus winBegin, Locus winEnd,
                      const ReadsOf& readsOf, std::vector<Key>& kept)
{
    size_t start = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i + 1 < keys.size() && keys[i + 1].sameKey(keys[i]))
            continue;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (size_t j = start; j <= i; ++j)
            for (const Read* r : readsOf(keys[j])) {
                if (!r)
                    continue;
                int32_t leading, trailing;
                r->clipLengths(leading, trailing);
                lo = std::min<int64_t>(lo, (int64_t)r->pos - leading);
                hi = std::max<int64_t>(hi, (int64_t)r->end + trailing);
            }
        if (hi + pad > (int64_t)winBegin && lo - pad < (int64_t)winEnd)
            kept.insert(kept.end(), keys.begin() + (std::ptrdiff_t)start, keys.begin() + (std::ptrdiff_t)i + 1);
        start = i + 1;
    }
}

// The UMI families of the block's key runs replace the key marking: the
// consensus appends the block's output records, its members among them,
// flagged where they are duplicates.
void umiConsensus(const std::vector<PairInfo>& pairKeys, const std::vector<SingleInfo>& singleKeys, Locus ownBegin,
                  Locus winBegin, Locus winEnd, UmiContext& umi, ConsensusQueue& out, thread_coop* pool)
{
    static Timer* consensusTimer = getTimer("umi_model_consensus");
    TimerScope t(consensusTimer);
    std::vector<PairInfo> pairs;
    std::vector<SingleInfo> singles;
    keepReachingRuns(pairKeys, umi.refPad, winBegin, winEnd,
                     [](const PairInfo& k) { return std::array<const Read*, 2>{k.read1, k.read2}; }, pairs);
    keepReachingRuns(singleKeys, umi.refPad, winBegin, winEnd,
                     [](const SingleInfo& k) { return std::array<const Read*, 1>{k.read}; }, singles);
    PairedReadClusterArray pairedClusters;
    SingleReadClusterArray singleClusters;
    buildClusters(pairs, singles, pairedClusters, singleClusters);
    // Only erased from, so it stays empty: no read is left for the caller.
    std::set<Read*> none;
    umi.consensus(pairedClusters, singleClusters, ownBegin, winBegin, winEnd, none, out, pool);
}

// The keys of one block's reads, with what every key needs.
class BlockKeys {
public:
    BlockKeys(const DedupImpl& d, MateInfoBase* mateInfo, Locus ownBegin, Locus winBegin, Locus winEnd,
              const std::vector<int32_t>& rgToLib, FixMap* fixMap, UmiContext* umi, ConsensusQueue* consensusOut,
              int32_t blockTid)
        : d_(d), mateInfo_(mateInfo), ownBegin_(ownBegin), winBegin_(winBegin), winEnd_(winEnd), rgToLib_(rgToLib),
          fixMap_(fixMap), umi_(umi), consensusOut_(consensusOut), umiMode_(umi != nullptr), blockTid_(blockTid),
          duplexKeys_(umi && umi->eccModel && umi->eccModel->strandSuffix() > 0)
    {
    }

    bool owned(const Read* r) const { return ownedByBlock(*r, ownBegin_, winBegin_, winEnd_); }
    int32_t indexOf(const Read* r) const { return blockIndex.at(r); }

    // Counts the owned reads; the unmasked ones become working, masked owned
    // ones go to the UMI queue. Block indexes count from the first read
    // starting at winBegin.
    void indexBlock(const std::vector<Read*>& reads, uint32_t readMask, std::vector<DedupCounter>& counters,
                    std::vector<Read*>& working)
    {
        size_t zero = 0;
        while (zero < reads.size() && reads[zero]->pos < winBegin_)
            ++zero;
        blockIndex.reserve(reads.size());
        working.reserve(reads.size());
        for (size_t i = 0; i < reads.size(); ++i) {
            Read* r = reads[i];
            bool own = owned(r);
            if (own)
                countOwnedRead(counters[(size_t)libraryOf(*r, rgToLib_)], r);
            if (!(r->flagWord() & readMask))
                working.push_back(r);
            else if (umiMode_ && consensusOut_ && own)
                passThrough(r, *consensusOut_);
            blockIndex[r] = (int32_t)((int64_t)i - (int64_t)zero);
        }
    }

    // The keys of the pairs found in the block; with mate fixing, a pair
    // left with an unmapped read gives its mapped reads back to working.
    void keyPairs(const std::vector<std::pair<Read*, Read*>>& pairs, std::vector<Read*>& working,
                  std::vector<PairInfo>& pairKeys)
    {
        for (auto [a, b] : pairs) {
            if (fixMap_) {
                fixMatePair(*fixMap_, a, b, ownBegin_, winBegin_, winEnd_);
                if (!isMapped(a) || !isMapped(b)) {
                    for (Read* r : {a, b})
                        if (isMapped(r))
                            working.push_back(r);
                        else
                            unkeyed(r);
                    continue;
                }
            }
            pairKeys.emplace_back();
            d_.pairKey(pairKeys.back(), a, indexOf(a), b, indexOf(b), rgToLib_, umiMode_);
            finishKey(pairKeys.back());
        }
    }

    // The other working reads: pair keys with their far or unresolved
    // mates, or singles.
    void keyRest(const std::vector<Read*>& working, std::vector<Read*>& singles, std::vector<PairInfo>& pairKeys)
    {
        singles.reserve(working.size());
        for (Read* r : working) {
            if (!(r->flag & 0x1) || ((r->flag & 0x8) && !fixMap_)) {
                singles.push_back(r);
                continue;
            }
            if (umiMode_ && (r->flag & 0x900)) {
                if (!fixMap_) {
                    pairKeys.emplace_back();
                    d_.unresolvedPairKey(pairKeys.back(), r, indexOf(r), false, blockTid_, rgToLib_, umiMode_);
                    finishKey(pairKeys.back());
                } else if (isMapped(r)) {
                    singles.push_back(r);
                } else {
                    unkeyed(r);
                }
                continue;
            }
            auto [mate, looked] = d_.lookupMate(mateInfo_, *r);
            if (!looked) {
                singles.push_back(r);
                continue;
            }
            if (!fixMap_) {
                pairKeys.emplace_back();
                if (mate)
                    d_.farPairKey(pairKeys.back(), r, indexOf(r), *mate, blockTid_, rgToLib_, umiMode_);
                else
                    d_.unresolvedPairKey(pairKeys.back(), r, indexOf(r), true, blockTid_, rgToLib_, umiMode_);
                finishKey(pairKeys.back());
                continue;
            }
            keyFixedMate(r, mate, singles, pairKeys);
        }
    }

private:
    // A duplex barcode model puts both strands of a molecule under one key.
    void finishKey(PairInfo& key) const
    {
        if (duplexKeys_)
            umi_->setDuplexStrand(key);
    }
    // Mate fixing leaves some unmapped reads unkeyed; in UMI mode only the
    // output queue writes reads, so they go there as masked reads do.
    void unkeyed(Read* r) const
    {
        if (umiMode_ && consensusOut_ && owned(r))
            passThrough(r, *consensusOut_);
    }
    // r with its far mate (looked up) under mate fixing.
    void keyFixedMate(Read* r, MateInfo* mate, std::vector<Read*>& singles, std::vector<PairInfo>& pairKeys)
    {
        if (!mate) {
            if (isMapped(r))
                singles.push_back(r);
            else
                unkeyed(r);
            return;
        }
        fixMateSingle(*fixMap_, r, mate->flags, mate->end, ownBegin_, winBegin_, winEnd_);
        if (!isMapped(r)) {
            unkeyed(r);
            return;
        }
        if (mate->flags & 0x4) {
            singles.push_back(r);
            return;
        }
        pairKeys.emplace_back();
        d_.farPairKey(pairKeys.back(), r, indexOf(r), *mate, blockTid_, rgToLib_, umiMode_);
        finishKey(pairKeys.back());
    }

    const DedupImpl& d_;
    MateInfoBase* mateInfo_;
    const Locus ownBegin_, winBegin_, winEnd_;
    const std::vector<int32_t>& rgToLib_;
    FixMap* fixMap_;
    UmiContext* umi_;
    ConsensusQueue* consensusOut_;
    const bool umiMode_;
    const int32_t blockTid_;
    const bool duplexKeys_;
    BlockIndex blockIndex;
};

// Over the sorted pair keys: the duplicates of each run into dups, the
// optical duplicates of runs of two or more into counters and histograms,
// and (not in UMI mode) the representatives' ends into pairEnds.
void tallyPairRuns(const std::vector<PairInfo>& pairKeys, bool umiMode, int32_t opticalDist, Locus ownBegin,
                   Locus winBegin, Locus winEnd, DupSet& dups, std::vector<DedupCounter>& counters,
                   std::vector<Histogram>& histograms, std::vector<PairEndSet>& pairEnds)
{
    const size_t libraries = pairEnds.size();
    std::vector<int64_t> opticalTally(libraries, 0);
    size_t runStart = 0;
    for (size_t i = 0; i < pairKeys.size(); ++i) {
        const PairInfo& k = pairKeys[i];
        if (k.dupOfNext) {
            insertReads(k, dups);
            continue;
        }
        size_t runLength = i + 1 - runStart;
        if (opticalDist >= 1 && runLength >= 2) {
            const PairInfo& lead = pairKeys[runStart];
            int32_t optical =
                countOpticalDuplicates(&lead, (int32_t)runLength, ownBegin, winBegin, winEnd, opticalDist);
            opticalTally[(size_t)lead.lib] += optical;
            if (optical > 0)
                histograms[(size_t)lead.lib].add(optical);
        }
        if (!umiMode) {
            if (k.read1)
                pairEnds[(size_t)k.lib].emplace((uint32_t)k.pos1, (uint8_t)(k.orient & 1));
            if (k.read2)
                pairEnds[(size_t)k.lib].emplace((uint32_t)k.pos2, (uint8_t)((k.orient >> 1) & 1));
        }
        runStart = i + 1;
    }
    for (size_t lib = 0; lib < libraries; ++lib)
        counters[lib][OPTICAL_DUP] += opticalTally[lib];
}

}  // namespace

void DedupImpl::markDup(const AlgoContext& ctx, MateInfoBase* mateInfo, Locus ownBegin, Locus winBegin,
                        Locus winEnd, const std::vector<Read*>& reads, uint32_t readMask, DupSet& dups,
                        const std::vector<int32_t>& rgToLib, std::vector<DedupCounter>& counters,
                        int32_t opticalDist, std::vector<Histogram>& histograms, FixMap* fixMap, UmiContext* umi,
                        ConsensusQueue* consensusOut) const
{
    if (reads.empty())
        return;
    static Timer* markTimer = getTimer("markDup");
    static Timer* pairTimer = getTimer("find_pairEnds");
    TimerScope timed(markTimer);
    const bool umiMode = umi != nullptr;
    thread_coop* pool = ctx.pool;
    if (umi && umi->eccModel)
        umi->eccModel->prepare(reads, "Dedup");
    const int32_t blockTid = reads.front()->tid;
    BlockKeys keys(*this, mateInfo, ownBegin, winBegin, winEnd, rgToLib, fixMap, umi, consensusOut, blockTid);

    size_t libraries = std::max<size_t>(counters.size(), 1);
    for (int32_t lib : rgToLib)
        libraries = std::max(libraries, (size_t)lib + 1);
    counters.resize(libraries, DedupCounter{});
    histograms.resize(std::max(histograms.size(), libraries));

    std::vector<Read*> working;
    keys.indexBlock(reads, readMask, counters, working);
    std::vector<std::pair<Read*, Read*>> pairs;
    if (!single_ended) {
        TimerScope t(pairTimer);
        // Reads with an unmapped mate stay single unless mates are fixed.
        extractMatePairsByMask(working, pairs, umiMode || fixMap || rna ? 0x900 : 0x8);
    }
    std::vector<PairInfo> pairKeys;
    pairKeys.reserve(working.size() + pairs.size());
    keys.keyPairs(pairs, working, pairKeys);
    std::vector<Read*> singles;
    keys.keyRest(working, singles, pairKeys);
    for (PairInfo& k : pairKeys)
        k.mateTid -= blockTid;

    const int32_t byName = umiMode || output_dup_read_name;
    parallelSort(pool, pairKeys.begin(), pairKeys.end(), PairInfoCmp{byName, umiMode});
    markRuns(pairKeys);

    std::vector<PairEndSet> pairEnds(libraries);
    tallyPairRuns(pairKeys, umiMode, opticalDist, ownBegin, winBegin, winEnd, dups, counters, histograms, pairEnds);

    std::vector<SingleInfo> singleKeys;
    singleKeys.reserve(singles.size());
    for (Read* r : singles) {
        SingleInfo key;
        singleKey(key, r, keys.indexOf(r), rgToLib, umiMode);
        // A fragment at a pair's end is a duplicate of that pair.
        bool fragment = r->mtid < 0 || (r->flag & 0x8);
        if (fragment && pairEnds[(size_t)key.lib].count({(uint32_t)key.pos, key.strand})) {
            dups.insert(r);
            continue;
        }
        singleKeys.push_back(std::move(key));
    }
    const SingleInfoCmp singleCmp{byName, umiMode};
    if (coord_tol >= 1) {
        clusterByCoordTol(singleKeys, singleCmp, coord_tol, 0, pool);
    } else {
        parallelSort(pool, singleKeys.begin(), singleKeys.end(), singleCmp);
        markRunsExceptMateMapped(singleKeys);
    }
    for (const SingleInfo& k : singleKeys)
        if (k.dupOfNext)
            dups.insert(k.read);

    if (!umiMode) {
        for (Read* r : dups)
            if (keys.owned(r))
                countDuplicate(counters[(size_t)libraryOf(*r, rgToLib)], r);
        return;
    }
    dups.clear();
    if (consensusOut)
        umiConsensus(pairKeys, singleKeys, ownBegin, winBegin, winEnd, *umi, *consensusOut, pool);
}
