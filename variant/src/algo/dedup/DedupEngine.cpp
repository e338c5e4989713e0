// Dedup::Engine: the windows of one walker thread, step by step.
#include "algo/ReadWriterAlgo.h"
#include "algo/dedup/Dedup.h"
#include "algo/dedup/Dedup_internal.h"
#include "algo/dedup/LocusCollector.h"
#include "algo/dedup/LongReadDedupUmi.h"
#include "algo/dedup/ParallelSort.h"
#include "algo/dedup/UmiMemberCopies.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/umi.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>

namespace {

// SAM flag bits for an unmapped mate (0x8) and a reverse-strand mate (0x20), the only flag bits a
// mate correction replaces.
constexpr uint16_t kMateBits = 0x8 | 0x20;

// Whether a UMI output record of r's name is a copy of r: a member copy, a
// kept read or a read passed through. Consensus records have names of their
// own; a kept read turned unpaired or paired with its mirrored copy no longer
// points at r's mate.
bool madeFrom(const variant::bam1_t* record, const Read& r)
{
    // Strand, first or second in pair, secondary and supplementary bits tell apart the alignments
    // that share a name. The duplicate bit 0x400 is left out because marking may have changed it
    // in the record, and the mate bits because they are what is about to be corrected.
    const uint16_t same = 0x10 | 0x40 | 0x80 | 0x100 | 0x800;
    return record->core.tid == r.tid && (int64_t)record->core.pos == (int64_t)r.pos && record->core.mtid == r.mtid &&
           record->core.mpos == r.mpos && (record->core.flag & same) == (r.flag & same);
}

// Mates beyond the window by more than the span less this margin are
// looked for in the far-mate cache.
constexpr int32_t kLargeSpanMargin = 18800;
// Smallest inward insert size for which a mate with a score record is looked up as a far mate.
constexpr int32_t kLargeSpanMinInsert = 20000;

// Bases read around each far mate's region, from "large_span_intv_padding".
int32_t largeSpanPadding()
{
    // The environment is read once, on the first call in the process; later changes to the
    // variable have no effect. An unset variable gives 200.
    static const int32_t padding = [] {
        const char* v = std::getenv("large_span_intv_padding");
        return v ? optionInt("Dedup", "large_span_intv_padding", v, 0, INT32_MAX) : 200;
    }();
    return padding;
}

// Compares the start only, so reads with equal starts keep their order under the stable sort and
// the merge in fetchLargeSpan.
bool coordinateLess(const Read* a, const Read* b) { return a->pos < b->pos; }

// The exclusive end of r's mate: from its far-mate record once computed
// there, else one base.
int64_t mateEnd(const Read& r, MateInfo* m)
{
    if (!m)
        return (int64_t)r.mpos + 1;
    // An end of 0 means not computed yet; the result is kept in the record for later calls. A mate
    // at 1000 with 50M ends at 1050, and one whose CIGAR covers no reference base ends at 1001, so
    // the region is never empty.
    if (m->end == 0) {
        uint32_t covered = variant::cigar_ref_length(m->cigar.data(), (uint32_t)m->cigar.size());
        m->end = r.mpos + (int32_t)(covered ? covered : 1);
    }
    return m->end;
}

// Frees the records still held when a window fails halfway.
struct HeldRecords {
    // Records stay here after they are written too, so the destructor is also the normal release
    // on the path that sorts and emits the list directly.
    std::deque<variant::bam1_t*> list;
    ConsensusQueue made;
    ~HeldRecords()
    {
        for (variant::bam1_t* b : list)
            variant::bam1_destroy(b);
        for (auto& entry : made)
            variant::bam1_destroy(entry.first);
    }
};

// Half-open interval on the shard's contig. The order by start is what lets fetchLargeSpan join
// neighbours in one pass.
struct Region {
    int64_t start, end;
    bool operator<(const Region& o) const { return start != o.start ? start < o.start : end < o.end; }
};

}  // namespace

