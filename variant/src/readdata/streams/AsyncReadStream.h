// A read stream read ahead on pool tasks (AsyncReadStream): a refill task
// fills up to two buffers of records from the source while the consumer
// takes records out of an earlier one. Without a pool the refills run on the
// consumer's thread, with the same order of records.
//
// One consumer thread and at most one refill at a time. A refill's error is
// kept in its future and rethrown by the consumer's next (and by every later
// call). close may come from another thread than the consumer's (a tree is
// closed from its top while inner streams are read on the pool); the
// destructor waits for the refill in flight, so a stream may be dropped at
// any point once its consumer has stopped, also while an exception unwinds.
#pragma once

#include "readdata/streams/ReadStream.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <mutex>

namespace variant {
struct bam1_t;
}

class thread_coop;

class AsyncReadStream : public ReadStream {
public:
    // A block of records filled by one refill; slots keep their data buffers
    // between uses.
    class BamBuffer {
    public:
        BamBuffer();
        virtual ~BamBuffer();
        BamBuffer(const BamBuffer&) = delete;
        BamBuffer& operator=(const BamBuffer&) = delete;

        int32_t capacity = 5120;
        int32_t count = 0;
        int32_t pos = 0;
        int64_t budget = 20971520;
        int64_t bytes = 0;
        variant::bam1_t* records;
        int32_t* sources;
    };

    // Takes two buffers and starts the first refill. source is not owned;
    // pool may be null.
    AsyncReadStream(ReadStream* source, thread_coop* pool);
    // Stops the refills and waits for the one in flight; the source is left
    // alone.
    ~AsyncReadStream() override;
    // Closes the source, then stops the refills: the one in flight ends
    // after its buffer. The records of the current buffer are still handed
    // out, then next returns false.
    void close() override;
    [[nodiscard]] int readHeader() override;
    variant::bam_header_t* header() override;
    bool next(variant::bam1_t*& b) override;
    bool next(variant::bam1_t*& b, int32_t& source) override;

private:
    void refill();
    void startRefill();
    // Waits for the refill in flight; its error becomes sticky.
    void waitPending();
    void rethrowFailure();
    static void trimSlot(variant::bam1_t* slot);

    thread_coop* pool;
    BamBuffer* current = nullptr;
    std::mutex lock;
    std::deque<BamBuffer*> data;
    std::deque<BamBuffer*> spare;
    bool closing = false;
    std::future<void> pending;
    std::exception_ptr failure;
    ReadStream* source;
};
