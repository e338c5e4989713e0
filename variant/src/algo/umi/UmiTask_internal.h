// The three-thread pipeline behind trainBigDataModels, visible to its tests:
// a reader cuts a tag-ordered read stream into chunks of whole UMI groups,
// a worker processes them, and the calling thread finishes them strictly in
// sequence order, with at most window chunks submitted and not finished.
// An exception on any of the three stops all of them; run rethrows it once
// the reader and the worker have been joined.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class BAMRead;
class ReadStream;
class thread_coop;

namespace UMI_MODEL {

// The reads of consecutive UMI groups, owned, and what processing made.
struct UmiChunk {
    UmiChunk() = default;
    virtual ~UmiChunk();
    UmiChunk(const UmiChunk&) = delete;
    UmiChunk& operator=(const UmiChunk&) = delete;

    int32_t seq = -1;
    double sizeEstimate = 0;
    std::vector<std::pair<std::string, std::vector<BAMRead*>>> groups;   // UMI text, reads in input order
};

class UmiTask {
public:
    // stream (not owned) yields records ordered by the UMI tag; chunkSize in
    // bytes of estimated read memory; window at least 1.
    UmiTask(ReadStream* stream, const std::string& umiTag, int64_t chunkSize, int32_t window);
    virtual ~UmiTask();
    UmiTask(const UmiTask&) = delete;
    UmiTask& operator=(const UmiTask&) = delete;

    virtual std::unique_ptr<UmiChunk> newChunk() = 0;
    // On the worker thread, chunks in sequence order.
    virtual void processChunk(UmiChunk& chunk) = 0;
    // On the calling thread, chunks in sequence order; the chunk ends here.
    virtual void finishChunk(std::unique_ptr<UmiChunk> chunk) = 0;

    // Runs the pipeline to its end.
    void run();

    int64_t readsRead = 0;
    int64_t untagged = 0;   // records without the UMI tag, skipped

private:
    void readChunks();
    void submit(std::unique_ptr<UmiChunk> chunk);
    void work();
    void drainInOrder();
    // Runs fn; an exception is kept (the first one) and stops the pipeline.
    template <class F>
    void guarded(F fn);
    void stop();

    struct Later {
        bool operator()(const std::unique_ptr<UmiChunk>& a, const std::unique_ptr<UmiChunk>& b) const
        {
            return a->seq > b->seq;
        }
    };

    ReadStream* stream_;
    std::string tag_;
    int64_t chunkSize_;
    int32_t window_;
    int32_t lastSubmitted_ = -1;
    int32_t lastFinished_ = -1;

    std::mutex inputMutex_;
    std::condition_variable items_;
    std::deque<std::unique_ptr<UmiChunk>> input_;
    bool inputClosed_ = false;

    std::mutex heapMutex_;
    std::condition_variable windowCv_;
    std::condition_variable finished_;
    std::vector<std::unique_ptr<UmiChunk>> heap_;   // min-heap by seq
    bool readerFinished_ = false;

    std::mutex failMutex_;
    std::exception_ptr failure_;
    // Set under each pipeline mutex so every wait wakes; atomic, as a read
    // under one mutex is not ordered with the set under the other.
    std::atomic<bool> stopped_{false};
};

}  // namespace UMI_MODEL
