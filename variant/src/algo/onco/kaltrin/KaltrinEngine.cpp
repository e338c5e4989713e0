// The engine of the Kaltrin caller: its construction and the small routines
// of region work (reference and read fetch, the read screen before
// likelihoods, read traces).
#include "algo/onco/kaltrin/KaltrinCaller.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "algo/AlgoReadCache.h"
#include "algo/onco/common/CallerShardParts.h"
#include "algo/onco/common/SomaticCallerSetup.h"
#include "algo/ReferenceWindow.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The limits given to nextRegion. kMaxRegion is also the step by which processActiveRegions cuts a
// region into pieces, so no piece is longer than it.
constexpr uint32_t kMinRegion = 50, kMaxRegion = 300;
// Replaces param.min_clip_len in prefilterReads for synthetic modes 1 to 4.
constexpr int32_t kSynMinClipLen = 30;

// The hooks are shared by all engines of the process. They are atomic so that they can be set
// while walker threads run, and each use loads the pointer once into a local, so the null test and
// the call see the same value.
std::atomic<TNhaplotyperNovoBase::Engine::PieceHook> pieceHook{nullptr};
std::atomic<TNhaplotyperNovoBase::Engine::EvidenceHook> evidenceHook{nullptr};

} // namespace

void TNhaplotyperNovoBase::Engine::setPieceHook(PieceHook hook) { pieceHook = hook; }
void TNhaplotyperNovoBase::Engine::setEvidenceHook(EvidenceHook hook) { evidenceHook = hook; }

// scan_ is built from evidenceSettings(), which reads param, caller_ and tumorIndex_. Members are
// initialised in declaration order, so these three must stay declared ahead of scan_ in the class.
TNhaplotyperNovoBase::Engine::Engine(const AlgoContext& ctx, TNhaplotyperNovoBase& caller)
    : VariantCallAlgo::Engine(ctx, caller),
      param(caller.param),
      caller_(caller),
      tumorIndex_(caller.tumorIndex),
      normalIndex_(caller.normalIndex),
      scan_(evidenceSettings())
{
    // Each engine fetches through its own clone of the caller's cache. Without a cache reads_
    // stays null, which the fetching code tests for, and windows then simply hold no reads.
    if (caller.readCache)
        reads_.reset(caller.readCache->clone(&ctx));
    if (caller.hapBamWriter)
        bamPart_ = std::make_unique<HapBamWriter>(*caller.hapBamWriter);
    cosmic_ = copyVcfCaches(caller.cosmic);
    pon_ = copyVcfCaches(caller.pon);
}

TNhaplotyperNovoBase::Engine::~Engine() = default;

LocusEvidenceSettings TNhaplotyperNovoBase::Engine::evidenceSettings() const
{
    // Whether there is a normal sample is decided by its name being non-empty, not by
    // normalIndex_.
    LocusEvidenceSettings s = evidenceSettingsFrom(param, tumorIndex_, !caller_.normalSample.empty(),
                                                   param.min_map_qual, param.min_base_qual);
    s.maxFisherPvActive = param.max_fisher_pv_active;
    s.softClipSpread = true;
    s.longTrace = true;
    s.traceDeletions = true;
    return s;
}

void TNhaplotyperNovoBase::Engine::init()
{
    VariantCallAlgo::Engine::init();
    const Shard& s = ctx_->shard;
    track_.reset((int32_t)s.begin);
    widenEvidenceWindow(winBegin_, winEnd_, track_.extent(), ctx_->contig ? ctx_->contig->end : winEnd_);
    // Kept before winBegin_ is moved further left below: evidence for the shard is scanned from
    // here, while winBegin_ only says how far back reads and depth must reach.
    shardWindowBegin_ = winBegin_;
    // A shard cut inside its interval reads back far enough to find where
    // the run of activity across its begin starts (first exec).
    const Locus first = s.region ? s.region->start : 0;
    // leadFloor_ equal to s.begin means there is no lead to scan, and exec tests for just that.
    leadFloor_ = s.begin;
    if (s.begin > first) {
        // The distance is compared before subtracting because Locus is unsigned. A shard that
        // begins no more than kLead past its interval's start takes the interval's start as its
        // floor.
        leadFloor_ = s.begin - first > kLead ? s.begin - kLead : first;
        const Locus reach = activityReach();
        // The smallest of the three is taken so that the window covers the shard's own evidence,
        // the probe scan from leadWindowBegin, and the reach of activity left of the floor,
        // clamped at 0.
        winBegin_ = std::min({winBegin_, leadWindowBegin(leadFloor_), leadFloor_ > reach ? leadFloor_ - reach : 0});
    }
    // An empty last region, so process_region's test for a continued run fails until a piece has
    // really been accepted.
    lastRegionBegin_ = lastRegionEnd_ = s.begin;
    depthTrack_.reset(winBegin_, param.resample_read_len);
    seekVcfCaches(cosmic_, s.contig);
    seekVcfCaches(pon_, s.contig);
    parts_.open(*this, caller_.areaInfoPath, bamPart_.get(), caller_.bamOutput);
}

