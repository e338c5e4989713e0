/*
 * Moves bytes between the caller and one private buffer, with derived classes supplying the refill
 * and the flush. Both read forms share one loop that calls fill() when nothing is left, while
 * write() calls flush() when no room is left. The shared count, remaining, means unread bytes in a
 * reader but free space in a writer.
 */
#include "readdata/io/BufferIOHandle.h"

#include "base/Assert.h"

#include <cerrno>
#include <cstring>

BufferIOHandle::BufferIOHandle(bool writer, bool isClone, size_t cap)
    : IOHandle(writer, isClone), buffer(new uint8_t[cap]), cursor(buffer.get()), capacity(cap),
      remaining(writer ? cap : 0)
{
}

BufferIOHandle::~BufferIOHandle() = default;

template <bool Delimited>
ssize_t BufferIOHandle::readLoop(void* out, size_t n, char delimiter)
{
    if (rw_mode)
        return fail(EBADF);
    // An empty read returns before the deferred failure is tested, so it neither reports nor
    // clears it.
    if (n == 0)
        return 0;
    if (deferredFailure_) {
        deferredFailure_ = false;
        return -1;
    }
    uint8_t* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
        if (remaining == 0) {
            if (!buffer)
                buffer.reset(new uint8_t[capacity]);
            if (fill() < 0) {
                if (done == 0)
                    return -1;
                // If 10 bytes are asked for and the refill fails after 4, this call returns 4 and
                // the next non-empty read returns -1 without calling fill().
                deferredFailure_ = true;
                break;
            }
            if (remaining == 0)
                break;
        }
        size_t take = std::min(n - done, remaining);
        if constexpr (Delimited) {
            const void* hit = std::memchr(cursor, (uint8_t)delimiter, take);
            if (hit) {
                // The delimiter is delivered too: found at index 3, it makes take 4.
                take = (size_t)(static_cast<const uint8_t*>(hit) - cursor) + 1;
                std::memcpy(dst + done, cursor, take);
                cursor += take;
                remaining -= take;
                return (ssize_t)(done + take);
            }
        }
        std::memcpy(dst + done, cursor, take);
        cursor += take;
        remaining -= take;
        done += take;
    }
    return (ssize_t)done;
}

ssize_t BufferIOHandle::read(void* out, size_t n)
{
    return readLoop<false>(out, n, 0);
}

ssize_t BufferIOHandle::read_until(void* out, size_t n, char delimiter)
{
    return readLoop<true>(out, n, delimiter);
}

ssize_t BufferIOHandle::write(const void* in, size_t n)
{
    if (!rw_mode)
        return fail(EBADF);
    const uint8_t* src = static_cast<const uint8_t*>(in);
    size_t done = 0;
    while (done < n) {
        // A write that exactly fills the buffer leaves it pending until more bytes, setbuf() or a
        // flush come.
        if (remaining == 0 && flush() < 0)
            return -1;
        size_t take = std::min(n - done, remaining);
        std::memcpy(cursor, src + done, take);
        cursor += take;
        remaining -= take;
        done += take;
    }
    return (ssize_t)n;
}

int BufferIOHandle::setbuf(size_t size)
{
    if (rw_mode && flush() < 0)
        return -1;
    if (size > 0) {
        buffer.reset(new uint8_t[size]);
        capacity = size;
    } else if (!rw_mode) {
        // Only a reader may lose its buffer, since readLoop() allocates again but write() does
        // not.
        buffer.reset();
    }
    cursor = buffer.get();
    remaining = rw_mode ? capacity : 0;
    return 0;
}
