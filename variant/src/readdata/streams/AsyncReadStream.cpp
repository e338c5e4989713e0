/*
 * Reads records ahead of the consumer by passing two buffers around. A refill takes the buffers in
 * spare, fills them from the source and queues them in data; next moves the front one to current,
 * hands out its records and returns it to spare. The two queues and closing are shared with the
 * refill and guarded by lock, while current, pending and failure are touched by the consumer's
 * side alone. Refills never overlap, because startRefill first waits for the earlier one, and that
 * keeps the records in source order.
 */
#include "readdata/streams/AsyncReadStream.h"

#include "base/thread_coop.h"
#include "readdata/bam/bam1.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

using variant::bam1_t;

AsyncReadStream::BamBuffer::BamBuffer()
{
    // Zeroed memory gives each slot a null data pointer, so the destructor can free every slot,
    // used or not.
    records = (bam1_t*)std::calloc((size_t)capacity, sizeof(bam1_t));
    sources = (int32_t*)std::calloc((size_t)capacity, sizeof(int32_t));
    if (!records || !sources) {
        std::free(records);
        std::free(sources);
        throw std::bad_alloc();
    }
}

AsyncReadStream::BamBuffer::~BamBuffer()
{
    for (int32_t i = 0; i < capacity; ++i)
        std::free(records[i].data);
    std::free(records);
    std::free(sources);
}

AsyncReadStream::AsyncReadStream(ReadStream* src, thread_coop* p) : pool(p), source(src)
{
    spare.push_back(new BamBuffer);
    spare.push_back(new BamBuffer);
    startRefill();
}

AsyncReadStream::~AsyncReadStream()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        closing = true;
    }
    // The refill uses this object and the source, so it has to end before any buffer is deleted.
    waitPending();
    for (BamBuffer* b : spare)
        delete b;
    for (BamBuffer* b : data)
        delete b;
    delete current;
}

void AsyncReadStream::close()
{
    source->close();
    std::lock_guard<std::mutex> guard(lock);
    closing = true;
}

int AsyncReadStream::readHeader() { return source->readHeader(); }

variant::bam_header_t* AsyncReadStream::header() { return source->header(); }

void AsyncReadStream::trimSlot(bam1_t* slot)
{
    // One very long record must not pin a large buffer in a slot.
    if (slot->data_len <= 0 || slot->m_data <= std::max(2 * slot->data_len, 1023))
        return;
    // Rounds the length up to a power of two: a 2000-byte buffer holding 300 bytes is over the
    // 1023 limit and shrinks to 512. If realloc fails, the larger buffer stays in use.
    size_t size = 1;
    while (size < (size_t)slot->data_len)
        size <<= 1;
    if (uint8_t* p = (uint8_t*)std::realloc(slot->data, size)) {
        slot->data = p;
        slot->m_data = (int32_t)size;
    }
}

void AsyncReadStream::refill()
{
    std::deque<BamBuffer*> taken;
    {
        // Taking the whole queue at once lets the slow reading below run without the lock.
        std::lock_guard<std::mutex> guard(lock);
        taken.swap(spare);
    }
    size_t k = 0;
    try {
        for (; k < taken.size(); ++k) {
            BamBuffer* buf = taken[k];
            buf->count = 0;
            buf->bytes = 0;
            // Both limits are tested before a record is read, so the last one may carry bytes past
            // the budget.
            while (buf->count < buf->capacity && buf->bytes < buf->budget) {
                bam1_t* slot = &buf->records[buf->count];
                if (!source->next(slot, buf->sources[buf->count]))
                    break;
                trimSlot(slot);
                buf->bytes += slot->data_len + 32;
                ++buf->count;
            }
            for (int32_t i = buf->count; i < buf->capacity && buf->records[i].data; ++i) {
                std::free(buf->records[i].data);
                buf->records[i].data = nullptr;
                buf->records[i].data_len = buf->records[i].m_data = 0;
            }
            // Neither limit reached means that the source ended. If it ends exactly at a limit,
            // the next refill finds no record and deletes its buffer instead of queueing it.
            const bool finished = buf->count < buf->capacity && buf->bytes < buf->budget;
            bool stop;
            if (buf->count == 0) {
                delete buf;
                std::lock_guard<std::mutex> guard(lock);
                stop = closing;
            } else {
                std::lock_guard<std::mutex> guard(lock);
                data.push_back(buf);
                stop = closing;
            }
            taken[k] = nullptr;
            if (finished || stop)
                break;
        }
    } catch (...) {
        // The buffers go back to spare, so the destructor frees them.
        std::lock_guard<std::mutex> guard(lock);
        for (; k < taken.size(); ++k)
            if (taken[k])
                spare.push_back(taken[k]);
        throw;
    }
    for (BamBuffer* b : taken)
        delete b;
}

void AsyncReadStream::startRefill()
{
    // An error is kept rather than thrown, so that the constructor's own refill reports it from
    // next as well.
    if (!pool) {
        try {
            refill();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        return;
    }
    waitPending();
    if (failure)
        return;
    pending = pool->submit([this] { refill(); });
}

void AsyncReadStream::waitPending()
{
    if (!pending.valid())
        return;
    try {
        pending.get();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
}

void AsyncReadStream::rethrowFailure()
{
    if (failure)
        std::rethrow_exception(failure);
}

bool AsyncReadStream::next(bam1_t*& b)
{
    int32_t source;
    return next(b, source);
}

bool AsyncReadStream::next(bam1_t*& b, int32_t& src)
{
    rethrowFailure();
    for (;;) {
        if (current && current->pos < current->count) {
            if (!b) {
                b = variant::bam1_init();
                if (!b)
                    throw std::bad_alloc();
            }
            // The slot takes the caller's buffer back for a later refill.
            src = current->sources[current->pos];
            std::swap(*b, current->records[current->pos]);
            ++current->pos;
            return true;
        }
        if (current) {
            std::lock_guard<std::mutex> guard(lock);
            spare.push_back(current);
            current = nullptr;
        }
        if (pending.valid()) {
            bool empty;
            {
                std::lock_guard<std::mutex> guard(lock);
                empty = data.empty();
            }
            if (empty) {
                // The refill may still wait in the queue while every worker is busy.
                if (pool)
                    pool->run(0);
                waitPending();
            }
        }
        rethrowFailure();
        bool last = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            // After close, buffers still queued in data are not handed out; the destructor frees
            // them.
            if (!data.empty() && !closing) {
                current = data.front();
                data.pop_front();
                current->pos = 0;
                last = data.empty();
            }
        }
        if (!current)
            return false;
        // With both buffers A and B filled, taking A leaves B queued and starts nothing. Taking B
        // empties data, and A, already back in spare, is refilled while B is read.
        if (last) {
            startRefill();
            rethrowFailure();
        }
    }
}
