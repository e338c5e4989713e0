// The Haplotyper engine: per-position activity of every step, active regions
// cut from the activity track, one assembly task per region piece, and the
// queue that lets the pool assemble ahead while regions are finished in order.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>

#include "algo/assembler/Haplotype.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "algo/vcall/Genotyper_internal.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/ReferenceWindow.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/Interval.h"

namespace {

// Passed to the track's nextRegion next to max_region_size. The pieces that become tasks can still
// be shorter, because processQueue cuts a region at the target intervals afterwards.
constexpr uint32_t kMinRegionLength = 50;
// How far past an inactive piece its reads' clips and reference reach: reads
// up to about 450 bases are kept whole.
constexpr Locus kRefConfReach = 1000;

// Callers keep the returned pointer in a function-local static, so the lookup by name happens once
// at each place of use.
Timer* timer(const char* name)
{
    return getTimer(name);
}

// The parts of the realigned-read output keep its extension last; a fixed
// count of kept characters would split a short name or its directory.
int extensionLength(const std::string& path)
{
    // "out/calls.bam" has its last dot at 9 and size 13, which gives 4. The dot of "run.1/calls"
    // lies in the directory and gives 0. A dot that opens the file name, as in "out/.bam", also
    // gives 0.
    const size_t dot = path.rfind('.'), slash = path.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    return dot == std::string::npos || dot <= base ? 0 : (int)(path.size() - dot);
}

} // namespace

// Defined here, where Haplotype.h is included, because destroying the owned haplotypes needs their
// complete type.
Haplotyper::AssemblyTask::~AssemblyTask() = default;

// Takes its own copy of the stage's settings but only borrows the quality table, so the stage must
// outlive the engine. Tasks in turn point at this engine's param, walk_ and histograms_, which
// ties their run time to the engine's life.
Haplotyper::Engine::Engine(const AlgoContext& ctx, Haplotyper& stage)
    : VariantCallAlgo::Engine(ctx, stage), param(stage.param), stage_(stage), table_(stage.qualTable.get()),
      track_(50, 17.0, 1e-5)
{
    walk_.minMapQual = param.min_map_qual;
    walk_.minBaseQual = param.min_base_qual;
    walk_.callReadFlagMask = param.call_read_flag_mask;
    walk_.readSampleColumn = readSampleColumn;
    walk_.largeIndelTrim = param.large_indel_trim;
    // This and the next line are opposites of one setting, so exactly one of the two behaviours is
    // on.
    walk_.clipBeforeAlignAsStretch = param.quenlith_refconf;
    walk_.informativeBeforeIndel = !param.quenlith_refconf;
    walk_.softClipReach = param.region_extension;
    // A threshold of zero or less leaves the one the track was built with.
    if (param.active_thresh > 0)
        track_.threshold = param.active_thresh;
    // One likelihood slot per sample, re-used by processPiece for the activity.
    gls_.resize(samples->size());
    if (stage.hapBamWriter)
        bamPart_ = std::make_unique<HapBamWriter>(*stage.hapBamWriter);
}

// Waits without get(), so an exception stored by an abandoned task is dropped instead of leaving a
// destructor. Futures are invalid for tasks that were not submitted, and those need no wait.
Haplotyper::Engine::~Engine()
{
    // Tasks still on the pool borrow this engine's settings.
    for (auto& t : queue_)
        if (t->future.valid())
            t->future.wait();
}

// Puts the per-shard state back to its start: the activity track, the depth track, the window and
// the last-region marks. The base class goes first, then the window, since the depth track starts
// at winBegin_.
void Haplotyper::Engine::init()
{
    VariantCallAlgo::Engine::init();
    const Shard& s = ctx_->shard;
    track_.reset((int32_t)(s.region ? std::max(s.region->start, 0u) : 0u));
    // The wider of the two reaches counts, since both the padding of a region and the spread of
    // activity look past the shard's ends. With a shard of 10000-20000, an extension of 100, an
    // extent of 200 and a maximum region of 300, the window is 9800-20800.
    const Locus margin = (Locus)std::max(param.region_extension, track_.extent());
    const Locus contigEnd = ctx_->contig->end;
    winBegin_ = s.begin > margin ? s.begin - margin : 0;
    // Summed in 64 bits so that a shard near the top of the Locus range cannot wrap before the
    // contig's end cuts the value.
    winEnd_ = (Locus)std::min<uint64_t>(contigEnd, (uint64_t)s.end + margin + 2ull * (uint64_t)param.max_region_size);
    // winBegin_ moves forward during exec; this copy keeps where the shard's first piece has to
    // start.
    shardWindowBegin_ = winBegin_;
    // An empty region at the shard's start stands in for a predecessor: the first gVCF stretch
    // then begins at s.begin, and the exception for regions past the shard's end in createTask
    // does not apply.
    lastRegionBegin_ = lastRegionEnd_ = s.begin;
    lastRegionEmpty_ = true;
    depths_.reset(winBegin_, param.resample_read_len);
    if (bamPart_) {
        bamPartPath_ = tempfile(stage_.bamOutput, extensionLength(stage_.bamOutput));
        bamPart_->open(bamPartPath_);
    }
}

