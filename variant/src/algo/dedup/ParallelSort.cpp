#include "algo/dedup/ParallelSort.h"

#include <algorithm>

namespace parallel_sort_detail {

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
