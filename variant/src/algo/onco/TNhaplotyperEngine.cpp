// The TNhaplotyper engine: per-shard windows and parts, the active-site
// statistics that feed the activity and depth tracks, and the cutting of
// finished active regions into pieces.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>

#include "algo/annotator/ReadFragment.h"
#include "algo/assembler/GenomeLoc.h"
#include "algo/assembler/Haplotype.h"
#include "algo/onco/TNhaplotyper.h"
#include "algo/vcall/HapBamWriter.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// An aligned base next to one of these kinds counts as alternate even where it equals the
// reference.
constexpr uint32_t kIndelOrClip = KIND_INS | KIND_DEL | KIND_SOFTCLIP;
// Every observation is weighed at this quality, whatever the base's own.
constexpr int kStatQuality = 30;
constexpr uint32_t kMinRegion = 50, kMaxRegion = 300;
// exec raises both step ends to at least this lag before subtracting it, so the unsigned positions
// cannot wrap: step 1000-1200 counts 900-1100, and step 0-80 counts nothing.
constexpr Locus kStatLag = 100;

} // namespace

// Each engine builds its own writer and VCF caches from the stage's, so the opens and seeks in
// init act on this engine's objects. bamPart_ stays null when the stage has no writer, which is
// what init and done test.
TNhaplotyper::Engine::Engine(const AlgoContext& ctx, TNhaplotyper& stage)
    : VariantCallAlgo::Engine(ctx, stage),
      param(stage.param),
      stage_(stage),
      tumorIndex_(stage.tumorIndex),
      normalIndex_(stage.normalIndex)
{
    if (stage.hapBamWriter)
        bamPart_ = std::make_unique<HapBamWriter>(*stage.hapBamWriter);
    for (const auto& c : stage.cosmic)
        cosmic_.push_back(std::make_unique<VCFCache>(*c));
    for (const auto& p : stage.pon)
        pon_.push_back(std::make_unique<VCFCache>(*p));
}

TNhaplotyper::Engine::~Engine()
{
    // Still open here only if done did not reach its close, so the partial file is removed. After
    // done the pointer is null and the file is left for the holder of the result.
    if (areaFile_) {
        fclose(areaFile_);
        unlink(areaPart_.c_str());
    }
}

void TNhaplotyper::Engine::init()
{
    VariantCallAlgo::Engine::init();
    const Shard& s = ctx_->shard;
    track_.reset((int32_t)(s.region ? s.region->start : 0u));
    // The margin is at least 100 bases and grows with the track's extent, so sites outside the
    // shard can still feed the activity inside it.
    const Locus margin = (Locus)std::max(100, track_.extent());
    // Locus is unsigned, so a shard beginning at 80 with margin 100 must start its window at 0
    // rather than wrap.
    winBegin_ = s.begin > margin ? s.begin - margin : 0;
    // The sum is done in 64 bits so that a large shard end cannot overflow before it is capped at
    // the contig end.
    winEnd_ = (Locus)std::min<uint64_t>(ctx_->contig->end, (uint64_t)s.end + margin + 600);
    // Kept apart from winBegin_, which processRegions moves; exec needs the original start for its
    // first step.
    shardWindowBegin_ = winBegin_;
    // Equal begin and end mean that no piece has been taken yet, so calcRegion cannot treat a
    // piece past the shard as a continuation.
    lastPieceBegin_ = lastPieceEnd_ = s.begin;
    depthTrack_.reset(winBegin_, param.resample_read_len);
    for (auto& c : cosmic_)
        c->seekContig(s.contig);
    for (auto& p : pon_)
        p->seekContig(s.contig);
    areaPart_.clear();
    if (!stage_.areaInfoPath.empty()) {
        areaPart_ = tempfile(stage_.areaInfoPath, 0);
        if (!(areaFile_ = fopen(areaPart_.c_str(), "w")))
            throw RuntimeError("Failed to open areainfo file");
    }
    bamPartPath_.clear();
    if (bamPart_) {
        bamPartPath_ = tempfile(stage_.bamOutput, 0);
        bamPart_->open(bamPartPath_);
    }
}