Dedup::Engine::Engine(const AlgoContext& ctx, Dedup& stage)
    : Algo::Engine(ctx, stage), stage_(stage), impl_(stage.engineImpl_ ? *stage.engineImpl_ : stage.impl_)
{
    if (stage.writer_)
        writer_.reset(stage.writer_->createEngine(ctx));
    // With a collector the engine only forwards its calls, so score files, filters and the reused
    // record are not set up and record_ stays null.
    if (stage.collector_) {
        collector_.reset(stage.collector_->createEngine(ctx));
        return;
    }
    // Each engine needs a copy of its own, since seekContig and setWindow move the reader while
    // other threads work on other shards.
    for (const auto& file : stage.scoreFiles_)
        scoreFiles_.push_back(std::make_unique<VCFCache>(*file));
    if (stage.nameFilter_)
        nameFilters_.emplace_back(stage.nameFilter_->clone(ctx.reference));
    if (stage.umi_)
        umi_ = stage.umi_->engineCopy();
    // The raw record is allocated last: when a constructor throws, the destructor does not run, so
    // any later step that threw would leak it.
    record_ = variant::bam1_init();
    if (!record_)
        throw RuntimeError(stage_.name() + ": out of memory");
}

Dedup::Engine::~Engine()
{
    // Still open only when done() was not reached or failed before taking the file; done() clears
    // the pointer before it closes the file.
    if (part_)
        fclose(part_);
    variant::bam1_destroy(record_);
}

void Dedup::Engine::init()
{
    Algo::Engine::init();
    if (writer_)
        writer_->init();
    if (collector_) {
        // The collector sets its own margins, so its window is taken over as this engine's
        // declared window.
        collector_->init();
        winBegin_ = collector_->windowBegin();
        winEnd_ = collector_->windowEnd();
        return;
    }
    // A negative value means that no postponed steps are waiting.
    accBegin_ = -1;
    const Shard& s = ctx_->shard;
    // The margins are applied in 64 bits and clamped afterwards, so a shard near the start of a
    // contig or the end of the coordinate range does not wrap around.
    winBegin_ = clampLocus((int64_t)s.begin - impl_.readbehind);
    winEnd_ = clampLocus((int64_t)s.end + impl_.readahead);
    // Cloned on the engine's first shard and kept for the following ones. The reference comes
    // first because the read cache is given a plain pointer to it, null when the stage has no
    // reference.
    if (stage_.spanReads_ && !spanReads_) {
        if (stage_.spanReference_)
            spanReference_ = std::make_unique<FAHandle>(*stage_.spanReference_);
        spanReads_.reset(stage_.spanReads_->clone(spanReference_.get()));
    }
    // Reads without a read group count in library 0 even when the header
    // names no library.
    const size_t libraries = std::max<size_t>(stage_.metrics_.libraries.size(), 1);
    counters_.assign(libraries, DedupCounter{});
    histograms_.assign(libraries, Histogram{});
    for (auto& file : scoreFiles_)
        file->seekContig(s.contig);
    // A shard that finds no duplicate names must report an empty path, not the part file of the
    // shard before it.
    partPath_.clear();
}

