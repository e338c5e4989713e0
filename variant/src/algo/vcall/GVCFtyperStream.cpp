// Streaming mode of the GVCFtyper: the turnstile of the walkers, window
// loading and marking on the io pool, genotyping on the handler pool and
// in-order output with the writer compressing on the io pool.
#include "algo/vcall/GVCFtyperStream_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "algo/vcall/GVCFtyper_internal.h"
#include "algo/ReferenceWindow.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/IntervalList.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// Results a walker may leave waiting for the output thread.
constexpr int32_t kOutstandingLimit = 6;
// This and the next default apply when the stage's parameter is below 1; the constructor writes
// the chosen value back into the parameters.
constexpr int32_t kDefaultWinsize = 1000000;
constexpr int32_t kDefaultMinskip = 2000;
// Inputs that keep their decompressed block and stream buffer between
// windows (about 80 KiB each: 5 MiB); the others inflate their current block again
// for every window, so memory stays flat however many inputs there are.
constexpr size_t kStreamsKept = 64;

// A failed exchange reloads cur, so the loop ends either with v stored or as soon as another
// thread has stored something no larger.
void atomicMin(std::atomic<uint32_t>& a, uint32_t v)
{
    uint32_t cur = a.load();
    while (v < cur && !a.compare_exchange_weak(cur, v)) {
    }
}

void atomicMax(std::atomic<uint32_t>& a, uint32_t v)
{
    uint32_t cur = a.load();
    while (v > cur && !a.compare_exchange_weak(cur, v)) {
    }
}

// Io tasks for different inputs mark the same bytes at once, so the bit is or-ed in atomically.
// Relaxed order is enough because finishLoad() waits for the tasks' futures before it reads the
// marks.
void orMark(std::vector<uint8_t>& marks, size_t at, uint8_t bit)
{
    std::atomic_ref<uint8_t>(marks[at]).fetch_or(bit, std::memory_order_relaxed);
}

// Marks of one input's records in the task: variant starts and interiors,
// and reference coverage (ignored in variant mode).
void markRecords(GVCFtyper::StreamTask& t, const std::vector<const VCFCache::Event*>& records, bool variantMode)
{
    for (const VCFCache::Event* r : records) {
        if (r->end <= t.begin || r->pos >= t.end)
            continue;
        // A variant that began before the window counts as mere coverage here. In variant mode
        // such records are skipped before they can widen first and last.
        if (isReferenceBlock(*r) || r->pos < t.begin) {
            if (variantMode)
                continue;
            for (uint32_t p = std::max(r->pos, t.begin); p < std::min(r->end, t.end); ++p)
                orMark(t.marks, p - t.begin, 4);
        } else {
            // For a window from 100, a variant with pos 150 and end 153 puts 1 at offset 50 and 2
            // at offsets 51 and 52.
            orMark(t.marks, r->pos - t.begin, 1);
            for (uint32_t p = r->pos + 1; p < std::min(r->end, t.end); ++p)
                orMark(t.marks, p - t.begin, 2);
        }
        // Neither value is clipped to the window: finishLoad() raises a first below begin, and
        // takes a last beyond end as the sign of a record that runs over.
        atomicMin(t.first, r->pos);
        atomicMax(t.last, r->end);
    }
}

// Waits for the futures of a task, keeping the first failure for last so
// that no task still runs on the task's data when it is thrown.
void waitAll(thread_coop* pool, std::vector<std::future<void>>& futures)
{
    waitFutures(pool, futures);
    futures.clear();
}

} // namespace

// ---- packed records ----

void unpackRecord(const PackedRecord& record, VcfEvent& event)
{
    // The event borrows the packed text instead of copying it, so it is valid only until the
    // record's store is released.
    char* text = const_cast<char*>(record.text());
    event.text = text;
    event.pos = record.pos;
    event.end = record.end;
    event.count = record.count;
    const uint32_t missing = record.size; // the text's length plus one
    for (uint32_t& o : event.offsets)
        o = missing;
    // Offset 0 holds the NUL that stands for CHROM, so ID starts at 1. With ID "rs1", REF "A" and
    // ALT "G" the offsets become 1, 5 and 7; fields past count keep the missing offset.
    uint32_t at = 1;
    event.offsets[0] = at;
    for (uint32_t k = 1; k < record.count; ++k) {
        at += (uint32_t)strlen(text + at) + 1;
        event.offsets[k] = at;
    }
}