// Scans evidence into track_ and depthTrack_ through lociCalc, then works the regions the track
// can give. Scanning comes first because both steps use refBases: fetchRegion replaces the window
// that scanLoci left there.
void TNhaplotyperNovoBase::Engine::exec(Locus begin, Locus end)
{
    const Shard& s = ctx_->shard;
    if (reads_)
        reads_->advance(winBegin_);
    // Runs once, on the shard's first stretch, as startTrackBeforeSeam raises leadFloor_ to
    // s.begin. It must come before evidenceWindows because it resets both tracks and moves
    // shardWindowBegin_, where that scan starts.
    if (begin == s.begin && leadFloor_ < s.begin)
        startTrackBeforeSeam();
    evidenceWindows(begin, end, s.begin, s.end, shardWindowBegin_, winEnd_,
                    [this](Locus from, Locus to) { lociCalc(from, to); });
    processActiveRegions();
}

Algo::Result* TNhaplotyperNovoBase::Engine::done()
{
    const Shard& s = ctx_->shard;
    // The evidence windows reach past the shard, so the track is cut at its end before the last
    // regions are taken from it.
    track_.discardFrom(s.end);
    processActiveRegions();
    parts_.close(caller_.name(), bamPart_.get());
    if (reads_)
        reads_->advance((Locus)-1);
    auto result = std::make_unique<Result>();
    result->base.reset(VariantCallAlgo::Engine::done());
    // The part paths are handed over after the parts are closed. From here the Result owns the
    // files, and its destructor unlinks them.
    parts_.release(result->areaPart, result->bamPart);
    // Moved out and zeroed, so the same fallbacks are not counted again by a later result.
    result->realignFallbacks = realignFallbacks_;
    realignFallbacks_ = 0;
    return result.release();
}

TNhaplotyperNovoBase::Result::~Result()
{
    // An empty path means there is no file to remove.
    for (const std::string* p : {&areaPart, &bamPart})
        if (!p->empty())
            unlink(p->c_str());
}

void TNhaplotyperNovoBase::mergeParts(const Shard& shard, Result& r)
{
    // Adds this shard's count to the caller's total, then joins its part files to the run's
    // output. The position passed is 100 before the shard's begin, clamped at 0: a begin of 5000
    // gives 4900, one of 40 gives 0.
    realignFallbacks += r.realignFallbacks;
    mergeCallerShardParts(name_, areaInfo_, hapBamWriter.get(), r.areaPart, r.bamPart,
                          shard.begin < 100 ? 0 : (int32_t)(shard.begin - 100), r.areaPart);
}

// ---- regions

void TNhaplotyperNovoBase::Engine::contigIntervals(Locus from, Locus to,
                                                   std::vector<std::pair<Locus, Locus>>& out) const
{
    out.clear();
    const Shard& s = ctx_->shard;
    // With no interval to go by, the whole contig is one span, open-ended when the contig is
    // unknown.
    if (!s.region || s.regionIndex < 0) {
        out.emplace_back(0, ctx_->contig ? ctx_->contig->end : Interval::kOpenEnd);
        return;
    }
    // The run's intervals lie in one array: the shard's is at regionIndex.
    auto sameContig = [&s](const Interval& iv) { return iv.contig && strcmp(iv.contig, s.contig) == 0; };
    const Interval* first = s.region;
    // Steps back from the shard's interval while the one before is on the same contig and ends
    // after from. With from 1000 and intervals 800-950, 980-1010 and 1200-1300, the last being the
    // shard's, it stops at 980-1010. This relies on the intervals being sorted.
    for (int32_t k = s.regionIndex; k > 0; --k) {
        const Interval* prev = first - 1;
        if (!sameContig(*prev) || prev->end <= from)
            break;
        first = prev;
    }
    // Intervals after the shard's are not looked at. The spans come out whole, not cut to from and
    // to, so processActiveRegions does the clipping itself.
    for (const Interval* iv = first; iv <= s.region; ++iv)
        if (iv->end > from && iv->start < to)
            out.emplace_back(iv->start, iv->end);
}