void Dedup::Engine::exec(Locus begin, Locus end)
{
    if (collector_) {
        collector_->exec(begin, end);
        winBegin_ = collector_->windowBegin();
        return;
    }
    const Shard& s = ctx_->shard;
    // The shard's last step also flushes postponed steps and the readahead margin, because no
    // later step would process them.
    const bool last = end >= s.end;
    int64_t b0 = begin;
    // Small steps are joined until they span the step size. With a size of 1000 and steps of 300
    // from 0, the first three return early and the fourth processes 0 to 1200. An early return
    // leaves winBegin_ alone, so the declared window still reaches back over the postponed steps.
    if (stage_.stepSize_ > 0) {
        if (accBegin_ < 0)
            accBegin_ = begin;
        if (!last && (int64_t)end - accBegin_ < stage_.stepSize_)
            return;
        b0 = accBegin_;
    }
    // The next step begins at this end, so this is exactly the g it will fetch from.
    winBegin_ = clampLocus((int64_t)end - impl_.readbehind);

    static Timer* fetchTimer = getTimer("fetch");
    static Timer* scoreTimer = getTimer("vcfadvance");
    static Timer* spanTimer = getTimer("fetchLargeSpan");
    static Timer* calcTimer = getTimer("calc");
    const Locus g = clampLocus(b0 - impl_.readbehind);
    const Locus f = last ? clampLocus((int64_t)end + impl_.readahead) : end;
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetch(g, f, 0, reads_);
    }
    if (!scoreFiles_.empty() && !reads_.empty()) {
        TimerScope t(scoreTimer);
        // A fetched read may start before g and reach into the window, so the score events are
        // loaded from the earliest read start, not from g.
        Locus h = g;
        for (const Read* r : reads_)
            h = std::min(h, r->pos);
        std::vector<const VCFCache::Event*> events;
        std::vector<std::pair<size_t, std::string>> sources;
        for (auto& file : scoreFiles_) {
            file->setWindow(h, f);
            file->getEvents(h, f, events);
            // The running event total marks where this file's share of the events ends.
            sources.emplace_back(events.size(), file->path());
        }
        mateInfo_.load(events, ctx_->pool, sources);
    }
    // This must come after the load, because the far-mate search looks up mate records in
    // mateInfo_, and before processing, because it adds reads to the list.
    if (spanReads_) {
        TimerScope t(spanTimer);
        fetchLargeSpan(g, f, reads_);
    }
    {
        TimerScope t(calcTimer);
        // The processed window trails the fetched reads by readahead, so reads just past its end
        // are already present. For a shard from 10000 with readahead 500 and steps ending at 11000
        // and 12000, the last, the windows are [10000, 10500) and [10500, 12000): they meet
        // without gap or overlap.
        const Locus a = std::max(s.begin, clampLocus(b0 - impl_.readahead));
        const Locus b = last ? end : clampLocus((int64_t)end - impl_.readahead);
        processWindow(a, b, reads_);
    }
    if (stage_.stepSize_ > 0)
        accBegin_ = -1;
}

void Dedup::Engine::processWindow(Locus a, Locus b, std::vector<Read*>& reads)
{
    // Windows join without gaps: one that holds no start has nothing to do.
    if (b <= a)
        return;
    switch (stage_.function_) {
    case DEDUP:
        dedupWindow(a, b, reads);
        break;
    case FIXMATE:
        fixMateWindow(a, b, reads);
        break;
    case READ_NAME:
        nameListWindow(a, b, reads);
        break;
    default:
        break;
    }
}

void Dedup::Engine::emitRecord(variant::bam1_t* record)
{
    // The cast holds because writer_ is created by a ReadWriterAlgo. Callers must not get here
    // without a writer.
    static_cast<ReadWriterAlgo::Engine*>(writer_.get())->emitRecord(record);
}

void Dedup::Engine::toRecord(Read* r)
{
    // Overwrites the previous read in record_, so each read has to be emitted before the next one
    // is converted.
    if (!r->toBam(record_))
        throw RuntimeError(formatError("Dedup: Out of memory for read %s\n", r->qname));
}

void Dedup::Engine::applyMateFix(Read* r, variant::bam1_t* record, std::set<const Read*>* counted)
{
    // Reads without an entry need no correction, and their record is left as it is.
    auto it = fixMap_.find(r);
    if (it == fixMap_.end())
        return;
    const uint16_t flag = (uint16_t)it->second.first;
    const int32_t isize = it->second.second;
    // Errors are the read's as it came in, whatever its record went through.
    if (!counted || counted->insert(r).second) {
        DedupCounter& c = counters_[(size_t)libraryOf(*r, stage_.rgToLib_)];
        // XOR leaves the bits in which the corrected flag differs from the incoming one. A read
        // with flag 0x63 corrected to 0x43 differs in 0x20 and adds one to R_ERRORS. A record of
        // it already marked 0x463 then becomes 0x443.
        if ((flag ^ r->flag) & 0x8)
            ++c[U_ERRORS];
        if ((flag ^ r->flag) & 0x20)
            ++c[R_ERRORS];
        if (stage_.fixisize_ && r->isize != isize)
            ++c[ISIZE_ERRORS];
    }
    // The fix touches only the mate bits; a member copy keeps its 0x400.
    record->core.flag = (uint16_t)((record->core.flag & ~kMateBits) | (flag & kMateBits));
    if (stage_.fixisize_)
        record->core.isize = isize;
}

