// The bytes of a value appended as they lie in memory, for the partial files
// a stage writes and reads back on the same machine.
#pragma once

#include <cstddef>
#include <string>

inline void appendBytes(std::string& out, const void* data, size_t size)
{
    out.append(static_cast<const char*>(data), size);
}
