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
    std::vector<std::vector<const VCFCache::Event*>> records; // per input, in file order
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
    void loadInputs(StreamTask& t, size_t from, size_t to, uint32_t d);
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
    const char* contig_ = nullptr;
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
