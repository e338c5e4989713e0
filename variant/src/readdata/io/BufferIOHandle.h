// The shared base of handles that read or write through a private buffer:
// reading, line reading and writing over one abstract refill.
#pragma once

#include "readdata/io/IOHandle.h"

#include <memory>

class BufferIOHandle : public IOHandle {
public:
    ~BufferIOHandle() override;

    [[nodiscard]] ssize_t read(void* buffer, size_t n) override;
    [[nodiscard]] ssize_t read_until(void* buffer, size_t n, char delimiter) override;
    [[nodiscard]] ssize_t write(const void* buffer, size_t n) override;
    // A reader drops what its buffer holds; size 0 frees the buffer until the
    // next read needs one (of the last size), so the caller seeks first.
    [[nodiscard]] int setbuf(size_t size) override;

    // Reads the next piece at the current offset into the whole buffer:
    // cursor at the start, remaining = bytes obtained (0 at the end), offset
    // advanced. Readers only. 0 or -1 (error code set).
    [[nodiscard]] virtual int fill() = 0;

protected:
    BufferIOHandle(bool writer, bool isClone, size_t capacity);

    // A reader's position / a writer's position.
    int64_t position() const
    {
        return rw_mode ? offset + (int64_t)(capacity - remaining) : offset - (int64_t)remaining;
    }

    std::unique_ptr<uint8_t[]> buffer;
    uint8_t* cursor;
    size_t capacity;
    size_t remaining;
    int64_t offset = 0;

private:
    template <bool Delimited>
    ssize_t readLoop(void* out, size_t n, char delimiter);

    // A refill failed after bytes were delivered in the same call: those bytes
    // were returned and the next read reports the failure.
    bool deferredFailure_ = false;
};
