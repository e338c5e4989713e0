// Shard results on the output thread: blocks crossing shard borders are
// joined by read evidence, finished blocks written, BED regions released.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "algo/phaser/VariantPhaser.h"
#include "base/Assert.h"
#include "base/MathUtils.h"

namespace {

// The reads of a block in name order, from its read map or from its packed
// reads (a block holds one of the two).
class ReadCursor {
public:
    // An empty read map selects the packed reads, so a block with neither is done at once. The
    // cursor keeps a pointer and an iterator into the block, which must outlive it and keep its
    // reads unchanged meanwhile.
    explicit ReadCursor(const PHASER::PhaseBlock& b) : b_(&b), it_(b.reads.begin()), packed_(b.reads.empty()) {}
    bool done() const { return packed_ ? i_ == b_->packed.size() : it_ == b_->reads.end(); }
    void next()
    {
        if (packed_)
            ++i_;
        else
            ++it_;
    }
    // The view points into the block's own storage; mergePhaseBlocks copies it into a std::string
    // before storing it.
    std::string_view name() const { return packed_ ? b_->packed.name(entry()) : std::string_view(it_->first); }
    uint32_t start() const { return packed_ ? entry().start : it_->second.start; }
    uint32_t end() const { return packed_ ? entry().end : it_->second.end; }
    double score(size_t k) const { return packed_ ? (double)entry().scores[k] : it_->second.scores[k]; }

private:
    const PHASER::PackedReads::Entry& entry() const { return b_->packed.entries[i_]; }
    const PHASER::PhaseBlock* b_;
    std::map<std::string, PHASER::ReadPhase, std::less<>>::const_iterator it_;
    size_t i_ = 0;
    bool packed_;
};

} // namespace

void VariantPhaser::fixPhaseBlockExt(PhaseBlock& pb0, PhaseBlock& pb1)
{
    if (std::strcmp(pb0.chr, pb1.chr) != 0)
        return;
    ALWAYS_ASSERT(pb0.e <= pb1.s);
    pb0.ext_e = std::min(pb0.ext_e, pb1.s);
    pb1.ext_s = std::max(pb1.ext_s, pb0.ext_e);
    pb0.trimToExt();
    pb1.trimToExt();
    // A block trimmed to no variant writes its records unphased.
    if (!pb0.variants.empty() && !pb1.variants.empty())
        ALWAYS_ASSERT(pb0.variants.back().pos < pb1.variants.front().pos);
}

