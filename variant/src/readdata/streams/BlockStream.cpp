/*
 * Copies records from a stream to a writer in chunks that are reused. finish either loops over
 * reading, filtering and writing on the calling thread or, with at least two pool threads, runs
 * these steps side by side. A chunk then goes from freeChunks through the reader, workQueue if
 * there are workers, and ready to the writer and back to freeChunks. In pool runs lock guards the
 * ids, ready, endOfInput and failure; freeLock guards the two chunk lists. chunks owns every Data,
 * so the other containers hold plain pointers.
 */
#include "readdata/streams/BlockStream.h"

#include "base/BlockingQueue.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/streams/ReadStream.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <new>

using variant::bam1_t;

BlockStream::Data::Data() : inputIndex((size_t)kCapacity, 0)
{
    records = (bam1_t*)std::calloc((size_t)kCapacity, sizeof(bam1_t));
    if (!records)
        throw std::bad_alloc();
}

BlockStream::Data::~Data() { release(); }

void BlockStream::Data::release()
{
    if (records) {
        for (int32_t i = 0; i < allocated; ++i)
            std::free(records[i].data);
        std::free(records);
        records = nullptr;
    }
    allocated = 0;
    count = 0;
    bytes = 0;
}

BlockStream::BlockStream(ReadFileHeader* h, ReadStream* s, ReadWriter* w, int32_t inFlight, int64_t limit,
                         thread_coop* p)
    : header(h), stream(s), writer(w), memoryLimit(limit), maxInFlight(std::max(inFlight, 1)), pool(p)
{
}

BlockStream::~BlockStream() = default;

BlockStream::Data* BlockStream::readChunk()
{
    static Timer* timer = getTimer("read_chunk");
    TimerScope scope(timer);
    Data* c = nullptr;
    {
        std::lock_guard<std::mutex> guard(freeLock);
        if (!freeChunks.empty()) {
            c = freeChunks.back();
            freeChunks.pop_back();
        }
    }
    // A new chunk is made only when none is free, so the number made follows how many are in use
    // at once.
    if (!c) {
        auto made = std::make_unique<Data>();
        c = made.get();
        std::lock_guard<std::mutex> guard(freeLock);
        chunks.push_back(std::move(made));
    }
    c->count = 0;
    c->bytes = 0;
    c->readFilters = nullptr;
    c->rawFilters = nullptr;
    int32_t n = 0;
    try {
        while (n < Data::kCapacity) {
            bam1_t* slot = &c->records[n];
            // A slot past allocated holds no buffer yet; it is counted once it may.
            c->allocated = std::max(c->allocated, n + 1);
            if (!stream->next(slot, c->inputIndex[(size_t)n]))
                break;
            c->bytes += slot->data_len + (int64_t)sizeof(bam1_t);
            ++n;
            // Tested after the record is counted, so a chunk gets at least one record even with a
            // limit of 0; an empty chunk would read as the end of the stream.
            if (c->bytes >= memoryLimit)
                break;
        }
    } catch (...) {
        recycle(c);
        throw;
    }
    if (n == 0) {
        recycle(c);
        return nullptr;
    }
    c->count = n;
    // Counts records as read, before any filter drops some.
    recordCount += n;
    return c;
}