void Dedup::Engine::dedupWindow(Locus a, Locus b, std::vector<Read*>& reads)
{
    // The sets refer to reads by pointer, so entries of the previous window must go before new
    // reads are looked up.
    dups_.clear();
    const bool fixmate = stage_.fixmate_ != 0;
    if (fixmate)
        fixMap_.clear();
    // Marking and writing use the same three bounds, so they agree on which reads belong to this
    // window; the list also holds reads of the margins, which neighbouring windows write.
    const Locus lb = stepReadStart(ctx_->shard, a);
    if (umi_) {
        // Secondary, supplementary and unmapped reads join the families.
        fetchUmiReference(reads);
        HeldRecords held;
        // Member copies are made as they are written, unless a later step
        // changes the made records (mate fixes, cell-barcode tags).
        deferred_.clear();
        const bool cellTags = umi_->eccModel && stage_.cellBarcodeLen_ != 0 && stage_.umiLen_ != 0;
        // Takes the pointer back on every exit, exceptions included, so that the context does not
        // keep deferring into this engine's list after the window.
        struct Deferral {
            UmiContext& umi;
            ~Deferral() { umi.deferredMembers = nullptr; }
        } deferral{*umi_};
        umi_->deferredMembers = fixmate || cellTags ? nullptr : &deferred_;
        // Clearing 0x904 lets unmapped, secondary and supplementary reads through. The default
        // mask 0x20B04 becomes 0x20200, which still keeps out QC-failed and Malformed-Ncigar
        // reads.
        impl_.markDup(*ctx_, &mateInfo_, lb, a, b, reads, stage_.detectMask_ & ~0x904u, dups_, stage_.rgToLib_,
                      counters_, stage_.opticalDist_, histograms_, fixmate ? &fixMap_ : nullptr, umi_.get(),
                      &held.made);
        // The tags change the finished records, so this has to run before they are written.
        tagCellBarcodes(held.made, *umi_, stage_.cellBarcodeLen_, stage_.umiLen_, stage_.cellBarcodeCountsPath_,
                        stage_.superlist_, cellBarcodeCounts_, stage_.name());
        writeUmiWindow(held.made);
        return;
    }
    impl_.markDup(*ctx_, &mateInfo_, lb, a, b, reads, stage_.detectMask_, dups_, stage_.rgToLib_, counters_,
                  stage_.opticalDist_, histograms_, fixmate ? &fixMap_ : nullptr, nullptr, nullptr);
    static Timer* writeTimer = getTimer("write");
    TimerScope t(writeTimer);
    // Two mates share a name, so the set gives one line for a pair marked in this window, and the
    // names in sorted order.
    std::set<std::string> names;
    for (Read* r : reads) {
        if (!ownedByBlock(*r, lb, a, b))
            continue;
        const bool duplicate = dups_.count(r) != 0;
        // In name mode no record is built, which is why this mode works without a writer.
        if (stage_.outputDupNames_) {
            if (duplicate)
                names.emplace(r->qname);
            continue;
        }
        if (duplicate && stage_.rmdup_)
            continue;
        toRecord(r);
        if (fixmate)
            applyMateFix(r, record_);
        if (duplicate)
            record_->core.flag |= 0x400;
        emitRecord(record_);
    }
    if (!names.empty())
        writeNames(names);
}

void Dedup::Engine::fetchUmiReference(const std::vector<Read*>& reads)
{
    // Only soft-clip polishing and the consensus caller read the reference, so other runs save the
    // fetch.
    if ((!umi_->polishSoftClip && !umi_->caller) || reads.empty())
        return;
    int64_t v = INT64_MAX, u = INT64_MIN;
    for (const Read* r : reads) {
        int32_t leading, trailing;
        r->clipLengths(leading, trailing);
        // The range is widened by the clipped bases, as if they were aligned. A read on [100, 200)
        // with 5 bases clipped in front and 10 behind needs [95, 210); a start below 0 is cut to
        // 0.
        v = std::min<int64_t>(v, std::max<int64_t>((int64_t)r->pos - leading, 0));
        u = std::max<int64_t>(u, (int64_t)r->end + trailing);
    }
    if (v < u)
        umi_->fetchRef(*ctx_, clampLocus(v), clampLocus(u));
}