// Tries to extend pb0 by pb1 using the reads they share. On true, pb0 holds the joined block and
// the caller can drop pb1. On false both blocks live on, but if they are on one contig their
// output stretches have been trimmed against each other, which the caller's writing relies on.
bool VariantPhaser::mergePhaseBlocks(PhaseBlock& pb0, PhaseBlock& pb1, bool likelihoodJoin,
                                     bool keepLeftOverhang) const
{
    (void)likelihoodJoin;  // the stage always joins by likelihood
    const int level = param.debug;
    if (level >= 2) {
        std::fprintf(stderr, "pb0 : ");
        PHASER::debugoutPhaseBlock(pb0, level);
        std::fprintf(stderr, "pb1 : ");
        PHASER::debugoutPhaseBlock(pb1, level);
    }
    if (std::strcmp(pb0.chr, pb1.chr) != 0)
        return false;
    // With pb1 starting at or past pb0.re there is no read evidence to weigh, so the borders are
    // settled and the blocks stay apart.
    if (pb1.s >= pb0.re) {
        fixPhaseBlockExt(pb0, pb1);
        return false;
    }
    fixPhaseBlockExt(pb0, pb1);
    ALWAYS_ASSERT((pb0.haps.size() == 2) && (pb1.haps.size() == 2));
    // Ascending name order: the sums must not depend on a hash table. The
    // packed reads are walked as they are, the read map of a whole shard
    // is never made.
    if (!pb0.reads.empty() && pb0.packed.size() != 0)
        pb0.unpackReads();
    // ReadCursor looks at the packed reads only when the map is empty, so a block holding both
    // must be unpacked first or its packed reads would be passed over.
    if (!pb1.reads.empty() && pb1.packed.size() != 0)
        pb1.unpackReads();
    // Log10 likelihoods of the two ways to join: keep pairs equal haplotype numbers, flip pairs
    // crossed ones. A read with scores -1, -5 in pb0 and -1, -6 in pb1 adds about -2 to keep and
    // about -6 to flip, so it speaks for keep.
    double keep = 0, flip = 0;
    ReadCursor i1(pb1);
    for (ReadCursor i0(pb0); !i0.done(); i0.next()) {
        // Both cursors move forward only, which makes this one linear pass. It finds the shared
        // names because both sides are in the same ascending order.
        while (!i1.done() && i1.name() < i0.name())
            i1.next();
        if (i1.done())
            break;
        // A read seen in one block alone says nothing about how the two blocks relate.
        if (i1.name() != i0.name())
            continue;
        const double a0 = i0.score(0), a1 = i0.score(1), b0 = i1.score(0), b1 = i1.score(1);
        keep += approximateLog10SumLog10(a0 + b0, a1 + b1);
        flip += approximateLog10SumLog10(a0 + b1, a1 + b0);
    }
    if (level >= 2)
        std::fprintf(stderr, "conf : %f %f\n", keep, flip);
    // The factor 10 turns the log10 difference into a phred-like value: keep -12.0 and flip -14.5
    // give 25, which joins at a call_conf of 20 but not of 30. Without shared reads both sums are
    // 0, so any positive call_conf refuses the join.
    if (10 * std::fabs(keep - flip) < param.call_conf)
        return false;

    const bool flipped = keep < flip;
    PhaseBlock combinedPhaseBlock;
    PhaseBlock& c = combinedPhaseBlock;
    // The joined block runs from pb0's left borders to pb1's right ones. Keeping pb0.s also keeps
    // the phase set, since writeOutPhaseBlock derives PS from s.
    c.chr = pb0.chr;
    c.s = pb0.s;
    c.e = pb1.e;
    c.rs = pb0.rs;
    c.re = pb1.re;
    c.ext_s = pb0.ext_s;
    c.ext_e = pb1.ext_e;
    c.variants = pb0.variants;
    // Plain appending keeps the variants in position order, because fixPhaseBlockExt has asserted
    // that pb0's last variant lies before pb1's first.
    c.variants.insert(c.variants.end(), pb1.variants.begin(), pb1.variants.end());
    c.variant_tags = pb0.variant_tags;
    c.variant_tags.insert(c.variant_tags.end(), pb1.variant_tags.begin(), pb1.variant_tags.end());
    c.haps.resize(2);
    for (int h = 0; h < 2; ++h) {
        c.haps[(size_t)h] = pb0.haps[(size_t)h];
        // When flipped, pb1's haplotype 1 continues pb0's haplotype 0 and the other way round. The
        // read scores below are crossed in the same way, so score k keeps describing haplotype k.
        const auto& add = pb1.haps[(size_t)(flipped ? 1 - h : h)];
        c.haps[(size_t)h].insert(c.haps[(size_t)h].end(), add.begin(), add.end());
    }
    ALWAYS_ASSERT(c.haps[0].size() == c.variants.size());
    ALWAYS_ASSERT(c.haps[1].size() == c.variants.size());
    ReadCursor i0(pb0);
    // The scoring pass has used up i1, so the second pass starts it afresh.
    i1 = ReadCursor(pb1);
    while (!i0.done() || !i1.done()) {
        // Merges two sorted name lists: the smaller name goes first, and a name on both sides sets
        // both flags. With a, c in pb0 and b, c in pb1 the steps are a from pb0, b from pb1, then
        // c from both with its scores added.
        const bool from0 = !i0.done() && (i1.done() || i0.name() <= i1.name());
        const bool from1 = !i1.done() && (i0.done() || i1.name() <= i0.name());
        const std::string_view name = from0 ? i0.name() : i1.name();
        PHASER::ReadPhase r;
        r.scores.assign(2, 0.0);
        if (from0) {
            r.scores[0] += i0.score(0);
            r.scores[1] += i0.score(1);
            r.start = i0.start();
            r.end = i0.end();
        }
        if (from1) {
            r.scores[0] += i1.score(flipped ? 1 : 0);
            r.scores[1] += i1.score(flipped ? 0 : 1);
            r.start = i1.start();
            r.end = i1.end();
        }
        // A read can link to a later block only if it reaches past c.e, so the others are dropped
        // here and the map stays small over a long chain of joins. Names arrive in ascending
        // order, which makes the end of the map the right hint.
        if (r.end > c.e || (keepLeftOverhang && r.start < c.s))
            c.reads.emplace_hint(c.reads.end(), std::string(name), std::move(r));
        if (from0)
            i0.next();
        if (from1)
            i1.next();
    }
    if (level >= 2) {
        std::fprintf(stderr, "CombinedPb : ");
        PHASER::debugoutPhaseBlock(c, level);
    }
    // The cursors and name views point into pb0 until here, so it is replaced last. Its former
    // content is freed with the local block.
    pb0.swap(c);
    return true;
}

