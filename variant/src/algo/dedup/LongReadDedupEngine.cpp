// LongReadDedup::Engine: the ranges of one walker thread, step by step.
#include "algo/ReadWriterAlgo.h"
#include "algo/dedup/Dedup_internal.h"
#include "algo/dedup/LongReadDedup.h"
#include "algo/dedup/LongReadDedupMark.h"
#include "algo/dedup/LongReadDedupUmi.h"
#include "algo/dedup/ParallelSort.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/BarcodeECCModel.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

#include <algorithm>

namespace {

bool coordinateLess(const variant::bam1_t* a, const variant::bam1_t* b)
{
    return variant::bam1_compare(a, b, 0, false) < 0;
}

// Frees the records still queued when a range fails halfway.
struct RecordQueue {
    ConsensusQueue records;
    // Runs after success too. processBlock only borrows the pointers for sorting and writing, so
    // this is the one place where queued records are freed.
    ~RecordQueue()
    {
        for (auto& [record, group] : records)
            variant::bam1_destroy(record);
    }
};

}  // namespace

// Each engine works on its own copy of the UMI context and its own barcode counts, so no locking
// is needed until releaseEngine adds them to the stage's.
LongReadDedup::Engine::Engine(const AlgoContext& ctx, LongReadDedup& stage) : Algo::Engine(ctx, stage), stage_(stage)
{
    if (stage.writer_)
        writerEngine_.reset(stage.writer_->createEngine(ctx));
    if (stage.umiContext_)
        umiContext_ = stage.umiContext_->engineCopy();
    record_ = variant::bam1_init();
    if (!record_)
        throw RuntimeError(stage_.name() + ": out of memory");
}

LongReadDedup::Engine::~Engine() { variant::bam1_destroy(record_); }

int32_t LongReadDedup::lookAhead() const
{
    return std::max(readahead_, coordRange_);
}

// A range starts up to readahead before its step and needs candidates one coordinate range earlier
// still. With the defaults that is 100 + 40 = 140, so the readbehind of 200 decides; a coord_range
// of 500 would raise the result to 600.
int32_t LongReadDedup::lookBehind() const
{
    return (int32_t)std::max<int64_t>(readbehind_, std::min<int64_t>((int64_t)readahead_ + coordRange_, INT32_MAX));
}

void LongReadDedup::Engine::init()
{
    Algo::Engine::init();
    if (writerEngine_)
        writerEngine_->init();
    const Shard& s = ctx_->shard;
    winBegin_ = clampLocus((int64_t)s.begin - stage_.lookBehind());
    winEnd_ = clampLocus((int64_t)s.end + stage_.lookAhead());
}

// With a readahead of 100, a middle step [1000, 2000) decides the range [900, 1900), and the step
// after it continues at 1900. The last step of the shard has no successor, so its range runs up to
// end.
void LongReadDedup::Engine::exec(Locus begin, Locus end)
{
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* calcTimer = getTimer("calc");
    const Shard& s = ctx_->shard;
    const bool last = end >= s.end;
    // The clamp to the shard begin makes short first steps work. In a shard starting at 0, step
    // [0, 50) yields no range, and step [50, 150) then decides [0, 50), so nothing is skipped.
    const Locus rangeBegin = std::max(s.begin, clampLocus((int64_t)begin - stage_.readahead_));
    const Locus rangeEnd = last ? end : clampLocus((int64_t)end - stage_.readahead_);
    // This is where a next step beginning at end would start its fetch.
    winBegin_ = clampLocus((int64_t)end - stage_.lookBehind());
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        const Locus from = clampLocus((int64_t)begin - stage_.lookBehind());
        // The fetch must cover the candidates up to one coordinate range past rangeEnd. For the
        // middle step above, 1900 + 40 lies inside the step, so 2000 is enough; the last step has
        // to look beyond its end.
        const Locus to = last ? clampLocus((int64_t)end + stage_.lookAhead())
                              : std::max(end, clampLocus((int64_t)rangeEnd + stage_.coordRange_));
        ctx_->reads->fetch(from, to, stage_.fetchMask_, reads_);
    }
    TimerScope t(calcTimer);
    // Ranges join without gaps: one that holds no start has nothing to do.
    if (rangeEnd > rangeBegin)
        processBlock(rangeBegin, rangeEnd, reads_);
}