// The pieces of successive steps join without gap or overlap. With an extension of 100, a shard of
// 1000-3000 walked in two steps and a window from 800, the first step handles 800-900 and
// 900-1900, the second 1900-2900 and then the rest up to winEnd_. Afterwards winBegin_ is moved up
// as far as queued and coming regions allow.
void Haplotyper::Engine::exec(Locus begin, Locus end)
{
    const Shard& s = ctx_->shard;
    const Locus d = (Locus)param.region_extension;
    auto shift = [d](Locus x) { return x > d ? x - d : 0; };
    if (begin == s.begin && shardWindowBegin_ < shift(begin))
        processPiece(shardWindowBegin_, shift(begin));
    processPiece(shift(begin), shift(end));
    if (end == s.end && shift(end) < winEnd_)
        processPiece(shift(end), winEnd_);
    // Has to come after the pieces, whose activity decides which regions can be cut, and before
    // the window is moved, since it changes both lastRegionEnd_ and the queue.
    processQueue(false);
    // Queued tasks borrow their reads from the cache; later regions start
    // no earlier than the last one ended or the track's undecided part.
    Locus keep = std::min(lastRegionEnd_, shift(end) > (Locus)track_.extent() ? shift(end) - track_.extent() : 0);
    // A gVCF task without an active region has a padded span still at 0, so while it is queued the
    // window's start stays where it is.
    for (const auto& t : queue_) {
        keep = std::min(keep, t->padded.begin);
        // The gVCF stretch before a region reads from its own windows, which
        // start before the region's.
        if (!t->inactivePieces.empty())
            keep = std::min(keep, t->inactive.begin);
    }
    // A later region pads its start by region_extension, so that much is kept in front as well.
    // The next line lets the start move forward only, and this step's value is capped at the
    // shard's end.
    keep = keep > d ? keep - d : 0;
    winBegin_ = std::max(winBegin_, std::min(keep, s.end));
}

// The result can be shorter than b - a, so callers take the real end from out.size(). False means
// that no base came back.
bool Haplotyper::Engine::fetchReference(Locus a, Locus b, std::vector<char>& out)
{
    if (fetchReferenceWindow(*ctx_->reference, stage_.name(), ctx_->shard.contig, a, b, out) == 0)
        return false;
    for (char& c : out) {
        // The cast to unsigned char matters because toupper is undefined for negative values.
        c = (char)toupper((unsigned char)c);
        if (c != 'A' && c != 'C' && c != 'G' && c != 'T')
            c = 'N';
    }
    return true;
}