// Only blocks that were given back are known here, so stores have to return theirs before the pool
// goes.
PackedBlockPool::~PackedBlockPool()
{
    for (char* b : free_)
        free(b);
}

// Small requests are rounded up to kBlockSize so that any free block fits them; larger ones get an
// allocation of their own and bypass the free list.
char* PackedBlockPool::take(size_t size)
{
    if (size <= kBlockSize) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
            char* b = free_.back();
            free_.pop_back();
            return b;
        }
        size = kBlockSize;
    }
    char* b = static_cast<char*>(malloc(size));
    if (!b)
        throw std::bad_alloc();
    return b;
}

// The size must be the one the block really has, as it decides between reuse and free: only blocks
// of exactly kBlockSize may enter the list take() draws from.
void PackedBlockPool::give(char* block, size_t size)
{
    if (size != kBlockSize) {
        free(block);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(block);
}

PackedRecords::PackedRecords(PackedRecords&& other) noexcept
    : pool_(other.pool_),
      blocks_(std::move(other.blocks_)),
      used_(other.used_),
      records_(std::move(other.records_)),
      starts_(std::move(other.starts_))
{
    // The source must hold no blocks afterwards, or both stores would give the same ones back. The
    // moved record pointers stay valid because the blocks themselves don't move.
    other.blocks_.clear();
    other.used_ = 0;
}

void PackedRecords::add(const VcfEvent& event)
{
    // The text from ID on (CHROM and POS dropped) behind one NUL for CHROM.
    const uint32_t from = event.offsets[0];
    // With offsets[0] at 10 and offsets[8] at 50, size is 41: the leading NUL and 40 bytes of
    // text.
    const uint32_t size = event.offsets[8] - from + 1;
    // Rounding up keeps the next header in the block aligned: with an alignment of 4, 57 bytes
    // take 60.
    const size_t bytes = (sizeof(PackedRecord) + size + alignof(PackedRecord) - 1) & ~(alignof(PackedRecord) - 1);
    // A record isn't split: if the rest of the last block is too short it stays unused, and a
    // record larger than kBlockSize gets a block of its own size.
    if (blocks_.empty() || blocks_.back().size - used_ < bytes) {
        const size_t want = std::max(bytes, PackedBlockPool::kBlockSize);
        char* b = pool_->take(want);
        blocks_.push_back({b, std::max<size_t>(want, PackedBlockPool::kBlockSize)});
        used_ = 0;
    }
    char* at = blocks_.back().data + used_;
    auto* r = new (at) PackedRecord{event.pos, event.end, size, event.count};
    char* text = at + sizeof(PackedRecord);
    text[0] = 0;
    memcpy(text + 1, event.text + from, size - 1);
    used_ += bytes;
    records_.push_back(r);
}

// All record pointers handed out by this store are dead after this, since their blocks may at once
// be filled by another store.
void PackedRecords::release()
{
    for (const Block& b : blocks_)
        pool_->give(b.data, b.size);
    blocks_.clear();
    used_ = 0;
    records_.clear();
    records_.shrink_to_fit();
    starts_.assign(1, 0);
}

// ---- walker side ----

GVCFtyper::StreamEngine::StreamEngine(const AlgoContext& ctx, GVCFtyper& stage, Streamer& streamer)
    : Algo::Engine(ctx, stage), streamer_(streamer)
{
}

// No genotyping happens on the walker; it only collects the step bounds, which submit() later
// turns into windows. Calls for 0-1000 and 1000-2000 leave 0, 1000, 2000.
void GVCFtyper::StreamEngine::exec(Locus begin, Locus end)
{
    if (steps_.empty()) {
        const Shard& s = ctx_->shard;
        const uint64_t step = end > begin ? end - begin : 1;
        // The two extra places are for the first begin and a shorter last step: a shard of 2500
        // with steps of 1000 needs 2 + 2 bounds.
        steps_.reserve((size_t)((s.end - s.begin) / step) + 2);
        steps_.push_back(begin);
    }
    steps_.push_back(end);
}

Algo::Result* GVCFtyper::StreamEngine::done()
{
    // The walker blocks here, before its result is handed over, so walkers can't run far ahead of
    // the output.
    streamer_.turnstile(ctx_->shard.serial);
    auto r = std::make_unique<StreamResult>();
    r->steps.swap(steps_);
    return r.release();
}

// Lets walkers through in serial order while fewer than kOutstandingLimit results are waiting.
// With 6 outstanding, the walker whose turn it is sleeps until submit() brings the count to 5. A
// failure releases everyone.
void GVCFtyper::Streamer::turnstile(int32_t serial)
{
    std::unique_lock<std::mutex> lock(mutex_);
    turn_.wait(lock, [&] {
        return failed_ || serial < expected_ || (serial == expected_ && outstanding_ < kOutstandingLimit);
    });
    if (serial == expected_) {
        ++expected_;
        // The walker with the next serial may already be asleep, so all are woken to check their
        // turn.
        turn_.notify_all();
    }
    ++outstanding_;
}

// ---- handlers ----

GVCFtyper::StreamHandler::StreamHandler(const AlgoContext& ctx, GVCFtyper& stage, Streamer& streamer)
    : GVCFtyper::Engine(ctx, stage), streamer_(streamer), sink_(std::make_unique<MallocIOHandle>())
{
    slots_.resize(stage.caches.size());
    unpacked_.resize(stage.caches.size());
    // Sized once for the handler's life, because process() passes pointers to these elements to
    // the input slots.
    events_.resize(stage.caches.size());
}

GVCFtyper::StreamHandler::~StreamHandler() = default;

// Handlers are driven through process(), so a call by way of the engine interface is a programming
// error.
void GVCFtyper::StreamHandler::exec(Locus, Locus) { assertFailed("0", __FILE__, __LINE__, __PRETTY_FUNCTION__); }

// Formats the record in memory and keeps the text with its task; retire() writes it when the
// task's turn comes. Emptying the sink afterwards leaves exactly one record in it per call.
void GVCFtyper::StreamHandler::writeRecord(VariantContext& record)
{
    record.write(sink_.get(), *samples);
    if (sink_->error())
        throw RuntimeError(algo_->name() + ": failed to format a record in memory");
    const std::vector<uint8_t>& bytes = sink_->bytes();
    task_->lines.push_back({std::string(bytes.begin(), bytes.end()), (uint32_t)record.POS, (uint32_t)record.end});
    (void)sink_->resize(0);
}

// Genotypes one window on a handler thread. It expects first and last as finishLoad() settled them
// and the records already packed, and leaves its output in the task's lines.
void GVCFtyper::StreamHandler::process(StreamTask& t)
{
    static Timer* timer = getTimer("call");
    TimerScope scope(timer);
    const uint32_t first = t.first.load(), last = t.last.load();
    if (const auto* targets = streamer_.intervals()) {
        auto it = targets->find(t.contig);
        if (it == targets->end() || it->second.empty())
            return;
        // Only positions inside a target are genotyped.
        std::vector<uint8_t> inside(last - first, 0);
        for (const Interval& iv : it->second)
            for (uint32_t p = std::max(iv.start, first); p < std::min(iv.end, last); ++p)
                inside[p - first] = 1;
        // Clearing the mark is enough, since the main loop passes over positions without one.
        for (uint32_t p = first; p < last; ++p)
            if (!inside[p - first])
                t.marks[p - t.begin] = 0;
    }
    task_ = &t;
    for (InputSlot& s : slots_)
        s.record = nullptr;
    cursors_.assign(slots_.size(), 0);
    // Blocks are recycled between tasks, so a new record can lie at the address of an old one.
    // Without this reset it would be taken for already unpacked.
    std::fill(unpacked_.begin(), unpacked_.end(), nullptr);
    for (uint32_t p = first; p < last; ++p) {
        const uint8_t m = t.marks[p - t.begin];
        // The same test as in packRecords(), which drops records that cover no position passing
        // it; the two have to change together.
        if (m == 0 || (!(m & 1) && emitMode == EMIT_VARIANT))
            continue;
        // S counts the inputs whose record starts at this position, C those whose record began
        // earlier and covers it.
        int32_t S = 0, C = 0;
        for (size_t i = 0; i < slots_.size(); ++i) {
            // Inputs are spread over the stores in runs of perStore: with 4 per store, input 9 is
            // entry 1 of store 2.
            const PackedRecords& store = t.stores[i / t.perStore];
            const size_t k = i % t.perStore;
            const PackedRecord* r = chooseAmong(store.records(k), store.count(k), p, cursors_[i]);
            const VcfEvent* e = nullptr;
            if (r) {
                // A record that covers many positions is unpacked once and reused until the choice
                // changes.
                if (r != unpacked_[i]) {
                    // The slot must not take the reused event for its old record.
                    slots_[i].record = nullptr;
                    unpackRecord(*r, events_[i]);
                    unpacked_[i] = r;
                }
                e = &events_[i];
                ++(e->pos == p ? S : C);
            }
            // Also called with a null event, so that an input without a record here doesn't keep
            // the one of an earlier position.
            loadInputRecord(slots_[i], e, p);
        }
        // In variant mode a record has to start here; in the other modes coverage by any input
        // will do.
        if ((S > 0 || emitMode != EMIT_VARIANT) && S + C > 0)
            callSite(t.contig, p, slots_, t.refBegin, t.refEnd, t.bases, t.dbsnpRecords);
    }
    deletions.clear();
    // The stores are released right after this returns, so no slot may keep a record that points
    // into them.
    for (InputSlot& s : slots_)
        s.record = nullptr;
    task_ = nullptr;
}

// ---- the streamer ----

GVCFtyper::Streamer::Streamer(const AlgoContext& ctx, GVCFtyper& stage)
    : ctx_(ctx),
      stage_(stage),
      reference_(std::make_unique<FAHandle>(*ctx.reference)),
      writer_(stage.writer),
      dbsnp_(stage.dbsnp),
      given_(stage.given)
{
    GVCFtyper::Param& p = stage.param;
    const size_t poolThreads = ctx.pool ? ctx.pool->threadCount() : 0;
    if (p.io_qdepth < 1)
        p.io_qdepth = (int32_t)std::max<size_t>(poolThreads, 1);
    if (p.io_winsize < 1)
        p.io_winsize = kDefaultWinsize;
    if (p.io_minskip < 1)
        p.io_minskip = kDefaultMinskip;
    if (ctx.intervals) {
        ctx.intervals->toContigMap(intervals_);
        hasIntervals_ = true;
    }
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    reference_->getContigs(contigs, positions);
    for (const Contig& c : contigs)
        contigLengths_[c.name] = c.end;
    // The handlers are built before the hand-over: their engines must not
    // get part writers of the output.
    stage.writer = nullptr;
    stage.dbsnp = nullptr;
    stage.given = nullptr;
    try {
        const size_t handlers = std::max<size_t>(poolThreads, 1);
        // One handler per pool thread: finishLoad() picks the handler by thread index, so the two
        // counts must stay equal.
        for (size_t i = 0; i < handlers; ++i) {
            handlers_.push_back(std::make_unique<StreamHandler>(ctx, stage, *this));
            handlerPool_.addThread([] {});
        }
        // An input is loaded by a single task, so threads beyond the number of inputs would be
        // idle: 8 requested for 3 inputs gives 3.
        ioThreads_ = std::min<size_t>((size_t)p.io_threads, std::max<size_t>(stage.caches.size(), 1));
        for (size_t i = 0; i < ioThreads_; ++i)
            ioPool_.addThread([] {});
        writer_->setAsync(&ioPool_);
    } catch (...) {
        // The destructor doesn't run when the constructor throws, so the pools are stopped and the
        // stage gets its pointers back here.
        stopPools();
        stage.writer = writer_;
        stage.dbsnp = dbsnp_;
        stage.given = given_;
        throw;
    }
}

void GVCFtyper::Streamer::stopPools()
{
    if (stopped_)
        return;
    stopped_ = true;
    // Tasks still queued run to their end before the threads go: they point
    // at the tasks and handlers.
    handlerPool_.shutdown();
    handlers_.clear();
    try {
        // The writer has to let go of the io pool before that pool is shut down.
        writer_->setAsync(nullptr);
    } catch (...) {
        // The output is abandoned on this path; its writer removes it.
    }
    ioPool_.shutdown();
}

GVCFtyper::Streamer::~Streamer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Wakes walkers that still wait in turnstile(), as nobody will take further results.
        failed_ = true;
        turn_.notify_all();
    }
    stopPools();
    // Pool tasks hold bare pointers to these, so they are freed only once the pools have stopped.
    loading_.reset();
    queue_.clear();
    stage_.writer = writer_;
    stage_.dbsnp = dbsnp_;
    stage_.given = given_;
}

