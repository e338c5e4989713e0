#include "algo/dedup/ParallelSort.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace parallel_sort_detail {

void* allocateMergeStorage(size_t bytes)
{
    constexpr size_t kHugePage = 2u << 20;
    if (bytes < kHugePage) {
        if (void* p = std::malloc(bytes ? bytes : 1))
            return p;
        throw std::bad_alloc();
    }
    size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p)
        throw std::bad_alloc();
    // Advice only: without huge pages the buffer works the same.
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void freeMergeStorage(void* p) { std::free(p); }

void prefaultMergeStorage(void* storage, size_t begin, size_t end)
{
    constexpr size_t kPage = 4096;
    char* base = static_cast<char*>(storage);
    // Whole pages inside the range only; the merge maps the rest itself.
    uintptr_t from = ((uintptr_t)base + begin + kPage - 1) / kPage * kPage;
    uintptr_t to = ((uintptr_t)base + end) / kPage * kPage;
    if (from >= to)
        return;
    // One call instead of a trap per page; kernels without it get the pages
    // touched one by one (the storage holds no objects yet).
#ifdef MADV_POPULATE_WRITE
    if (madvise((void*)from, to - from, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    for (uintptr_t at = from; at < to; at += kPage)
        *(volatile char*)at = 0;
}

namespace {
// A quarter of a chunk per part, so that ten chunks give forty parts; capped
// because every part binary-searches every chunk.
constexpr size_t kMergePart = kParallelSortChunk / 4;
constexpr size_t kMaxMergeParts = 256;
// Parts then stay within a few percent of their mean size up to some forty
// chunks; the samples are sorted on the calling thread, so not more.
constexpr size_t kSamplesPerChunk = 1024;
}  // namespace

size_t mergePartCount(size_t n) { return std::min((n + kMergePart - 1) / kMergePart, kMaxMergeParts); }

std::vector<size_t> samplePositions(size_t len)
{
    size_t count = std::min(len, kSamplesPerChunk);
    std::vector<size_t> at(count);
    for (size_t i = 0; i < count; ++i)
        at[i] = (2 * i + 1) * len / (2 * count);
    return at;
}

}  // namespace parallel_sort_detail

void parallelSortRecords(thread_coop* pool, std::deque<variant::bam1_t*>& records,
                         bool (*less)(const variant::bam1_t*, const variant::bam1_t*))
{
    parallelSort(pool, records.begin(), records.end(), less);
}