void LongReadDedup::Engine::exec_no_coor()
{
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* writeTimer = getTimer("write");
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetchAll(stage_.fetchMask_, reads_);
    }
    if (!writerEngine_)
        return;
    TimerScope t(writeTimer);
    for (Read* r : reads_) {
        toRecord(r);
        writeRecord(record_);
    }
}

Algo::Result* LongReadDedup::Engine::done()
{
    Algo::Result* part = writerEngine_ ? writerEngine_->done() : nullptr;
    // A part of another type is dropped and replaced by null, which LongReadDedup::merge then
    // skips.
    if (part && !dynamic_cast<ReadWriterAlgo::Result*>(part)) {
        delete part;
        part = nullptr;
    }
    return new Result(part);
}

// Callers must have checked that writerEngine_ is set; the cast relies on the constructor having
// obtained it from the stage's ReadWriterAlgo.
void LongReadDedup::Engine::writeRecord(variant::bam1_t* record)
{
    static_cast<ReadWriterAlgo::Engine*>(writerEngine_.get())->emitRecord(record);
}

// Overwrites record_, so the previous record must have been written or cloned by then.
void LongReadDedup::Engine::toRecord(Read* r)
{
    if (!r->toBam(record_))
        throw RuntimeError(formatError("%s: Out of memory for read %s\n", stage_.name().c_str(), r->qname));
}

void LongReadDedup::Engine::processBlock(Locus rangeBegin, Locus rangeEnd, std::vector<Read*>& reads)
{
    duplicate_.assign(reads.size(), 0);
    const Locus emitStart = stepReadStart(ctx_->shard, rangeBegin);
    // In UMI mode the fixed UMI mask replaces the stage's groupMask_.
    const uint32_t mask = umiContext_ ? kUmiGroupMask : stage_.groupMask_;
    RecordQueue newRecords;
    markDuplicates(emitStart, rangeBegin, rangeEnd, reads, mask, newRecords.records);

    static Timer* writeTimer = getTimer("write");
    TimerScope t(writeTimer);
    if (!writerEngine_)
        return;
    if (!umiContext_) {
        // Neighbouring fetches overlap, so the position test picks the reads this range has to
        // write; the others were fetched only as grouping candidates.
        for (size_t i = 0; i < reads.size(); ++i) {
            Read* r = reads[i];
            if (r->pos < emitStart || r->pos >= rangeEnd || r->end <= rangeBegin)
                continue;
            const bool duplicate = duplicate_[i] != 0;
            if (duplicate && stage_.rmdup_)
                continue;
            toRecord(r);
            // The bit is set in the reused record, and the Read itself stays as fetched.
            if (duplicate)
                record_->core.flag |= 0x400;
            writeRecord(record_);
        }
        return;
    }
    // The queue holds the ungrouped reads first and the family records after them, so it has to be
    // put into coordinate order before writing.
    std::deque<variant::bam1_t*> records;
    for (auto& [record, group] : newRecords.records)
        records.push_back(record);
    parallelSortRecords(ctx_->pool, records, coordinateLess);
    for (variant::bam1_t* record : records)
        writeRecord(record);
}

