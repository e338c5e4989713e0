// Fixed-width bin counts (Histogram), as the duplicate metrics keep one per
// library for the sizes of optical-duplicate groups.
#pragma once

#include <cstdint>
#include <vector>

struct Histogram {
    std::vector<int32_t> counts;   // per bin; grows on demand
    double binsize = 1;
    double min = 1;                // value of bin 0
    double limit = 2147483647;     // larger values count in its bin
    double maxSeen = 1;

    // Counts x in bin ceil((min(x, limit) - min) / binsize), 0 when that is
    // negative.
    void add(double x);
    // Adds a's counts bin by bin. Both must share min and binsize (an
    // always-on assertion otherwise).
    Histogram& operator+=(const Histogram& a);
};