void GVCFtyper::Streamer::submit(const Shard& shard, const std::vector<uint32_t>& steps)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Walkers wait for room only at the limit, so only the step down from it needs a wake-up.
        if (outstanding_-- == kOutstandingLimit)
            turn_.notify_all();
    }
    try {
        submitSteps(shard, steps);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Without this, walkers would wait forever for results that are no longer taken.
        failed_ = true;
        turn_.notify_all();
        throw;
    }
}

// Turns a shard's bounds into windows. The last load is left running on return and is finished by
// the next call or by endContig(), so loading overlaps with the caller's other work.
void GVCFtyper::Streamer::submitSteps(const Shard& shard, const std::vector<uint32_t>& steps)
{
    if (loading_)
        finishLoad();
    if (loading_)
        assertFailed("!loading.contig", __FILE__, __LINE__, __PRETTY_FUNCTION__);
    if (!contig_ || strcmp(contig_, shard.contig) != 0) {
        if (contig_)
            endContig();
        contig_ = shard.contig;
        auto length = contigLengths_.find(contig_);
        contigLength_ = length == contigLengths_.end() ? 0 : length->second;
        // resume_ is where the next window begins, bound_ how far the contig has to be covered.
        // They differ after a record has run past its window.
        resume_ = bound_ = shard.begin;
        for (std::unique_ptr<VCFCache>& c : stage_.caches)
            c->seekContig(contig_);
        if (dbsnp_)
            dbsnp_->seekContig(contig_);
        writer_->startContig(contig_);
    }
    if (steps.empty())
        return;
    if (steps[0] > bound_) {
        // A gap between shards (intervals): what was reached is finished.
        if (shard.begin != steps[0])
            assertFailed("shard.start == steps[0]", __FILE__, __LINE__, __PRETTY_FUNCTION__);
        if (resume_ < bound_) {
            load(bound_);
            if (loading_)
                finishLoad();
        }
        // With an empty queue, load() starts the dbSNP window at the new begin instead of before
        // the gap. A jump from 10000 to 13000 exceeds the default of 2000 and empties it.
        if (steps[0] - bound_ > (uint32_t)stage_.param.io_minskip)
            retireAll();
        resume_ = bound_ = shard.begin;
    }
    for (size_t i = 1; i < steps.size(); ++i) {
        // After an overrun, a window must reach bound_ to take the record whole. With resume_ 990
        // and bound_ 1500, a step to 1200 is skipped and one to 2000 loads 990-2000.
        if (steps[i] < bound_ || steps[i] <= resume_)
            continue;
        // Where the next window begins is known only once the previous one is finished, so this
        // must come before load().
        if (loading_)
            finishLoad();
        load(steps[i]);
    }
}

