/*
 * Turns reads into comparable position keys and gathers mate corrections for one block. Each key
 * builder resets its key and then fills in library, 5' positions, strand bits and score. A pair
 * key puts the end on the earlier contig, or the lower one on the same contig, first, so the two
 * ends of a far pair lead to matching positions. Far mates come from lookupMate, which also fills
 * the end coordinate that farPairKey and fixMate read. The last method cuts finished single
 * clusters again, using keys it builds itself.
 */
#include "algo/dedup/DedupImpl.h"

#include "algo/Algo.h"
#include "algo/dedup/CoordTolCluster.h"
#include "algo/dedup/MateInfo.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

#include <cstdlib>

// Entries must stay in the order of DedupCounterIndex, because a name is found by its counter's
// index. A missing entry would compile and leave a null pointer at the end.
const char* const kDedupCounterNames[NUM_DEDUP_COUNTERS] = {
    "chimeric_paired", "duped", "duped_chimeric_paired", "duped_paired", "duped_unpaired",
    "isize_errors", "optical_dup", "paired", "reads", "r_errors",
    "secondary_supplementary", "u_errors", "unmapped", "unpaired", "qcfail",
};

namespace {

uint8_t isRev(const Read* r) { return (r->flag & 0x10) ? 1 : 0; }
uint8_t isMateRev(const Read* r) { return (r->flag & 0x20) ? 1 : 0; }
uint8_t isMapped(const Read* r) { return (r->flag & 0x4) ? 0 : 1; }
// 0x10 for a secondary, 0x80 for a supplementary read.
uint8_t secondaryBits(const Read* r) { return (uint8_t)((r->flag >> 4) & 0x90); }

// The first-of-pair bit of a key whose end 1 may be missing: read2 then
// stands for the mate of end 1.
uint8_t firstOfPairBit(const PairInfo& k)
{
    if (k.read1)
        return k.read1->flag & 0x40;
    return (k.read2->flag & 0x40) ? 0 : 0x40;
}

// Puts r at end 2 of a key built with r at end 1.
void swapEnds(PairInfo& key, Read* r, int32_t order)
{
    std::swap(key.pos1, key.pos2);
    // The orient bits follow the ends, bit 0 for end 1 and bit 1 for end 2. A reverse read with a
    // forward mate has orient 1 before the swap and 2 after it.
    key.orient = (uint8_t)(isMateRev(r) | isRev(r) << 1);
    key.order = order;
    key.read1 = nullptr;
    key.read2 = r;
}

}  // namespace

int32_t libraryOf(const Read& r, const std::vector<int32_t>& rgToLib)
{
    // A negative or too large group index also gives 0, so such reads share library 0 with the
    // groups mapped there.
    if (!r.readGroup || r.readGroup->index < 0 || (size_t)r.readGroup->index >= rgToLib.size())
        return 0;
    return rgToLib[(size_t)r.readGroup->index];
}

void DedupImpl::singleKey(SingleInfo& key, Read* r, int32_t order, const std::vector<int32_t>& rgToLib,
                          bool umiMode) const
{
    key = SingleInfo{};
    key.lib = libraryOf(*r, rgToLib);
    // With a tolerance set, an unpaired read is keyed by both of its unclipped ends. A read
    // starting at 100 with 5 leading clipped bases gets pos 95. Other reads use the 5' end alone
    // and leave pos2 at its default.
    if (!(r->flag & 1) && coord_tol != 0 && coord_end5_only == 0) {
        int32_t leading, trailing;
        r->clipLengths(leading, trailing);
        key.pos = (int32_t)r->pos - leading;
        key.pos2 = (int32_t)r->end - trailing;
    } else {
        key.pos = r->fivePrime(clip != 0);
    }
    key.score = r->qualScore();
    key.order = order;
    // Strand 0 for all lets forward and reverse single-ended reads compare equal, unless only the
    // 5' end identifies them.
    key.strand = single_ended && !coord_end5_only ? 0 : isRev(r);
    key.mateMapped = r->mtid >= 0 && !(r->flag & 0x8);
    if (umiMode) {
        key.mapped = isMapped(r);
        key.flagBits = (uint8_t)((r->flag & 0x40) | ((r->flag & 0x900) ? secondaryBits(r) : 0));
    }
    if (rna)
        read_Nsections(r, key.introns);
    key.read = r;
}

