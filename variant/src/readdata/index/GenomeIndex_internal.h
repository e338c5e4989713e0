// Little-endian reading and writing shared by the index kinds of this folder.
#pragma once

#include "readdata/io/IOHandle.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace genome_index {

template <typename T>
void put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T)); // both supported targets are little-endian
    out.append(bytes, sizeof(T));
}

inline void putText(std::string& out, const std::string& text)
{
    out.append(text);
    out.push_back('\0');
}

// Exactly n bytes or false.
inline bool readExact(IOHandle* in, void* buffer, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = in->read((char*)buffer + got, n - got);
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

template <typename T>
bool get(IOHandle* in, T& value)
{
    return readExact(in, &value, sizeof(T));
}

// n bytes appended to text in pieces, so a hostile length costs no more
// memory than the file really holds.
inline bool readBytes(IOHandle* in, std::string& text, uint64_t n)
{
    char buf[4096];
    while (n) {
        size_t piece = n < sizeof buf ? (size_t)n : sizeof buf;
        if (!readExact(in, buf, piece))
            return false;
        text.append(buf, piece);
        n -= piece;
    }
    return true;
}

// The error text of a failed load or save: the handle's, or "file truncated".
inline const char* ioErrorText(IOHandle* h)
{
    return h && h->error() ? h->strerror() : "file truncated";
}

} // namespace genome_index
