// What the consensus of UMI families did: observations and events of the
// single-strand and duplex consensus, family sizes, duplex outcomes and UMI
// corrections per edit distance. No lock of its own: owners add into a
// shared one under their mutex.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>

struct ConsensusStat {
    int64_t nobs = 0, nsub = 0, nins = 0, ndel = 0;
    int64_t dupNobs = 0, dupNsub = 0, dupNins = 0, dupNdel = 0;
    std::map<int32_t, int64_t> groupSizeHist;   // family size -> families
    std::map<int32_t, int64_t> duplexHist;      // duplex outcome -> families
    std::array<int64_t, 10> necc{};             // [k]: UMIs corrected at edit distance k + 1

    // Adds every counter, map entry (absent keys start at 0) and necc entry.
    ConsensusStat& operator+=(const ConsensusStat& other);

    // The histograms go to out; the rate lines and the necc lines always go
    // to standard error. Writes nothing for an empty statistic.
    void print(FILE* out) const;
};