void DedupImpl::pairKey(PairInfo& key, Read* a, int32_t orderA, Read* b, int32_t orderB,
                        const std::vector<int32_t>& rgToLib, bool umiMode) const
{
    int32_t ka = a->fivePrime(clip != 0), kb = b->fivePrime(clip != 0);
    // With ka 500 and kb 480, b becomes end 1 and the key takes orderB. Equal positions keep a
    // first. In UMI mode an unmapped a gives way to b whatever their positions.
    bool bFirst = kb < ka || (umiMode && !isMapped(a));
    Read* e1 = bFirst ? b : a;
    Read* e2 = bFirst ? a : b;
    key = PairInfo{};
    key.lib = libraryOf(*e1, rgToLib);
    key.mateTid = e1->mtid;
    key.pos1 = bFirst ? kb : ka;
    key.pos2 = bFirst ? ka : kb;
    key.score = e1->qualScore() + e2->qualScore();
    key.order = bFirst ? orderB : orderA;
    key.orient = (uint8_t)(isRev(e1) | isRev(e2) << 1);
    if (umiMode) {
        key.flagBits = e1->flag & 0x40;
        key.mapped = (uint8_t)(isMapped(e1) | isMapped(e2) << 1);
    }
    if (rna)
        pair_Nsections(e1, e2, key.introns);
    key.read1 = e1;
    key.read2 = e2;
}

void DedupImpl::farPairKey(PairInfo& key, Read* r, int32_t order, const MateInfo& m, int32_t blockTid,
                           const std::vector<int32_t>& rgToLib, bool umiMode) const
{
    key = PairInfo{};
    key.lib = libraryOf(*r, rgToLib);
    key.mateTid = r->mtid;
    key.pos1 = r->fivePrime(clip != 0);
    // Without clipping, a reverse mate's 5' end is its last covered base, so m.end must already be
    // filled, as lookupMate does. A mate at 100 covering 50 bases has end 150 and pos2 149.
    key.pos2 = clip ? (int32_t)m.pos5 : isMateRev(r) ? m.end - 1 : r->mpos;
    key.orient = (uint8_t)(isRev(r) | isMateRev(r) << 1);
    key.order = order;
    key.read1 = r;
    // In block contig 3, a read at 900 with its mate at 200 on the same contig is swapped to 200
    // and 900. Equal positions are not swapped.
    if (r->mtid < blockTid || (r->mtid == blockTid && key.pos1 > key.pos2))
        swapEnds(key, r, (int32_t)m.ordinal);
    key.score = m.score + r->qualScore();
    if (umiMode) {
        key.mapped = 3;
        // Must follow the swap, since it picks the bit by which of read1 and read2 is set.
        key.flagBits = firstOfPairBit(key);
    }
    if (rna) {
        cigar_Nsections(m.cigar.data(), (uint32_t)m.cigar.size(), (uint32_t)r->mpos, key.introns);
        add_read_Nsections(r, key.introns);
    }
}

void DedupImpl::unresolvedPairKey(PairInfo& key, Read* r, int32_t order, bool unique, int32_t blockTid,
                                  const std::vector<int32_t>& rgToLib, bool umiMode) const
{
    key = PairInfo{};
    key.lib = libraryOf(*r, rgToLib);
    key.mateTid = r->mtid;
    key.pos1 = r->fivePrime(clip != 0);
    // The 0 is only a placeholder. If the ends swap below, it moves to pos1 and the read's own 5'
    // end becomes pos2.
    key.pos2 = unique ? 0 : r->mpos;
    key.orient = (uint8_t)(isRev(r) | isMateRev(r) << 1);
    key.order = order;
    key.read1 = r;
    key.unique = unique;
    if (r->mtid < blockTid)
        swapEnds(key, r, 0);
    // Only this read's quality counts here, whereas farPairKey adds the mate's score.
    key.score = r->qualScore();
    if (umiMode) {
        key.flagBits = firstOfPairBit(key);
        if (!unique) {
            key.mapped = 3;
            key.flagBits |= secondaryBits(r);
        }
    }
    if (rna)
        read_Nsections(r, key.introns);
}