void GVCFtyper::Streamer::endContig()
{
    if (loading_)
        finishLoad();
    if (loading_)
        assertFailed("!loading.contig", __FILE__, __LINE__, __PRETTY_FUNCTION__);
    // Covers what an overrunning record left behind; the rest may itself end in an overrun, hence
    // the loop.
    while (resume_ < bound_) {
        load(bound_);
        if (loading_)
            finishLoad();
    }
    // The contig may be closed in the writer only after all its lines are out.
    retireAll();
    (void)writer_->finishContig();
}

void GVCFtyper::Streamer::finish()
{
    if (contig_)
        endContig();
    contig_ = nullptr;
}

// Starts loading the window from resume_ to x. It may return with loading_ still null when the
// reference has no bases there, which is why callers test it before finishLoad().
void GVCFtyper::Streamer::load(uint32_t x)
{
    auto t = std::make_unique<StreamTask>();
    t->contig = contig_;
    t->begin = resume_;
    t->end = x;
    {
        static Timer* timer = getTimer("fetch_ref");
        TimerScope scope(timer);
        t->refBegin = t->begin > kWindowBefore ? t->begin - kWindowBefore : 0;
        const size_t got =
            fetchReferenceWindow(*reference_, stage_.name(), contig_, t->refBegin, x + kWindowAfter, t->bases);
        if (got == 0 || t->refBegin + (uint64_t)got <= t->begin) {
            // Nothing of the window can be genotyped: it is passed over.
            resume_ = std::max(resume_, x);
            bound_ = std::max(bound_, x);
            return;
        }
        t->refEnd = t->refBegin + (uint32_t)got;
        // Shortens the window only where the reference itself ends before x.
        t->end = std::min(t->end, t->refEnd);
    }
    // An empty range that markRecords() widens; if no record does, finishLoad() drops the window.
    t->first = t->end;
    t->last = t->begin;
    // Besides finished tasks, this waits for a front task that lags too far. With a window size of
    // 1000000, one that began at 500000 is retired before loading up to 1600000.
    while (!queue_.empty() &&
           (!queue_.front()->busy.load() || (uint64_t)queue_.front()->begin + (uint64_t)stage_.param.io_winsize < x))
        retire();
    // setWindow() drops what lies before its begin, while queued tasks still use the dbSNP records
    // of their own windows, so the window reaches back to the oldest one.
    const uint32_t d = queue_.empty() ? t->begin : queue_.front()->begin;
    t->marks.assign(t->end - t->begin, 0);
    StreamTask* task = t.get();
    if (dbsnp_)
        t->futures.push_back(ioPool_.submit([this, task, d] {
            static Timer* timer = getTimer("fetch_db");
            TimerScope scope(timer);
            dbsnp_->setWindow(d, task->end);
            dbsnp_->getEvents(task->begin, task->end, task->dbsnpRecords);
        }));
    const size_t n = stage_.caches.size();
    // Rounded up: 10 inputs on 4 threads make runs of 3, 3, 3 and 1.
    const size_t per = (n + ioThreads_ - 1) / ioThreads_;
    t->records.resize(n);
    t->perStore = std::max<size_t>(per, 1);
    // All stores exist before the first task is submitted, so the vector doesn't grow under
    // running tasks.
    for (size_t from = 0; from < n; from += per)
        t->stores.emplace_back(blocks_);
    for (size_t from = 0; from < n; from += per) {
        const size_t to = std::min(n, from + per);
        t->futures.push_back(ioPool_.submit([this, task, from, to] { loadInputs(*task, from, to); }));
    }
    // Ownership passes to the streamer before retire() can throw; otherwise the task would be
    // freed while io threads still fill it.
    loading_ = std::move(t);
    while (!queue_.empty() &&
           (!queue_.front()->busy.load() || queue_.size() > (size_t)stage_.param.io_qdepth))
        retire();
}

