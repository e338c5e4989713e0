// Handles over bytes in memory: a view of caller-owned data, a growable
// in-memory file, and a memory-mapped local file ("mmap://").
#pragma once

#include "readdata/io/IOHandle.h"

#include <vector>

// Reads caller-owned data in place; does not own it.
class MemoryIOHandle : public IOHandle {
public:
    MemoryIOHandle(const void* data, int64_t size);
    ~MemoryIOHandle() override;

    // A reader of the same bytes from position 0; valid while the data stays
    // where it is.
    [[nodiscard]] IOHandle* clone() override;
    [[nodiscard]] IOHandle* open(const char* path, const char* mode) override;
    [[nodiscard]] int close() override;
    [[nodiscard]] int setbuf(size_t size) override;
    [[nodiscard]] ssize_t read(void* buffer, size_t n) override;
    [[nodiscard]] ssize_t write(const void* buffer, size_t n) override;
    // A target beyond the size grows the data (writers); negative or
    // ungrowable targets: EINVAL.
    [[nodiscard]] int64_t seek(int64_t offset, int whence) override;
    [[nodiscard]] ssize_t read_until(void* buffer, size_t n, char delimiter) override;
    [[nodiscard]] int flush() override;
    [[nodiscard]] int64_t size() override;

    // Changes the data's size; here it always fails (-1, no error code).
    [[nodiscard]] virtual int resize(int64_t newSize);

    const uint8_t* data() const { return data_; }

protected:
    MemoryIOHandle(bool writer, bool isClone, uint8_t* data, int64_t size);

    uint8_t* data_;
    int64_t size_;
    int64_t pos_ = 0;
};

// A growable in-memory file, made for writing, empty.
class MallocIOHandle : public MemoryIOHandle {
public:
    MallocIOHandle();
    ~MallocIOHandle() override;

    // Exactly newSize bytes (new ones zero); the position is clamped.
    // EBADF on a reader.
    [[nodiscard]] int resize(int64_t newSize) override;

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A shared mapping of a whole local file: read-only for "r", read-write for
// "w" (a new empty file that resize grows; it never shrinks).
class MemmapIOHandle : public MemoryIOHandle {
public:
    MemmapIOHandle(const char* path, const char* mode);
    ~MemmapIOHandle() override;

    // ftruncate and mremap (the mapping may move); a smaller size: EINVAL.
    [[nodiscard]] int resize(int64_t newSize) override;

private:
    void unmap();

    int fd_ = -1;
    int64_t mapped_ = 0;
};
