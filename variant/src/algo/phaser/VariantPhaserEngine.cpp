// The engine: window loading behind the walker, pileup candidates, VCF
// admission, region cutting and the closing of a shard.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "algo/phaser/VariantPhaser.h"
#include "base/Assert.h"
#include "base/BaseCodes.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

using PHASER::PendingVcfEvent;
using PHASER::SNPEvent;

namespace {

// Bases below this quality are left out of the pileup's depth and allele counts. The two fractions
// further down are taken of that filtered depth, not of all reads over the position.
constexpr uint8_t kMinBaseQuality = 10;
constexpr int32_t kMinDepth = 10;
constexpr double kMinFraction = 0.15;
constexpr double kMaxFraction = 0.85;

// Accepts exactly "." or "PASS". The length is compared first, so a longer value such as "PASS;x"
// is refused, and memcmp reads no byte past the column.
bool passesFilter(const VcfEvent& rec)
{
    const uint32_t n = rec.columnLength(4);
    const char* f = rec.column(4);
    return (n == 1 && f[0] == '.') || (n == 4 && std::memcmp(f, "PASS", 4) == 0);
}

} // namespace

// Every engine works on its own copy of the input cache, so that it can seek and move its window
// independently of other engines.
VariantPhaser::Engine::Engine(const AlgoContext& ctx, VariantPhaser& stage)
    : Algo::Engine(ctx, stage), param(&stage.param), stage_(&stage)
{
    if (stage.inputCache)
        vcfcache = std::make_unique<VCFCache>(*stage.inputCache);
}

VariantPhaser::Engine::~Engine() = default;

// Resets all state of the previous shard, as one engine may serve several. The held reads, their
// base index and prevHeld_ must be reset together, because the indices in one refer to the others.
void VariantPhaser::Engine::init()
{
    Algo::Engine::init();
    if (vcfcache) {
        vcfcache->seekContig(ctx_->shard.contig);
        vcfcache_start = 0;
    }
    blocks.clear();
    blockRegions.clear();
    readQuality = ReadQualityTally();
    const Locus L = param->process_lag;
    // Without a known contig the length falls back to the current window end, so the window is not
    // widened to the right.
    const uint64_t length = ctx_->contig ? ctx_->contig->end : winEnd_;
    winBegin_ = winBegin_ < L ? 0 : winBegin_ - L;
    // The sum is taken in 64 bits so that it cannot wrap before it is clamped. With a lag of 10000
    // on a contig of 25000, a window of 5000-20000 becomes 0-25000.
    winEnd_ = (Locus)std::min<uint64_t>((uint64_t)winEnd_ + L, length);
    // Kept apart from winBegin_ and winEnd_, since exec() moves winBegin_ forward while the last
    // step still needs the original right edge.
    W0_ = winBegin_;
    W1_ = winEnd_;
    readVariantTracker.clear(winBegin_);
    held_.clear();
    heldBase_ = 0;
    // Zero makes every read of the first step count as new, including those that start before the
    // window.
    heldFrom_ = 0;
    prevHeld_.clear();
}

// Works on [f, t), the walker's step shifted back by the lag. For a shard 100000-200000 walked in
// halves, the steps are 90000-140000 and 140000-190000, and the last call adds 190000-210000 to
// close the lag. Near the contig start both ends can be 0, and execLoci() returns at once on such
// an empty step.
void VariantPhaser::Engine::exec(Locus a, Locus b)
{
    const Locus L = param->process_lag;
    const Locus f = a < L ? 0 : a - L;
    const Locus t = b < L ? 0 : b - L;
    {
        static Timer* timer = getTimer("execLoci");
        TimerScope scope(timer);
        if (a == ctx_->shard.begin && W0_ < f)
            execLoci(W0_, f);
        execLoci(f, t);
        if (b == ctx_->shard.end && t < W1_)
            execLoci(t, W1_);
    }
    processRegions(false);
    ALWAYS_ASSERT(vcfcache_start <= readVariantTracker.getStart());
    // Finds the leftmost position still needed: the reads of the first pending event, or else the
    // first read that crosses t, or else t itself. The scan stops at the first read starting past
    // t, so it depends on the tracker's reads being in start order.
    Locus p = t;
    if (!pendingEvents.empty()) {
        p = pendingEvents.front().span_start;
    } else {
        for (const PHASER::ReadSpan& r : readVariantTracker.reads) {
            if (r.start > t)
                break;
            if (t < r.end) {
                p = r.start;
                break;
            }
        }
    }
    // Advance the tracker first: releaseHeldReads() takes its limit from the tracker's new start.
    readVariantTracker.advanceTo(p);
    releaseHeldReads();
    // The held reads serve the pending regions: the cache keeps only what
    // the next step fetches.
    winBegin_ = heldFrom_;
}

