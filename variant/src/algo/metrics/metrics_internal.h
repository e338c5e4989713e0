// What the metric accumulators of this folder share.
#pragma once

#include <cstdint>

// The median of a count histogram given as (key, count) pairs in ascending
// key order: the mean of the keys at ranks ceil(N/2) and N/2 + 1 of the N
// counted items (the middle key for odd N); 0 when N is 0.
template <class Pairs>
double histogramMedian(const Pairs& h)
{
    int64_t n = 0;
    for (const auto& [key, count] : h)
        n += count;
    if (n == 0)
        return 0;
    const int64_t lowRank = (n + 1) / 2, highRank = n / 2 + 1;
    int64_t running = 0;
    double low = 0;
    bool haveLow = false;
    for (const auto& [key, count] : h) {
        running += count;
        if (!haveLow && running >= lowRank) {
            low = (double)key;
            haveLow = true;
        }
        if (running >= highRank)
            return (low + (double)key) / 2;
    }
    return low;
}