void LongReadDedup::Engine::markDuplicates(Locus emitStart, Locus rangeBegin, Locus rangeEnd,
                                           const std::vector<Read*>& reads, uint32_t mask, ConsensusQueue& newRecords)
{
    if (reads.empty())
        return;
    static Timer* markTimer = getTimer("markDup");
    TimerScope t(markTimer);
    if (umiContext_ && umiContext_->eccModel)
        umiContext_->eccModel->prepare(reads, "Dedup");

    // The reads of the previous range's look-ahead join the groups again,
    // so that a late copy of a read written there is still found; they are
    // not written twice.
    const Locus shardBegin = ctx_->shard.begin;
    // For emitStart 900, rangeEnd 1900 and a coordinate range of 40, reads starting in [860, 1940)
    // are candidates. The lower bound stops at the shard begin, unless emitStart itself lies
    // before it.
    const int64_t candidateStart =
        emitStart < shardBegin ? (int64_t)emitStart
                               : std::max<int64_t>(shardBegin, (int64_t)emitStart - stage_.coordRange_);
    const int64_t candidateEnd = (int64_t)rangeEnd + stage_.coordRange_;
    const int64_t candidateReach = (int64_t)rangeBegin - stage_.coordRange_;
    std::vector<LongReadInfo> entries;
    for (size_t i = 0; i < reads.size(); ++i) {
        Read* r = reads[i];
        if ((int64_t)r->pos < candidateStart || (int64_t)r->pos >= candidateEnd || (int64_t)r->end <= candidateReach)
            continue;
        // Masked reads skip grouping. In marking mode processBlock still writes them from reads,
        // but in UMI mode output comes solely from newRecords, so they must be queued here, and
        // only by the range that emits them.
        if (r->flagWord() & mask) {
            if (umiContext_ && r->pos >= emitStart && r->pos < rangeEnd) {
                toRecord(r);
                appendRecord(newRecords, r);
            }
            continue;
        }
        entries.push_back(makeLongReadInfo(r, (int32_t)i, stage_.libraryOfReadGroup_, stage_.coordEnd5Only_ != 0,
                                           stage_.name().c_str()));
    }
    LongReadInfoCmp cmp;
    // UMI mode does not pick the last entry as the survivor; the scores travel with the cluster
    // instead, so the sort can ignore them.
    cmp.noScore = umiContext_ != nullptr;
    groupLongReads(entries, cmp, stage_.coordTolerance_, stage_.coordRange_, stage_.debug_, ctx_->pool);
    if (!umiContext_) {
        // Sorting leaves the best read last in its group. In a group of three sameAsNext reads
        // true, true, false, so the first two are marked. The entries have been reordered, hence
        // the index through order.
        for (const LongReadInfo& e : entries)
            if (e.sameAsNext)
                duplicate_[(size_t)e.order] = 1;
        return;
    }
    static Timer* consensusTimer = getTimer("umi_model_consensus");
    TimerScope tc(consensusTimer);
    SingleReadClusterArray clusters;
    // Each run of equal entries becomes one cluster. The inner loop stops on the run's last entry,
    // and the increment after it moves to the next run.
    for (size_t i = 0; i < entries.size();) {
        SingleReadCluster& c = clusters.emplace_back();
        c.serial = (int32_t)clusters.size() - 1;
        c.molId = longReadSignature(entries[i]);
        c.pos = (int64_t)entries[i].start;
        for (;; ++i) {
            c.reads.push_back(dynamic_cast<BAMRead*>(entries[i].read));
            c.scores.push_back(entries[i].score);
            if (!entries[i].sameAsNext)
                break;
        }
        ++i;
    }
    longReadUmiConsensus(*umiContext_, clusters, emitStart, rangeBegin, rangeEnd, newRecords, ctx_->pool);
    // Needs newRecords complete, so it comes after the consensus call.
    tagCellBarcodes(newRecords, *umiContext_, stage_.cellBarcodeLen_, stage_.umiLen_, stage_.cellBarcodeCountsPath_,
                    stage_.superlist_, cellBarcodeCounts_, stage_.name());
}

// Clones record_, so toRecord(r) must have been called just before; the queue owns the copy.
void LongReadDedup::Engine::appendRecord(ConsensusQueue& queue, Read* r)
{
    variant::bam1_t* copy = variant::bam1_clone(record_);
    if (!copy)
        throw RuntimeError(stage_.name() + ": out of memory");
    queue.emplace_back(copy, r->readGroup);
}