// Releases only from the front, so a long read keeps the shorter ones behind it a little longer.
// That keeps the indices simple: an absolute index k is found at held_[k - heldBase_], so after
// three releases from a base of 100, read 105 sits at held_[2].
void VariantPhaser::Engine::releaseHeldReads()
{
    const Locus T = readVariantTracker.getStart();
    while (!held_.empty() && held_.front().fetchEnd() <= T) {
        held_.pop_front();
        ++heldBase_;
    }
}

// Must be called once per step, on adjoining steps and after stepLoci_ is filled. A read reaching
// over several steps is held once and gains the bases of each step's events in turn.
void VariantPhaser::Engine::holdReads(Locus s, Locus e)
{
    stepHeld_.clear();
    size_t j = 0;
    for (Read* r : reads_) {
        uint64_t k;
        // Already held, so it is looked up by pointer. One forward pass of j over prevHeld_ is
        // enough because both lists keep the fetch order; a changed order would run j to the end
        // and trip the assertion.
        if (r->pos < heldFrom_) {
            // The last step fetched every read that starts before this one
            // and reaches into it, in the same order.
            while (j < prevHeld_.size() && prevHeld_[j].first != r)
                ++j;
            ALWAYS_ASSERT(j < prevHeld_.size() && prevHeld_[j].second >= heldBase_);
            k = prevHeld_[j].second;
        } else {
            PHASER::HeldRead& h = held_.emplace_back();
            h.name = r->qname ? r->qname : "";
            h.start = r->pos;
            h.end = r->end;
            h.len = (uint32_t)r->len;
            // Most short reads cover their span in one stretch, kept as a flag.
            PHASER::coveredStretches(*r, param->ignore_del_len, stretches_);
            h.whole = stretches_.size() == 1 && stretches_[0] == PHASER::Stretches::value_type(r->pos, r->end);
            if (!h.whole)
                h.setStretches(stretches_);
            // The absolute index, which stays valid when reads are later released from the front.
            k = heldBase_ + held_.size() - 1;
        }
        stepHeld_.emplace_back(r, k);
        // Cuts the step's sorted loci to those inside both read and step. A read 100-250 in step
        // 200-300 takes the loci 200 to 249; the part before 200 was served by the step before.
        const auto lo = std::lower_bound(stepLoci_.begin(), stepLoci_.end(), std::max(r->pos, s));
        const auto hi = std::lower_bound(lo, stepLoci_.end(), std::min(r->end, e));
        if (lo == hi)
            continue;
        stepBases_.clear();
        const size_t n = PHASER::readBasesAt(r, &*lo, (size_t)(hi - lo), stepBases_);
        PHASER::HeldRead& h = held_[k - heldBase_];
        for (size_t i = 0; i < n; ++i)
            h.addBase({lo[(ptrdiff_t)i], stepBases_[i].first, stepBases_[i].second});
    }
    // This step's list becomes the lookup for the next, and heldFrom_ moves to e so that the next
    // step treats exactly the reads starting at or after e as new.
    prevHeld_.swap(stepHeld_);
    heldFrom_ = e;
}

