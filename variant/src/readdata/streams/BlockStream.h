// Moves every record of a read stream into a ReadWriter in large chunks
// (BlockStream), keeping stream order while reading, optional filtering and
// writing overlap on the pool: one reader task numbers the chunks, filter
// workers process them in any order, and the calling thread writes them
// strictly by number. At most maxInFlight chunks wait unwritten.
//
// Errors of the reader, a worker or the writer stop the others and reach the
// caller of finish, which returns only after every task has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

namespace variant {
struct bam1_t;
}

class FAHandle;
class RawReadFilter;
class ReadFileHeader;
class ReadFilter;
class ReadStream;
class ReadWriter;
class thread_coop;
template <class T>
class BlockingQueue;

struct DataWithId {
    int32_t id = -1;
};

class BlockStream {
public:
    // One chunk of records; slots keep their data buffers for reuse.
    class Data : public DataWithId {
    public:
        static constexpr int32_t kCapacity = 1048576;
        Data();
        virtual ~Data();
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
        // Frees every slot's buffer up to allocated; count and bytes become 0.
        virtual void release();

        variant::bam1_t* records = nullptr;
        int32_t count = 0;
        int32_t allocated = 0;
        int64_t bytes = 0;
        std::vector<int32_t> inputIndex;   // -1: dropped by a filter
        std::vector<ReadFilter*>* readFilters = nullptr;
        std::vector<RawReadFilter*>* rawFilters = nullptr;
    };

    // All borrowed; writer already open. maxInFlight is at least 1.
    BlockStream(ReadFileHeader* header, ReadStream* stream, ReadWriter* writer, int32_t maxInFlight,
                int64_t memoryLimit, thread_coop* pool);
    virtual ~BlockStream();
    BlockStream(const BlockStream&) = delete;
    BlockStream& operator=(const BlockStream&) = delete;

    // Moves every record to the writer in stream order and finishes it
    // (doneBam). Throws RuntimeError "Failed to write to %s: %s\n" when a
    // record or the end cannot be written, and whatever reading or filtering
    // threw. Call once.
    virtual void finish();
    // The next chunk of the stream, or null at its end.
    virtual Data* readChunk();
    // Applies the filters to every record of the chunk in place.
    virtual void processChunk(Data* chunk);
    // Writes the chunk's kept records and recycles the chunk.
    virtual void writeChunk(Data* chunk);

    ReadFileHeader* header;
    ReadStream* stream;
    ReadWriter* writer;
    std::vector<ReadFilter*> readFilters;      // borrowed
    std::vector<RawReadFilter*> rawFilters;    // borrowed
    FAHandle* reference = nullptr;             // for filter clones
    int64_t memoryLimit;
    int32_t maxInFlight;
    int32_t workerCount = 1;   // workers when only raw filters exist
    int64_t recordCount = 0;

private:
    struct LaterId {
        bool operator()(const Data* a, const Data* b) const { return a->id > b->id; }
    };

    void readerTask();
    void workerTask(int32_t workers);
    void orderedWriter();
    void finishWriter();
    void fail(std::exception_ptr error);
    void recycle(Data* chunk);
    void runInOrder();
    void runOnPool();

    int32_t lastReadId = -1;
    int32_t lastWrittenId = -1;
    std::unique_ptr<BlockingQueue<Data>> workQueue;
    std::priority_queue<Data*, std::vector<Data*>, LaterId> ready;
    std::vector<Data*> freeChunks;
    std::vector<std::unique_ptr<Data>> chunks;   // every chunk made, for the final release
    std::mutex lock;
    std::mutex freeLock;
    std::condition_variable readerWake;
    std::condition_variable writerWake;
    bool endOfInput = false;
    std::exception_ptr failure;
    thread_coop* pool;
};