void TNhaplotyperNovoBase::Engine::processActiveRegions()
{
    static Timer* regionTimer = getTimer("region");
    TimerScope t(regionTimer);
    uint32_t begin = 0, end = 0;
    std::vector<std::pair<Locus, Locus>> spans;
    while (track_.nextRegion(begin, end, kMinRegion, kMaxRegion)) {
        contigIntervals(begin, end, spans);
        // Each region is clipped to the intervals and then cut into pieces. Region 1000-1700 with
        // interval 900-1650 gives 1000-1300, 1300-1600 and 1600-1650. A region outside every span
        // gives none.
        for (const auto& [ib, ie] : spans) {
            const Locus b = std::max(begin, ib), e = std::min(end, ie);
            for (Locus p = b; p < e; p += kMaxRegion)
                process_region(Interval{ctx_->shard.contig, p, std::min(e, p + kMaxRegion)});
        }
    }
    // Keeps a margin of 100 before end, clamped at 0 since the subtraction is unsigned: 5000 gives
    // 4900, 60 gives 0. Depth left of this is dropped, so later pieces must not need it.
    winBegin_ = end > 100 ? end - 100 : 0;
    depthTrack_.discardBefore(winBegin_);
}

void TNhaplotyperNovoBase::Engine::process_region(const Interval& piece)
{
    const Shard& s = ctx_->shard;
    // The track may start before the seam, so pieces lying wholly before the shard can turn up
    // here and are dropped. A piece that crosses the seam goes on.
    if (piece.end <= s.begin)
        return;
    // A run of touching regions that started inside the shard is finished here.
    if (piece.start >= s.end &&
        !(lastRegionBegin_ < s.end && lastRegionEnd_ > lastRegionBegin_ && lastRegionEnd_ >= piece.start))
        return;
    // Recorded for accepted pieces only, since the test above asks whether the last one worked
    // touches the new one. With s.end 10000 and a last piece of 9900-10000, a piece starting at
    // 10000 is taken; had the last ended at 9990, it would be dropped.
    lastRegionBegin_ = piece.start;
    lastRegionEnd_ = piece.end;
    const int32_t depth = depthTrack_.minWindowDepth(piece.start, piece.end);
    if (PieceHook hook = pieceHook.load())
        hook(piece, depth);
    processPiece(piece, depth);
}

// ---- per-locus evidence

Locus TNhaplotyperNovoBase::Engine::leadWindowBegin(Locus trackStart) const
{
    const Shard& s = ctx_->shard;
    const Locus first = s.region ? s.region->start : 0;
    if (trackStart <= first) {
        // As a shard starting at the interval's start reads it.
        Locus begin = first, end = first;
        // end is only a scratch value here; the widened begin is all that is wanted.
        widenEvidenceWindow(begin, end, track_.extent(), end);
        return begin;
    }
    const Locus reach = activityReach();
    return trackStart > reach ? trackStart - reach : 0;
}

Locus TNhaplotyperNovoBase::Engine::activityReach() const
{
    // A value moves the activity by its spread and the kernel's width.
    return (Locus)(track_.extent() + (int32_t)track_.kernel.size());
}

void TNhaplotyperNovoBase::Engine::startTrackBeforeSeam()
{
    const Shard& s = ctx_->shard;
    // The probe runs past the seam because activity to the right of it spreads back over positions
    // to its left.
    const Locus probeEnd = s.begin + activityReach();
    // A copy keeps the kernel and threshold of the real track, which stays untouched until the
    // start is known.
    ActivityTrack probe = track_;
    probe.reset((int32_t)leadFloor_);
    for (Locus b = leadWindowBegin(leadFloor_); b < probeEnd;) {
        // Works in steps of at most 1000. scanLoci may shorten e at the contig end, so the next
        // step begins at the e it returns. Tracing is off because lociCalc may scan the same
        // positions again.
        Locus e = std::min<Locus>(probeEnd, b + 1000);
        if (!scanLoci(b, e, false))
            break;
        probe.addSpread(b, e, scan_.activity.data(), scan_.sc.data());
        b = e;
    }
    // The last stretch of quiet positions before the seam, long enough that
    // no region and no depth window of a whole run reaches across it.
    const Locus gap = (Locus)(track_.extent() + std::max(param.resample_read_len, 0) / 2 + 1);
    // Without a long enough quiet stretch the track starts at the floor.
    Locus trackStart = leadFloor_, quiet = 0;
    // Visits s.begin - 1 down to leadFloor_; the decrement inside the test keeps the unsigned p
    // from wrapping.
    for (Locus p = s.begin; p-- > leadFloor_;) {
        double v = 0;
        quiet = probe.activityAt(p, v) && v > probe.threshold ? 0 : quiet + 1;
        if (quiet == gap) {
            // The right edge of the quiet stretch. With a gap of 3 and a seam at 1000, quiet
            // 997-999 starts the track at 1000 itself; if 998 is active and 995-997 are quiet, it
            // starts at 998.
            trackStart = p + gap;
            break;
        }
    }
    track_.reset((int32_t)trackStart);
    shardWindowBegin_ = leadWindowBegin(trackStart);
    depthTrack_.reset(shardWindowBegin_, param.resample_read_len);
    leadFloor_ = s.begin;
}