// Steps must arrive in order and adjoin, since the lagged stretches are meant to join without gap
// or overlap. For shard 1000-3000 with margin 250, step 1000-2000 counts 750-900 and then
// 900-1900; step 2000-3000 counts 1900-2900 and then the rest up to winEnd_.
void TNhaplotyper::Engine::exec(Locus a, Locus b)
{
    const Shard& s = ctx_->shard;
    // The statistics run behind the step, so that reads starting up to 100
    // bases after a position are cached when it is counted.
    const Locus lo = std::max(a, kStatLag) - kStatLag, hi = std::max(b, kStatLag) - kStatLag;
    if (a == s.begin && shardWindowBegin_ < lo)
        computeLocusStats(shardWindowBegin_, lo);
    computeLocusStats(lo, hi);
    // The last step has no successor to pick up the lagged tail, so it is counted here together
    // with the right margin.
    if (b == s.end && winEnd_ > hi)
        computeLocusStats(hi, winEnd_);
    processRegions();
}

Algo::Result* TNhaplotyper::Engine::done()
{
    const Shard& s = ctx_->shard;
    // The region's end may lie beyond the contig, so the smaller of the two is used.
    const Locus intervalEnd = s.region ? std::min(s.region->end, ctx_->contig->end) : ctx_->contig->end;
    // The track is cut at the interval end before the last processRegions, which then drains what
    // remains.
    track_.discardFrom(intervalEnd);
    processRegions();
    if (areaFile_) {
        // The error flag has to be read before fclose, after which the stream is invalid. fclose
        // is checked too because buffered data may fail only when flushed.
        const bool failed = ferror(areaFile_) != 0;
        const bool closed = fclose(areaFile_) == 0;
        // Cleared before the throw so that the destructor does not close the stream a second time.
        areaFile_ = nullptr;
        if (failed || !closed)
            throw RuntimeError(formatError("%s: Failed to close file %s: %s\n", stage_.name().c_str(),
                                           redactSecrets(areaPart_).c_str(), strerror(errno ? errno : EIO)));
    }
    if (bamPart_)
        bamPart_->close();
    auto result = std::make_unique<TNhaplotyper::Result>();
    result->vcf.reset(VariantCallAlgo::Engine::done());
    result->areaPart = areaPart_;
    result->bamPart = bamPartPath_;
    result->realignFallbacks = failedRealignments_;
    // The count has moved into the result; resetting it keeps the next shard from reporting it
    // again.
    failedRealignments_ = 0;
    areaPart_.clear();
    bamPartPath_.clear();
    // Ownership passes to the caller; until this point an exception frees the result.
    return result.release();
}

// Loads the reference into the shared refBases buffer and appends to it no earlier content, so
// whatever computeLocusStats left there is lost. A return below 1 means that no reads were fetched
// and refStart and refEnd still describe the previous stretch.
int64_t TNhaplotyper::Engine::fetchRegion(const Interval& region, std::vector<Read*>& reads)
{
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* readTimer = getTimer("fetch_region");
    int64_t count = 0;
    {
        TimerScope t(refTimer);
        // An empty or reversed interval gives size 0 instead of a wrapped, huge unsigned length.
        refBases.resize(region.end > region.start ? region.end - region.start : 0);
        count = refBases.empty() ? 0 : ctx_->reference->fetch(region.contig, region.start, region.end, refBases.data());
    }
    if (count < 1)
        return count;
    // A fetch may return fewer bases than asked for. If 500 are requested and 420 arrive, refEnd
    // becomes start + 420 and reads are fetched over that shorter range only.
    refBases.resize((size_t)count);
    refStart = region.start;
    refEnd = region.start + (Locus)count;
    TimerScope t(readTimer);
    ctx_->reads->fetch(refStart, refEnd, param.read_flag_bits, reads);
    return count;
}

