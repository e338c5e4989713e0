/*
 * Counts, read by read, how sequenced bases fall on, near or off baits and on or off targets, and
 * keeps capped depth arrays per target. handleReadPair drives it: it sorts a read by its flags,
 * finds the targets and baits around it, cuts it into aligned blocks, credits the baits, and after
 * the duplicate, mapping quality and overlap steps walks the blocks against the targets. blocks_,
 * overlapping_ and nearBaits_ hold the current read only, so the helpers rely on being called in
 * that order. The cursors only move forward within a contig, so its reads must arrive by ascending
 * start.
 */
#include "algo/metrics/HsMetric.h"

#include "readdata/reads/Read.h"

#include <algorithm>
#include <cstdio>

namespace {

// The largest int16_t; depths stop here instead of wrapping to negative values.
constexpr int16_t kDepthCap = 32767;

// The target's depth array, created with the target's length on first use.
int16_t* depthArray(DepthByTarget& depths, const IntervalList::Target* t)
{
    // The key is the target's address, so metrics can be merged only if they point into the same
    // target list.
    std::vector<int16_t>& d = depths[t];
    if (d.empty())
        d.assign(t->end - t->start, 0);
    return d.data();
}

void addDepth(int16_t& d)
{
    if (d < kDepthCap)
        ++d;
}

// Adds other's arrays into mine entry by entry, each sum capped.
void mergeDepths(DepthByTarget& mine, const DepthByTarget& other)
{
    for (const auto& [target, src] : other) {
        std::vector<int16_t>& dst = mine[target];
        // A target seen only by other starts as an array of zeros here.
        dst.resize(src.size(), 0);
        // Summed in 32 bits: 30000 + 5000 is 35000, which int16_t cannot hold, and is stored as
        // 32767.
        for (size_t i = 0; i < src.size(); ++i)
            dst[i] = (int16_t)std::min<int32_t>((int32_t)dst[i] + src[i], kDepthCap);
    }
}

}  // namespace

// Collects the targets that share a position with [start, end) after pad is taken off both their
// ends; a negative pad widens them. With pad -250 the target [1000, 1200) acts as [750, 1450). The
// pointers in out refer into targets.
void collectOverlappingTargets(Locus start, Locus end, const std::vector<IntervalList::Target>& targets,
                               int32_t& cursor, int32_t pad, std::vector<const IntervalList::Target*>& out)
{
    out.clear();
    // 64 bits: a widened span may reach below 0 or past 2^31.
    const int64_t s = start, e = end, n = (int64_t)targets.size();
    // Skipped targets are not looked at again in later calls, so the list must be sorted and start
    // must not decrease while a cursor is in use.
    int64_t c = cursor;
    while (c < n && (int64_t)targets[(size_t)c].end - pad < s)
        ++c;
    // Saved before the scan below, because targets found for this read may overlap the next one
    // too.
    cursor = (int32_t)c;
    for (; c < n; ++c) {
        const IntervalList::Target& t = targets[(size_t)c];
        const int64_t lo = std::max<int64_t>((int64_t)t.start + pad, s);
        const int64_t hi = std::min<int64_t>((int64_t)t.end - pad, e);
        if (lo < hi)
            out.push_back(&t);
        else if ((int64_t)t.start + pad > e)
            break;
    }
}

