#include "algo/dedup/ParallelSort.h"

void parallelSortRecords(thread_coop* pool, std::deque<variant::bam1_t*>& records,
                         bool (*less)(const variant::bam1_t*, const variant::bam1_t*))
{
    parallelSort(pool, records.begin(), records.end(), less);
}
