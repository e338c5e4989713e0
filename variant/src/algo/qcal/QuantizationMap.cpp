/*
 * Builds and edits the map from a quality to the quality written out. The map is sized first, by
 * setIdentity, reset or fromHistogram, and that size then bounds what parseLine accepts.
 * fromHistogram starts with one interval per quality and keeps merging the cheapest neighbouring
 * pair, while applyStaticLevels rewrites the values of whatever map is already there. Because it
 * changes values and not keys, it also works on top of a quantized map. appendTable writes rows
 * with the same three tab-separated fields that parseLine reads.
 */
#include "algo/qcal/QuantizationMap.h"

#include "algo/qcal/qcal_internal.h"
#include "base/NumberFormat.h"
#include "base/TextUtils.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace {

// Static levels remap values 0 to 253; an entry outside that range keeps its value.
constexpr int32_t kRemapSize = 254;
constexpr double kFirstLevelCorrect = 0.748811356849042;   // 1 - 10^(-0.6): quality 6

double correctProbability(int32_t q) { return 1.0 - std::pow(10.0, -q / 10.0); }

// A run of neighbouring qualities treated as one. For a single quality the rate is the nominal -q
// / 10; for a merged run with observations it comes from the summed errors.
struct QualInterval {
    int32_t start, end;   // inclusive
    int64_t observations;
    int64_t errors;
    int32_t level;
    double rate;   // log10 error rate
};

// Errors of one quality: observations x its error probability, truncated,
// at most 2^31 - 1.
int64_t expectedErrors(int64_t observations, int32_t q)
{
    // For example, 150 observations at quality 20 give 1.5, which is kept as 1 error.
    const double e = std::trunc((double)observations * std::pow(10.0, -q / 10.0));
    return e > 2147483647.0 ? 2147483647 : (int64_t)e;
}

struct Merge {
    QualInterval merged;
    double penalty;
};

// The penalty is recomputed from the original single qualities, not added up from the two halves,
// so it measures the whole new interval. A pair without observations costs 0 and is therefore
// among the first to merge.
Merge mergePair(const QualInterval& a, const QualInterval& b, const std::vector<QualInterval>& singles,
                int32_t minInteresting)
{
    Merge m{{a.start, b.end, a.observations + b.observations, a.errors + b.errors,
             std::max(a.level, b.level) + 1, 0.0},
            0.0};
    if (m.merged.observations > 0) {
        // Adding one to both counts keeps the logarithm finite without errors: 0 errors in 999
        // observations give log10(1 / 1000) = -3, quality 30.
        m.merged.rate = std::log10((double)(m.merged.errors + 1) / (double)(m.merged.observations + 1));
        for (int32_t q = std::max(minInteresting + 1, a.start); q <= b.end; ++q)
            m.penalty += std::fabs(singles[(size_t)q].rate - m.merged.rate) * (double)singles[(size_t)q].observations;
    }
    return m;
}

int32_t quantizedQuality(const QualInterval& iv, int32_t maxQuality)
{
    // A quality that was never merged maps to itself, even if its observations suggest another
    // value.
    if (iv.start == iv.end)
        return iv.start;
    if (iv.observations > 0)
        return (int32_t)std::clamp(std::round(-10.0 * iv.rate), 1.0, (double)maxQuality);
    return maxQuality;
}

}  // namespace

void QuantizationMap::setIdentity(int32_t maxQuality)
{
    reset((size_t)maxQuality + 1);
    for (int32_t q = 0; q <= maxQuality; ++q)
        quantized[(size_t)q] = q;
}

void QuantizationMap::reset(size_t rows)
{
    quantized.assign(rows, 0);
    counts.assign(rows, 0);
}

void QuantizationMap::parseLine(const std::string& line)
{
    std::vector<std::string> f = splitByChar(line, '\t');
    // Refusing the line throws, so the three fields below are there to index.
    if (f.size() != 3)
        qcal::refuseTable("there should be 3 tokens in this line: %s", line.c_str());
    int64_t quality = 0, count = 0;
    int32_t value = 0;
    if (!qcal::parseInt64(f[0], quality) || !qcal::parseInt64(f[1], count) || !qcal::parseInt32(f[2], value) ||
        quality < 0)
        qcal::wrongTableFormat();
    // The bound is the size set beforehand, so reset must run before the first row is parsed.
    if ((uint64_t)quality >= size()) {
        fprintf(stderr, "Error: the quantization level %lld exceeds the maximum %zu in this line: %s\n",
                (long long)quality, size(), line.c_str());
        return;
    }
    counts[(size_t)quality] = count;
    quantized[(size_t)quality] = value;
}

