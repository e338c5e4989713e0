// An ordinary gzip stream over another IOHandle: sequential, buffered, no
// seeking. Concatenated gzip members read as one stream.
#pragma once

#include "readdata/io/BufferIOHandle.h"

#include <memory>

class GzipHandle : public BufferIOHandle {
public:
    static constexpr size_t kBufferSize = 16384;
    static constexpr size_t kCompressedSize = 65536;

    // Takes ownership of inner; a writer exactly when inner is one. level -1
    // is zlib's default. A zlib set-up failure (a level outside -1..9
    // included) sets errno and the error code to ENOMEM.
    GzipHandle(IOHandle* inner, int level);
    ~GzipHandle() override;

    // The same rule as BGZFHandle::modeLevel.
    static int modeLevel(const char* mode);

    [[nodiscard]] IOHandle* clone() override;  // EINVAL, null
    [[nodiscard]] IOHandle* open(const char* path, const char* mode) override;
    [[nodiscard]] int close() override;
    [[nodiscard]] ssize_t read(void* buffer, size_t n) override;
    [[nodiscard]] ssize_t read_until(void* buffer, size_t n, char delimiter) override;
    [[nodiscard]] ssize_t write(const void* buffer, size_t n) override;
    [[nodiscard]] int64_t seek(int64_t offset, int whence) override;  // EINVAL, -1
    [[nodiscard]] int flush() override;
    [[nodiscard]] int64_t size() override;
    [[nodiscard]] int64_t mtime() override;
    // A stream that ends inside a member fails to read ("truncated file").
    [[nodiscard]] int fill() override;
    [[nodiscard]] const char* strerror() override;

private:
    int finish();

    IOHandle* inner_;
    struct Stream;
    std::unique_ptr<Stream> z_;
    std::unique_ptr<uint8_t[]> compressed_;
    bool ready_ = false;
    bool closed_ = false;
    bool inMember_ = false;   // input of an unfinished member was read
    bool truncated_ = false;
};
