// Small blocks for the assembly graphs and the k-mer dictionary, taken from
// per-thread free lists: every region builds and drops graphs of thousands of
// vertex and edge nodes, and the general allocator spent more time on them
// (consolidating its bins on every drop) than the graph work did.
#pragma once

#include <cstddef>
#include <new>

namespace BlockPool {

/// Largest block the lists keep; bigger ones go to operator new.
constexpr size_t kMaxBlockBytes = 512;

/// A block of at least bytes bytes (16-byte aligned).
void* take(size_t bytes);
/// Gives back a block of take(bytes) (on any thread).
void give(void* p, size_t bytes) noexcept;

/// A stateless allocator over take and give. Containers that use it keep
/// their order and behaviour; only where their nodes live changes.
template <class T>
struct Allocator {
    using value_type = T;
    static_assert(alignof(T) <= 16, "BlockPool blocks are 16-byte aligned");

    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > kMaxBlockBytes / sizeof(T)) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(take(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n > kMaxBlockBytes / sizeof(T))
            ::operator delete(p);
        else
            give(p, n * sizeof(T));
    }
    template <class U>
    bool operator==(const Allocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const Allocator<U>&) const noexcept { return false; }
};

}  // namespace BlockPool