void TNhaplotyper::Engine::trimRegion(const Interval& region, const Haplotype& refHaplotype,
                                      const std::vector<Haplotype*>& haplotypes, Interval& active,
                                      Interval& extended, std::vector<Haplotype*>& trimmed)
{
    const GenomeLoc loc{(int32_t)region.start, (int32_t)region.end, region.contig};
    GenomeLoc a, e;
    // The trimmer works on signed coordinates, so its two results are converted back into
    // intervals below. Debug bit 0x20 for the region sends its trace to stderr.
    stage_.trimmer.trim(loc, 100, refHaplotype, haplotypes, {}, a, e, trimmed,
                        (debugFlags(region) & 0x20) ? stderr : nullptr);
    active.contig = extended.contig = region.contig;
    active.start = (uint32_t)a.start;
    active.end = (uint32_t)a.end;
    extended.start = (uint32_t)e.start;
    extended.end = (uint32_t)e.end;
}

int32_t TNhaplotyper::Engine::debugFlags(const Interval& region) const
{
    return stage_.debugLoci.levelOf(region.contig, region.start, region.end);
}

// ---- regions

void TNhaplotyper::Engine::processRegions()
{
    static Timer* regionTimer = getTimer("region");
    TimerScope t(regionTimer);
    const Shard& s = ctx_->shard;
    uint32_t begin = 0, end = 0;
    // Drains every region the track can release now; exec calls this after each step, and done
    // calls it once more.
    while (track_.nextRegion(begin, end, kMinRegion, kMaxRegion)) {
        // The intervals the region may lie in: the shard's and the one
        // before it on the same contig.
        std::vector<std::pair<Locus, Locus>> spans;
        if (!s.region) {
            spans.emplace_back(0, ctx_->contig->end);
        } else if (s.regionIndex >= 0 && begin < s.region->end) {
            // With previous interval 1000-1500 and current interval 1600-2000, a track region
            // 1450-1700 yields 1450-1500 and 1600-1700. calcRegion then decides which of these
            // belong to the shard. A region starting at or past the current interval's end gets no
            // spans and is dropped.
            const Interval* prev = s.previousRegion;
            if (prev && prev->contig && strcmp(prev->contig, s.contig) == 0 && prev->end > begin)
                spans.emplace_back(prev->start, prev->end);
            spans.emplace_back(s.region->start, s.region->end);
        }
        for (const auto& [ib, ie] : spans) {
            const Locus b = std::max(begin, ib), e = std::min(end, ie);
            // An overlap of 700 bases becomes pieces of 300, 300 and 100. If region and span do
            // not meet, b is not below e and nothing is produced.
            for (Locus p = b; p < e; p += kMaxRegion)
                calcRegion(Interval{s.contig, p, std::min(e, p + kMaxRegion)});
        }
    }
    winBegin_ = end > 100 ? end - 100 : 0;
}

// Pieces must come in ascending order, because accepting one discards the depth before its end.
// For shard 1000-2000, a piece 1900-2200 is taken, and so is a following 2200-2400, since the last
// piece began inside the shard and reaches it. A further 2400-2500 is not, because the last piece
// then began at 2200.
void TNhaplotyper::Engine::calcRegion(const Interval& piece)
{
    const Shard& s = ctx_->shard;
    if (piece.end <= s.begin)
        return;
    // A region that started inside the shard is followed past its end.
    if (piece.start >= s.end &&
        !(lastPieceEnd_ > lastPieceBegin_ && lastPieceBegin_ < s.end && lastPieceEnd_ >= piece.start))
        return;
    lastPieceBegin_ = piece.start;
    lastPieceEnd_ = piece.end;
    // The minimum depth must be read before the next line drops the data it is computed from.
    const int32_t depth = depthTrack_.minWindowDepth(piece.start, piece.end);
    depthTrack_.discardAllBefore(piece.end);
    calcPiece(piece, depth);
}