// Loads the reference and reads of a window and leaves its evidence in scan_. It returns false for
// an empty range or when no bases come back, with the previous window still in place, and
// otherwise cuts end to the bases fetched: 9500-10500 with 700 bases gives an end of 10200.
bool TNhaplotyperNovoBase::Engine::scanLoci(Locus begin, Locus& end, bool trace)
{
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* calcTimer = getTimer("calc");
    if (begin >= end)
        return false;
    const char* contig = ctx_->shard.contig;
    int64_t count = 0;
    {
        TimerScope t(refTimer);
        // Fetched aside, so that a window past the contig end leaves the
        // last window's bases as they were.
        count = (int64_t)fetchReferenceWindow(*ctx_->reference, algo_->name(), contig, begin, end, fetchBuffer_);
    }
    if (count < 1)
        return false;
    const size_t n = (size_t)count;
    end = begin + (Locus)n;
    fetchBuffer_.resize(n);
    refBases.swap(fetchBuffer_);
    refStart = begin;
    refEnd = end;
    // Cleared even when there is no read cache, since the emptiness of this list decides below
    // whether anything is scored.
    windowReads_.clear();
    {
        TimerScope t(fetchTimer);
        if (reads_)
            reads_->fetch(begin, end, windowReads_);
    }
    LocusEvidenceScan& scan = scan_;
    scan.start(begin, end);
    const int32_t level = trace ? caller_.isDebugLocus(contig, begin, end) : 0;
    // Bit 0 of the flags is kept and the low 16 bits of the position's debug level go in above it,
    // so a level of 0x40 is stored as 0x80.
    if (level & 0xc0)
        for (size_t i = 0; i < n; ++i) {
            const Locus p = begin + (Locus)i;
            LocusEvidenceScan::LocusEvidence& e = scan.evidence[i];
            e.flags = (e.flags & 1) | (uint32_t)(caller_.isDebugLocus(contig, p, p + 1) & 0xffff) << 1;
        }
    if (!windowReads_.empty()) {
        {
            TimerScope t(calcTimer);
            scan.scoreReads(windowReads_, refBases.data(), param.flag_bits & IGNORE_NORMAL_LOD_LOC);
        }
        std::vector<std::pair<Locus, Locus>> spans;
        contigIntervals(begin, end, spans);
        scan.markSpans(spans);
        if (level & 0x40)
            scan.printTraces(stderr, contig, scan.target.data());
    }
    // Given sites are applied after scoring, so they override what the reads said and also count
    // in a window without reads.
    if (given) {
        given->setWindow(begin, end);
        givenEvents_.clear();
        given->getEvents(begin, end, givenEvents_);
        for (const VCFCache::Event* ev : givenEvents_) {
            // Events that start outside the window would index outside the activity array, and
            // column 4 is read only when count is at least 5.
            if (ev->pos < begin || ev->pos >= end || ev->count < 5)
                continue;
            const std::string_view filter(ev->column(4), ev->columnLength(4));
            if (filter == "." || filter == "PASS") {
                scan.activity[ev->pos - begin] = 1.0;
                scan.sc[ev->pos - begin] = 0;
            }
        }
    }
    return true;
}

