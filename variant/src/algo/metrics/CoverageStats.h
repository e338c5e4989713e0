// The depth model of the coverage stage: depth bins with a depth-to-bin
// lookup, per-group depth histograms, rank histograms (how many groups reach
// a depth), the statistics block a shard fills and intervals, genes and the
// run add up, and the order of groups of read groups.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Partition bits: which read-group attributes make a group.
enum : int32_t {
    kPartitionSample = 1,
    kPartitionReadGroup = 2,
    kPartitionLibrary = 4,
    kPartitionPlatform = 8,
    kPartitionCenter = 16,
};

// Indices of one read group's values in the stage's attribute value tables;
// -1 for an absent attribute. Attribute k (0 sample, 1 readgroup, 2 library,
// 3 platform, 4 center) belongs to partition bit 1 << k.
struct ReadGroupAttributes {
    int32_t values[5] = {-1, -1, -1, -1, -1};
};

// The group of every read group agreeing with rg on the attributes of mask.
struct GroupKey {
    const ReadGroupAttributes* rg = nullptr;
    int32_t mask = 0;
};

// Attributes in the order sample, readgroup, library, platform, center, those
// of the left key's mask only; the smaller value index first.
struct GroupKeyLess {
    bool operator()(const GroupKey& a, const GroupKey& b) const;
};

struct DepthBins {
    int32_t low = 1;
    int32_t high = 500;
    int32_t binCount = 499;
    int32_t scale = 1;                // 0 linear, 1 logarithmic
    std::vector<int32_t> boundaries;  // bin i: [boundaries[i], boundaries[i + 1]); the last bin is open
    std::vector<uint16_t> lookup;     // bin of every depth below the last boundary

    // Computes boundaries and lookup (may change low or binCount). The
    // caller has checked 0 <= low < high, 1 <= binCount <= 32767.
    void build(int32_t low, int32_t high, int32_t binCount, int32_t scale);
    size_t size() const { return boundaries.size(); }
    // 0 below 0, the last bin at or above high.
    int32_t binOf(int64_t depth) const;
    // 0 below 0, boundaries[i], else high.
    int32_t binStart(int64_t i) const;
};

struct DepthHistogram {
    std::vector<int64_t> counts;
    int64_t total = 0;
    const DepthBins* bins = nullptr;

    void reset(const DepthBins* b);   // zeroed counts, one per bin
    void add(int64_t value);
    // Entry i: the counted values in bin i or above.
    std::vector<int64_t> atLeast() const;
};

struct GroupDepth {
    std::vector<int64_t> counts;   // loci per depth bin; empty until the first count or copy
    int64_t loci = 0;
    const DepthBins* bins = nullptr;
    int64_t total = 0;             // sum of depths

    // Needs bins set (reset) first.
    void reset(const DepthBins* b);
    void count(int64_t depth)
    {
        ++counts[(size_t)bins->binOf(depth)];
        ++loci;
        total += depth;
    }
    // 0 for no depth, else total / loci + 1e-12.
    double mean() const;
    // The upper edge of the bin holding quantile q, or ">high" past the
    // last bin; "1" for a group never counted.
    std::string granular(double q) const;
    // Percent of loci at or above the bin of t, + 1e-12.
    double percentAbove(int32_t t) const;
    // The lower edge of the bin holding the median.
    double medianStart() const;
};

using GroupDepths = std::map<GroupKey, GroupDepth, GroupKeyLess>;

struct CoverageStats {
    int64_t loci = 0;
    int64_t depthSum = 0;
    std::map<int32_t, GroupDepths> groups;                    // by partition mask
    std::map<int32_t, std::vector<DepthHistogram>> ranks;     // entry j: the (j+1)-th largest group value

    void add(const CoverageStats& other);
    void clear();
};