void BlockStream::processChunk(Data* c)
{
    // readChunk leaves both lists null and only workerTask fills them in beforehand, so elsewhere
    // the stream's own filters apply.
    if (!c->readFilters)
        c->readFilters = &readFilters;
    if (!c->rawFilters)
        c->rawFilters = &rawFilters;
    if (c->readFilters->empty() && c->rawFilters->empty())
        return;
    for (int32_t i = 0; i < c->count; ++i) {
        bam1_t* b = &c->records[i];
        int32_t& input = c->inputIndex[(size_t)i];
        bool dropped = false;
        for (RawReadFilter* f : *c->rawFilters) {
            bam1_t* r = f->apply(b, input);
            if (!r) {
                dropped = true;
                break;
            }
            // A filter that hands back another record gives its contents to the slot.
            if (r != b && !variant::bam1_assign(b, r))
                throw std::bad_alloc();
        }
        if (dropped) {
            // The record stays in its slot; the negative index makes writeChunk skip it.
            input = -1;
            continue;
        }
        if (c->readFilters->empty())
            continue;
        ReadGroup* rg = header->readGroupOf(b, input);
        int32_t extra = 0;
        for (ReadFilter* f : *c->readFilters)
            extra += f->extraSize(rg, b);
        std::unique_ptr<Read> read(new BAMRead(b, rg, extra));
        read->inputIndex = input;
        for (ReadFilter* f : *c->readFilters) {
            // A filter may return the same Read, a new one that this loop then owns, or null to
            // drop it. reset deletes the old Read, so a filter must not delete it itself.
            Read* next = f->apply(read.get());
            if (next != read.get())
                read.reset(next);
            if (!read)
                break;
        }
        if (!read) {
            input = -1;
            continue;
        }
        if (!read->toBam(b))
            throw std::bad_alloc();
    }
}

void BlockStream::writeChunk(Data* c)
{
    static Timer* timer = getTimer("write_chunk");
    TimerScope scope(timer);
    for (int32_t i = 0; i < c->count; ++i) {
        if (c->inputIndex[(size_t)i] < 0)
            continue;
        if (writer->write(&c->records[i]) < 0) {
            recycle(c);
            throw RuntimeError(formatError("Failed to write to %s: %s\n", writer->path.c_str(), writer->errorText()));
        }
    }
    recycle(c);
}

void BlockStream::recycle(Data* c)
{
    std::lock_guard<std::mutex> guard(freeLock);
    freeChunks.push_back(c);
}

void BlockStream::finishWriter()
{
    if (writer->doneBam() < 0)
        throw RuntimeError(formatError("Failed to write to %s: %s\n", writer->path.c_str(), writer->errorText()));
}

void BlockStream::finish()
{
    try {
        if (pool && pool->threadCount() >= 2)
            runOnPool();
        else
            runInOrder();
    } catch (...) {
        // Both lists go together, as freeChunks points into what chunks owns.
        chunks.clear();
        freeChunks.clear();
        throw;
    }
    chunks.clear();
    freeChunks.clear();
}

void BlockStream::runInOrder()
{
    while (Data* c = readChunk()) {
        c->id = ++lastReadId;
        processChunk(c);
        lastWrittenId = c->id;
        writeChunk(c);
    }
    finishWriter();
}

void BlockStream::fail(std::exception_ptr error)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!failure)
            failure = error;
        readerWake.notify_all();
        writerWake.notify_all();
    }
    // A null ends the pop loop of a worker, which does not wait on either condition.
    if (workQueue)
        workQueue->push(nullptr);
}

void BlockStream::runOnPool()
{
    const int32_t threads = (int32_t)pool->threadCount();
    int32_t workers = 0;
    if (!readFilters.empty())
        workers = std::max<int32_t>(1, threads / 2);
    else if (!rawFilters.empty())
        workers = std::max(workerCount, 1);
    // The writer waits for its compression tasks on the pool, so the reader
    // and the workers leave one thread free; without room for a worker the
    // reader filters its chunks itself.
    workers = std::min(workers, threads - 2);
    // With read filters, 8 threads give min(4, 6) = 4 workers and 3 threads give 1. With 2 threads
    // the count is 0, no queue is made, and readerTask filters each chunk itself.
    if (workers > 0)
        workQueue = std::make_unique<BlockingQueue<Data>>(maxInFlight);
    std::vector<std::future<void>> tasks;
    try {
        tasks.push_back(pool->submit([this] { readerTask(); }));
        if (workers > 0) {
            for (int32_t k = 0; k < workers; ++k)
                tasks.push_back(pool->submit([this, workers] { workerTask(workers); }));
        }
        orderedWriter();
    } catch (...) {
        // Also covers a failed submit: the tasks already started must see failure, or the waits
        // below might not end.
        fail(std::current_exception());
    }
    // Every task ends before the chunks and the queue go.
    for (std::future<void>& t : tasks)
        t.wait();
    workQueue.reset();
    // After an error, ready may still hold pointers to chunks that finish is about to delete.
    while (!ready.empty())
        ready.pop();
    if (failure)
        std::rethrow_exception(failure);
}