void QuantizationMap::applyStaticLevels(std::vector<int32_t> levels, bool roundDown)
{
    if (levels.empty())
        return;
    if (levels.size() == 1) {
        for (int32_t& v : quantized)
            if (v > 5)
                v = levels[0];
        return;
    }
    // The ranges below are built between neighbouring levels and need ascending order.
    std::sort(levels.begin(), levels.end());
    int32_t remap[kRemapSize];
    for (int32_t q = 0; q < kRemapSize; ++q)
        remap[q] = q;
    // Quality 6 acts as a lower level of its own: with 10 as the first level, 6 to 9 become 6 or
    // 10. Values under 6 stay as they are unless a level below 6 is given, which starts the next
    // range lower.
    int32_t prev = 6;
    double prevCorrect = kFirstLevelCorrect;
    for (int32_t level : levels) {
        const double c = correctProbability(level);
        for (int32_t q = std::max(prev, 0); q < level && q < kRemapSize; ++q) {
            if (roundDown) {
                remap[q] = prev;
                continue;
            }
            const double p = correctProbability(q);
            // Nearness is measured in probability, not in quality units. Between levels 10 and 20,
            // quality 12 goes to 10 (0.037 away against 0.053), but 13 already goes to 20 (0.040
            // against 0.050).
            remap[q] = c - p < p - prevCorrect ? level : prev;
        }
        prev = level;
        prevCorrect = c;
    }
    // Everything from the highest level upwards falls to it, so with 30 as the highest level 45
    // becomes 30.
    for (int32_t q = std::max(prev, 0); q < kRemapSize; ++q)
        remap[q] = prev;
    for (int32_t& v : quantized)
        if (v >= 0 && v < kRemapSize)
            v = remap[v];
}

QuantizationMap QuantizationMap::fromHistogram(const std::vector<int64_t>& histogram, int32_t levels,
                                               int32_t minInteresting, int32_t maxQuality)
{
    std::vector<QualInterval> singles;
    for (int32_t q = 0; q <= maxQuality; ++q) {
        // A histogram shorter than the quality range counts as zero for the missing qualities.
        const int64_t n = (size_t)q < histogram.size() ? histogram[(size_t)q] : 0;
        singles.push_back({q, q, n, expectedErrors(n, q), 0, std::log10(std::pow(10.0, -q / 10.0))});
    }
    // The merging works on a copy, since mergePair and the final counts look up the single
    // qualities by index.
    std::vector<QualInterval> intervals = singles;
    // At least one interval must remain, so that the loop always finds a second one to pair with
    // the first.
    const size_t target = (size_t)std::max(levels, 1);
    while (intervals.size() > target) {
        size_t bestAt = 0;
        Merge best = mergePair(intervals[0], intervals[1], singles, minInteresting);
        for (size_t i = 1; i + 1 < intervals.size(); ++i) {
            Merge m = mergePair(intervals[i], intervals[i + 1], singles, minInteresting);
            // The strict comparison lets the pair of lowest qualities win a tie.
            if (m.penalty < best.penalty) {
                best = m;
                bestAt = i;
            }
        }
        intervals[bestAt] = best.merged;
        // Removing the right-hand partner keeps the intervals ascending and without gaps, so the
        // fill below reaches every entry of the map.
        intervals.erase(intervals.begin() + (ptrdiff_t)bestAt + 1);
    }
    QuantizationMap map;
    map.reset((size_t)maxQuality + 1);
    for (const QualInterval& iv : intervals) {
        const int32_t value = quantizedQuality(iv, maxQuality);
        for (int32_t q = iv.start; q <= iv.end; ++q)
            map.quantized[(size_t)q] = value;
    }
    for (int32_t q = 0; q <= maxQuality; ++q)
        map.counts[(size_t)q] = singles[(size_t)q].observations;
    return map;
}

void QuantizationMap::appendTable(std::string& out) const
{
    appendFormat(out, "%s3:%zu\n", qcal::kTablePrefix, size());
    appendFormat(out, "%sQuantized:Quality quantization map\n", qcal::kTablePrefix);
    out += "QualityScore\tCount\tQuantizedScore\n";
    for (size_t q = 0; q < size(); ++q)
        appendFormat(out, "%zu\t%lld\t%d\n", q, (long long)counts[q], quantized[q]);
    out += "\n";
}
