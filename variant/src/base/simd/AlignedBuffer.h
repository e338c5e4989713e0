// Vector kernels load and store whole vectors at aligned addresses: a view of
// a std::vector's storage aligned to the widest vector, grown to hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "base/ErrorFormat.h"
#include "base/Exception.h"

constexpr size_t kVectorAlign = 64;

// The first kVectorAlign-aligned element of buffer, which holds at least
// elements from there on (new elements are value-initialised); throws
// RuntimeError "Out of memory".
template <class T>
T* alignedIn(std::vector<T>& buffer, size_t elements)
{
    try {
        if (buffer.size() < elements + kVectorAlign / sizeof(T))
            buffer.resize(elements + kVectorAlign / sizeof(T));
    } catch (const std::bad_alloc&) {
        throw RuntimeError(formatError("Out of memory"));
    }
    const uintptr_t p = reinterpret_cast<uintptr_t>(buffer.data());
    return reinterpret_cast<T*>((p + kVectorAlign - 1) & ~(uintptr_t)(kVectorAlign - 1));
}