namespace {

// Drops the pending regions from end on.
void endRegionsAt(std::deque<PHASER::PhaseRegion>& pending, uint32_t end)
{
    // Works from the back, so the regions must be in ascending order. With 100-200, 200-300,
    // 300-400 and end 250 the last is dropped, the middle one becomes 200-250 and the first is not
    // touched. Contigs are not looked at here; the callers compare them first.
    while (!pending.empty()) {
        PHASER::PhaseRegion& r = pending.back();
        if (r.start >= end) {
            pending.pop_back();
            continue;
        }
        r.end = std::min(r.end, end);
        break;
    }
}

} // namespace

void VariantPhaser::trimRegionsAtBoundary(const PhaseBlock& tail, const PhaseBlock& head,
                                          std::deque<PhaseRegion>& pending, std::deque<PhaseRegion>& shard)
{
    if (std::strcmp(tail.chr, head.chr) != 0)
        return;
    // The stretch where both blocks have reads goes to neither, except where
    // a block writes its records: those keep their own block's stretches.
    endRegionsAt(pending, std::max(head.rs, tail.ext_e));
    const uint32_t shardStart = std::min(tail.re, head.ext_s);
    while (!shard.empty()) {
        PhaseRegion& r = shard.front();
        if (r.end <= shardStart) {
            shard.pop_front();
            continue;
        }
        r.start = std::max(r.start, shardStart);
        break;
    }
}

// Needs a current tail block and a first pending region on the same contig; merge sees to both by
// flushing everything when the contig changes. The block is released afterwards so that it is not
// written twice.
void VariantPhaser::writeTailBlock()
{
    PhaseBlock* tailBlock = currTailBlock.get();
    switchOutputContig(tailBlock->chr);
    ALWAYS_ASSERT(!unphasedRegions.empty());
    const UnphasedRegion& firstRegion = unphasedRegions.front();
    ALWAYS_ASSERT(strcmp(firstRegion.contig, tailBlock->chr) == 0);
    writeOutPhaseBlock(writer.get(), extWriter.get(), inputCache.get(), *tailBlock);
    currTailBlock.reset();
}

void VariantPhaser::releaseBedRegions(const Shard& shard)
{
    // Floored at 0: a shard ending within the lag holds everything back.
    const Locus held = shard.end > param.process_lag ? shard.end - param.process_lag : 0;
    // Regions within the lag stay back because a later shard may still shorten them through
    // endRegionsAt. With shard.end 500000 and a lag of 100000, a region ending at 400000 is
    // written and one ending at 400001 waits. Regions of another contig are written regardless.
    // Stopping at the first held region keeps the order.
    while (!phaseRegions.empty()) {
        const PhaseRegion& r = phaseRegions.front();
        if (std::strcmp(r.contig, shard.contig) == 0 && r.end > held)
            break;
        writeBedRegionInIntervals(r);
        phaseRegions.pop_front();
    }
}