void BlockStream::readerTask()
{
    try {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (failure)
                    return;
            }
            Data* c = readChunk();
            if (!c)
                break;
            {
                std::unique_lock<std::mutex> guard(lock);
                c->id = ++lastReadId;
                // With maxInFlight 2, chunks 0 and 1 pass and chunk 2 waits until the writer takes
                // chunk 0. Since a chunk counts as written once it is taken, up to four can exist:
                // one being written, two in flight and one read and waiting here.
                readerWake.wait(guard, [&] { return failure || lastReadId - lastWrittenId <= maxInFlight; });
                if (failure) {
                    guard.unlock();
                    recycle(c);
                    return;
                }
            }
            if (workQueue) {
                if (!workQueue->push(c)) {
                    recycle(c);
                    return;
                }
            } else {
                processChunk(c);
                std::lock_guard<std::mutex> guard(lock);
                ready.push(c);
                writerWake.notify_all();
            }
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            // Set under lock after the last id was given, so the writer can compare the ids to
            // learn whether chunks are still with the workers.
            endOfInput = true;
            writerWake.notify_all();
        }
        if (workQueue)
            workQueue->push(nullptr);
    } catch (...) {
        fail(std::current_exception());
    }
}

void BlockStream::workerTask(int32_t workers)
{
    std::vector<ReadFilter*> ownRead;
    std::vector<RawReadFilter*> ownRaw;
    try {
        // Several workers each filter with their own clones.
        if (workers >= 2) {
            for (ReadFilter* f : readFilters)
                ownRead.push_back(f->clone(reference));
            for (RawReadFilter* f : rawFilters)
                ownRaw.push_back(f->clone());
        }
        while (Data* c = workQueue->pop()) {
            c->readFilters = workers >= 2 ? &ownRead : &readFilters;
            c->rawFilters = workers >= 2 ? &ownRaw : &rawFilters;
            try {
                processChunk(c);
            } catch (...) {
                recycle(c);
                throw;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                ready.push(c);
                writerWake.notify_all();
            }
            pool->run(0);
        }
    } catch (...) {
        fail(std::current_exception());
    }
    // Reached after an error too, since the catch above does not rethrow.
    for (ReadFilter* f : ownRead)
        delete f;
    for (RawReadFilter* f : ownRaw)
        delete f;
}

void BlockStream::orderedWriter()
{
    // The lock is held except while writing or finishing, so no wake-up can fall between the tests
    // and the wait.
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (failure)
            return;
        // Equal ids mean that every numbered chunk has been written; endOfInput alone could be
        // true while workers still filter.
        if (endOfInput && lastReadId == lastWrittenId) {
            guard.unlock();
            finishWriter();
            return;
        }
        // LaterId puts the lowest id on top. With lastWrittenId 2 and chunks 3 and 5 ready, 3 is
        // written and 5 stays until 4 arrives.
        if (!ready.empty() && ready.top()->id == lastWrittenId + 1) {
            Data* c = ready.top();
            ready.pop();
            // Moved on before the write, which lets the reader bring in the next chunk meanwhile.
            // Order holds because only this thread writes.
            lastWrittenId = c->id;
            readerWake.notify_all();
            guard.unlock();
            writeChunk(c);
            guard.lock();
            continue;
        }
        writerWake.wait(guard);
    }
}