void GVCFtyper::Streamer::loadInputs(StreamTask& t, size_t from, size_t to)
{
    static Timer* timer = getTimer("fetch_vc");
    TimerScope scope(timer);
    const bool variantMode = stage_.emitMode == EMIT_VARIANT;
    // Each input belongs to one task of the window, so its reader and record list are used without
    // a lock.
    for (size_t i = from; i < to; ++i) {
        // Queued windows keep copies: the reader drops what lies before this one.
        VCFCache& c = *stage_.caches[i];
        c.setWindow(t.begin, t.end);
        // Until packed, each input holds its window's records at their size;
        // inputs past the first kStreamsKept meanwhile hold no stream buffers.
        c.compact(t.begin);
        if (i >= kStreamsKept)
            c.releaseStream();
        c.getEvents(t.begin, t.end, t.records[i]);
        stage_.checkInputRecords(i, t.records[i], contigLength_);
        markRecords(t, t.records[i], variantMode);
    }
}

// Copies the records the handler can need into the task's stores, so that the readers may move on
// while the window is genotyped. first, last and resume_ must be final by now.
void GVCFtyper::Streamer::packRecords(StreamTask& t)
{
    // Positions the handler genotypes, counted up to each position: a record
    // is kept when it covers one of them, which is all the record choice sees.
    const uint32_t first = t.first.load(), last = t.last.load();
    const bool variantMode = stage_.emitMode == EMIT_VARIANT;
    std::vector<uint32_t> before(last - first + 1, 0);
    for (uint32_t p = first; p < last; ++p) {
        const uint8_t m = t.marks[p - t.begin];
        const bool visited = m != 0 && ((m & 1) || !variantMode);
        // With offsets 2 and 5 visited the counts are 0, 0, 0, 1, 1, 1, 2. A record over offsets
        // 3-4 sees 1 at both ends and is dropped; one over 3-5 sees 1 and 2 and is kept.
        before[p - first + 1] = before[p - first] + (visited ? 1 : 0);
    }
    const size_t n = t.records.size();
    const size_t per = t.perStore;
    const Locus next = resume_;
    std::vector<std::future<void>> futures;
    for (size_t from = 0; from < n; from += per)
        futures.push_back(ioPool_.submit([this, &t, &before, from, n, per, first, last, next] {
            PackedRecords& store = t.stores[from / per];
            for (size_t i = from; i < std::min(n, from + per); ++i) {
                for (const VCFCache::Event* r : t.records[i]) {
                    const uint32_t a = std::max(r->pos, first), b = std::min(r->end, last);
                    if (a < b && before[b - first] != before[a - first])
                        store.add(*r);
                }
                // Called for inputs without kept records too, so that entry k of the store stays
                // input from + k.
                store.endInput();
                // The list points into the reader's records, so it goes before compact() may drop
                // them.
                std::vector<const VCFCache::Event*>().swap(t.records[i]);
                stage_.caches[i]->compact(next);
            }
        }));
    // The tasks refer to the local counts, so they must end before this returns.
    waitAll(&ioPool_, futures);
}