// Returns how many of the read's positions lie at or after the start of its mate, or 0 when the
// other read of the pair answers for them.
int32_t countMateOverlapBases(const Read& read)
{
    // Needs a paired read whose mate is mapped, on the same contig and at a known position.
    if ((read.flag & 0x9) != 0x1 || read.mtid != read.tid || read.mpos < 0)
        return 0;
    const int64_t matePos = read.mpos;
    // Only the read that starts first reports the overlap. On equal starts the first read of the
    // pair gives 0, so the pair's overlap is not counted twice.
    if ((int64_t)read.pos > matePos || ((int64_t)read.pos == matePos && (read.flag & 0x40)))
        return 0;
    int64_t overlap = 0;
    CigarWalk w;
    read.initCigarWalk(w, read.pos, read.end, KIND_MATCH | KIND_INS | KIND_DEL);
    while (read.nextCigarBlock(w)) {
        // A block none of whose positions reaches the mate start gives nothing.
        if ((int64_t)w.refPos <= matePos)
            continue;
        // Only a match block is cut at the mate start: [100, 200) with the mate at 150 gives 50.
        // An insertion covers no reference position and adds 0, a deletion adds its whole length.
        if (w.kind == KIND_MATCH)
            overlap += (int64_t)w.refPos - std::max<int64_t>(w.blockRefStart, matePos);
        else
            overlap += (int64_t)w.refPos - w.blockRefStart;
    }
    if (overlap < 0)
        fprintf(stderr, "Error in counting overlapping bases!\n");
    return (int32_t)overlap;
}

// Pulls end back by the overlap, so 200 with 50 becomes 150. If both reads start at the same
// position, end stays as it is.
void clippedAlignmentEnd(const Read& read, int32_t overlap, Locus& end)
{
    if (overlap > 0 && (int64_t)read.mpos > (int64_t)read.pos)
        end = (Locus)std::max<int64_t>((int64_t)read.end - overlap, 0);
}

// Keeps the pointers as given, so what they point to must outlive the metric. The histograms have
// one entry per value from 0 to coverage_cap, and a negative cap gives empty ones instead of a
// huge size.
TargetMetric::TargetMetric(const HsMetricOptions* options, const BaitSetInfo* info, const TargetsByContig* targets,
                           int64_t targetCount, const TargetsByContig* baits, int64_t baitCount)
    : options(options), info(info), targets(targets), targetCount(targetCount), baits(baits), baitCount(baitCount),
      baseQualityHistogram((size_t)std::max(options->coverage_cap + 1, 0), 0),
      cappedCoverageHistogram((size_t)std::max(options->coverage_cap + 1, 0), 0)
{
}

void TargetMetric::handleRead(Read* read, const std::string& refBases, Locus refStart)
{
    // The mate and the reference arguments are not used by handleReadPair, so a null mate is fine.
    handleReadPair(read, nullptr, refBases, refStart);
}

// Keeps match blocks only, so insertions and deletions never count as aligned bases.
void TargetMetric::collectAlignedBlocks(const Read& read)
{
    blocks_.clear();
    CigarWalk w;
    read.initCigarWalk(w, read.pos, read.end, KIND_MATCH);
    while (read.nextCigarBlock(w))
        blocks_.push_back({w.blockRefStart, w.refPos, w.blockQueryStart});
}

void TargetMetric::findContig(const char* contig)
{
    // Compares addresses, not text. The same name at another address only costs a new lookup with
    // cursors back at 0, which finds the same targets.
    if (contig == contig_ && contig)
        return;
    contig_ = contig;
    contigTargets_ = contigBaits_ = nullptr;
    // Cursors belong to one contig.
    targetCursor = baitCursor = 0;
    if (!contig)
        return;
    // A contig without targets or baits leaves its pointer null, which handleReadPair tests before
    // searching.
    if (auto it = targets->find(contig); it != targets->end())
        contigTargets_ = &it->second;
    if (auto it = baits->find(contig); it != baits->end())
        contigBaits_ = &it->second;
}