void Dedup::Engine::writeUmiWindow(ConsensusQueue& made)
{
    static Timer* writeTimer = getTimer("write");
    TimerScope t(writeTimer);
    HeldRecords held;
    // Takes ownership at once: the caller's queue is left empty, and a failure below frees each
    // record once.
    held.made.swap(made);
    // Runs while the records are still in the queue, the form that fixMadeRecords works on.
    if (stage_.fixmate_ && !fixMap_.empty())
        fixMadeRecords(held.made);
    while (!held.made.empty()) {
        // The record is added to the list before it leaves the queue, so it has an owner even if
        // the push throws.
        held.list.push_back(held.made.front().first);
        held.made.pop_front();
    }
    if (deferred_.members.empty()) {
        parallelSortRecords(ctx_->pool, held.list, bam1_coord_less);
        for (variant::bam1_t* record : held.list)
            emitRecord(record);
        return;
    }
    // Some member copies do not exist yet. They are made on the way out, with record_ as working
    // space, and interleaved with the finished records so that the output stays sorted.
    emitInCoordinateOrder(ctx_->pool, held.list, deferred_, umi_->param.umi_tag, record_,
                          [this](variant::bam1_t* record) { emitRecord(record); });
    deferred_.clear();
}

void Dedup::Engine::fixMadeRecords(ConsensusQueue& made)
{
    std::set<const Read*> counted;
    // A multimap, because mates and secondary or supplementary alignments share a name. The keys
    // point into the reads' own names, so the reads must outlive it.
    std::unordered_multimap<std::string_view, Read*> byName;
    for (const auto& entry : fixMap_)
        byName.emplace(entry.first->qname, entry.first);
    for (auto& entry : made) {
        const variant::bam1_t* record = entry.first;
        const auto range = byName.equal_range(variant::bam1_qname(record));
        // The name only narrows the search; madeFrom picks the alignment. A record that matches no
        // read, such as a consensus, keeps its mate fields.
        for (auto it = range.first; it != range.second; ++it)
            if (madeFrom(record, *it->second)) {
                applyMateFix(it->second, entry.first, &counted);
                break;
            }
    }
}

void Dedup::Engine::fixMateWindow(Locus a, Locus b, std::vector<Read*>& reads)
{
    fixMap_.clear();
    const Locus lb = stepReadStart(ctx_->shard, a);
    impl_.fixMate(*ctx_, &mateInfo_, lb, a, b, reads, stage_.detectMask_, fixMap_);
    if (!writer_)
        return;
    static Timer* writeTimer = getTimer("write");
    TimerScope t(writeTimer);
    for (Read* r : reads) {
        if (!ownedByBlock(*r, lb, a, b))
            continue;
        toRecord(r);
        applyMateFix(r, record_);
        emitRecord(record_);
    }
}

bool Dedup::Engine::listed(Read* r) const
{
    for (const auto& filter : nameFilters_)
        if (!filter->apply(r))
            return true;
    return false;
}

void Dedup::Engine::nameListWindow(Locus a, Locus b, std::vector<Read*>& reads)
{
    if (!writer_)
        return;
    const Locus lb = stepReadStart(ctx_->shard, a);
    static Timer* writeTimer = getTimer("write");
    TimerScope t(writeTimer);
    for (Read* r : reads) {
        if (!ownedByBlock(*r, lb, a, b))
            continue;
        // The name alone decides, so mates and secondary alignments get the same answer in
        // whichever window or shard they are handled.
        const bool duplicate = listed(r);
        if (duplicate && stage_.rmdup_)
            continue;
        toRecord(r);
        if (duplicate)
            record_->core.flag |= 0x400;
        emitRecord(record_);
    }
}

