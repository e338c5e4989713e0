// The buffer of IOHandle::getline that frees itself, so a reader that stops
// early (a parse failure, an exception) leaks nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>

class IOHandle;

struct LineBuffer {
    char* line = nullptr; // malloc-owned, NUL after the bytes read
    size_t capacity = 0;

    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer();

    // IOHandle::getline into line: bytes stored, 0 at the end, -1 on failure.
    [[nodiscard]] ssize_t read(IOHandle& in, char delimiter = '\n');
};