// Turns one stretch of the window into activity, spread and depth and appends them to the two
// tracks that processQueue cuts regions from. A stretch without reads still adds zeros, so the
// tracks stay continuous.
void Haplotyper::Engine::processPiece(Locus a, Locus b)
{
    if (a >= b)
        return;
    static Timer* fetchRefTimer = timer("fetch_ref");
    static Timer* fetchTimer = timer("fetch");
    static Timer* calcTimer = timer("calc");
    static Timer* activeTimer = timer("active");
    static Timer* trackerTimer = timer("tracker");
    const int32_t W = table_->wideWidth() - 1;
    work_.reset((int32_t)(b - a), (int32_t)samples->size(), W);
    {
        TimerScope t(fetchRefTimer);
        if (!fetchReference(a, b, pieceRef_))
            return;
    }
    // Cuts the piece to the bases actually delivered. The arrays below are sized by b - a and
    // indexed by p - a, so b and work_.n must both follow the shorter reference.
    b = a + (Locus)pieceRef_.size();
    work_.n = (int32_t)(b - a);
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        if (ctx_->reads)
            ctx_->reads->fetch(a, b, param.read_flag_mask, reads_);
    }
    if (!reads_.empty()) {
        TimerScope t(calcTimer);
        addActivityEvidence(reads_, a, b, reinterpret_cast<const uint8_t*>(pieceRef_.data()), *table_, walk_, work_);
    }
    // Positions outside the targets never become active.
    std::vector<AssemblyTask::Span> targets;
    targetSpans(targets);
    // The zeroed depth also goes into depths_ at the end of this method, so positions outside the
    // targets count as uncovered when a region's depth is measured.
    for (Locus p = a; p < b; ++p) {
        bool inside = false;
        for (const AssemblyTask::Span& t : targets)
            inside = inside || (p >= t.begin && p < t.end);
        if (!inside)
            work_.depth[p - a] = 0;
    }
    activity_.assign(b - a, 0.0);
    spread_.assign(b - a, 0);
    if (!reads_.empty()) {
        TimerScope t(activeTimer);
        // Caps both confidences at 4 for the activity alone: a callConf of 30 is used as 4 here,
        // while one of 2 stays 2. The members keep their values for the real calls.
        const double call = std::min(callConf, 4.0), emit = std::min(emitConf, 4.0);
        // Each evaluation asks about any non-reference allele at all, with N as a placeholder REF,
        // because no concrete ALT exists before assembly. The placeholder is static since the
        // Allele holds its address.
        computeActivity(work_, W, gls_,
                        [&](const std::vector<GenotypeLikelihoods>& gls, double& qual, double& noAlt) {
                            static const uint8_t kRefBase = 'N';
                            Allele ref{&kRefBase, 1, 0};
                            std::vector<Allele> alts{kNonRefAllele};
                            const int32_t passing = computeQual(ref, alts, gls, qual, VariantCallAlgo::EMIT_VARIANT,
                                                                false, true, call, emit);
                            // acResult belongs to the computeQual call just made, so it has to be
                            // read before the next one.
                            noAlt = acResult.log10LikelihoodRef;
                            return passing;
                        },
                        activity_.data(), spread_.data(), param.active_metric);
    }
    // Comes after computeActivity, whose values it overwrites, and before addSpread, which hands
    // them to the track.
    if (given)
        markGivenActivity(a, b);
    TimerScope t(trackerTimer);
    track_.addSpread(a, b, activity_.data(), spread_.data());
    depths_.add(a, b, work_.depth.data());
}

// Without a target region the whole contig counts; a region with a negative regionIndex yields no
// span, so nothing can become active. The previous target is included when it is on the same
// contig, because this shard's window can reach back into it. Ends are cut to the contig.
void Haplotyper::Engine::targetSpans(std::vector<AssemblyTask::Span>& out) const
{
    out.clear();
    const Shard& s = ctx_->shard;
    if (!s.region) {
        out.push_back({0, ctx_->contig->end});
        return;
    }
    if (s.regionIndex < 0)
        return;
    // Compares the contig names by text, as equal names need not share one pointer.
    if (s.previousRegion && s.previousRegion->contig && strcmp(s.previousRegion->contig, s.contig) == 0)
        out.push_back({s.previousRegion->start, std::min(s.previousRegion->end, ctx_->contig->end)});
    out.push_back({s.region->start, std::min(s.region->end, ctx_->contig->end)});
}

// Smallest windowed depth over the region, or 0 when the track does not hold enough windows for
// it. Calls must come in region order, because the depths before end are dropped here.
int32_t Haplotyper::Engine::regionDepth(Locus begin, Locus end)
{
    // The end position is taken in, and a region with one whole window
    // counts as none.
    const int64_t h = depths_.width() / 2, c = depths_.start();
    // A window centred at p covers p - h up to p - h + width and must lie within the stored
    // depths. With a start of 1000, 500 stored and a width of 100, the centres run from 1050 to
    // 1450. Region 1200-1300 qualifies, while one starting at 1450 gives first = last and so 0.
    const int64_t first = std::max<int64_t>(begin, c + h),
                  last = std::min<int64_t>(end, c + (int64_t)depths_.stored() + h - depths_.width());
    const int32_t depth = first < last ? depths_.minWindowDepth(begin, end + 1) : 0;
    depths_.discardBefore(end);
    return depth;
}

