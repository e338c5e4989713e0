// What the metric accumulators of this folder share.
#pragma once

#include <cmath>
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

// Mean and sample standard deviation of a count histogram given as (key,
// count) pairs; 0 when it counts nothing, an SD of 0 for one item.
template <class Pairs>
void histogramMeanAndSd(const Pairs& h, double& mean, double& sd)
{
    int64_t n = 0;
    double sum = 0;
    for (const auto& [key, count] : h) {
        n += count;
        sum += (double)key * (double)count;
    }
    mean = n ? sum / (double)n : 0;
    sd = 0;
    if (n > 1) {
        double squares = 0;
        for (const auto& [key, count] : h)
            squares += (double)count * ((double)key - mean) * ((double)key - mean);
        sd = std::sqrt(squares / (double)(n - 1));
    }
}