// ---- active-site statistics

bool TNhaplotyper::Engine::isTumor(const Read* r) const
{
    // A read without a read group is not tumor, so accumulateNormalLikelihoods counts it on the
    // normal side.
    return r->readGroup && r->readGroup->sampleIndex == tumorIndex_;
}

// Confines the read to the current stretch, which keeps position minus begin_ a valid index into
// the per-position arrays. When it returns false the span is empty and from and to must not be
// used.
bool TNhaplotyper::Engine::readSpan(const Read* r, Locus& from, Locus& to) const
{
    from = std::max(r->pos, begin_);
    to = std::min(r->end, end_);
    clipReadToFragment(*r, from, to, 0);
    return from < to;
}

// Runs the passes over one stretch in a fixed order: tumor counts choose fraction candidates,
// tumor likelihoods narrow them to LOD candidates, and normal reads are weighed at those alone.
// All per-position vectors are indexed from begin_ and rebuilt on each call. If no reference
// arrives, neither track is touched.
void TNhaplotyper::Engine::computeLocusStats(Locus begin, Locus end)
{
    if (begin >= end)
        return;
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* calcTimer = getTimer("calc");
    static Timer* trackerTimer = getTimer("tracker");
    const char* contig = ctx_->shard.contig;
    int64_t count = 0;
    {
        TimerScope t(refTimer);
        refBases.resize(end - begin);
        count = ctx_->reference->fetch(contig, begin, end, refBases.data());
    }
    if (count < 1)
        return;
    const size_t n = (size_t)count;
    refBases.resize(n);
    refStart = begin_ = begin;
    // The end follows the number of bases received, so a short fetch shortens the whole stretch,
    // including what is added to the tracks.
    refEnd = end_ = begin + (Locus)n;
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetch(begin_, end_, param.read_flag_bits, reads_);
    }
    stats_.assign(n, LocusStat());
    reject_.assign(n, 0);
    // One entry more than there are positions, because a read ending at end_ looks up index n.
    prefix1_.assign(n + 1, 0);
    prefix2_.assign(n + 1, 0);
    candidates1_.clear();
    candidates2_.clear();
    stretchDebug_ = debugFlags(Interval{contig, begin_, end_});
    if (stretchDebug_ & 0xc0)
        for (size_t i = 0; i < n; ++i) {
            const Locus p = begin_ + (Locus)i;
            // Bit 0 of flags is reserved for having seen a normal read, so the debug level is
            // stored one bit higher and shifted back wherever it is tested.
            stats_[i].flags = (stage_.debugLoci.levelOf(contig, p, p + 1) & 0xffff) << 1;
        }
    activity_.assign(n, 0.0);
    spread_.assign(n, 0);
    depth_.assign(n, 0);
    // Without reads the zero-filled activity and depth are still added below, so the tracks cover
    // the stretch.
    if (!reads_.empty()) {
        TimerScope t(calcTimer);
        countTumorBases();
        selectFractionCandidates();
        accumulateTumorLikelihoods();
        selectLodCandidates();
        // With this switch set, no position is rejected for its normal, and depth counts tumor
        // reads only.
        if (!(param.filter_switches & IGNORE_NORMAL_LOD_LOC)) {
            accumulateNormalLikelihoods();
            checkNormal();
        }
        // Must come after the likelihood passes, which compare bases with refBases, because it
        // overwrites that buffer. The diagnostics in turn need the mask it leaves.
        markTargets();
        if (stretchDebug_ & 0x40)
            printLocusDiagnostics();
    }
    TimerScope t(trackerTimer);
    track_.addSpread(begin_, end_, activity_.data(), spread_.data());
    depthTrack_.add(begin_, end_, depth_.data());
}