void TargetMetric::handleReadPair(Read* read, Read*, const std::string&, Locus)
{
    const uint32_t f = read->flag;
    // Secondary alignments count in nothing.
    if (f & 0x100)
        return;
    const bool supplementary = f & 0x800, qcFail = f & 0x200, duplicate = f & 0x400;
    // Supplementary alignments are left out of the read counts, but their bases are counted
    // further down.
    if (!supplementary) {
        ++TOTAL_READS;
        if (!qcFail) {
            ++PF_READS;
            pfBases += std::max(read->len, 0);
            if (!duplicate)
                ++PF_UNIQUE_READS;
        }
    }
    if ((f & 0x4) || qcFail)
        return;

    findContig(read->contigName());
    // Cleared here because the search that would clear them is skipped on a contig without targets
    // or baits.
    overlapping_.clear();
    nearBaits_.clear();
    if (contigTargets_)
        collectOverlappingTargets(read->pos, read->end, *contigTargets_, targetCursor, 0, overlapping_);
    if (contigBaits_)
        collectOverlappingTargets(read->pos, read->end, *contigBaits_, baitCursor, -options->near_distance,
                                  nearBaits_);
    // The mask requires a paired first read that is mapped and whose mate is mapped, so a pair is
    // counted once, through its first read.
    if (!supplementary && (f & 0x4D) == 0x41 && !nearBaits_.empty()) {
        ++selectedPairs;
        if (!duplicate)
            ++selectedUniquePairs;
    }

    collectAlignedBlocks(*read);
    int64_t aligned = 0;
    for (const AlignedBlock& b : blocks_)
        aligned += b.refEnd - b.refStart;
    PF_BASES_ALIGNED += aligned;
    // In this class the PCT_EXC fields gather plain base counts, not percentages; that is why
    // merge can add them.
    if (duplicate)
        PCT_EXC_DUPE += (double)aligned;
    else
        PF_UQ_BASES_ALIGNED += aligned;
    // Comes before the duplicate exit, so the bait totals include the bases of duplicates.
    countBaitBases(*read, aligned);
    if (duplicate)
        return;
    if (!supplementary)
        ++PF_UQ_READS_ALIGNED;
    if ((int32_t)read->qual < options->min_map_qual) {
        PCT_EXC_MAPQ += (double)aligned;
        return;
    }
    // The clipped end affects only the target counts; the bait counts above used the whole
    // alignment.
    Locus countedEnd = read->end;
    if (options->clip_overlapping_reads) {
        const int32_t overlap = countMateOverlapBases(*read);
        PCT_EXC_OVERLAP += overlap;
        clippedAlignmentEnd(*read, overlap, countedEnd);
    }
    // The mate covers the whole read, so nothing is left to count.
    if (countedEnd <= read->pos)
        return;
    countCoveredBases(*read, countedEnd);
}

void TargetMetric::countBaitBases(const Read& read, int64_t aligned)
{
    // No bait within near_distance: all aligned bases are off bait.
    if (nearBaits_.empty()) {
        OFF_BAIT_BASES += aligned;
        return;
    }
    int64_t onBait = 0;
    // nearBaits_ also holds baits that are merely close. Those before the read are skipped, and
    // the first one past its end stops the loop, as the list is sorted.
    for (const IntervalList::Target* bait : nearBaits_) {
        if (bait->end <= read.pos)
            continue;
        if (bait->start >= read.end)
            break;
        for (const AlignedBlock& b : blocks_)
            onBait += std::max<int64_t>(0, (int64_t)std::min(b.refEnd, bait->end) - std::max(b.refStart, bait->start));
    }
    ON_BAIT_BASES += onBait;
    // Of 100 aligned bases with 60 on a bait, the other 40 are near it, so the two totals add up
    // to the aligned bases.
    NEAR_BAIT_BASES += aligned - onBait;
}

// Returns qualities that can be indexed up to the end of the last block, even if the CIGAR spans
// more bases than are stored. A padded result lives in paddedQuals_ and holds until the next
// padding.
const uint8_t* TargetMetric::blockQualities(Read& read)
{
    const uint8_t* quals = read.getQuals();
    const size_t len = (size_t)std::max(read.len, 0);
    size_t needed = 0;
    for (const AlignedBlock& b : blocks_)
        needed = std::max<size_t>(needed, (size_t)b.queryStart + (b.refEnd - b.refStart));
    if (needed <= len)
        return quals;
    // Bases past the stored sequence have no quality, like a record without any.
    paddedQuals_.assign(needed, 0xff);
    std::copy(quals, quals + len, paddedQuals_.begin());
    return paddedQuals_.data();
}

