/*
 * Fills a fixed-width histogram whose bin vector grows on demand, and merges two of them while
 * keeping the larger maxSeen.
 */
#include "algo/demo/LocusStat.h"

#include "base/Assert.h"

#include <algorithm>
#include <cmath>

void Histogram::add(double x)
{
    maxSeen = std::max(maxSeen, x);
    double v = std::min(x, limit);
    // With min 1 and binsize 2, x = 4 gives ceil(1.5), so bin 2.
    double bin = std::ceil((v - min) / binsize);
    size_t b = bin > 0 ? (size_t)bin : 0;
    if (b >= counts.size())
        counts.resize(b + 1, 0);
    counts[b] += 1;
}

Histogram& Histogram::operator+=(const Histogram& a)
{
    ALWAYS_ASSERT(a.min == min && a.binsize == binsize);
    if (a.counts.size() > counts.size())
        counts.resize(a.counts.size(), 0);
    for (size_t i = 0; i < a.counts.size(); ++i)
        counts[i] += a.counts[i];
    maxSeen = std::max(maxSeen, a.maxSeen);
    return *this;
}