namespace {

// Whether an aligned base counts as alternate: it differs from the
// reference, or it borders an insertion, deletion or soft clip.
bool alternateBase(const CigarWalk& w, Locus p, uint8_t base, char ref)
{
    // For a block covering 100-150 that follows an insertion, position 100 is alternate even on a
    // matching base; if a deletion comes next, position 149 is as well.
    return base != (uint8_t)ref || (p == w.blockRefStart && (w.prevKind & kIndelOrClip)) ||
           (p + 1 == w.refPos && (w.nextKind & kIndelOrClip));
}

void traceObservation(int pass, const Read* r, uint8_t base, int quality, bool alternate)
{
    fprintf(stderr, "lociCalcSingleRead%d %s %d %c %d %c\n", pass, r->qname, (int)r->qual, (char)base, quality,
            alternate ? 'N' : 'R');
}

} // namespace

void TNhaplotyper::Engine::countTumorBases()
{
    // A deletion has no base quality and is treated as quality 30, so it passes the same strict
    // test as bases: a threshold of 29 admits it, 30 does not.
    const bool countDeletions = param.clip_min_base_qual <= 29;
    for (Read* r : reads_) {
        Locus from, to;
        if (!isTumor(r) || r->qual < param.activity_min_map_qual || !readSpan(r, from, to))
            continue;
        const uint8_t* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarWalk w;
        r->initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL);
        while (r->nextCigarBlock(w)) {
            for (Locus p = w.blockRefStart; p < w.refPos; ++p) {
                LocusStat& s = stats_[p - begin_];
                // Depth includes bases that fail the quality test below and deletions that are not
                // counted, so it can exceed tumorRef + tumorAlt.
                ++s.depth;
                const bool trace = (s.flags >> 1) & 0x80;
                if (w.kind == KIND_DEL) {
                    if (countDeletions) {
                        ++s.tumorAlt;
                        if (trace)
                            traceObservation(1, r, 'D', kStatQuality, true);
                    }
                    continue;
                }
                // In a match block, query and reference advance together: query start 10 and
                // reference start 500 put position 503 at query offset 13.
                const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
                if (quals[o] <= param.clip_min_base_qual)
                    continue;
                const bool alt = alternateBase(w, p, bases[o], refBases[p - begin_]);
                ++(alt ? s.tumorAlt : s.tumorRef);
                if (trace)
                    traceObservation(1, r, bases[o], quals[o], alt);
            }
        }
    }
}

void TNhaplotyper::Engine::selectFractionCandidates()
{
    const size_t n = stats_.size();
    for (size_t i = 0; i < n; ++i) {
        LocusStat& s = stats_[i];
        // Holds the number of candidates before position i, so those in a range x to y have list
        // indices prefix[x] up to prefix[y]. With candidates at offsets 2 and 5 of 6, the prefixes
        // are 0,0,0,1,1,1,2, and offsets 3-6 select index 1 alone.
        prefix1_[i] = (uint32_t)candidates1_.size();
        if (baseCode[(uint8_t)refBases[i]] == 4) {
            reject_[i] |= REJECT_BASE;
        } else if (s.tumorRef + s.tumorAlt == 0) {
            reject_[i] |= REJECT_NO_TUMOR;
        } else {
            // The branch above has excluded a zero total. 18 reference and 2 alternate
            // observations give 0.1; a fraction equal to the minimum is kept.
            s.tumorFraction = (double)s.tumorAlt / (double)(s.tumorRef + s.tumorAlt);
            if (s.tumorFraction < param.min_tumor_allele_frac)
                reject_[i] |= REJECT_FRACTION;
            else
                candidates1_.push_back(begin_ + (Locus)i);
        }
    }
    prefix1_[n] = (uint32_t)candidates1_.size();
    // A sentinel, added after the last prefix is stored so that no prefix range includes it. Loops
    // over the list must stop one short of its size.
    candidates1_.push_back(end_);
}

