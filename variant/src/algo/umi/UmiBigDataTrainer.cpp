// trainBigDataModels: locus allele counts of the UMI families of tag-ordered
// chunk files, gathered by one reader / worker / in-order consumer pipeline
// per chunk file, then the ByBigData fits.
#include "algo/umi/UmiTraining.h"

#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/ClusterUmiReads.h"
#include "algo/umi/LocusStat.h"
#include "algo/umi/UMIParam.h"
#include "algo/umi/UmiByBigDataModel.h"
#include "algo/umi/UmiSwitches.h"
#include "algo/umi/UmiTask_internal.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/streams/BamChunkImpl.h"
#include "readdata/streams/MultiChunkStream.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

namespace UMI_MODEL {

// ---- the pipeline ----

UmiChunk::~UmiChunk()
{
    // The group lists hold owning raw pointers, so a chunk dropped at any stage, finished or
    // abandoned after a stop, frees its reads here.
    for (auto& group : groups)
        for (BAMRead* r : group.second)
            delete r;
}

// The stream stays the caller's and must outlive the task. A window below 1 is raised to 1,
// because the wait in submit could not be satisfied with 0.
UmiTask::UmiTask(ReadStream* stream, const std::string& umiTag, int64_t chunkSize, int32_t window)
    : stream_(stream), tag_(umiTag), chunkSize_(chunkSize), window_(std::max(window, 1))
{
}

UmiTask::~UmiTask() = default;

// Wraps the body of one stage. The first exception is kept for run to rethrow, and any exception
// stops the other stages, which might otherwise wait for work that will not come.
template <class F>
void UmiTask::guarded(F fn)
{
    try {
        fn();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(failMutex_);
            if (!failure_)
                failure_ = std::current_exception();
        }
        stop();
    }
}

// items_ is waited on under inputMutex_, the other two conditions under heapMutex_. The flag is
// set under each mutex in turn, so a thread that has just tested its condition cannot go to sleep
// and miss the wake-up. The two locks are not held together, which rules out a lock-order deadlock
// here.
void UmiTask::stop()
{
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        stopped_ = true;
        items_.notify_all();
    }
    std::lock_guard<std::mutex> lock(heapMutex_);
    stopped_ = true;
    windowCv_.notify_all();
    finished_.notify_all();
}

// Starts one worker and one reader and consumes on the calling thread, so finishChunk runs on the
// thread that called run.
void UmiTask::run()
{
    std::thread worker([this] { guarded([this] { work(); }); });
    std::thread reader([this] { guarded([this] { readChunks(); }); });
    guarded([this] { drainInOrder(); });
    // Needed after a failed drain as well as a normal one: it releases a reader blocked on the
    // window and a worker waiting for input, so that the joins can return.
    stop();
    reader.join();
    worker.join();
    // Both threads have been joined, so failure_ can be read without its mutex.
    if (failure_)
        std::rethrow_exception(failure_);
}

// Holds the reader back until fewer than window_ chunks lie between submission and the in-order
// drain. With a window of 1, chunk 2 waits until chunk 1 has left the heap. After a stop the chunk
// is not queued and is freed on return.
void UmiTask::submit(std::unique_ptr<UmiChunk> chunk)
{
    {
        std::unique_lock<std::mutex> lock(heapMutex_);
        windowCv_.wait(lock, [this] { return stopped_ || lastSubmitted_ - lastFinished_ < window_; });
        if (stopped_)
            return;
        // Numbers follow reading order and must have no gaps, since drainInOrder waits for exactly
        // lastFinished_ + 1.
        chunk->seq = ++lastSubmitted_;
    }
    std::lock_guard<std::mutex> lock(inputMutex_);
    input_.push_back(std::move(chunk));
    items_.notify_one();
}