void Dedup::Engine::exec_no_coor()
{
    if (collector_) {
        collector_->exec_no_coor();
        return;
    }
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* writeTimer = getTimer("write");
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetchAll(0, reads_);
    }
    TimerScope t(writeTimer);
    const bool byName = stage_.function_ == READ_NAME;
    for (Read* r : reads_) {
        // A listed unmapped read is a duplicate like a mapped one: counted,
        // and flagged or removed, never silently dropped.
        const bool duplicate = byName && listed(r);
        DedupCounter& c = counters_[(size_t)libraryOf(*r, stage_.rgToLib_)];
        // Each read counts in one column only, and QC failure wins: flag 0x204 adds to QCFAIL, not
        // to UNMAPPED. Counting comes before the output test, so reads that are not written are
        // counted too.
        ++c[(r->flag & 0x200) ? QCFAIL : UNMAPPED];
        if (stage_.outputDupNames_ || !writer_ || (duplicate && stage_.rmdup_))
            continue;
        toRecord(r);
        if (duplicate)
            record_->core.flag |= 0x400;
        emitRecord(record_);
    }
}

void Dedup::Engine::writeNames(const std::set<std::string>& names)
{
    // The part file stays open across the shard's windows, and each call appends its sorted names.
    // Print errors are not tested here, since the stream remembers them until done() asks.
    if (!part_) {
        part_ = openTempfile(stage_.dupNamePath_, 0, partPath_);
        if (!part_)
            throw RuntimeError(formatError("%s: Cannot open file %s: %s\n", stage_.name().c_str(),
                                           redactSecrets(partPath_).c_str(), std::strerror(errno)));
    }
    for (const std::string& n : names)
        fprintf(part_, "%s\n", n.c_str());
}

Read* Dedup::Engine::findLargeSpanMate(const Read& r) const
{
    auto [first, last] = spanCopies_.equal_range(r.qname);
    for (auto it = first; it != last; ++it) {
        const Read& m = *it->second;
        // Only a primary alignment of the other end qualifies: a first-in-pair read (0x40) accepts
        // a copy with 0x80. The returned read belongs to spanCopies_ and is valid until done()
        // clears it.
        if (!(m.flag & 0x900) && (m.flag & 0xC0) != (r.flag & 0xC0))
            return it->second.get();
    }
    return nullptr;
}