// Calls observe once for each candidate the read covers: 1 for alternate, 0 for reference, -1 for
// an observation that carries no evidence. The prefix and candidate list must come from the same
// selection pass over the current stretch.
void TNhaplotyper::Engine::forCandidateObservations(Read* r, const std::vector<uint32_t>& prefix,
                                                    const std::vector<Locus>& candidates, int pass,
                                                    const std::function<void(LocusStat&, int)>& observe)
{
    Locus from, to;
    // Equal prefixes mean no candidate lies within the read's span, which saves walking its cigar.
    if (!readSpan(r, from, to) || prefix[from - begin_] == prefix[to - begin_])
        return;
    const bool countDeletions = param.clip_min_base_qual <= 29;
    const uint8_t* bases = r->getBases();
    const uint8_t* quals = r->getQuals();
    CigarWalk w;
    r->initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL);
    while (r->nextCigarBlock(w)) {
        // The sorted candidate list, walked in step with the block.
        for (uint32_t c = prefix[w.blockRefStart - begin_]; c < prefix[w.refPos - begin_]; ++c) {
            const Locus p = candidates[c];
            LocusStat& s = stats_[p - begin_];
            if (w.kind == KIND_DEL) {
                observe(s, countDeletions ? 1 : -1);
                continue;
            }
            const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
            if (quals[o] <= param.clip_min_base_qual) {
                // Still reported, because the normal pass counts depth for these too.
                observe(s, -1);
                continue;
            }
            const bool alt = alternateBase(w, p, bases[o], refBases[p - begin_]);
            if (alt && ((s.flags >> 1) & 0x80))
                traceObservation(pass, r, bases[o], quals[o], true);
            observe(s, alt ? 1 : 0);
        }
    }
}

void TNhaplotyper::Engine::accumulateTumorLikelihoods()
{
    const double* R = qualityTable[kStatQuality];
    for (Read* r : reads_) {
        if (!isTumor(r) || r->qual < param.activity_min_map_qual)
            continue;
        // The alternate hypothesis mixes two probabilities by the observed fraction: at f = 0.25
        // an alternate base adds log10(0.25 * R[3] + 0.75 * R[4]). The reference hypothesis adds
        // R[2] or R[0] directly, so those entries must already be log10 values. An alt of -1 adds
        // nothing.
        forCandidateObservations(r, prefix1_, candidates1_, 2, [R](LocusStat& s, int alt) {
            const double f = s.tumorFraction;
            if (alt == 1) {
                s.tumorRefLik += R[2];
                s.tumorAltLik += std::log10(f * R[3] + (1 - f) * R[4]);
            } else if (alt == 0) {
                s.tumorRefLik += R[0];
                s.tumorAltLik += std::log10(f * R[5] + (1 - f) * R[3]);
            }
        });
    }
}

void TNhaplotyper::Engine::selectLodCandidates()
{
    const size_t n = stats_.size();
    size_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        prefix2_[i] = (uint32_t)candidates2_.size();
        // c walks the sorted first list alongside i; the + 1 leaves out the sentinel. Positions
        // that are not candidates already carry a reject reason.
        if (c + 1 >= candidates1_.size() || candidates1_[c] != begin_ + (Locus)i)
            continue;
        ++c;
        LocusStat& s = stats_[i];
        if (reject_[i] != 0)
            continue;
        // A difference of log10 sums is the log10 of the likelihood ratio: -10 minus -16.5 gives
        // 6.5. A value equal to the threshold is rejected.
        s.tumorLod = s.tumorAltLik - s.tumorRefLik;
        if (s.tumorLod > param.min_init_tumor_lod)
            candidates2_.push_back(begin_ + (Locus)i);
        else
            reject_[i] = REJECT_LOD;
    }
    prefix2_[n] = (uint32_t)candidates2_.size();
    candidates2_.push_back(end_);
}