// Counterpart of packRecords() for a window with nothing to genotype: the readers still have to
// drop what lies before resume_.
void GVCFtyper::Streamer::releaseInputs(StreamTask& t)
{
    for (size_t i = 0; i < t.records.size(); ++i) {
        std::vector<const VCFCache::Event*>().swap(t.records[i]);
        stage_.caches[i]->compact(resume_);
    }
}

// Settles where the loaded window really ends and hands it to a handler. It sets resume_ and
// bound_ for the next load.
void GVCFtyper::Streamer::finishLoad()
{
    std::unique_ptr<StreamTask> t = std::move(loading_);
    waitAll(&ioPool_, t->futures);
    resume_ = bound_ = t->end;
    atomicMax(t->first, t->begin);
    // At the end of the reference there is no next window, so a record that runs past it is cut
    // instead of carried over.
    if (t->end == t->refEnd)
        atomicMin(t->last, t->end);
    if (t->last.load() > t->end) {
        // A record runs past the window: the window stops before it starts
        // and the next one takes it whole.
        bound_ = t->last.load();
        // Looks back for the last position not inside a variant. In window 100-200 a deletion at
        // 195 with end 205 marks 196-199, so the window stops at 195, the next begins there and
        // bound_ is 205.
        for (uint32_t p = t->end; p-- > t->begin;) {
            if (!(t->marks[p - t->begin] & 2)) {
                resume_ = p;
                t->last = p;
                break;
            }
        }
        // The whole window lies inside variants, so no better stop was found and it ends at its
        // own end.
        if (t->last.load() > t->end)
            t->last = resume_;
    }
    if (t->first.load() >= t->last.load()) {
        releaseInputs(*t);
        return;
    }
    packRecords(*t);
    // Set before the submit; afterwards, a quick handler could clear it first and the task would
    // look busy for good.
    t->busy = 1;
    StreamTask* task = t.get();
    t->futures.push_back(handlerPool_.submit([this, task] {
        struct Done {
            StreamTask* t;
            // Runs on an exception too, so a failed task is retired like a finished one and its
            // error surfaces through the future.
            ~Done() { t->busy.store(0); }
        } done{task};
        handlers_[(size_t)thread_coop::index()]->process(*task);
        // The blocks go back as soon as genotyping ends, without waiting for the task's turn in
        // the output.
        for (PackedRecords& store : task->stores)
            store.release();
    }));
    queue_.push_back(std::move(t));
}

// Writes the oldest window, waiting for its handler if need be. Taking tasks only from the front
// keeps the output in position order, whichever handler ends first.
void GVCFtyper::Streamer::retire()
{
    std::unique_ptr<StreamTask> t = std::move(queue_.front());
    queue_.pop_front();
    waitAll(&handlerPool_, t->futures);
    IOHandle* out = writer_->out;
    for (const StreamTask::Line& line : t->lines) {
        (void)out->write(line.text.data(), line.text.size());
        if (out->error())
            throw RuntimeError(stage_.name() + ": failed to write to output file " + redactSecrets(writer_->path) +
                               ", " + out->strerror());
        // Added in the order of writing, directly after the line it describes.
        writer_->indexCache.add(line.start, line.end);
    }
}

void GVCFtyper::Streamer::retireAll()
{
    while (!queue_.empty())
        retire();
}