std::pair<MateInfo*, bool> DedupImpl::lookupMate(MateInfoBase* mateInfo, const Read& r) const
{
    // Contigs count as different only when both are known. With the default threshold, starts 599
    // apart on one contig skip the lookup and 600 apart trigger it. The 64-bit difference cannot
    // overflow.
    bool otherContig = r.tid >= 0 && r.mtid >= 0 && r.tid != r.mtid;
    if (!otherContig && std::llabs((int64_t)r.pos - r.mpos) < pair_start_dist_thr)
        return {nullptr, false};
    MateInfo* m = mateInfo ? mateInfo->lookup(r) : nullptr;
    // An end of 0 means not computed yet. The result is stored in the shared record, so later
    // lookups of it skip the CIGAR walk.
    if (m && m->end == 0) {
        uint32_t covered = variant::cigar_ref_length(m->cigar.data(), (uint32_t)m->cigar.size());
        m->end = r.mpos + (int32_t)(covered ? covered : 1);
    }
    return {m, true};
}

void DedupImpl::fixMate(const AlgoContext& ctx, MateInfoBase* mateInfo, Locus ownBegin, Locus winBegin,
                        Locus winEnd, const std::vector<Read*>& reads, uint32_t mask, FixMap& fixMap) const
{
    if (reads.empty())
        return;
    static Timer* fixTimer = getTimer("fixMate");
    static Timer* pairTimer = getTimer("find_pairEnds");
    TimerScope timed(fixTimer);
    std::vector<Read*> kept;
    kept.reserve(reads.size());
    for (Read* r : reads)
        if (!(r->flag & mask))
            kept.push_back(r);
    std::vector<std::pair<Read*, Read*>> pairs;
    {
        TimerScope t(pairTimer);
        // Pairs are sought among all kept reads, owned or not. The window bounds go to fixMatePair
        // along with each pair.
        extractMatePairsByMask(kept, pairs, 0);
    }
    for (auto [a, b] : pairs)
        fixMatePair(fixMap, a, b, ownBegin, winBegin, winEnd);
    for (Read* r : kept) {
        if (!ownedByBlock(*r, ownBegin, winBegin, winEnd))
            continue;
        auto [m, looked] = lookupMate(mateInfo, *r);
        // Mates closer than the threshold are never looked up, so their corrections can come only
        // from the pair pass above.
        if (looked && m)
            fixMateSingle(fixMap, r, m->flags, m->end, ownBegin, winBegin, winEnd);
    }
}

// Clusters are rebuilt into a new array and swapped in at the end. Clusters of one read move over
// unchanged, and the parts keep the order of the clusters they came from.
void DedupImpl::splitSingleClusters(SingleReadClusterArray& clusters, thread_coop* pool) const
{
    if (coord_tol == 0)
        return;
    SingleReadClusterArray result;
    std::vector<SingleInfo> keys;
    const std::vector<PairInfo> noPairs;
    PairedReadClusterArray unusedPaired;
    const SingleInfoCmp cmp{1, 1};
    for (SingleReadCluster& cluster : clusters) {
        if (cluster.reads.size() < 2) {
            result.push_back(std::move(cluster));
            continue;
        }
        // Resets every key, so nothing carries over from the previous cluster, such as a pos2 that
        // the 5' branch does not write.
        keys.assign(cluster.reads.size(), SingleInfo{});
        for (size_t i = 0; i < cluster.reads.size(); ++i) {
            Read* r = cluster.reads[i];
            SingleInfo& k = keys[i];
            // The position and strand choices must match those in singleKey, or reads would be
            // split on other coordinates than they were keyed by.
            if ((r->flag & 1) || coord_end5_only) {
                k.pos = r->fivePrime(clip != 0);
            } else {
                int32_t leading, trailing;
                r->clipLengths(leading, trailing);
                k.pos = (int32_t)r->pos - leading;
                k.pos2 = (int32_t)r->end - trailing;
            }
            k.strand = single_ended && !coord_end5_only ? 0 : isRev(r);
            k.mapped = isMapped(r);
            k.flagBits = (r->flag & 0x900) ? secondaryBits(r) : 0;
            k.score = r->qualScore();
            if (rna)
                read_Nsections(r, k.introns);
            k.read = r;
        }
        clusterByCoordTol(keys, cmp, coord_tol, 0, pool);
        SingleReadClusterArray parts;
        buildClusters(noPairs, keys, unusedPaired, parts);
        for (SingleReadCluster& part : parts) {
            // Parts of one cluster share its molId, so after a split that id can appear on several
            // clusters.
            part.molId = cluster.molId;
            part.umi = cluster.umi;
            result.push_back(std::move(part));
        }
    }
    clusters.swap(result);
}