void TargetMetric::countCoveredBases(Read& read, Locus countedEnd)
{
    const uint8_t* quals = blockQualities(read);
    BaseCounts counts;
    // T is sorted and its targets are disjoint: one index follows the bases,
    // cutting each block into stretches outside targets and inside one.
    size_t ti = 0;
    for (const AlignedBlock& b : blocks_) {
        const Locus stop = std::min(b.refEnd, countedEnd);
        // Each pass handles one stretch and moves p to its end. A block [100, 200) with a target
        // [130, 160) gives 30 bases outside, 30 inside and 40 outside.
        for (Locus p = b.refStart; p < stop;) {
            while (ti < overlapping_.size() && overlapping_[ti]->end <= p)
                ++ti;
            const IntervalList::Target* next = ti < overlapping_.size() ? overlapping_[ti] : nullptr;
            // Quality of the base at p: the block's query start plus the distance into the block.
            const uint8_t* q = quals + b.queryStart + (p - b.refStart);
            if (!next || next->start > p) {
                const Locus end = next ? std::min(stop, next->start) : stop;
                countOutsideTargets(q, end - p, counts);
                p = end;
            } else {
                const Locus end = std::min(stop, next->end);
                countInsideTarget(q, next, p, end, counts);
                p = end;
            }
        }
    }
    PCT_EXC_BASEQ += (double)counts.lowQuality;
    PCT_EXC_OFF_TARGET += (double)counts.offTarget;
    ON_TARGET_BASES += counts.onTarget;
    if ((read.flag & 0x9) == 0x1)
        onTargetFromPairBases += counts.onTarget;
}

void TargetMetric::countOutsideTargets(const uint8_t* q, uint32_t n, BaseCounts& counts)
{
    int64_t low = 0;
    // Outside targets only qualities of 2 or less count as low; min_base_qual is not applied here.
    for (uint32_t i = 0; i < n; ++i)
        low += q[i] <= 2;
    counts.lowQuality += low;
    counts.offTarget += n - low;
}

void TargetMetric::countInsideTarget(const uint8_t* q, const IntervalList::Target* t, Locus begin, Locus end,
                                     BaseCounts& counts)
{
    const int32_t minQuality = options->min_base_qual;
    const size_t histogramSize = baseQualityHistogram.size();
    int16_t* unfiltered = nullptr;
    int16_t* highQuality = nullptr;
    for (Locus p = begin; p < end; ++p, ++q) {
        // Such a base adds to no depth array, not even the unfiltered one.
        if (*q <= 2) {
            ++counts.lowQuality;
            continue;
        }
        const Locus i = p - t->start;
        // Fetched only when a base counts, so a target without usable bases gets no array.
        if (!unfiltered)
            unfiltered = depthArray(unfilteredDepth, t);
        addDepth(unfiltered[i]);
        // Qualities above the histogram (255 for none) have no entry.
        if (*q < histogramSize)
            ++baseQualityHistogram[*q];
        // With a minimum of 20, a base of quality 15 is in the unfiltered depth and the histogram
        // but not in the high quality depth, and it raises both lowQuality and offTarget.
        if (*q < minQuality) {
            ++counts.lowQuality;
            ++counts.offTarget;
            continue;
        }
        ++counts.onTarget;
        if (!highQuality)
            highQuality = depthArray(highQualityDepth, t);
        addDepth(highQuality[i]);
    }
}

