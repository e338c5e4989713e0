// Sorting large key or record arrays on the pool: chunks of 500,000 elements
// are sorted as pool tasks and merged with a heap; smaller ranges, and every
// range without a pool, are sorted on the calling thread. No order among
// equal elements is promised, so callers that need one break ties in their
// ordering. The chunking depends only on the size, never on the thread
// count, so a total order gives the same result with any pool.
#pragma once

#include "base/thread_coop.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <future>
#include <iterator>
#include <queue>
#include <utility>
#include <vector>

namespace variant {
struct bam1_t;
}

inline constexpr size_t kParallelSortChunk = 500000;

namespace parallel_sort_detail {

// Storage for the merge buffer. Large blocks are asked to use huge pages:
// the buffer is fresh memory of the whole range's size, and first-touch
// page faults would otherwise cost as much as the merge itself.
void* allocateMergeStorage(size_t bytes);
void freeMergeStorage(void* p);

template <class T>
struct MergeAllocator {
    using value_type = T;
    MergeAllocator() = default;
    template <class U>
    MergeAllocator(const MergeAllocator<U>&)
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(allocateMergeStorage(n * sizeof(T))); }
    void deallocate(T* p, size_t) { freeMergeStorage(p); }
    template <class U>
    bool operator==(const MergeAllocator<U>&) const
    {
        return true;
    }
};

// Moves the sorted chunks of [first, last) through a heap of chunk cursors
// into one buffer, then back.
template <class It, class Less>
void mergeChunks(It first, It last, const std::vector<std::pair<It, It>>& chunks, const Less& less)
{
    using Cursor = std::pair<It, It>;
    auto later = [&less](const Cursor& a, const Cursor& b) { return less(*b.first, *a.first); };
    std::priority_queue<Cursor, std::vector<Cursor>, decltype(later)> heap(later);
    for (const Cursor& c : chunks)
        heap.push(c);
    using T = typename std::iterator_traits<It>::value_type;
    std::vector<T, MergeAllocator<T>> out;
    out.reserve((size_t)(last - first));
    while (!heap.empty()) {
        Cursor c = heap.top();
        heap.pop();
        out.push_back(std::move(*c.first));
        if (++c.first != c.second)
            heap.push(c);
    }
    std::move(out.begin(), out.end(), first);
}

}  // namespace parallel_sort_detail

// Sorts [first, last) of a vector or deque by less, a strict weak ordering
// that may be called from several threads at once. pool may be null. An
// exception of less in a chunk reaches the caller only after every chunk
// task has finished (the range is then partly sorted).
template <class It, class Less>
void parallelSort(thread_coop* pool, It first, It last, const Less& less)
{
    size_t n = (size_t)(last - first);
    if (!pool || n < kParallelSortChunk) {
        std::sort(first, last, less);
        return;
    }
    std::vector<std::pair<It, It>> chunks;
    std::vector<std::future<void>> done;
    for (It b = first; b != last;) {
        It e = (size_t)(last - b) > kParallelSortChunk ? b + (ptrdiff_t)kParallelSortChunk : last;
        chunks.emplace_back(b, e);
        done.push_back(pool->submit([b, e, &less] { std::sort(b, e, less); }));
        b = e;
    }
    waitFutures(pool, done);
    parallel_sort_detail::mergeChunks(first, last, chunks, less);
}

// parallelSort of raw records by a record ordering (the coordinate order for
// output records).
void parallelSortRecords(thread_coop* pool, std::deque<variant::bam1_t*>& records,
                         bool (*less)(const variant::bam1_t*, const variant::bam1_t*));