// Gathers adjacent records with the same tag into groups and cuts the groups into chunks. Records
// without the tag are counted and skipped, and a last, partly filled chunk is still submitted.
void UmiTask::readChunks()
{
    static Timer* timer = getTimer("sortAndDedupOne::read");
    TimerScope timing(timer);
    std::unique_ptr<UmiChunk> current = newChunk();
    variant::bam1_t* b = nullptr;
    // Refers to b itself, not to a copy of the pointer, so the record that b holds at the end is
    // destroyed on each way out, exceptions included.
    struct Free {
        variant::bam1_t*& b;
        ~Free() { variant::bam1_destroy(b); }
    } freeRecord{b};
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(heapMutex_);
            if (stopped_)
                return;
        }
        if (!stream_->next(b))
            break;
        ++readsRead;
        auto read = std::make_unique<BAMRead>(b, nullptr, 0);
        const char* umi = getUmi(read.get(), tag_.c_str(), "trainBigDataModels");
        if (!umi) {
            ++untagged;
            continue;
        }
        // The tag is compared with the last group alone, so the input must be tag-ordered: tags X
        // X Y X would give three groups, splitting X.
        if (current->groups.empty() || current->groups.back().first != umi) {
            // Size is tested just when the tag changes, so a group is not split between chunks,
            // even if it takes the chunk past the limit.
            if (!current->groups.empty() && current->sizeEstimate >= (double)chunkSize_) {
                submit(std::move(current));
                current = newChunk();
            }
            current->groups.emplace_back(umi, std::vector<BAMRead*>());
        }
        // A record with data_len 344 counts as (344 + 56) * 1.5 = 600 towards chunkSize_.
        current->sizeEstimate += ((double)b->data_len + 56) * 1.5;
        current->groups.back().second.push_back(read.release());
    }
    if (!current->groups.empty())
        submit(std::move(current));
    {
        // Set after the last submit, when lastSubmitted_ is final. The consumer is woken because
        // it may already have drained everything, or there may have been no chunk at all.
        std::lock_guard<std::mutex> lock(heapMutex_);
        readerFinished_ = true;
        finished_.notify_all();
    }
    std::lock_guard<std::mutex> lock(inputMutex_);
    // Lets the worker leave once the queue is empty, instead of waiting for more.
    inputClosed_ = true;
    items_.notify_all();
}

void UmiTask::work()
{
    for (;;) {
        std::unique_ptr<UmiChunk> chunk;
        {
            std::unique_lock<std::mutex> lock(inputMutex_);
            items_.wait(lock, [this] { return stopped_ || !input_.empty() || inputClosed_; });
            // After closing, chunks still queued are processed first, because the return needs an
            // empty queue. After a stop they are left for the task's destruction to free.
            if (stopped_ || input_.empty())
                return;
            chunk = std::move(input_.front());
            input_.pop_front();
        }
        processChunk(*chunk);
        std::lock_guard<std::mutex> lock(heapMutex_);
        heap_.push_back(std::move(chunk));
        // Later() keeps the lowest number at the front of the heap, where drainInOrder looks for
        // the next one.
        std::push_heap(heap_.begin(), heap_.end(), Later());
        finished_.notify_all();
    }
}

// Hands the chunks to finishChunk in submission order, whatever order they reach the heap in. If
// chunk 3 arrives while lastFinished_ is 1, it stays in the heap until chunk 2 has come and gone.
// Ends on a stop, or when the reader is finished and its last number has been taken.
void UmiTask::drainInOrder()
{
    for (;;) {
        std::unique_ptr<UmiChunk> next;
        {
            std::unique_lock<std::mutex> lock(heapMutex_);
            finished_.wait(lock, [this] {
                return stopped_ || (readerFinished_ && lastFinished_ == lastSubmitted_) ||
                       (!heap_.empty() && heap_.front()->seq == lastFinished_ + 1);
            });
            if (stopped_ || heap_.empty() || heap_.front()->seq != lastFinished_ + 1)
                return;
            std::pop_heap(heap_.begin(), heap_.end(), Later());
            next = std::move(heap_.back());
            heap_.pop_back();
            // Advanced before finishChunk runs, so the reader can submit another chunk while this
            // one is being finished. That makes one more chunk alive than the window suggests.
            lastFinished_ = next->seq;
            windowCv_.notify_all();
        }
        finishChunk(std::move(next));
    }
}