void TNhaplotyperNovoBase::Engine::lociCalc(Locus begin, Locus end)
{
    static Timer* trackerTimer = getTimer("tracker");
    if (!scanLoci(begin, end, true))
        return;
    const LocusEvidenceScan& scan = scan_;
    // Taken after scanLoci, which may have shortened end.
    const size_t n = end - begin;
    if (EvidenceHook hook = evidenceHook.load()) {
        // One less than the list's size, with 0 for an empty list so that the subtraction cannot
        // wrap. The lists are used only if the window had reads, because scoreReads does not run
        // otherwise.
        const auto reached = [](const std::vector<Locus>& c) { return (uint32_t)(c.empty() ? 0 : c.size() - 1); };
        const bool any = !windowReads_.empty();
        hook((uint32_t)n, any ? reached(scan.candidates1) : 0,
             any && !(param.flag_bits & IGNORE_NORMAL_LOD_LOC) ? reached(scan.candidates2) : 0);
    }
    TimerScope t(trackerTimer);
    track_.addSpread(begin, end, scan.activity.data(), scan.sc.data());
    depthTrack_.add(begin, end, scan.depth.data());
}

// Makes the region the current reference window and returns the number of reads over it. If no
// bases come back it returns early, with reads and the old window unchanged.
int64_t TNhaplotyperNovoBase::Engine::fetchRegion(const Interval& region, std::vector<Read*>& reads)
{
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* readTimer = getTimer("fetch_region");
    int64_t n = 0;
    std::vector<char> bases;
    {
        TimerScope t(refTimer);
        n = (int64_t)fetchReferenceWindow(*ctx_->reference, algo_->name(), region.contig, region.start, region.end,
                                          bases);
    }
    if (n <= 0)
        return n;
    bases.resize((size_t)n);
    refBases.swap(bases);
    refStart = region.start;
    refEnd = region.start + (Locus)n;
    TimerScope t(readTimer);
    reads.clear();
    if (reads_)
        reads_->fetch(refStart, refEnd, reads);
    return (int64_t)reads.size();
}

// Likelihoods are laid out by record, H to a row. A kept record gets bit 0 of its class bits; an
// excluded one gets a NaN in its row's first column, so record 3 with H of 4 is marked at index
// 12. H must be at least 1.
void TNhaplotyperNovoBase::Engine::prefilterReads(const Param& param, int32_t synMode, int32_t normalIndex,
                                                  const std::vector<ReadClip>& records,
                                                  std::vector<int32_t>& classBits, std::vector<double>& likelihoods,
                                                  size_t H)
{
    const bool synthetic = synMode >= 1 && synMode <= 4;
    for (size_t i = 0; i < records.size(); ++i) {
        const Read& r = *records[i].read;
        const int32_t len = records[i].readEnd - records[i].readStart;
        // A read without a read group counts as tumor, and so has to pass the mapping quality and
        // flag tests that normal reads are spared.
        const bool normal = r.readGroup && r.readGroup->sampleIndex == normalIndex;
        const bool excluded =
            synthetic ? len < kSynMinClipLen
                      : len < param.min_clip_len ||
                            (!normal && (r.qual < param.min_map_qual || (r.flagWord() & 0x10000)));
        if (excluded)
            likelihoods[i * H] = -std::numeric_limits<double>::quiet_NaN();   // keeps its MAPQ in the BAM
        else
            classBits[i] |= 1;
    }
}

void TNhaplotyperNovoBase::Engine::dumpReads(FILE* out, const std::vector<ReadClip>& records, int32_t normalIndex)
{
    for (size_t i = 0; i < records.size(); ++i) {
        const ReadClip& c = records[i];
        Read& r = *c.read;
        const bool normal = r.readGroup && r.readGroup->sampleIndex == normalIndex;
        fprintf(out, "R%d\t%c\t%s\t%u\t%d\t%d\t", (int)i, normal ? 'N' : 'T', r.qname ? r.qname : "",
                (unsigned)(c.refStart + 1), (int)r.qual, (int)r.flagWord());
        // The clip is cut to the bases the read really has, and may come out empty.
        const int32_t from = std::max(c.readStart, 0), to = std::min(c.readEnd, r.len);
        if (to > from)
            fwrite(r.getBases() + from, 1, (size_t)(to - from), out);
        // A first quality of 0xff is BAM's mark for absent qualities, and the column is then left
        // out. Others are written as characters offset by 33, as in FASTQ.
        const uint8_t* quals = r.len > 0 ? r.getQuals() : nullptr;
        if (quals && quals[0] != 0xff) {
            fputc('\t', out);
            for (int32_t k = from; k < to; ++k)
                fputc(quals[k] + 33, out);
        }
        fputc('\n', out);
    }
}
