// Shared helpers of the stream tests: files, handles and peer tools.
#pragma once

#include "readdata/io/IOHandle.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>

using HandlePtr = std::unique_ptr<IOHandle>;

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// Text that compresses like real data: lines of random bases and numbers.
inline std::string sampleText(size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(bytes + 100);
    const char bases[] = "ACGT";
    while (out.size() < bytes) {
        out += "chr" + std::to_string(rng() % 22 + 1) + '\t' + std::to_string(rng() % 100000000) + '\t';
        for (int i = 0, n = (int)(rng() % 150) + 1; i < n; ++i)
            out += bases[rng() & 3];
        out += '\n';
    }
    out.resize(bytes);
    return out;
}

// Reads the whole handle with reads of the given size; -1 size on failure.
inline std::string readAll(IOHandle* h, size_t piece = 4096, ssize_t* last = nullptr)
{
    std::string out;
    std::string buf(piece, '\0');
    for (;;) {
        ssize_t n = h->read(buf.data(), piece);
        if (last)
            *last = n;
        if (n <= 0)
            return out;
        out.append(buf.data(), (size_t)n);
    }
}

// Equality of byte strings that reports sizes and the first difference
// instead of printing binary data.
inline ::testing::AssertionResult sameBytes(const std::string& a, const std::string& b)
{
    if (a == b)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size()
                                         << ", first difference at byte " << i;
}
