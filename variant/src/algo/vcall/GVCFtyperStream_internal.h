// Streaming mode of the GVCFtyper: walkers hand in their step boundaries
// through a turnstile; the Streamer loads windows of all inputs on its io
// pool, genotypes them on its handler pool and writes their records in
// window order itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/vcall/GVCFtyper.h"
#include "base/thread_coop.h"
#include "readdata/reference/Interval.h"

class FAHandle;
class MallocIOHandle;

// The step boundaries of one shard: the first step's begin, then every
// step's end.
class GVCFtyper::StreamResult : public Algo::Result {
public:
    std::vector<uint32_t> steps;
};

// A walker's engine in streaming mode: it only notes the steps.
class GVCFtyper::StreamEngine : public Algo::Engine {
public:
    StreamEngine(const AlgoContext& ctx, GVCFtyper& stage, Streamer& streamer);
    void exec(Locus begin, Locus end) override;
    // Passes the turnstile, then hands the steps over in a StreamResult.
    Algo::Result* done() override;

private:
    Streamer& streamer_;
    std::vector<uint32_t> steps_;
};

// An input record copied into a window: its start and end, then the text the
// merge reads, from ID to the last sample (CHROM and POS left out), columns
// still cut by NULs.
struct PackedRecord {
    uint32_t pos, end;
    uint32_t size;  // text bytes after this header, the closing NUL included
    uint32_t count; // VcfEvent::count of the record

    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};

// The event of a packed record, its text in place (CHROM reads as empty).
void unpackRecord(const PackedRecord& record, VcfEvent& event);

// Fixed-size blocks shared by the windows of every input, kept for reuse
// once given back; larger records get blocks of their own. Thread-safe.
class PackedBlockPool {
public:
    static constexpr size_t kBlockSize = 16384;
    ~PackedBlockPool();
    // A block of at least size bytes (kBlockSize for smaller ones).
    char* take(size_t size);
    void give(char* block, size_t size);

private:
    std::mutex mutex_;
    std::vector<char*> free_;
};

// The records of a run of inputs for one window, packed one after another in
// pool blocks: a queued window holds its own small copies of the records it
// genotypes, so an input reader keeps only the window being loaded.
class PackedRecords {
public:
    explicit PackedRecords(PackedBlockPool& pool) : pool_(&pool) {}
    PackedRecords(PackedRecords&& other) noexcept;
    PackedRecords& operator=(PackedRecords&&) = delete;
    ~PackedRecords() { release(); }

    // Appends a record of the current input.
    void add(const VcfEvent& event);
    // Ends the current input's records; the next add starts the next input.
    void endInput() { starts_.push_back((uint32_t)records_.size()); }
    // The records of the k-th input of the run, in file order.
    const PackedRecord* const* records(size_t k) const { return records_.data() + starts_[k]; }
    size_t count(size_t k) const { return starts_[k + 1] - starts_[k]; }
    // Gives every block back to the pool.
    void release();

private:
    struct Block {
        char* data;
        size_t size;
    };
    PackedBlockPool* pool_;
    std::vector<Block> blocks_;
    size_t used_ = 0; // bytes used of the last block
    std::vector<const PackedRecord*> records_;
    std::vector<uint32_t> starts_{0};
};

// One window over all inputs, from loading to retiring.
struct GVCFtyper::StreamTask {
    struct Line {
        std::string text;
        uint32_t start, end;
    };

    const char* contig = nullptr;
    uint32_t begin = 0, end = 0;
    // Smallest start and largest end of the marked records.
    std::atomic<uint32_t> first{0}, last{0};
    uint32_t refBegin = 0, refEnd = 0;
    std::vector<char> bases;
    std::vector<const VCFCache::Event*> dbsnpRecords;
    // While loading: per input, the records overlapping [begin, end) in file
    // order (pointers into the input readers).
    std::vector<std::vector<const VCFCache::Event*>> records;
    // Once loaded: per run of inputs (perStore inputs a run), copies of those
    // records that cover a position to genotype; released once genotyped.
    // The readers meanwhile hold only what reaches the next window.
    std::vector<PackedRecords> stores;
    size_t perStore = 1;
    std::vector<uint8_t> marks; // per position of [begin, end), written through atomic_ref while loading
    std::vector<Line> lines;
    std::vector<std::future<void>> futures;
    std::atomic<int32_t> busy{0};
};