void TargetMetric::merge(const ReadMetrics& other)
{
    const auto& o = dynamic_cast<const TargetMetric&>(other);
    TOTAL_READS += o.TOTAL_READS;
    PF_READS += o.PF_READS;
    pfBases += o.pfBases;
    PF_UNIQUE_READS += o.PF_UNIQUE_READS;
    selectedPairs += o.selectedPairs;
    selectedUniquePairs += o.selectedUniquePairs;
    PF_UQ_READS_ALIGNED += o.PF_UQ_READS_ALIGNED;
    PF_UQ_BASES_ALIGNED += o.PF_UQ_BASES_ALIGNED;
    ON_BAIT_BASES += o.ON_BAIT_BASES;
    NEAR_BAIT_BASES += o.NEAR_BAIT_BASES;
    OFF_BAIT_BASES += o.OFF_BAIT_BASES;
    ON_TARGET_BASES += o.ON_TARGET_BASES;
    onTargetFromPairBases += o.onTargetFromPairBases;
    PF_BASES_ALIGNED += o.PF_BASES_ALIGNED;
    PCT_EXC_DUPE += o.PCT_EXC_DUPE;
    PCT_EXC_MAPQ += o.PCT_EXC_MAPQ;
    PCT_EXC_BASEQ += o.PCT_EXC_BASEQ;
    PCT_EXC_OVERLAP += o.PCT_EXC_OVERLAP;
    PCT_EXC_OFF_TARGET += o.PCT_EXC_OFF_TARGET;
    mergeDepths(highQualityDepth, o.highQualityDepth);
    mergeDepths(unfilteredDepth, o.unfilteredDepth);
    // Bounded by both sizes, in case the two were built with different caps.
    for (size_t i = 0; i < baseQualityHistogram.size() && i < o.baseQualityHistogram.size(); ++i)
        baseQualityHistogram[i] += o.baseQualityHistogram[i];
}

void TargetMetric::reset()
{
    TOTAL_READS = PF_READS = pfBases = PF_UNIQUE_READS = selectedPairs = selectedUniquePairs = 0;
    PF_UQ_READS_ALIGNED = PF_UQ_BASES_ALIGNED = ON_BAIT_BASES = NEAR_BAIT_BASES = OFF_BAIT_BASES = 0;
    ON_TARGET_BASES = onTargetFromPairBases = PF_BASES_ALIGNED = 0;
    PCT_PF_READS = PCT_PF_UQ_READS = PCT_PF_UQ_READS_ALIGNED = PCT_SELECTED_BASES = PCT_OFF_BAIT = 0;
    ON_BAIT_VS_SELECTED = MEAN_BAIT_COVERAGE = FOLD_ENRICHMENT = MEAN_TARGET_COVERAGE = ZERO_CVG_TARGETS_PCT = 0;
    PCT_EXC_DUPE = PCT_EXC_MAPQ = PCT_EXC_BASEQ = PCT_EXC_OVERLAP = PCT_EXC_OFF_TARGET = 0;
    FOLD_80_BASE_PENALTY = 0;
    PCT_TARGET_BASES_1X = PCT_TARGET_BASES_2X = PCT_TARGET_BASES_10X = PCT_TARGET_BASES_20X = 0;
    PCT_TARGET_BASES_30X = PCT_TARGET_BASES_40X = PCT_TARGET_BASES_50X = PCT_TARGET_BASES_100X = 0;
    AT_DROPOUT = GC_DROPOUT = 0;
    // Together with the cleared contig, this lets the next read start anywhere, even before the
    // last one seen.
    targetCursor = baitCursor = 0;
    contig_ = nullptr;
    contigTargets_ = contigBaits_ = nullptr;
    highQualityDepth.clear();
    unfilteredDepth.clear();
    // Zeroed in place, because the size set by the constructor is still needed.
    std::fill(baseQualityHistogram.begin(), baseQualityHistogram.end(), 0);
}

HsMetricBuilder::HsMetricBuilder(const HsMetricOptions& options, BaitSetInfo info, TargetsByContig targets,
                                 int64_t targetCount, TargetsByContig baits, int64_t baitCount)
    : options_(options), info_(std::move(info)), targets_(std::move(targets)), targetCount_(targetCount),
      baits_(std::move(baits)), baitCount_(baitCount)
{
}

ReadMetrics* HsMetricBuilder::create() const
{
    // Each metric gets pointers into this builder, so the builder must outlive them. Sharing one
    // target list also gives them the same target addresses, which merging the depth arrays
    // depends on.
    return new HsMetric(&options_, &info_, &targets_, targetCount_, &baits_, baitCount_);
}