void Dedup::Engine::fetchLargeSpan(Locus g, Locus f, std::vector<Read*>& reads)
{
    // How far outside the fetched range mates are searched: a maximum span of 20000 gives 1200
    // bases on each side, and 18800 or less turns the search off.
    const int64_t reach = (int64_t)stage_.maxReadSpan_ - kLargeSpanMargin;
    if (reach <= 0)
        return;
    const int64_t lo = std::max<int64_t>(0, (int64_t)g - reach), hi = (int64_t)f + reach;
    // Works on a copy, since reads must stay complete for the window. The pairs are discarded; the
    // call is made for the reads it leaves without a partner.
    std::vector<Read*> singles = reads;
    {
        static Timer* pairTimer = getTimer("find_pairEnds");
        TimerScope t(pairTimer);
        std::vector<std::pair<Read*, Read*>> pairs;
        extractMatePairsByMask(singles, pairs, 0x900);
    }
    std::vector<Read*> found;
    std::vector<Read*> waiting;
    std::vector<Region> regions;
    for (Read* r : singles) {
        if (!(r->flag & 0x1) || (r->flag & 0x900) || r->mpos < 0)
            continue;
        const char* contig = r->contigName();
        const char* mateContig = r->mateContigName();
        if (!contig || !mateContig || std::strcmp(contig, mateContig) != 0)
            continue;
        const int64_t mateStart = r->mpos;
        // A mate starting in [g, f) was within the normal fetch, and one beyond lo or hi is out of
        // reach.
        if ((mateStart >= g && mateStart < f) || mateStart < lo || mateStart >= hi)
            continue;
        MateInfo* m = mateInfo_.lookup(*r);
        const int64_t end = mateEnd(*r, m);
        if (m) {
            // The sign is turned so that inward-facing pairs come out positive: a reverse read
            // with size -25000 gives 25000. Outward-facing and short pairs are skipped, as are
            // mates overlapping the window, which were already fetched. Without a score record
            // these tests are left out and the mate is searched for.
            int64_t insert = r->isReverse() ? -(int64_t)r->isize : (int64_t)r->isize;
            if (insert < kLargeSpanMinInsert || (end > g && mateStart < f))
                continue;
        }
        // An earlier window of the shard may have loaded this mate already, which saves reading
        // the file again.
        if (Read* mate = findLargeSpanMate(*r)) {
            found.push_back(mate);
            continue;
        }
        waiting.push_back(r);
        regions.push_back(Region{mateStart, end});
    }
    if (!regions.empty()) {
        std::sort(regions.begin(), regions.end());
        const int64_t padding = largeSpanPadding();
        std::vector<Region> intervals;
        // Sorted starts whose padded intervals overlap share one read. With padding 200, starts
        // 1000, 1150 and 1400 give [1000, 1350) and [1400, 1600).
        for (const Region& region : regions) {
            if (!intervals.empty() && region.start < intervals.back().end)
                intervals.back().end = region.start + padding;
            else
                intervals.push_back(Region{region.start, region.start + padding});
        }
        spanReads_->setContig(ctx_->shard.contig);
        std::vector<Read*> fetched;
        for (const Region& iv : intervals) {
            const Locus from = clampLocus(iv.start), to = clampLocus(iv.end);
            spanReads_->advance(from, to);
            fetched.clear();
            spanReads_->fetch(from, to, 0x900, fetched);
            for (Read* read : fetched) {
                auto [first, last] = spanCopies_.equal_range(read->qname);
                // The same alignment can come back from a neighbouring interval or a later window.
                // Start, end and flag word identify it among those of its name.
                bool known = std::any_of(first, last, [read](const auto& kv) {
                    const Read& c = *kv.second;
                    return c.pos == read->pos && c.end == read->end && c.flagWord() == read->flagWord();
                });
                if (known)
                    continue;
                // The cache moves on with the next interval, so the read is copied into storage of
                // the engine's own. Using record_ for this is possible because no output record is
                // in progress before the window is processed.
                if (!read->toBam(record_))
                    throw RuntimeError(formatError("Dedup: Out of memory for read %s\n", read->qname));
                auto copy = std::make_unique<BAMRead>(record_, read->readGroup, 0);
                copy->marks = read->marks;
                copy->tid = read->tid;
                copy->mtid = read->mtid;
                spanCopies_.emplace(copy->qname, std::move(copy));
            }
        }
        // Mates that the file did not deliver are simply left out, and their reads stay single.
        for (Read* r : waiting)
            if (Read* mate = findLargeSpanMate(*r))
                found.push_back(mate);
    }
    if (found.empty())
        return;
    // The window functions get a list ordered by start, so the far mates are sorted and merged in,
    // not appended. On equal starts the regular reads come first.
    std::stable_sort(found.begin(), found.end(), coordinateLess);
    std::vector<Read*> merged;
    merged.reserve(reads.size() + found.size());
    std::merge(reads.begin(), reads.end(), found.begin(), found.end(), std::back_inserter(merged), coordinateLess);
    reads.swap(merged);
}

Algo::Result* Dedup::Engine::done()
{
    // The far-mate copies are kept across the windows of one shard and dropped here, so memory
    // does not grow from shard to shard.
    spanCopies_.clear();
    if (writer_)
        return new Result(writer_->done(), nullptr, counters_, histograms_, "");
    if (collector_)
        return new Result(nullptr, collector_->done(), counters_, histograms_, "");
    if (part_) {
        FILE* f = part_;
        // Cleared before closing, so that the destructor does not close the file a second time if
        // the check below throws.
        part_ = nullptr;
        // The error state has to be read while the stream is still open; fclose then reports
        // failures in writing out the last buffered names.
        const bool failed = ferror(f) != 0;
        if (fclose(f) != 0 || failed)
            throw RuntimeError(formatError("%s: Cannot write file %s: %s\n", stage_.name().c_str(), redactSecrets(partPath_).c_str(),
                                           std::strerror(errno)));
    }
    return new Result(nullptr, nullptr, counters_, histograms_, partPath_);
}
