/*
 * Turns read depths into bin numbers and accumulates histograms of them that can be merged block
 * by block. DepthBins must be built first; reset then sizes a histogram to those bins and keeps a
 * pointer to them, so the bins must outlive the histogram and stay unchanged. Counting adds to a
 * bin, and the quantile, median and percentage queries walk the bin counts, so their answers are
 * only as fine as the bins. CoverageStats::add merges blocks position by position, which requires
 * equal bins on both sides.
 */
#include "algo/metrics/CoverageStats.h"

#include <algorithm>
#include <cmath>

// Keys that agree on the mask's attributes compare equal and share one map entry, whichever read
// group they point to. Only a's mask is read, so the keys of one map must carry the same mask. An
// absent attribute (-1) sorts first.
bool GroupKeyLess::operator()(const GroupKey& a, const GroupKey& b) const
{
    for (int k = 0; k < 5; ++k) {
        if (!(a.mask >> k & 1))
            continue;
        const int32_t x = a.rg->values[k], y = b.rg->values[k];
        if (x != y)
            return x < y;
    }
    return false;
}

namespace {

void linearBoundaries(DepthBins& d)
{
    double width = (double)(d.high - d.low) / d.binCount;
    // Bins narrower than one depth would repeat boundaries. Low 10, high 15 and 20 bins give width
    // 0.25, so 5 bins of width 1 remain: 0, 10, 11, 12, 13, 14, 15.
    if (width < 1.0) {
        d.binCount = d.high - d.low;
        width = 1.0;
    }
    for (int32_t i = 0; i <= d.binCount; ++i)
        d.boundaries.push_back(d.low + (int32_t)(i * width));
    if (d.low > 0)
        d.boundaries.insert(d.boundaries.begin(), 0);
}

void logBoundaries(DepthBins& d)
{
    d.boundaries.push_back(0);
    // Zero is already a boundary, so a low of 0 would add an empty bin.
    if (d.low == 0)
        d.low = 1;
    d.boundaries.push_back(d.low);
    const double l = std::log10((double)(d.high - d.low));
    int32_t prev = d.low;
    for (int32_t i = 1; i < d.binCount; ++i) {
        int32_t v = (int32_t)std::pow(10.0, (i - 1) * (l / d.binCount)) + d.low;
        // Truncated powers repeat at the low end: with 1, 500 and 499 bins, i = 1 and i = 2 both
        // give 2, and the second becomes 3.
        if (v < prev + 1)
            v = prev + 1;
        d.boundaries.push_back(v);
        prev = v;
    }
    d.boundaries.push_back(d.high);
}

}  // namespace

void DepthBins::build(int32_t lo, int32_t hi, int32_t count, int32_t sc)
{
    low = lo;
    high = hi;
    binCount = count;
    scale = sc;
    boundaries.clear();
    lookup.clear();
    if (scale == 0)
        linearBoundaries(*this);
    else
        logBoundaries(*this);
    const size_t n = boundaries.size();
    // The first boundary is 0, so an entry's index is the depth itself.
    for (size_t i = 0; i + 1 < n; ++i)
        for (int32_t d = boundaries[i]; d < boundaries[i + 1]; ++d)
            lookup.push_back((uint16_t)i);
    lookup.push_back((uint16_t)(n - 1));
}

int32_t DepthBins::binOf(int64_t depth) const
{
    if (depth < 0)
        return 0;
    if (depth >= high)
        return (int32_t)boundaries.size() - 1;
    return lookup[(size_t)depth];
}

int32_t DepthBins::binStart(int64_t i) const
{
    if (i < 0)
        return 0;
    if ((size_t)i < boundaries.size())
        return boundaries[(size_t)i];
    return high;
}

void DepthHistogram::reset(const DepthBins* b)
{
    bins = b;
    counts.assign(b->size(), 0);
    total = 0;
}

void DepthHistogram::add(int64_t value)
{
    ++counts[(size_t)bins->binOf(value)];
    ++total;
}