// Works in three steps: cuts the regions the track can decide into tasks, in gVCF mode adds a task
// for the inactive stretch behind the last region, then finishes tasks from the front of the
// queue. Finishing from the front alone keeps the output in region order, whatever order the pool
// completes them in.
void Haplotyper::Engine::processQueue(bool final)
{
    static Timer* regionTimer = timer("region");
    TimerScope t(regionTimer);
    const Shard& s = ctx_->shard;
    uint32_t begin = 0, end = 0;
    std::vector<AssemblyTask::Span> targets;
    targetSpans(targets);
    while (track_.nextRegion(begin, end, kMinRegionLength, (uint32_t)param.max_region_size)) {
        for (const AssemblyTask::Span& target : targets) {
            Locus b = std::max(begin, target.begin), e = std::min(end, target.end);
            while (b < e) {
                // A region of 1000-1700 with a maximum of 300 becomes 1000-1300, 1300-1600 and
                // 1600-1700. The maximum must be above 0, or b would not advance.
                const Locus pieceEnd = std::min<Locus>(e, b + (Locus)param.max_region_size);
                createTask(b, pieceEnd);
                b = pieceEnd;
            }
        }
    }
    if (emitMode == VariantCallAlgo::EMIT_GVCF) {
        // Uses begin as the last nextRegion call, the one that returned false, left it: the
        // stretch up to there holds no further region.
        const Locus e = begin;
        if (lastRegionEnd_ < e && lastRegionEnd_ < s.end) {
            auto task = std::make_unique<AssemblyTask>();
            task->contig = s.contig;
            task->inactive = {lastRegionEnd_, std::min(e, s.end)};
            // An empty active span at the stretch's end marks a task that carries reference
            // confidence and no region to assemble.
            task->active = {std::min(e, s.end), std::min(e, s.end)};
            task->gvcf = true;
            task->param = &param;
            task->histograms = &histograms_;
            task->debug = &stage_.debugLoci;
            task->stage = &stage_.name();
            // Moves the mark past this stretch so that the next task's inactive span starts behind
            // it and no site is covered twice.
            lastRegionBegin_ = lastRegionEnd_ = std::min(e, s.end);
            lastRegionEmpty_ = true;
            fetchInactive(*task);
            submit(*task);
            queue_.push_back(std::move(task));
        }
    }
    while (!queue_.empty()) {
        AssemblyTask& head = *queue_.front();
        // Polls without blocking. A task that was not submitted has no valid future and is
        // finished at once, so without a usable pool the queue empties here.
        if (head.future.valid() && head.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            break;
        finishHead(false);
    }
    // The final call leaves the limit at 0 and drains the queue. Otherwise a negative
    // assemble_qlen allows two tasks per thread, for example 16 with 8 threads, which bounds the
    // reads and reference bases held by waiting tasks.
    size_t limit = 0;
    if (!final) {
        const size_t threads = ctx_->pool ? ctx_->pool->threadCount() : 1;
        limit = param.assemble_qlen < 0 ? 2 * threads : (size_t)param.assemble_qlen;
    }
    while (queue_.size() > limit)
        finishHead(true);
}

// Takes ownership out of the queue before the task is finished, so an exception on the way leaves
// no half-finished task at the front.
void Haplotyper::Engine::finishHead(bool wait)
{
    std::unique_ptr<AssemblyTask> task = std::move(queue_.front());
    queue_.pop_front();
    if (task->future.valid()) {
        if (wait && ctx_->pool)
            ctx_->pool->run(0);
        // Blocks until the task is done and rethrows, on the walker's thread, an exception the
        // pool stored for it.
        task->future.get();
    }
    finishTask(*task);
}

// Decides whether a region piece belongs to this shard, updates the last-region marks and fetches
// on the walker what the task needs, so the pool can work from the task's own data.
void Haplotyper::Engine::createTask(Locus begin, Locus end)
{
    const Shard& s = ctx_->shard;
    // The previous shard took every region that began before its end; one
    // that merely reaches into this shard would be cut twice. Its sites are
    // that shard's too: reference blocks here start after it, or the writer
    // would join blocks that overlap it.
    if (begin < s.begin) {
        // With a shard from 5000 and a region of 4900-5100, no task is made, but lastRegionEnd_
        // rises from 5000 to 5100 and the reference blocks begin there.
        if (emitMode == VariantCallAlgo::EMIT_GVCF)
            lastRegionEnd_ = std::max(lastRegionEnd_, end);
        return;
    }
    // A region starting at or past the shard's end is taken only when it touches a non-empty one
    // that began inside. With an end of 2000, after 1900-2200 the piece 2200-2400 is still made;
    // it then is the last region and began outside, so the next one is refused.
    if (begin >= s.end && !(lastRegionBegin_ < s.end && !lastRegionEmpty_ && lastRegionEnd_ >= begin))
        return;
    const Locus d = (Locus)param.region_extension, contigEnd = ctx_->contig->end;
    auto task = std::make_unique<AssemblyTask>();
    task->contig = s.contig;
    // Must read lastRegionEnd_ before it is set to this region's end below. For adjoining regions
    // the span is empty.
    task->inactive = {lastRegionEnd_, begin};
    task->active = {begin, end};
    task->padded = {begin > d ? begin - d : 0, std::min<Locus>(contigEnd, end + d)};
    task->gvcf = emitMode == VariantCallAlgo::EMIT_GVCF;
    task->param = &param;
    task->histograms = &histograms_;
    task->debug = &stage_.debugLoci;
    task->stage = &stage_.name();
    lastRegionBegin_ = begin;
    lastRegionEnd_ = end;
    lastRegionEmpty_ = begin >= end;
    // Done before the given-allele check, so the depth track moves on even when that check drops
    // the region.
    task->regionDepth = regionDepth(begin, end);
    if (given && !loadGivenAlleles(*task))
        return;
    fetchInactive(*task);
    fetchWindow(task->padded.begin, task->padded.end, task->ref, task->reads, task->clips);
    // Shortens the padded span to the bases delivered, so that positions inside it map to an index
    // in ref.
    task->padded.end = task->padded.begin + (Locus)task->ref.size();
    // The pool receives a reference to the task. Moving the unique_ptr into the queue afterwards
    // is fine because the task itself stays at its heap address.
    submit(*task);
    queue_.push_back(std::move(task));
}

// With assemble_qlen 0, no pool or fewer than two threads, the future stays empty and the work is
// left to finishTask on the walker. std::ref is needed because the task owns unique_ptrs and
// cannot be copied, and its results must land in this object.
void Haplotyper::Engine::submit(AssemblyTask& task)
{
    if (param.assemble_qlen != 0 && ctx_->pool && ctx_->pool->threadCount() >= 2)
        task.future = ctx_->pool->submit(std::ref(task));
}

// Collects the trimming settings for one of two moments, before assembly or before genotyping. The
// result points into ref, which must stay alive and unresized while the steps are in use.
ClipSteps Haplotyper::Engine::clipSteps(bool calling, const std::vector<char>& ref, Locus refBegin,
                                        const VarMap* alleles) const
{
    ClipSteps s;
    s.minBaseQual = (uint8_t)param.min_base_qual;
    s.clipFlags = param.clip_flags;
    s.ref = ref.data();
    s.refBegin = refBegin;
    s.refEnd = refBegin + (Locus)ref.size();
    // str_error_trim works as a level: 1 trims before assembly, 2 before genotyping as well.
    // Genotyping asks for 5 mismatches where assembly asks for 3, and takes its quality limit from
    // the calling settings. Below the level these fields keep their defaults.
    if (param.str_error_trim >= (calling ? 2 : 1)) {
        s.strMinMismatches = calling ? 5 : 3;
        s.strMinQual = calling ? param.min_base_qual : param.assembly_min_base_qual;
        s.alleles = alleles;
    }
    s.largeIndelTrim = param.large_indel_trim;
    if (anchorsOn(param)) {
        s.anchorThresh = param.anchor_thresh;
        s.anchorLength = param.anchor_length;
    }
    return s;
}

void Haplotyper::Engine::fetchReads(Locus b, Locus e, std::vector<char>& ref, std::vector<Read*>& reads)
{
    {
        static Timer* fetchRefTimer = timer("fetch_ref");
        TimerScope t(fetchRefTimer);
        fetchReference(b, e, ref);
    }
    static Timer* fetchRegionTimer = timer("fetch_region");
    TimerScope t(fetchRegionTimer);
    reads.clear();
    if (ctx_->reads)
        ctx_->reads->fetch(b, e, param.read_flag_mask, reads);
    // Drops reads of samples that are not selected and reads below the mapping quality limit,
    // leaving the order of the others unchanged.
    reads.erase(std::remove_if(reads.begin(), reads.end(),
                               [this](const Read* r) {
                                   return sampleOfRead(*r, walk_) < 0 || r->qual < param.min_map_qual;
                               }),
                reads.end());
    // The lazy fields fill on the walker, which owns the reads.
    if (emitMode == VariantCallAlgo::EMIT_GVCF)
        for (Read* r : reads) {
            r->getBases();
            r->getQuals();
        }
}

void Haplotyper::Engine::fetchWindow(Locus b, Locus e, std::vector<char>& ref, std::vector<Read*>& reads,
                                     std::vector<ReadClip>& clips)
{
    fetchReads(b, e, ref, reads);
    static Timer* clipTimer = timer("clip_region");
    TimerScope t(clipTimer);
    makeCallerClips(b, e, reads, clipSteps(false, ref, b, nullptr), clips);
    // In gVCF mode fetchReads has already done this. In the other modes only reads that still have
    // a clip are filled, which spares the ones the clipping removed.
    if (emitMode != VariantCallAlgo::EMIT_GVCF)
        for (ReadClip& c : clips) {
            c.read->getBases();
            c.read->getQuals();
        }
}

// Splits the inactive stretch at the targets and at max_region_size. A stretch of 1000-1700 with a
// maximum of 300 and an extension of 100 gives sites 1000-1300, 1300-1600 and 1600-1700, the first
// with reads from 900-1400.
void Haplotyper::Engine::fetchInactive(AssemblyTask& task)
{
    // Set before the early return because sideConfidence needs the table and the walk settings
    // even when there is no inactive stretch.
    task.table = table_;
    task.walk = &walk_;
    task.inactiveDone = true;
    if (emitMode != VariantCallAlgo::EMIT_GVCF || task.inactive.begin >= task.inactive.end)
        return;
    task.inactiveDone = false;
    std::vector<AssemblyTask::Span> targets;
    targetSpans(targets);
    const Locus d = (Locus)param.region_extension, contigEnd = ctx_->contig->end;
    const Locus begin = task.inactive.begin, end = task.inactive.end;
    for (const AssemblyTask::Span& t : targets)
        for (Locus a = std::max(begin, t.begin); a < std::min(end, t.end);) {
            Locus n = std::min<Locus>(std::min(end, t.end), a + (Locus)param.max_region_size);
            const Locus next = n;
            const Locus wb = a > d ? a - d : 0, we = std::min<Locus>(contigEnd, n + d);
            AssemblyTask::InactivePiece piece;
            fetchReads(wb, we, piece.ref, piece.reads);
            // Leaves out sites for which no reference base was delivered; a piece with no site
            // left is skipped.
            n = std::min(n, wb + (Locus)piece.ref.size());
            if (a < n) {
                piece.sites = {a, n};
                piece.window = {wb, we};
                // The clips keep their reads whole, as far as kRefConfReach
                // allows: a clip cut at the window's end would make the
                // informative marks of its bases hang on where the piece ends.
                const Locus cb = std::min(wb, a > kRefConfReach ? a - kRefConfReach : 0);
                const Locus ce = std::max(we, std::min<Locus>(contigEnd, n + kRefConfReach));
                piece.clipWindow = {wb, we};
                piece.refBegin = wb;
                std::vector<char> wide;
                static Timer* fetchRefTimer = timer("fetch_ref");
                TimerScope t(fetchRefTimer);
                // The wide bases replace the narrow ones only if they reach the last site. ref,
                // refBegin and clipWindow change together, since a base is found at position minus
                // refBegin; otherwise the narrow window stays in force.
                if (fetchReference(cb, ce, wide) && wide.size() >= (size_t)(n - cb)) {
                    piece.ref.swap(wide);
                    piece.refBegin = cb;
                    piece.clipWindow = {cb, cb + (Locus)piece.ref.size()};
                }
                task.inactivePieces.push_back(std::move(piece));
            }
            // Goes on from the planned end, not from the shortened n, so the loop advances even
            // when the reference came back short.
            a = next;
        }
}

// Computes the pieces from data the task already holds. The flag lets both the task on the pool
// and writeInactive call it, and the second call does nothing.
void Haplotyper::AssemblyTask::inactiveConfidence()
{
    if (inactiveDone)
        return;
    inactiveDone = true;
    static Timer* clipTimer = getTimer("clip_region");
    static Timer* inactiveTimer = getTimer("calc_inactive");
    for (InactivePiece& piece : inactivePieces) {
        {
            TimerScope scope(clipTimer);
            makeReadClips(piece.clipWindow.begin, piece.clipWindow.end, (uint8_t)param->min_base_qual, piece.reads,
                          piece.clips, param->clip_flags);
            limitSoftClips(piece.clips, param->region_extension);
            resolvePrimaryMateOverlaps(piece.clips, 20, 0, 255);
        }
        TimerScope scope(inactiveTimer);
        const Locus a = piece.sites.begin, n = piece.sites.end, rb = piece.refBegin;
        piece.work.reset((int32_t)(n - a), 1, table->ploidy());
        addRefConfidence(piece.clips, a, n, reinterpret_cast<const uint8_t*>(piece.ref.data()), rb,
                         rb + (Locus)piece.ref.size(), *table, *walk, piece.work);
        const int32_t P = table->ploidy();
        // Input and output have different strides. At ploidy 2 a site has 3 accumulated
        // likelihoods and 4 values, so site 10 reads from index 30 and writes from index 40.
        // writeInactive passes on the same ploidy, which has to match this layout.
        const size_t width = (size_t)P + 2;
        piece.values.resize((size_t)(n - a) * width);
        for (size_t i = 0; i < (size_t)(n - a); ++i)
            refSiteValues(piece.work.acc.data() + i * (size_t)(P + 1), P, piece.values.data() + i * width);
    }
}

// Covers what the trimmed span leaves of the active region, using the task's full read list
// instead of the clips trimmed for assembly. It must run after the span is known and while ref
// still holds the padded bases.
void Haplotyper::AssemblyTask::sideConfidence()
{
    if (sidesDone)
        return;
    sidesDone = true;
    static Timer* inactiveTimer = getTimer("calc_inactive");
    TimerScope scope(inactiveTimer);
    const Locus a = active.begin, b = active.end, d = (Locus)param->region_extension;
    // Active 1000-1300 with trimmed 1100-1200 gives sides 1000-1100 and 1200-1300. A trimmed span
    // left at 0-0 clamps to 1000-1000, so the second side takes the whole region. Using tb as the
    // lower bound for te keeps the sides from overlapping.
    const Locus tb = std::clamp(trimmed.begin, a, b), te = std::clamp(trimmed.end, tb, b);
    const Locus refStart = padded.begin, refEnd = refStart + (Locus)ref.size();
    sides[0].sites = {a, tb};
    sides[1].sites = {te, b};
    std::vector<ReadClip> clips;
    for (SidePart& side : sides) {
        const Locus first = side.sites.begin, last = side.sites.end;
        if (first >= last)
            continue;
        // The window is held within the padded reference, because no further bases are fetched
        // here.
        const Locus from = std::max(first > d ? first - d : 0, refStart), to = std::min<Locus>(last + d, refEnd);
        makeReadClips(from, to, (uint8_t)param->min_base_qual, reads, clips, param->clip_flags);
        limitSoftClips(clips, param->region_extension);
        resolvePrimaryMateOverlaps(clips, 20, 0, 255);
        side.work.reset((int32_t)(last - first), 1, table->ploidy());
        addRefConfidence(clips, first, last, reinterpret_cast<const uint8_t*>(ref.data()), refStart, refEnd, *table,
                         *walk, side.work);
    }
}

// Hands the stretch's values on in position order on the walker. If the task did not run on the
// pool, the call below does the computation now.
void Haplotyper::Engine::writeInactive(AssemblyTask& task)
{
    task.inactiveConfidence();
    const int32_t ploidy = table_->ploidy();
    for (AssemblyTask::InactivePiece& piece : task.inactivePieces) {
        const Locus a = piece.sites.begin, n = piece.sites.end, wb = piece.window.begin;
        const int32_t level = stage_.debugLoci.levelOf(ctx_->shard.contig, a, n);
        if (level) {
            std::lock_guard<std::mutex> debugLock(haplotyperDebugMutex());
            // Spans are zero-based with an open end, and the printout is one-based with both ends
            // included: 999-1300 is shown as 1000-1300.
            fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", ctx_->shard.contig, a + 1, n, ctx_->shard.contig, wb + 1,
                    piece.window.end);
            if (level & 2)
                dumpReadClips(piece.clips);
        }
        // The bases are passed from the first site on, while piece.ref starts earlier at refBegin,
        // hence the offset.
        addRefSiteValues(a, n, piece.ref.data() + (a - piece.refBegin), piece.work.depth.data(), piece.values.data(),
                         ploidy);
    }
    task.inactivePieces.clear();
}