// Counts bases over [s, e) and proposes a variant wherever they look mixed. Its span_ result is
// used again by execLoci() as the depth per position, so it has to run before that copy.
void VariantPhaser::Engine::pileup(Locus s, Locus e, std::vector<SNPEvent>& out)
{
    const size_t n = e - s;
    span_.assign(n, 0);
    qdepth_.assign(n, 0);
    mismatch_.assign(n, 0);
    deletion_.assign(n, 0);
    counts_.assign(n, {0, 0, 0, 0, 0});
    for (Read* r : reads_) {
        // Counts the whole reference span of a read, deleted and skipped positions as well as
        // low-quality bases; qdepth_ counts only aligned bases that pass the quality limit.
        for (Locus p = std::max(r->pos, s); p < std::min(r->end, e); ++p)
            ++span_[p - s];
        const uint8_t* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarWalk w;
        r->initCigarWalk(w, s, e, KIND_MATCH | KIND_INS | KIND_DEL | KIND_SOFTCLIP);
        while (r->nextCigarBlock(w)) {
            if (w.kind == KIND_DEL) {
                for (Locus p = w.blockRefStart; p < w.refPos; ++p)
                    ++deletion_[p - s];
                continue;
            }
            if (w.kind != KIND_MATCH)
                continue;
            const uint32_t soff = w.blockQueryStart, eoff = w.queryPos;
            const uint32_t sloc = w.blockRefStart, eloc = w.refPos;
            ALWAYS_ASSERT(int(eoff - soff) == int(eloc - sloc));
            for (uint32_t k = 0; k < eloc - sloc; ++k) {
                // Unsigned bytes: a missing quality (255) passes.
                if (quals[soff + k] < kMinBaseQuality)
                    continue;
                const size_t i = sloc + k - s;
                const uint8_t base = bases[soff + k];
                ++qdepth_[i];
                // The fifth slot takes codes that are none of the four bases. Such bases still add
                // to depth and mismatches but are not proposed as an allele.
                ++counts_[i][upperBaseCode[base]];
                if (base != (uint8_t)ref_[i])
                    ++mismatch_[i];
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const int32_t d = qdepth_[i];
        if (d < kMinDepth)
            continue;
        // At depth 30 the limits are 4.5 and 25.5: a position passes with at most 4 deletions, at
        // least 5 mismatches and no base seen 26 times or more.
        const double lo = d * kMinFraction, hi = d * kMaxFraction;
        if (deletion_[i] > lo || mismatch_[i] < lo)
            continue;
        const auto& c = counts_[i];
        if (c[0] >= hi || c[1] >= hi || c[2] >= hi || c[3] >= hi)
            continue;
        SNPEvent ev;
        ev.contig = ctx_->shard.contig;
        ev.pos = s + (Locus)i;
        const uint8_t refCode = upperBaseCode[(uint8_t)ref_[i]];
        ev.ref = (uint8_t)PHASER::kBaseLetters[refCode];
        // The mismatch test above sums over all bases, so each allele has to reach the lower limit
        // by itself. At depth 30, mismatches split 3 and 3 pass the sum but leave no allele, and
        // no event is made.
        for (uint8_t code = 0; code < 4; ++code)
            if (code != refCode && c[code] >= lo)
                ev.alts.push_back((uint8_t)PHASER::kBaseLetters[code]);
        if (!ev.alts.empty())
            out.push_back(std::move(ev));
    }
}

// Needs reads_ of the same step, from which it takes each event's span and links. Admitted events
// go both to out, for the tracker, and to pendingEvents, for the region cutting.
void VariantPhaser::Engine::admitRecords(Locus s, Locus e, std::vector<SNPEvent>& out)
{
    const Locus T = readVariantTracker.getStart();
    // The window starts at the tracker's start and not at s, so the records still in use by
    // pending events stay inside it; exec() asserts this relation.
    vcfcache->setWindow(T, e);
    vcfcache_start = T;
    records_.clear();
    vcfcache->getEvents(s, e, records_);
    const bool debug = (param->debug & 2) != 0;
    for (const VcfEvent* rec : records_) {
        const Locus r = rec->pos;
        // Only the start position decides. The lag makes the window reach into the neighbouring
        // shards, and the shard test leaves their records to them, so a record is admitted by one
        // shard alone.
        if (r < s || r >= e || r < ctx_->shard.begin || r >= ctx_->shard.end)
            continue;
        if (debug)
            std::fprintf(stderr, "Check variant %d ", (int)r);
        // The columns count from ID, so ID to FORMAT are seven and the sample is the eighth.
        if (rec->count < 8)
            throw InvalidArgument(algo_->name() + ": Missing samples in the vcf file. " +
                                  redactSecrets(stage_->inputPath) + ": no column of sample " +
                                  stage_->header.samples.front() + " in the record at " + rec->text + ":" +
                                  std::to_string(r + 1));
        PHASER::VcfSnpEvent ve;
        if (!SNPEvent::assignFromVcf(ve, *rec)) {
            if (debug)
                std::fprintf(stderr, "Skip due to ev assign\n");
            continue;
        }
        if (!passesFilter(*rec)) {
            if (debug)
                std::fprintf(stderr, "Skip due to filter\n");
            continue;
        }
        if (!PHASER::isHetGt(ve)) {
            if (debug)
                std::fprintf(stderr, "Skip due to GT\n");
            continue;
        }
        // A block holds one variant per position: of two records at one
        // position (a split multiallelic site) the first is phased.
        if (!out.empty() && out.back().pos == r) {
            if (debug)
                std::fprintf(stderr, "Skip due to position\n");
            continue;
        }
        out.push_back(ve.ev);
        PendingVcfEvent pe;
        pe.ev = ve.ev;
        // The span starts as the position itself, so an event without reads gets a span of one
        // base; the reads over it then widen it on both sides.
        pe.span_start = r;
        pe.span_end = r + 1;
        int32_t links = 0;
        for (const Read* read : reads_) {
            if (read->pos > r || r > read->end)
                continue;
            pe.span_start = std::min(pe.span_start, read->pos);
            pe.span_end = std::max(pe.span_end, read->end);
            // Counts the reads over this event that start at or before the pending event preceding
            // it, which means they bridge both. With events at 1000 and 1400, reads over 1400
            // starting at 900 and 1200 give one link. The first event in an empty queue gets 0,
            // which nextRegion() does not look at.
            if (!pendingEvents.empty() && read->pos <= pendingEvents.back().ev.pos)
                ++links;
        }
        pe.link_reads = links;
        if (debug)
            std::fprintf(stderr, "Add variant %d/%d-%d/%d\n", (int)r, (int)pe.span_start, (int)pe.span_end,
                         (int)pe.link_reads);
        pendingEvents.push_back(std::move(pe));
    }
}

// The steps build on each other: the fetched reads feed the pileup, the pileup's span_ gives the
// depth, the depth decides in keep() which events are tracked, and the loci kept there are what
// holdReads() collects bases for.
void VariantPhaser::Engine::execLoci(Locus s, Locus e)
{
    if (e <= s)
        return;
    reads_.clear();
    if (ctx_->reads)
        ctx_->reads->fetch(s, e, param->read_flag_mask, reads_);
    ref_.assign(e - s, 'N');
    if (ctx_->reference && ctx_->reference->fetch(ctx_->shard.contig, s, e, ref_.data()) < 0)
        throw RuntimeError(algo_->name() + ": failed to read the reference of " + ctx_->shard.contig);

    std::vector<SNPEvent> candidates, admitted;
    pileup(s, e, candidates);

    PHASER::ReadVariantTracker& tr = readVariantTracker;
    // The tracker's depth is indexed from its own start T, while span_ is indexed from s, hence
    // the two offsets in the copy.
    const Locus T = tr.getStart();
    if (T < e) {
        tr.depth.resize(e - T);
        for (Locus p = std::max(s, T); p < e; ++p)
            tr.depth.set(p - T, span_[p - s]);
    }
    if (vcfcache)
        admitRecords(s, e, admitted);

    stepLoci_.clear();
    // An event over the depth limit is left out of the tracker and gets no read bases, but if it
    // came from the VCF it remains in pendingEvents.
    auto keep = [&](SNPEvent&& ev) {
        if (param->max_depth <= 0 || tr.depthAt(ev.pos) <= param->max_depth) {
            stepLoci_.push_back(ev.pos);
            tr.events.push_back(std::move(ev));
        }
    };
    // Merges two lists in position order, which keeps both tr.events and stepLoci_ sorted;
    // holdReads() searches the latter by bisection. At equal positions the VCF event is kept with
    // both source bits, and the pileup's candidate is dropped.
    size_t i = 0, j = 0;
    while (i < candidates.size() || j < admitted.size()) {
        if (j == admitted.size() || (i < candidates.size() && candidates[i].pos < admitted[j].pos)) {
            candidates[i].source = PHASER::SOURCE_PILEUP;
            keep(std::move(candidates[i++]));
        } else if (i == candidates.size() || admitted[j].pos < candidates[i].pos) {
            admitted[j].source = PHASER::SOURCE_VCF;
            keep(std::move(admitted[j++]));
        } else {
            admitted[j].source = PHASER::SOURCE_VCF | PHASER::SOURCE_PILEUP;
            keep(std::move(admitted[j++]));
            ++i;
        }
    }
    holdReads(s, e);
    // A read is fetched by every step it overlaps; listing it only in the step where it starts
    // enters it once.
    for (const Read* r : reads_)
        if (r->pos >= s && r->pos < e)
            tr.reads.push_back({r->pos, r->end});
}

// Walks the pending events until a weak link, a limit or the end of the queue. A limit cuts the
// region at its weakest link so far; otherwise the region takes everything walked, provided its
// reads are complete. On false the queue is unchanged and the events wait for the next step.
bool VariantPhaser::Engine::nextRegion(bool final, std::vector<SNPEvent>& events, Locus& start, Locus& end)
{
    const std::deque<PendingVcfEvent>& P = pendingEvents;
    const size_t N = P.size();
    if (N == 0)
        return false;
    const int64_t d = P[0].ev.pos;
    const int64_t maxVars = param->max_region_vars;
    const int64_t maxSize = param->max_region_size;
    int64_t lastEnd = d + 1;
    size_t cut = 0, f = 1;
    bool limited = false;
    if (N > 1) {
        int32_t weakest = INT32_MAX;
        size_t i = 1;
        bool ranOut = false, broken = false;
        while ((int64_t)i < maxVars && lastEnd < d + maxSize) {
            if (P[i].link_reads < param->min_region_link) {
                f = i;
                broken = true;
                break;
            }
            lastEnd = (int64_t)P[i].ev.pos + 1;
            // The strict comparison keeps the first of equally weak links. With links 9, 4, 7, 4
            // for events 1 to 4, cut becomes 2: events 0 and 1 form the region and event 2 opens
            // the next.
            if (P[i].link_reads < weakest) {
                weakest = P[i].link_reads;
                cut = i;
            }
            if (++i == N) {
                f = N;
                ranOut = true;
                break;
            }
        }
        // The count limit counts as a limit even before the events run out.
        limited = !broken && !(ranOut && (int64_t)f < maxVars && lastEnd < d + maxSize);
    } else {
        limited = !(1 < maxVars && d + 1 < d + maxSize);
    }
    if (limited) {
        // A region holds at least the first event, so every cut makes progress.
        cut = std::max<size_t>(cut, 1);
    } else {
        // While reads over the last event reach past what the tracker has covered, events still to
        // come may link to it, so the region is held back. The final call has nothing more to wait
        // for.
        if (!final && readVariantTracker.coveredEnd() < P[f - 1].span_end)
            return false;
        cut = f;
    }
    events.clear();
    for (size_t k = 0; k < cut; ++k)
        events.push_back(P[k].ev);
    // The bounds are those of the reads over the first and last event, so they are wider than the
    // events and may overlap the bounds of the next region.
    start = P[0].span_start;
    end = P[cut - 1].span_end;
    pendingEvents.erase(pendingEvents.begin(), pendingEvents.begin() + (ptrdiff_t)cut);
    return true;
}

// Each successful cut removes at least one event, so the loop ends. With final set, nextRegion()
// succeeds for every non-empty queue and all pending events are used up.
void VariantPhaser::Engine::processRegions(bool final)
{
    std::vector<SNPEvent> events;
    Locus start = 0, end = 0;
    while (!pendingEvents.empty() && nextRegion(final, events, start, end))
        runRegion(events, start, end);
}

void VariantPhaser::Engine::runRegion(const std::vector<SNPEvent>& events, Locus start, Locus end)
{
    if (param->debug != 0)
        std::fprintf(stderr, "Region %s:%d-%d (%d-%d), buffer(%d-%d), VcfEvts %d, peakmem=%d\n", ctx_->shard.contig,
                     (int)events.front().pos, (int)(events.back().pos + 1), (int)start, (int)end,
                     (int)readVariantTracker.getStart(), (int)readVariantTracker.coveredEnd(), (int)events.size(),
                     (int)(peakRssBytes() >> 20));
    static Timer* timer = getTimer("execRegionByClustering");
    TimerScope scope(timer);
    // Comparing the count before and after tells whether this region added a block; without the
    // test, back() could be a block of an earlier region.
    const size_t before = blocks.size();
    weakEvents.clear();
    execRegionByClustering(events, start, end);
    // A weak het counts as starved unless the region's block phased it anyway.
    const PhaseBlock* pb = blocks.size() > before ? &blocks.back() : nullptr;
    for (uint32_t pos : weakEvents) {
        bool phased = false;
        if (pb && pb->haps.size() == 2) {
            // The block's variants are in position order.
            const auto at = std::lower_bound(pb->variants.begin(), pb->variants.end(), pos,
                                             [](const SNPEvent& v, uint32_t p) { return v.pos < p; });
            const size_t j = (size_t)(at - pb->variants.begin());
            // The end test comes first because j and at are valid only if it holds. A het counts
            // as phased when its tag lacks TAG_P and the two haplotypes carry known, different
            // alleles: 0 and 1 count, while 1 and 1, or -1 and 1, leave it starved.
            phased = at != pb->variants.end() && at->pos == pos && !(pb->variant_tags[j] & PHASER::TAG_P) &&
                     pb->haps[0][j] >= 0 && pb->haps[1][j] >= 0 && pb->haps[0][j] != pb->haps[1][j];
        }
        readQuality.starved += !phased;
    }
}

// Ends the shard: flushes the queue, trims the blocks to the shard and splits them into head, tail
// and the ones between. The returned result belongs to the caller.
Algo::Result* VariantPhaser::Engine::done()
{
    processRegions(true);
    // Swapping with an empty deque gives the memory back, which clear() need not do.
    std::deque<PHASER::HeldRead>().swap(held_);
    prevHeld_.clear();
    const AlgoContext& ac = *ctx_;
    for (const PhaseBlock& b : blocks)
        b.check();
    // Drops blocks that lie wholly in the left margin. blocks and blockRegions run in parallel, so
    // each removal here and below is made in both.
    while (!blocks.empty() && blocks.front().e <= ac.shard.begin) {
        blocks.pop_front();
        blockRegions.pop_front();
    }
    while (!blocks.empty()) {
        // The last block starting inside the shard ends the loop. At that point the outermost
        // blocks are known, and cutting the front's start and the back's end to the shard is
        // enough.
        if (blocks.back().s < ac.shard.end) {
            blocks.front().s = std::max(blocks.front().s, ac.shard.begin);
            blocks.back().e = std::min(blocks.back().e, ac.shard.end);
            break;
        }
        blocks.pop_back();
        blockRegions.pop_back();
    }
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        VariantPhaser::fixPhaseBlockExt(blocks[i], blocks[i + 1]);
    auto r = std::make_unique<Result>();
    // At the start of a contig no earlier shard can join, so there is no head. Elsewhere a single
    // block becomes the head and the tail stays null; on the first shard a single block becomes
    // the tail.
    if (ac.shard.begin != 0 && !blocks.empty()) {
        r->headBlock = std::make_unique<PhaseBlock>();
        const std::unique_ptr<PhaseBlock>& headBlock = r->headBlock;
        headBlock->swap(blocks.front());
        blocks.pop_front();
        ALWAYS_ASSERT(strcmp(headBlock->chr, ac.shard.contig) == 0);
    }
    if (!blocks.empty()) {
        r->tailBlock = std::make_unique<PhaseBlock>();
        const std::unique_ptr<PhaseBlock>& tailBlock = r->tailBlock;
        tailBlock->swap(blocks.back());
        blocks.pop_back();
        ALWAYS_ASSERT(strcmp(tailBlock->chr, ac.shard.contig) == 0);
    }
    // Head and tail have left the deque by now and keep their reads, which merge needs to link
    // them across the shard border; only the finished blocks between are pruned.
    for (PhaseBlock& b : blocks)
        b.pruneReads(false);
    // Head and tail were taken from blocks but not from blockRegions, so their regions are
    // included here, in block order.
    for (auto& list : blockRegions)
        r->regions.insert(r->regions.end(), list.begin(), list.end());
    blockRegions.clear();
    r->blocks.swap(blocks);
    blocks.clear();
    r->readQuality = readQuality;
    return r.release();
}
