// The TNhaplotyper engine: per-shard windows and parts, the active-site
// statistics that feed the activity and depth tracks, and the cutting of
// finished active regions into pieces.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "algo/assembler/GenomeLoc.h"
#include "algo/assembler/Haplotype.h"
#include "algo/onco/common/SomaticCallerSetup.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/ReferenceWindow.h"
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

// Both limits go to nextRegion, and kMaxRegion also bounds the pieces that processRegions cuts, so
// a change to it alters the unit of assembly and calling as well.
constexpr uint32_t kMinRegion = 50, kMaxRegion = 300;
// Evidence past the usual window end, for runs that cross the shard end.
constexpr Locus kFollowRun = 2400;

} // namespace

TNhaplotyper::Engine::Engine(const AlgoContext& ctx, TNhaplotyper& stage)
    : VariantCallAlgo::Engine(ctx, stage),
      param(stage.param),
      stage_(stage),
      tumorIndex_(stage.tumorIndex),
      normalIndex_(stage.normalIndex),
      scan_(evidenceSettingsFrom(stage.param, stage.tumorIndex, stage.hasNormal(), stage.param.activity_min_map_qual,
                                 stage.param.clip_min_base_qual))
{
    // bamPart_ stays null when the stage has no writer, and callHaplotypes tests it before it
    // builds any BAM records.
    if (stage.hapBamWriter)
        bamPart_ = std::make_unique<HapBamWriter>(*stage.hapBamWriter);
    cosmic_ = copyVcfCaches(stage.cosmic);
    pon_ = copyVcfCaches(stage.pon);
}

TNhaplotyper::Engine::~Engine() = default;

void TNhaplotyper::Engine::init()
{
    VariantCallAlgo::Engine::init();
    const Shard& s = ctx_->shard;
    // The order matters here: the evidence window is derived from the extent of the freshly reset
    // track, and the depth track further down starts at the window's beginning.
    track_.reset((int32_t)(s.region ? s.region->start : 0u));
    widenEvidenceWindow(winBegin_, winEnd_, track_.extent(), ctx_->contig->end);
    // The shard follows a run that began inside it past its end: with the
    // evidence this far ahead, the run is cut into the same regions as in a
    // walk without that edge.
    winEnd_ = std::min<Locus>(ctx_->contig->end, winEnd_ + kFollowRun);
    // processRegions moves winBegin_ forward, so the shard's first window begin is kept apart for
    // the evidenceWindows calls in exec.
    shardWindowBegin_ = winBegin_;
    // With haveRun_ false, the first region found starts a new run even if it happens to begin
    // exactly at s.begin.
    runStart_ = runEnd_ = s.begin;
    haveRun_ = false;
    depthTrack_.reset(winBegin_, param.resample_read_len);
    seekVcfCaches(cosmic_, s.contig);
    seekVcfCaches(pon_, s.contig);
    parts_.open(*this, stage_.areaInfoPath, bamPart_.get(), stage_.bamOutput);
}

void TNhaplotyper::Engine::exec(Locus a, Locus b)
{
    const Shard& s = ctx_->shard;
    // Statistics for the whole step are gathered before any region is processed. Both phases
    // overwrite refBases, refStart and refEnd, so they must not be interleaved.
    evidenceWindows(a, b, s.begin, s.end, shardWindowBegin_, winEnd_,
                    [this](Locus from, Locus to) { computeLocusStats(from, to); });
    processRegions();
}

Algo::Result* TNhaplotyper::Engine::done()
{
    const Shard& s = ctx_->shard;
    const Locus intervalEnd = s.region ? std::min(s.region->end, ctx_->contig->end) : ctx_->contig->end;
    // Evidence was read up to kFollowRun past the usual window, so the track is cut at the
    // interval's end before the last pass over regions. Without an interval the contig's end is
    // the limit.
    track_.discardFrom(intervalEnd);
    processRegions();
    // The last processRegions call can still write area lines and BAM records, so the parts are
    // closed only after it and handed to the result after that.
    parts_.close(stage_.name(), bamPart_.get());
    auto result = std::make_unique<TNhaplotyper::Result>();
    result->vcf.reset(VariantCallAlgo::Engine::done());
    parts_.release(result->areaPart, result->bamPart);
    result->realignFallbacks = failedRealignments_;
    // The count is per shard. Clearing it once it is stored keeps it out of the next result.
    failedRealignments_ = 0;
    return result.release();
}