// Gives the positions of given records a fixed activity in place of the one from the reads, so
// they can start a region without read evidence.
void Haplotyper::Engine::markGivenActivity(Locus a, Locus b)
{
    // The window starts at winBegin_, not at a, because loadGivenAlleles later asks for records of
    // regions that lie before this piece.
    given->setWindow(winBegin_, b);
    std::vector<const VcfEvent*> events;
    given->getEvents(a, b, events);
    Locus pos;
    Allele ref;
    std::vector<Allele> alts;
    for (const VcfEvent* e : events) {
        // Counts a record by its start position, so one that reaches across a border between
        // pieces is marked in a single piece.
        if (e->pos < a || e->pos >= b || !readGivenRecord(*e, pos, ref, alts))
            continue;
        activity_[e->pos - a] = givenActivity(param.active_metric);
        spread_[e->pos - a] = 0;
    }
}

// Fills task.given from the records starting inside the active region. True means that a usable
// record was found, even if its ALTs were then left out; on false createTask drops the region.
bool Haplotyper::Engine::loadGivenAlleles(AssemblyTask& task)
{
    auto upper = [](const Allele& a) {
        std::string text((const char*)a.bases, (size_t)a.length);
        for (char& c : text)
            c = (char)toupper((unsigned char)c);
        return text;
    };
    std::vector<const VcfEvent*> events;
    given->getEvents(task.active.begin, task.active.end, events);
    Locus pos;
    Allele ref;
    std::vector<Allele> alts;
    bool any = false;
    for (const VcfEvent* e : events) {
        if (e->pos < task.active.begin || e->pos >= task.active.end || !readGivenRecord(*e, pos, ref, alts))
            continue;
        // Records at the same position add to one list.
        std::vector<GivenAllele>& site = task.given[pos];
        any = true;
        // A record without ALTs is kept as its REF text with an empty ALT.
        if (alts.empty()) {
            site.push_back({upper(ref), "", -1});
            continue;
        }
        // An ALT with REF's bases in another case is no variant either.
        const std::string refText = upper(ref);
        std::vector<std::string> altTexts;
        for (const Allele& a : alts)
            if (upper(a) != refText)
                altTexts.push_back(upper(a));
        // Leaves out a record with no real ALT, and one whose REF runs past the padded window,
        // where the region has no bases to build a haplotype from.
        if (altTexts.empty() || pos + (Locus)ref.length > task.padded.end)
            continue;
        // Each ALT costs a haplotype, a likelihood column and its genotypes
        // with every other ALT; past the caller's ALT maximum they are left
        // out in the record's order, as no read has scored them yet.
        const size_t most = (size_t)param.max_alt_alleles;
        // A maximum of 0 means no limit. With a maximum of 6, a record of 10 ALTs keeps its first
        // 6, counted after the ones equal to REF were removed.
        if (most > 0 && altTexts.size() > most) {
            if (stage_.firstGivenCap(ctx_->shard.contig, e->pos))
                fprintf(stderr,
                        "Warning: %s: given record %s:%u has %zu alternate alleles; only the first %zu are "
                        "genotyped (max_alt_alleles)\n",
                        stage_.name().c_str(), ctx_->shard.contig, e->pos + 1, altTexts.size(), most);
            altTexts.resize(most);
        }
        for (std::string& a : altTexts)
            site.push_back({refText, std::move(a), -1});
    }
    return any;
}