// ---- training families ----

std::vector<ReadArray> trainingFamilies(const PairedReadClusterArray& pairs, const SingleReadClusterArray& singles,
                                       bool combine)
{
    // 0x4 is the unmapped bit of the SAM flag. The first read is tested on behalf of the whole
    // list.
    auto firstMapped = [](const ReadArray& reads) { return !reads.empty() && !(reads.front()->flag & 0x4); };
    std::vector<ReadArray> out;
    for (const PairedReadCluster& f : pairs) {
        // Combined mode puts both mates into one family, so two pairs give four reads in the order
        // a, b, a, b. The mapped test is not applied here; otherwise each mate side must pass it
        // and have two reads of its own.
        if (combine) {
            if (f.reads.size() < 2)
                continue;
            ReadArray all;
            for (const auto& [a, b] : f.reads) {
                all.push_back(a);
                all.push_back(b);
            }
            out.push_back(std::move(all));
            continue;
        }
        ReadArray first, second;
        for (const auto& [a, b] : f.reads) {
            first.push_back(a);
            second.push_back(b);
        }
        if (first.size() >= 2 && firstMapped(first))
            out.push_back(std::move(first));
        if (second.size() >= 2 && firstMapped(second))
            out.push_back(std::move(second));
    }
    for (const SingleReadCluster& f : singles) {
        ReadArray reads(f.reads.begin(), f.reads.end());
        if (reads.size() >= 2 && firstMapped(reads))
            out.push_back(std::move(reads));
    }
    return out;
}

// Cuts the families into consecutive half-open index ranges of at least 2000 reads, except perhaps
// the last. Sizes 1500, 600, 300 give [0, 2) with 2100 reads and [2, 3) with 300. A family is not
// split, and an empty list gives no range.
std::vector<std::pair<size_t, size_t>> familyTaskRanges(const std::vector<int64_t>& datumReads)
{
    constexpr int64_t kFamilyTaskReads = 2000;
    std::vector<std::pair<size_t, size_t>> ranges;
    size_t first = 0;
    int64_t sum = 0;
    for (size_t i = 0; i < datumReads.size(); ++i) {
        sum += datumReads[i];
        if (sum >= kFamilyTaskReads || i + 1 == datumReads.size()) {
            ranges.emplace_back(first, i + 1);
            first = i + 1;
            sum = 0;
        }
    }
    return ranges;
}

// ---- allele counts ----

namespace {

// Allele counts lent to the accumulation tasks, one per pool thread.
class AlleleCountQueue {
public:
    // Frees the counts still queued, for example after a failure. A count on loan is not in the
    // list, so its borrower must have returned it by then.
    ~AlleleCountQueue()
    {
        for (LocusAlleleCount* c : items_)
            delete c;
    }
    // Null closes the queue.
    void push(LocusAlleleCount* c)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!c)
            closed_ = true;
        else
            items_.push_back(c);
        // One wake-up is enough: a returned count serves one waiter, and the queue is closed after
        // the borrowing tasks have ended.
        notEmpty_.notify_one();
    }
    // Waits while empty and open; null once closed and empty.
    LocusAlleleCount* pop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        notEmpty_.wait(lock, [this] { return closed_ || !items_.empty(); });
        if (items_.empty())
            return nullptr;
        LocusAlleleCount* c = items_.front();
        items_.pop_front();
        return c;
    }

private:
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::deque<LocusAlleleCount*> items_;
    bool closed_ = false;
};

// Totals over all chunk files. With a pool, several files add to them at once, so updates go
// through the mutex.
struct ReadCounters {
    std::mutex mutex;
    int64_t reads = 0;
    int64_t activeReads = 0;
    int64_t untagged = 0;
};

// The environment is read once per process. A missing, zero, negative or non-numeric value gives
// 268435456 bytes (256 MiB). Suffixes are not understood: "64M" is taken as 64.
int64_t readChunkSize()
{
    static const int64_t value = [] {
        const char* text = std::getenv("umi_read_chunk_size");
        const long long v = text ? std::strtoll(text, nullptr, 10) : 0;
        return v > 0 ? (int64_t)v : (int64_t)268435456;
    }();
    return value;
}

// Adds the families built from the chunk's reads. This destructor body runs before the base one,
// so the families go before the reads they were built from.
struct TrainingChunk : UmiChunk {
    ~TrainingChunk() override
    {
        for (UMIErrorModel::Datum* d : families)
            delete d;
    }
    std::deque<UMIErrorModel::DatumWithReads*> families;
};

// Clusters each chunk into families on the worker thread, then adds their alleles to borrowed
// counts in finishChunk. The header, clusterer, models, queue, pool and counters are borrowed and
// must outlive the task.
class CollectLocusACTask : public UmiTask {
public:
    CollectLocusACTask(ReadStream* stream, int32_t window, const UMIParam& param, const ReadFileHeader& header,
                       const ClusterUmiReads* clusterer, const std::vector<UMIErrorModel*>& models,
                       AlleleCountQueue& queue, thread_coop* pool, ReadCounters& counters)
        : UmiTask(stream, param.umi_tag, readChunkSize(), window), param_(param), header_(header),
          clusterer_(clusterer), models_(models), queue_(queue), pool_(pool), counters_(counters)
    {
    }

    std::unique_ptr<UmiChunk> newChunk() override { return std::make_unique<TrainingChunk>(); }

    void processChunk(UmiChunk& base) override
    {
        static Timer* timer = getTimer("handleOneChunk");
        TimerScope timing(timer);
        auto& chunk = static_cast<TrainingChunk&>(base);
        int64_t looked = 0, active = 0;
        PairedReadClusterArray paired;
        SingleReadClusterArray single;
        for (auto& [umi, reads] : chunk.groups) {
            looked += (int64_t)reads.size();
            // The clusterer works on a copy of the list, so the chunk's own list, which owns the
            // reads, keeps its content.
            std::vector<BAMRead*> order = reads;
            clusterer_->cluster(header_, order, paired, single);
            for (const ReadArray& family : trainingFamilies(paired, single, UmiSwitches::get().combineOverlap)) {
                // The datum is given the address of the task's own parameter copy, so it must not
                // outlive the task. It enters the chunk before prepare runs, so the chunk frees it
                // if prepare throws.
                auto* datum = new UMIErrorModel::DatumWithReads(&param_.model, family);
                chunk.families.push_back(datum);
                datum->prepare();
                for (Read* r : family) {
                    // The results are dropped; the calls are made here, on one thread, before
                    // finishChunk lets several pool threads use the families.
                    r->getBases();
                    r->getQuals();
                }
                active += (int64_t)family.size();
            }
        }
        std::lock_guard<std::mutex> lock(counters_.mutex);
        counters_.reads += looked;
        counters_.activeReads += active;
    }

    // Runs the models one after another over the same ranges. Without a pool the ranges are
    // handled in place; with one, each range is a task.
    void finishChunk(std::unique_ptr<UmiChunk> base) override
    {
        static Timer* timer = getTimer("builder_accum_data");
        TimerScope timing(timer);
        auto& chunk = static_cast<TrainingChunk&>(*base);
        const auto& families = chunk.families;
        std::vector<int64_t> sizes;
        for (const UMIErrorModel::DatumWithReads* d : families)
            sizes.push_back(d->groupSize());
        const auto ranges = familyTaskRanges(sizes);
        for (UMIErrorModel* model : models_) {
            if (!pool_) {
                for (const auto& [a, b] : ranges)
                    accumOne(model, families, a, b);
                continue;
            }
            std::vector<std::future<void>> done;
            for (const auto& [a, b] : ranges)
                done.push_back(
                    pool_->submit([this, model, &families, a = a, b = b] { accumOne(model, families, a, b); }));
            // The tasks refer to the families of this chunk, which is freed when the method
            // returns, so they must be finished first. The waiting thread may itself belong to the
            // pool.
            waitFutures(pool_, done);
        }
    }

private:
    // Borrows one count for the whole range, waiting if all are on loan, so no two tasks write to
    // the same count. Which count receives a family does not matter, as they are summed at the
    // end.
    void accumOne(UMIErrorModel* model, const std::deque<UMIErrorModel::DatumWithReads*>& families, size_t first,
                  size_t last)
    {
        LocusAlleleCount* counts = queue_.pop();
        if (!counts)
            return;
        // Returns the count even when a model throws; a lost count could leave another task
        // waiting in pop.
        struct GiveBack {
            AlleleCountQueue& q;
            LocusAlleleCount* c;
            ~GiveBack() { q.push(c); }
        } giveBack{queue_, counts};
        for (size_t i = first; i < last; ++i) {
            std::unique_ptr<RepAwareErrorModel> context(model->makeContext(nullptr, families[i]));
            model->accumAlleleCount(context.get(), families[i], counts);
        }
    }

    UMIParam param_;
    const ReadFileHeader& header_;
    const ClusterUmiReads* clusterer_;
    std::vector<UMIErrorModel*> models_;
    AlleleCountQueue& queue_;
    thread_coop* pool_;
    ReadCounters& counters_;
};

// Runs one pipeline over one chunk file. The models made here supply contexts and accumulation and
// are dropped at the end; the results stay in the queue's counts.
void collectFromChunkFile(const UMIParam& param, const ClusterUmiReads* clusterer, int modes,
                          const MultiChunkFileInfo& file, AlleleCountQueue& queue, thread_coop* pool, int32_t window,
                          ReadCounters& counters)
{
    std::unique_ptr<UMIBaseErrorModelByBigData> base;
    std::unique_ptr<UMIIndelErrorModelByBigData> indel;
    std::vector<UMIErrorModel*> models;
    if (modes & 1) {
        base = std::make_unique<UMIBaseErrorModelByBigData>(param.model);
        models.push_back(base.get());
    }
    if (modes & 2) {
        indel = std::make_unique<UMIIndelErrorModelByBigData>(param.model);
        models.push_back(indel.get());
    }
    UMIParam copy = param;
    // Changes the copy alone: 1 becomes -1, while 0 and -1 stay as they are.
    if (copy.duplex > 0)
        copy.duplex = -copy.duplex;
    // The tag order is built from two characters; a shorter tag is filled with zero bytes.
    const char tag[2] = {copy.umi_tag.size() > 0 ? copy.umi_tag[0] : '\0',
                         copy.umi_tag.size() > 1 ? copy.umi_tag[1] : '\0'};
    // read on the reader thread itself: pool threads may all be consumers
    MultiChunkStream<BamTagLess> stream(file, nullptr, BamTagLess(tag));
    std::unique_ptr<BamChunkImpl> headerHandle(openBamChunk(file.first));
    ReadFileHeader header({headerHandle.get()}, nullptr);
    CollectLocusACTask task(&stream, window, copy, header, clusterer, models, queue, pool, counters);
    task.run();
    stream.close();
    // run has joined its threads, so the task's own count is final; the lock protects the shared
    // total.
    std::lock_guard<std::mutex> lock(counters.mutex);
    counters.untagged += task.untagged;
}

}  // namespace

// Collects counts from all files, merges them and fits the models that modes asks for: bit 1 base,
// bit 2 indel. A model not asked for comes back null, and the caller owns those returned. The
// outputs are not written until collection has succeeded.
void trainBigDataModels(const UMIParam& param, const ClusterUmiReads* clusterer, UMIBaseErrorModelByBigData** base,
                        UMIIndelErrorModelByBigData** indel, int modes, const std::vector<MultiChunkFileInfo>& files,
                        LocusDepthCount* depth, thread_coop* pool)
{
    static Timer* timer = getTimer("CollectLocusAlleleCount");
    TimerScope timing(timer);
    if (pool && pool->threadCount() == 0)
        pool = nullptr;
    if (!param.model.tidIntervals)
        throw InvalidArgument("trainBigDataModels: no training intervals\n");
    AlleleCountQueue queue;
    // Chosen once and applied to each count below, so all counts start from the same site
    // selection and can be added together.
    std::vector<bool> bits;
    if (depth)
        depth->selectMajorSites(bits, param.model.locus_max_sites, param.model.locus_min_depth,
                                param.model.locus_max_delta);
    // One count per pool thread, or one in all without a pool. More would cost memory, and fewer
    // would make pool threads wait for each other.
    const size_t lenders = pool ? std::max<size_t>(pool->threadCount(), 1) : 1;
    for (size_t i = 0; i < lenders; ++i) {
        auto* counts = new LocusAlleleCount(*param.model.tidIntervals);
        if (depth)
            depth->fillAlleleCount(bits, *counts);
        queue.push(counts);
    }

    ReadCounters counters;
    if (!pool) {
        for (const MultiChunkFileInfo& file : files)
            collectFromChunkFile(param, clusterer, modes, file, queue, nullptr, 1, counters);
    } else {
        // Shares the threads among the files: 16 threads and 4 files give a window of 4, while 4
        // threads and 10 files give 0, raised to 1. An empty file list is treated as one file to
        // avoid dividing by zero.
        const int32_t window = std::max<int32_t>(1, (int32_t)(pool->threadCount() / std::max<size_t>(files.size(), 1)));
        std::vector<std::future<void>> done;
        for (const MultiChunkFileInfo& file : files)
            done.push_back(pool->submit([&, window, file] {
                collectFromChunkFile(param, clusterer, modes, file, queue, pool, window, counters);
            }));
        // The tasks refer to locals of this function, so all must end before it goes on.
        waitFutures(pool, done);
    }

    // Closing is right just now, when the borrowed counts are back: pop then hands out what is
    // left and ends with null.
    queue.push(nullptr);
    std::unique_ptr<LocusAlleleCount> total;
    {
        static Timer* accum = getTimer("CollectLocusAlleleCount::accum");
        TimerScope merging(accum);
        while (LocusAlleleCount* c = queue.pop()) {
            if (!total) {
                // The first count becomes the total, and the others are added to it and freed, so
                // no extra count is allocated.
                total.reset(c);
            } else {
                *total += *c;
                delete c;
            }
        }
    }
    if (total && param.model.debug) {
        double bytes = 0;
        for (const auto& [interval, sites] : total->counts) {
            bytes += 44;
            for (const AlleleCount& a : sites)
                bytes += 152 + (double)a.base.hist.size() * sizeof(BaseHistEntry) +
                         (double)a.indel.hist.size() * sizeof(int32_t);
        }
        std::fprintf(stderr, "total ac mem %ldMB\n", (long)(bytes / 1048576.0));
    }
    if (counters.untagged)
        std::fprintf(stderr, "trainBigDataModels: skipped %ld records without the %s tag\n", (long)counters.untagged,
                     param.umi_tag.c_str());
    std::fprintf(stderr, "Training used %ld reads, active %ld reads\n", (long)counters.reads,
                 (long)counters.activeReads);
    *base = nullptr;
    *indel = nullptr;
    if (!total)
        return;
    if (modes & 1) {
        if (param.model.debug > 1)
            total->print(stderr, nullptr);
        // Held by a unique_ptr until the fit succeeds, so a throwing fit frees the model and
        // leaves the output null.
        auto model = std::make_unique<UMIBaseErrorModelByBigData>(param.model);
        calc_mu_base(model.get(), total.get());
        *base = model.release();
    }
    if (modes & 2) {
        auto model = std::make_unique<UMIIndelErrorModelByBigData>(param.model);
        calc_mu_indel(model.get(), total.get());
        *indel = model.release();
    }
}

}  // namespace UMI_MODEL