// A handler thread's genotyping engine; its records go to the task's lines.
class GVCFtyper::StreamHandler : public GVCFtyper::Engine {
public:
    StreamHandler(const AlgoContext& ctx, GVCFtyper& stage, Streamer& streamer);
    ~StreamHandler() override;
    // Never called: handlers genotype whole tasks.
    void exec(Locus begin, Locus end) override;
    // Genotypes the marked positions of [first, last) of the task.
    void process(StreamTask& task);
    void writeRecord(VariantContext& record) override;

private:
    Streamer& streamer_;
    std::unique_ptr<MallocIOHandle> sink_;
    StreamTask* task_ = nullptr;
    std::vector<InputSlot> slots_;
    std::vector<size_t> cursors_;
    // Per input: the packed record last unpacked and its event.
    std::vector<const PackedRecord*> unpacked_;
    std::vector<VcfEvent> events_;
};

class GVCFtyper::Streamer {
public:
    // Takes over the stage's writer and dbSNP and given-allele readers; starts
    // one handler thread per driver pool thread and min(io_threads, inputs)
    // io threads, and compresses the output on the io pool.
    Streamer(const AlgoContext& ctx, GVCFtyper& stage);
    // Stops the pools and hands the writer and readers back (unfinished work
    // is abandoned: the stage's writer then removes its output).
    ~Streamer();
    // Output thread, shard order: loads the windows the shard's steps reach.
    void submit(const Shard& shard, const std::vector<uint32_t>& steps);
    // Loads, genotypes and writes everything left and ends the last contig.
    void finish();
    // Walker thread: waits until the shard may hand in its result (shards
    // pass in serial order while fewer than 6 results wait for submit).
    void turnstile(int32_t serial);

    const std::map<std::string, std::vector<Interval>>* intervals() const
    {
        return hasIntervals_ ? &intervals_ : nullptr;
    }
    GVCFtyper& stage() { return stage_; }

private:
    void submitSteps(const Shard& shard, const std::vector<uint32_t>& steps);
    void load(uint32_t x);
    void loadInputs(StreamTask& t, size_t from, size_t to);
    // Copies the records of the loaded task that the handler may choose; an
    // input then keeps only what the next window needs, and no buffers.
    void packRecords(StreamTask& t);
    // The same for a task with nothing to genotype.
    void releaseInputs(StreamTask& t);
    void finishLoad();
    void retire();
    void retireAll();
    void endContig();
    void stopPools();

    const AlgoContext& ctx_;
    GVCFtyper& stage_;
    std::unique_ptr<FAHandle> reference_; // own copy: fetched on the output thread
    VCFWriter* writer_;
    VCFCache* dbsnp_;
    VCFCache* given_;
    std::vector<std::unique_ptr<StreamHandler>> handlers_;
    std::map<std::string, std::vector<Interval>> intervals_;
    bool hasIntervals_ = false;
    PackedBlockPool blocks_; // before the tasks, whose records it holds
    const char* contig_ = nullptr;
    std::map<std::string, uint32_t> contigLengths_; // of the reference
    uint32_t contigLength_ = 0;                     // of contig_
    uint32_t resume_ = 0;
    uint32_t bound_ = 0;

    std::mutex mutex_;
    std::condition_variable turn_;
    int32_t expected_ = 1;
    int32_t outstanding_ = 0;
    bool failed_ = false; // the output side stopped: walkers must not wait for it

    std::unique_ptr<StreamTask> loading_;
    std::deque<std::unique_ptr<StreamTask>> queue_;
    thread_coop handlerPool_;
    thread_coop ioPool_;
    size_t ioThreads_ = 0;
    bool stopped_ = false;
};