void TNhaplotyper::Engine::accumulateNormalLikelihoods()
{
    const double* R = qualityTable[kStatQuality];
    for (Read* r : reads_) {
        // Unlike the tumor passes, this one applies no activity_min_map_qual test.
        if (isTumor(r))
            continue;
        forCandidateObservations(r, prefix2_, candidates2_, 3, [R](LocusStat& s, int alt) {
            // Normal reads add depth only at LOD candidates, and do so even when the observation
            // is -1.
            ++s.depth;
            s.flags |= 1;
            if (alt == 1) {
                ++s.normalAlt;
                s.normalRefLik += R[2];
                s.normalHetLik += R[6];
            } else if (alt == 0) {
                ++s.normalRef;
                s.normalRefLik += R[0];
                s.normalHetLik += R[1];
            }
        });
    }
}

void TNhaplotyper::Engine::checkNormal()
{
    for (size_t c = 0; c + 1 < candidates2_.size(); ++c) {
        const size_t i = candidates2_[c] - begin_;
        LocusStat& s = stats_[i];
        if (reject_[i] != 0)
            continue;
        s.normalLod = s.normalRefLik - s.normalHetLik;
        // A position no normal read reached is kept. Otherwise both conditions must hold: with
        // max_normalAlt_active at 2, two alternate normal bases reject the position however high
        // its normalLod is.
        if (stage_.hasNormal() && (s.flags & 1) &&
            !(s.normalLod > param.min_normalLOD_active && s.normalAlt < param.max_normalAlt_active))
            reject_[i] |= REJECT_NORMAL;
    }
}

void TNhaplotyper::Engine::markTargets()
{
    const Shard& s = ctx_->shard;
    // A region with a negative index leaves this empty, so the whole stretch gets zero activity.
    std::vector<std::pair<Locus, Locus>> spans;
    if (!s.region) {
        spans.emplace_back(0, Interval::kOpenEnd);
    } else if (s.regionIndex >= 0) {
        const Interval* prev = s.previousRegion;
        if (prev && prev->contig && strcmp(prev->contig, s.contig) == 0 && prev->end > begin_)
            spans.emplace_back(prev->start, prev->end);
        spans.emplace_back(s.region->start, s.region->end);
    }
    // The reference is no longer needed: its buffer becomes the target mask.
    std::fill(refBases.begin(), refBases.end(), 0);
    for (const auto& [b, e] : spans)
        for (Locus p = std::max(b, begin_); p < std::min(e, end_); ++p)
            refBases[p - begin_] = 1;
    for (size_t i = 0; i < stats_.size(); ++i) {
        // Activity is either 0 or 1 and needs both a target position and no reject reason; depth
        // is passed on for off-target positions too.
        activity_[i] = refBases[i] && reject_[i] == 0 ? 1.0 : 0.0;
        depth_[i] = stats_[i].depth;
    }
}

void TNhaplotyper::Engine::printLocusDiagnostics()
{
    const char* contig = ctx_->shard.contig;
    for (size_t i = 0; i < stats_.size(); ++i) {
        const LocusStat& s = stats_[i];
        const int32_t r = reject_[i];
        // Relies on the mask from markTargets, and skips positions that never reached the
        // likelihood passes.
        if (!refBases[i] || !((s.flags >> 1) & 0x40) || (r & (REJECT_BASE | REJECT_FRACTION | REJECT_NO_TUMOR)))
            continue;
        // Positions are zero-based internally and printed one-based.
        const unsigned long pos = (unsigned long)(begin_ + i + 1);
        fprintf(stderr, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n",
                contig, pos, s.tumorRef, s.tumorAlt, s.tumorFraction, s.tumorAltLik, s.tumorRefLik, s.tumorLod);
        // The normal was not weighed at a position that failed the tumor LOD, so its figures would
        // be meaningless.
        if (r & REJECT_LOD)
            continue;
        fprintf(stderr, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n", contig, pos,
                s.normalRef, s.normalAlt, s.normalRefLik, s.normalHetLik, s.normalLod);
        if (r & REJECT_NORMAL)
            continue;
        fprintf(stderr, (s.flags & 1) ? "Locus %s:%lu is active after check normal.\n"
                                      : "Locus %s:%lu is active without normal.\n",
                contig, pos);
    }
}