// The order matters: the remaining regions are finished first, since that still produces records
// and realigned reads, then the base class closes its result, then the realigned-read part is
// closed.
Algo::Result* Haplotyper::Engine::done()
{
    const Shard& s = ctx_->shard;
    const Locus intervalEnd = s.region ? std::min(s.region->end, ctx_->contig->end) : ctx_->contig->end;
    // Removes activity past the target's end before the last cut, so the window's margin behind it
    // cannot open another region.
    track_.discardFrom(intervalEnd);
    processQueue(true);
    std::unique_ptr<Algo::Result> base(VariantCallAlgo::Engine::done());
    if (bamPart_)
        bamPart_->close();
    // Without a base result there is nothing to attach the counters to; the realigned-read part is
    // already closed by then.
    if (!base)
        return nullptr;
    auto result = std::make_unique<Haplotyper::Result>();
    result->vcf = std::move(base);
    result->bamPart = bamPartPath_;
    // The counters go out with this shard's result and are then reset, so a following shard on the
    // same engine starts from zero.
    result->histograms = histograms_;
    histograms_ = AssemblyHistograms();
    result->realignFallbacks = failedRealignments_;
    failedRealignments_ = 0;
    return result.release();
}

// The new engine keeps a reference to this stage, so the stage has to outlive it.
Algo::Engine* Haplotyper::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }
