// The evidence of one step: the tumor sample's bases piled up per position,
// each position routed to a depth count or kept as an alt-table row.
#include "algo/AlgoReadCache.h"
#include "algo/onco/filter/OrientationBias.h"
#include "algo/ReferenceWindow.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

// Builds a table indexed by read group index that is nonzero where the group's sample equals
// tumor_sample, so pileUp tests a read with one lookup instead of a string comparison.
OrientationBias::Engine::Engine(const AlgoContext& ctx, OrientationBias& stage)
    : Algo::Engine(ctx, stage), stage_(stage), reads_(stage.read_cache->clone(&ctx))
{
    for (const ReadGroup& g : ctx.reads->getHeader()->readGroups) {
        if (g.index < 0)
            continue;
        if ((size_t)g.index >= tumorGroup_.size())
            tumorGroup_.resize((size_t)g.index + 1, 0);
        tumorGroup_[(size_t)g.index] = g.sample && stage.tumor_sample == g.sample;
    }
}

OrientationBias::Engine::~Engine() = default;

void OrientationBias::Engine::init()
{
    Algo::Engine::init();
    sites_.clear();
    previousEnd_ = ctx_->shard.begin;
}

void OrientationBias::Engine::exec(Locus begin, Locus end)
{
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* statsTimer = getTimer("build_stats");
    winBegin_ = end;
    reads_->advance(previousEnd_);
    // Recorded before the early returns below, so the next step advances the cache past this one
    // even when it yields no sites.
    previousEnd_ = end;
    Locus effectiveEnd = end;
    size_t fetched = 0;
    {
        TimerScope t(refTimer);
        // One extra base on each side gives a position its neighbours. For begin 100 and end 200
        // the bases 99 to 200 are asked for, and the 102 bases make 100 sites, 100 to 199. With
        // begin 0 there is no left neighbour, so sites start at 1.
        windowStart_ = begin > 0 ? begin - 1 : 0;
        fetched = fetchReferenceWindow(*ctx_->reference, stage_.name(), ctx_->shard.contig, windowStart_, end + 1,
                                       bases_);
        if (fetched == 0)
            return;
        effectiveEnd = std::min<Locus>(end, windowStart_ + (Locus)fetched);
    }
    fetched_.clear();
    {
        TimerScope t(fetchTimer);
        reads_->fetch(begin, effectiveEnd, fetched_);
    }
    if (fetched_.empty())
        return;
    TimerScope t(statsTimer);
    // Sites are reused from step to step so their mapping-quality lists keep their room.
    window_.resize(fetched >= 3 ? fetched - 2 : 0);
    for (size_t k = 0; k < window_.size(); ++k) {
        OrientationSite& s = window_[k];
        s.context.assign(&bases_[k], 3);
        std::fill(std::begin(s.base_counts), std::end(s.base_counts), 0);
        std::fill(std::begin(s.f1r2_counts), std::end(s.f1r2_counts), 0);
        s.ref_count = s.alt_count = s.ref_f1r2 = s.alt_f1r2 = s.depth = s.indel_count = s.median_map_qual = 0;
        s.map_quals.clear();
        s.alt = 'N';
    }
    // Locus of window_[0], the middle base of the first triplet. It must be set before pileUp,
    // which turns loci into window indices with it.
    siteBegin_ = windowStart_ + 1;
    for (Read* r : fetched_)
        pileUp(r, begin, effectiveEnd);
    for (OrientationSite& s : window_)
        finishSite(s);
}

void OrientationBias::Engine::pileUp(Read* read, Locus begin, Locus effectiveEnd)
{
    if (!read->readGroup || read->readGroup->index < 0 || (size_t)read->readGroup->index >= tumorGroup_.size() ||
        !tumorGroup_[(size_t)read->readGroup->index] || read->pos == read->end)
        return;
    Locus from = read->pos, to = read->end;
    // Bases past the other end of a short fragment are adapter, not sample.
    const int64_t t = read->isize, mateStart = read->mpos;
    // Requires a pair with both mates mapped on opposite strands. The limit is on the signed
    // isize, so a negative one of any length passes; a reverse read whose mate starts earlier then
    // keeps its start, because max() changes nothing. A forward read at 1000 with isize 80 and its
    // mate at 1030 is cut at 1080.
    if (t != 0 && t <= 100 && (read->flag & 0xd) == 0x1 && read->isReverse() != ((read->flag & 0x20) != 0)) {
        if (read->isReverse()) {
            if ((int64_t)read->end > mateStart + 1)
                from = (Locus)std::max<int64_t>(from, mateStart);
        } else if (mateStart + t >= (int64_t)read->pos) {
            to = (Locus)std::min<int64_t>(to, (int64_t)read->pos + std::llabs(t));
        }
    }
    if (from >= to)
        return;
    // True for a forward first read or a reverse second read: flags 99 and 147 give F1R2, flags 83
    // and 163 give F2R1.
    const bool f1r2 = ((read->flag & 0x41) == 0x41) != read->isReverse();
    const int minQual = stage_.min_base_qual;
    const uint8_t* bases = nullptr;
    const uint8_t* quals = nullptr;
    auto site = [&](Locus p) -> OrientationSite* {
        if (p < siteBegin_ || p - siteBegin_ >= window_.size())
            return nullptr;
        return &window_[p - siteBegin_];
    };
    auto qualAt = [&](uint32_t offset) -> int { return quals[offset] == 0xff ? 255 : quals[offset]; };
    CigarWalk w;
    read->initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL);
    while (read->nextCigarBlock(w)) {
        const Locus b = w.blockRefStart, n = w.refPos;
        if (b >= effectiveEnd)
            break;
        if (n <= begin)
            continue;
        if (w.kind == KIND_DEL) {
            // Deleted bases have no quality of their own to compare, so with a threshold above 15
            // a deletion counts only at the base before it, further down.
            if (minQual > 15)
                continue;
            for (Locus p = b; p < n; ++p)
                if (OrientationSite* s = site(p)) {
                    ++s->indel_count;
                    s->map_quals.push_back(read->qual);
                }
            continue;
        }
        if (!bases) {
            bases = read->getBases();
            quals = read->getQuals();
        }
        const uint32_t o = w.blockQueryStart;
        bool insertionSide = true;
        if (w.nextKind == KIND_DEL && qualAt(o + (n - b) - 1) > minQual) {
            if (OrientationSite* s = site(n - 1))
                ++s->indel_count;
            // In a one-base block the first and last base are the same site. Skipping the
            // insertion test there keeps a base between an insertion and a deletion from being
            // counted twice.
            insertionSide = n - b >= 2;
        }
        if (insertionSide && w.prevKind == KIND_INS && qualAt(o) > minQual)
            if (OrientationSite* s = site(b))
                ++s->indel_count;
        for (Locus p = b; p < n; ++p) {
            OrientationSite* s = site(p);
            if (!s)
                continue;
            const uint32_t offset = o + (p - b);
            const uint8_t index = orientationBaseIndex[bases[offset]];
            // The quality must exceed the threshold, not just reach it. Sites outside the window
            // were dropped above, so a read spanning two steps adds to each step's own sites.
            if (qualAt(offset) <= minQual || index > 3)
                continue;
            ++s->base_counts[index];
            s->map_quals.push_back(read->qual);
            if (f1r2)
                ++s->f1r2_counts[index];
        }
    }
}

void OrientationBias::Engine::finishSite(OrientationSite& s)
{
    const uint8_t r = orientationBaseIndex[(uint8_t)s.context[1]];
    if (s.context.find('N') != std::string::npos || r > 3)
        return;
    s.ref_count = s.base_counts[r];
    s.ref_f1r2 = s.f1r2_counts[r];
    int best = -1;
    // The strict comparison gives a tie to the lower base index: with reference C and two reads
    // each of A and G, A is taken.
    for (int i = 0; i < 4; ++i)
        if (i != r && s.base_counts[i] > 0 && (best < 0 || s.base_counts[i] > s.base_counts[best]))
            best = i;
    if (best >= 0) {
        s.alt_count = s.base_counts[best];
        s.alt_f1r2 = s.f1r2_counts[best];
        s.alt = "ACGT"[best];
    }
    s.depth = s.base_counts[0] + s.base_counts[1] + s.base_counts[2] + s.base_counts[3];
    std::vector<int32_t>& q = s.map_quals;
    if (!q.empty()) {
        std::sort(q.begin(), q.end());
        const size_t n = q.size();
        s.median_map_qual = n % 2 ? q[n / 2] : (q[n / 2] + q[n / 2 - 1]) / 2;
    }
    // Emptied before the site may be copied into sites_, so kept rows carry no quality lists while
    // this site keeps its storage for the next step.
    q.clear();
    // Depth counts A, C, G and T bases but not deletions. With a ratio of 0.5 and depth 10, five
    // indels pass and six drop the site.
    if (s.depth <= 0 || !((float)s.indel_count <= (float)s.depth * stage_.max_indel_ratio) ||
        s.median_map_qual < stage_.min_median_map_qual)
        return;
    // Sites with no alternate base, or with just one, are reduced to counts by depth, and those
    // with two or more keep a full row. A single T over ACG seen in F1R2 becomes the key
    // ACG_T_F1R2, the name form used by the histogram sets.
    if (s.ref_count >= 1 && s.alt_count == 0) {
        ++refCounts_[s.context][s.depth];
    } else if (s.alt_count == 1) {
        const char* orientation = s.f1r2_counts[best] >= 1 ? "_F1R2" : "_F2R1";
        ++altCounts_[s.context + "_" + s.alt + orientation][s.depth];
    } else {
        sites_.push_back(s);
    }
}

Algo::Result* OrientationBias::Engine::done()
{
    reads_->advance(std::numeric_limits<Locus>::max());
    auto* result = new Result;
    result->sites = std::move(sites_);
    result->refCounts = std::move(refCounts_);
    result->altCounts = std::move(altCounts_);
    // A moved-from container has an unspecified state, so clearing makes the engine ready for
    // another shard. The caller receives ownership of the result.
    sites_.clear();
    refCounts_.clear();
    altCounts_.clear();
    return result;
}
