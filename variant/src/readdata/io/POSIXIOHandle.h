// A buffered local file (16,384-byte buffer), opened by path or around a
// descriptor the caller already has.
#pragma once

#include "readdata/io/BufferIOHandle.h"

class POSIXIOHandle : public BufferIOHandle {
public:
    static constexpr size_t kBufferSize = 16384;

    // Takes ownership of fd (closes it). A negative fd makes every operation
    // fail with EBADF.
    POSIXIOHandle(int fd, bool writer);
    // Mode "w": create or truncate (0666 before the umask), never through a
    // symbolic link (ELOOP); "q": read without blocking (size and mtime
    // only); otherwise read. A failed open keeps errno as the error code.
    POSIXIOHandle(const char* path, const char* mode);
    ~POSIXIOHandle() override;

    // Opens path for mode as above; readWrite opens a "w" file for reading
    // too. The descriptor, or -1 with errno set.
    static int openMode(const char* path, const char* mode, bool readWrite = false);

    [[nodiscard]] IOHandle* clone() override;
    [[nodiscard]] IOHandle* open(const char* path, const char* mode) override;
    [[nodiscard]] int close() override;
    [[nodiscard]] int64_t seek(int64_t offset, int whence) override;
    [[nodiscard]] int flush() override;
    [[nodiscard]] int64_t size() override;
    [[nodiscard]] int64_t mtime() override;
    [[nodiscard]] int fill() override;

private:
    // A positional clone over another handle's descriptor.
    POSIXIOHandle(int fd, int64_t size);
    void takeSize();
    int writeOut();

    int fd_ = -1;
    int64_t size_ = -1;
};