// Takes ownership of result. Shards must come in genome order, because regions, tail block and BED
// stretches are all extended at their end and written from their front.
void VariantPhaser::merge(const Shard& shard, Algo::Result* result)
{
    std::unique_ptr<Algo::Result> owned(result);
    if (!unphasedRegions.empty() && std::strcmp(unphasedRegions.back().contig, shard.contig) == 0 &&
        unphasedRegions.back().end >= shard.begin) {
        // A touching shard lengthens the last pending region: 0-1000 and a shard 1000-2000 become
        // 0-2000. A gap on the same contig starts a new entry instead, so positions outside the
        // shards are not taken as pending.
        unphasedRegions.back().end = shard.end;
    } else if (!unphasedRegions.empty() && std::strcmp(unphasedRegions.back().contig, shard.contig) != 0) {
        // On a new contig the held tail block goes first. Writing it also removes its stretch from
        // unphasedRegions; the other way round its records would come out unphased.
        if (currTailBlock) {
            switchOutputContig(currTailBlock->chr);
            writeOutPhaseBlock(writer.get(), extWriter.get(), inputCache.get(), *currTailBlock);
            currTailBlock.reset();
        }
        for (const UnphasedRegion& u : unphasedRegions)
            if (u.contig && u.begin < u.end) {
                switchOutputContig(u.contig);
                writeOutUnphasedRegion(writer.get(), inputCache.get(), u.contig, u.begin, u.end);
            }
        unphasedRegions.clear();
        unphasedRegions.push_back({shard.contig, shard.begin, shard.end});
    } else {
        unphasedRegions.push_back({shard.contig, shard.begin, shard.end});
    }
    // A result of another type leaves its shard in unphasedRegions, so its records are still
    // written later, without phase.
    auto* r = dynamic_cast<Result*>(result);
    if (!r)
        return;
    readQuality.add(r->readQuality);
    if (param.debug >= 2) {
        auto block = [](const PhaseBlock* b) {
            if (b)
                std::fprintf(stderr, "%s:%d-%d", b->chr, (int)b->s, (int)b->e);
            else
                std::fprintf(stderr, "NULL");
        };
        std::fprintf(stderr, "Merge shard %s:%d-%d, currTailBlock ", shard.contig, (int)shard.begin, (int)shard.end);
        block(currTailBlock.get());
        std::fprintf(stderr, " r->headBlock ");
        block(r->headBlock.get());
        std::fprintf(stderr, " r->tailBlock ");
        block(r->tailBlock.get());
        std::fprintf(stderr, " unphased %d : ", (int)unphasedRegions.size());
        for (const UnphasedRegion& u : unphasedRegions)
            std::fprintf(stderr, "%s:%d-%d ", u.contig, (int)u.begin, (int)u.end);
        std::fprintf(stderr, "\n");
        std::fflush(stderr);
    }
    if (r->headBlock) {
        // The shard's first block either becomes the tail, is joined to it, or pushes it out.
        // tailOut is taken before the join because a successful join replaces the tail's ext_e
        // with the head's.
        if (!currTailBlock) {
            currTailBlock = std::move(r->headBlock);
        } else if (const uint32_t tailOut = std::min(currTailBlock->ext_e, r->headBlock->s);
                   mergePhaseBlocks(*currTailBlock, *r->headBlock, true, false)) {
            // The head's records, written from the tail's output end on, are
            // described by the head's own stretches.
            if (!r->regions.empty() && std::strcmp(r->regions.front().contig, currTailBlock->chr) == 0)
                endRegionsAt(phaseRegions, tailOut);
            r->headBlock.reset();
        } else {
            // The trim reads the tail block, so it must come before writeTailBlock releases it.
            trimRegionsAtBoundary(*currTailBlock, *r->headBlock, phaseRegions, r->regions);
            writeTailBlock();
            currTailBlock = std::move(r->headBlock);
        }
    }
    // A shard with its own tail block closes the held one, which may just have been joined with
    // the head. It is written before the shard's inner blocks to keep the output ascending.
    // Without a new tail it stays open for the next shard.
    if (r->tailBlock && currTailBlock)
        writeTailBlock();
    if (!r->blocks.empty()) {
        switchOutputContig(r->blocks.front().chr);
        for (PhaseBlock& b : r->blocks)
            writeOutPhaseBlock(writer.get(), extWriter.get(), inputCache.get(), b);
    }
    if (r->tailBlock)
        currTailBlock = std::move(r->tailBlock);
    // Added after the trimming above, which expects the back of phaseRegions to belong to the
    // earlier shards.
    for (const PhaseRegion& region : r->regions)
        PHASER::addPhaseRegion(phaseRegions, region);
    releaseBedRegions(shard);
}