std::vector<int64_t> DepthHistogram::atLeast() const
{
    std::vector<int64_t> out(counts.size());
    int64_t sum = 0;
    // Sums from the last bin down: counts 1, 2, 3 give 6, 5, 3.
    for (size_t i = counts.size(); i-- > 0;)
        out[i] = sum += counts[i];
    return out;
}

void GroupDepth::reset(const DepthBins* b)
{
    bins = b;
    counts.assign(b->size(), 0);
    loci = total = 0;
}

double GroupDepth::mean() const { return total == 0 ? 0.0 : (double)total / (double)loci + 1e-12; }

// Finds the first bin where the running count reaches loci * q, then reports the next bin's start.
// With one-wide bins and depths 10, 20, 20, 30, q = 0.5 has target 2, reached in bin 20, giving
// "21".
std::string GroupDepth::granular(double q) const
{
    if (!bins)
        return "1";
    const double target = (double)loci * q;
    size_t k = 1;
    if (target > 0) {
        int64_t running = 0;
        k = counts.size();
        for (size_t i = 0; i < counts.size(); ++i) {
            running += counts[i];
            if ((double)running >= target) {
                k = i + 1;
                break;
            }
        }
    }
    if (k < counts.size())
        return std::to_string(bins->binStart((int64_t)k));
    return ">" + std::to_string(bins->high);
}

double GroupDepth::percentAbove(int32_t t) const
{
    if (loci == 0)
        return 1e-12;
    // The whole bin holding t counts: with a bin [10, 20) and t = 15, a locus of depth 12 is
    // included.
    size_t b = 0;
    if (t >= bins->high)
        b = bins->size() - 1;
    else if (t >= 0)
        b = bins->lookup[(size_t)t];
    int64_t sum = 0;
    for (size_t i = b; i < counts.size(); ++i)
        sum += counts[i];
    return 100.0 * (double)sum / (double)loci + 1e-12;
}

// Same search as granular at 0.5, but without the step to the next bin: depths 10, 20, 20, 30 give
// 20.
double GroupDepth::medianStart() const
{
    const double target = (double)loci * 0.5;
    size_t k = 0;
    if (target > 0) {
        int64_t running = 0;
        for (k = 0; k < counts.size(); ++k) {
            running += counts[k];
            if ((double)running >= target)
                break;
        }
    }
    return (double)(bins ? bins->binStart((int64_t)k) : 0);
}

namespace {

void addCounts(std::vector<int64_t>& into, const std::vector<int64_t>& from)
{
    if (into.size() < from.size())
        into.resize(from.size(), 0);
    for (size_t i = 0; i < from.size(); ++i)
        into[i] += from[i];
}

}  // namespace

void CoverageStats::add(const CoverageStats& other)
{
    loci += other.loci;
    depthSum += other.depthSum;
    for (const auto& [mask, theirs] : other.groups) {
        GroupDepths& ours = groups[mask];
        for (const auto& [key, g] : theirs) {
            GroupDepth& mine = ours[key];
            // A group new to this block takes over the counts and the bins pointer; its total
            // starts at 0, so the addition below serves both cases.
            if (mine.counts.empty()) {
                mine.counts = g.counts;
                mine.loci = g.loci;
                mine.bins = g.bins;
            } else {
                addCounts(mine.counts, g.counts);
                mine.loci += g.loci;
            }
            mine.total += g.total;
        }
    }
    for (const auto& [mask, theirs] : other.ranks) {
        std::vector<DepthHistogram>& ours = ranks[mask];
        if (ours.size() < theirs.size())
            ours.resize(theirs.size());
        for (size_t i = 0; i < theirs.size(); ++i) {
            DepthHistogram& h = ours[i];
            if (h.counts.empty()) {
                h = theirs[i];
            } else {
                addCounts(h.counts, theirs[i].counts);
                h.total += theirs[i].total;
            }
        }
    }
}

void CoverageStats::clear()
{
    loci = depthSum = 0;
    groups.clear();
    ranks.clear();
}