// Loads the reference into the members refBases, refStart and refEnd, then the reads over that
// same range. A return below 1 means no reference was obtained; the reads are then not fetched and
// refStart and refEnd keep their earlier values.
int64_t TNhaplotyper::Engine::fetchRegion(const Interval& region, std::vector<Read*>& reads)
{
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* readTimer = getTimer("fetch_region");
    int64_t count = 0;
    {
        TimerScope t(refTimer);
        count = (int64_t)fetchReferenceWindow(*ctx_->reference, algo_->name(), region.contig, region.start,
                                              region.end, refBases);
    }
    if (count < 1)
        return count;
    // The size must equal the count obtained, because calcPiece takes refBases.size() as the
    // length of the reference haplotype. If fewer bases came back than asked for, refEnd falls
    // short of region.end too.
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
    // The haplotypes placed in trimmed pass to the caller, which has to delete them; calcPiece
    // wraps each in a unique_ptr.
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
    while (track_.nextRegion(begin, end, kMinRegion, kMaxRegion)) {
        // The intervals the region may lie in: the shard's and the one
        // before it on the same contig.
        std::vector<std::pair<Locus, Locus>> spans;
        // If a shard has an interval but a negative regionIndex, or the region begins at or past
        // the interval's end, spans stays empty: the run is still tracked but no piece is
        // calculated.
        if (!s.region) {
            spans.emplace_back(0, ctx_->contig->end);
        } else if (s.regionIndex >= 0 && begin < s.region->end) {
            // A region can reach across the gap between two intervals. With intervals 1000-1200
            // and 1250-2000, region 1150-1300 gives the pieces 1150-1200 and 1250-1300, and
            // nothing is called in the gap.
            const Interval* prev = s.previousRegion;
            if (prev && prev->contig && strcmp(prev->contig, s.contig) == 0 && prev->end > begin)
                spans.emplace_back(prev->start, prev->end);
            spans.emplace_back(s.region->start, s.region->end);
        }
        // Regions that continue one another form one active run; the shard
        // holding the run's first base owns all of it.
        if (!haveRun_ || begin != runEnd_)
            runStart_ = begin;
        runEnd_ = end;
        haveRun_ = true;
        // Ownership is asked for the run's start, not the region's. Regions 500-800 and 800-1000
        // both ask about 500, so one shard gets both even if its end lies at 800.
        const bool owned = ownsRun(runStart_);
        for (const auto& [ib, ie] : spans) {
            // A span that does not overlap the region gives b >= e and no pieces. A stretch
            // 1000-1700 would be cut at 1300 and 1600.
            const Locus b = std::max(begin, ib), e = std::min(end, ie);
            for (Locus p = b; p < e; p += kMaxRegion)
                calcRegion(Interval{s.contig, p, std::min(e, p + kMaxRegion)}, owned);
        }
    }
    // Locus is unsigned, so an end of 100 or less gives 0 instead of wrapping round.
    winBegin_ = end > 100 ? end - 100 : 0;
}

bool TNhaplotyper::Engine::ownsRun(Locus runStart) const
{
    const Shard& s = ctx_->shard;
    if (runStart >= s.end)
        return false;
    // Before a shard edge inside an interval the previous shard, which sees
    // the run from its first base, follows it; at an interval's start the
    // run's pieces in this interval are this shard's.
    const Locus first = s.region ? s.region->start : 0;
    // For interval 1000-5000 and shard 2000-3000, a run starting at 2500 is owned and one starting
    // at 1900 is not. For shard 1000-2000, a run starting at 900 is owned, because no earlier
    // shard of this interval exists to follow it.
    return runStart >= s.begin || s.begin <= first;
}

void TNhaplotyper::Engine::calcRegion(const Interval& piece, bool owned)
{
    // A piece of another shard's run still ends the depth windows here, as it
    // does in a run without that shard edge.
    if (!owned) {
        depthTrack_.discardAllBefore(piece.end);
        return;
    }
    // An owned run may have begun in the previous interval. Its pieces that end at or before the
    // shard's begin are skipped, while a piece that straddles the begin is still calculated.
    if (piece.end <= ctx_->shard.begin)
        return;
    // The depth has to be read before the next call discards the track up to the piece's end. It
    // later decides between the assemblers in assemblerChoice.
    const int32_t depth = depthTrack_.minWindowDepth(piece.start, piece.end);
    depthTrack_.discardAllBefore(piece.end);
    calcPiece(piece, depth);
}

// ---- active-site statistics

bool TNhaplotyper::Engine::isTumor(const Read* r) const
{
    // A read without a read group counts as not tumor.
    return r->readGroup && r->readGroup->sampleIndex == tumorIndex_;
}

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
        count = (int64_t)fetchReferenceWindow(*ctx_->reference, algo_->name(), contig, begin, end, refBases);
    }
    // Without reference bases neither track receives anything for this range.
    if (count < 1)
        return;
    const size_t n = (size_t)count;
    refBases.resize(n);
    refStart = begin;
    refEnd = begin + (Locus)n;
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetch(refStart, refEnd, param.read_flag_bits, reads_);
    }
    LocusEvidenceScan& scan = scan_;
    scan.start(refStart, refEnd);
    const int32_t level = debugFlags(Interval{contig, refStart, refEnd});
    if (level & 0xc0)
        for (size_t i = 0; i < n; ++i) {
            const Locus p = refStart + (Locus)i;
            // The low 16 bits of the locus's debug level are stored one place up, so bit 0 stays
            // clear: level 0x40 becomes 0x80.
            scan.evidence[i].flags = (uint32_t)(stage_.debugLoci.levelOf(contig, p, p + 1) & 0xffff) << 1;
        }
    // A window without reads skips the scoring, but it is still added to both tracks below.
    if (!reads_.empty()) {
        TimerScope t(calcTimer);
        scan.scoreReads(reads_, refBases.data(), param.filter_switches & IGNORE_NORMAL_LOD_LOC);
        markTargets();
        if (level & 0x40)
            scan.printTraces(stderr, contig, scan.target.data());
    }
    TimerScope t(trackerTimer);
    track_.addSpread(scan.begin, scan.end, scan.activity.data(), scan.sc.data());
    depthTrack_.add(scan.begin, scan.end, scan.depth.data());
}

// Builds the same kind of interval list as processRegions, but compares the previous interval with
// the start of the scan instead of a region's start. It reads scan_.begin, so scan.start must have
// run for this window.
void TNhaplotyper::Engine::markTargets()
{
    const Shard& s = ctx_->shard;
    const Locus begin = scan_.begin;
    std::vector<std::pair<Locus, Locus>> spans;
    if (!s.region) {
        spans.emplace_back(0, Interval::kOpenEnd);
    } else if (s.regionIndex >= 0) {
        const Interval* prev = s.previousRegion;
        if (prev && prev->contig && strcmp(prev->contig, s.contig) == 0 && prev->end > begin)
            spans.emplace_back(prev->start, prev->end);
        spans.emplace_back(s.region->start, s.region->end);
    }
    scan_.markSpans(spans);
}
