#include "algo/dedup/ParallelSort.h"

#include <sys/mman.h>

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

}  // namespace parallel_sort_detail

void parallelSortRecords(thread_coop* pool, std::deque<variant::bam1_t*>& records,
                         bool (*less)(const variant::bam1_t*, const variant::bam1_t*))
{
    parallelSort(pool, records.begin(), records.end(), less);
}
