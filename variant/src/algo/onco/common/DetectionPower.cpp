/*
 * Computes detection power in two steps: a search for the lowest read count whose LOD passes, then
 * a binomial tail sum from that count upwards. A weighted share of the count just below is added,
 * which smooths the steps that whole read counts would cause. The tables run this for each depth
 * in init() and repeat the same calculation, without storing it, for depths beyond their size. The
 * normal side has its own search because it counts reference reads instead of alternate ones.
 */
#include "algo/onco/common/DetectionPower.h"

#include "base/MathUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

double logLikelihood(uint64_t n, uint64_t k, double f, double e)
{
    // A read shows the reference either as a misread variant or as a correctly read reference.
    // With f = 0.1 and e = 0.01, pRef is 0.001 + 0.891 = 0.892 and pAlt is 0.099 + 0.009 = 0.108.
    // An e strictly between 0 and 1 keeps both logarithms finite.
    double pRef = f * e + (1 - f) * (1 - e);
    double pAlt = f * (1 - e) + (1 - f) * e;
    return static_cast<double>(n - k) * std::log10(pRef) + static_cast<double>(k) * std::log10(pAlt);
}

double tumorLod(uint64_t n, uint64_t k, double e, double floor)
{
    // At n = 0 this is 0/0: NaN compares false against every threshold.
    double g = static_cast<double>(k) / static_cast<double>(n);
    // When g is at or below the floor, both terms are the same and the LOD is 0, so a positive
    // threshold cannot be met there.
    return logLikelihood(n, k, g, e) - logLikelihood(n, k, std::min(g, floor), e);
}

double binomial(uint64_t n, uint64_t k, double log10p)
{
    // Counts are narrowed to 32 bits here, so depths must stay below 2^31.
    return std::pow(10.0, log10BinomialProbability(static_cast<int32_t>(n), static_cast<int32_t>(k), log10p));
}

} // namespace

int findMinAltCount(uint64_t depth, int32_t& minAltCount, double& boundaryWeight, double errorRate,
                    double alleleFractionFloor, double lodThreshold)
{
    minAltCount = -1;
    double prev = 0;
    for (uint64_t k = 0; k <= depth; ++k) {
        double lod = tumorLod(depth, k, errorRate, alleleFractionFloor);
        if (lod >= lodThreshold) {
            minAltCount = static_cast<int32_t>(k);
            // The weight tells how near the previous count came to passing. With a threshold of
            // 6.3, prev 5.3 and lod 7.3 it is 1 - 1/2 = 0.5; a lod exactly on the threshold gives
            // 0.
            boundaryWeight = 1 - (lodThreshold - prev) / (lod - prev);
            return minAltCount;
        }
        prev = lod;
    }
    return -1;
}

double powerAboveCount(uint64_t depth, int32_t minAltCount, double errorRate, double alleleFraction,
                       double boundaryWeight, double altErrorFactor)
{
    // The factor scales the share of reference reads misread as the variant: with f = 0.1 and e =
    // 0.01, p is 0.108 at factor 1 and 0.099 at factor 0.
    double p = alleleFraction * (1 - errorRate) + (1 - alleleFraction) * errorRate * altErrorFactor;
    // No fraction and no error term: every term's logarithm is undefined and
    // the power is NaN (the shared binomial would give B(n, 0; 0) = 1).
    if (!(p > 0))
        return std::numeric_limits<double>::quiet_NaN();
    double lp = std::log10(p);
    // A count of -1 would turn into a huge unsigned number, so both power() and compute() return 0
    // before calling with one.
    uint64_t k = static_cast<uint64_t>(minAltCount);
    double sum = 0;
    for (uint64_t i = k; i <= depth; ++i)
        sum += binomial(depth, i, lp);
    // Count 0 has no count below it, and k - 1 would wrap around.
    if (k > 0)
        sum += boundaryWeight * binomial(depth, k - 1, lp);
    return sum;
}

void DetectionPowerTable::init(int depthCount, double errorRate, double alleleFractionFloor, double lodThreshold,
                               double altErrorFactor)
{
    errorRate_ = errorRate;
    alleleFractionFloor_ = alleleFractionFloor;
    lodThreshold_ = lodThreshold;
    altErrorFactor_ = altErrorFactor;
    minAltCount_.assign(static_cast<size_t>(depthCount), 0);
    boundaryWeight_.assign(static_cast<size_t>(depthCount), 0.0);
    // A depth where no count passes keeps -1 as its count and the weight 0.0 assigned above.
    for (int n = 0; n < depthCount; ++n)
        findMinAltCount(static_cast<uint64_t>(n), minAltCount_[n], boundaryWeight_[n], errorRate, alleleFractionFloor,
                        lodThreshold);
}

double DetectionPowerTable::power(int depth, double alleleFraction) const
{
    int32_t k;
    double w = 0;
    if (static_cast<size_t>(depth) < minAltCount_.size()) {
        k = minAltCount_[depth];
        w = boundaryWeight_[depth];
    } else {
        // k needs no initial value, since the search stores -1 before anything else.
        findMinAltCount(static_cast<uint64_t>(depth), k, w, errorRate_, alleleFractionFloor_, lodThreshold_);
    }
    if (k < 0)
        return 0;
    return powerAboveCount(static_cast<uint64_t>(depth), k, errorRate_, alleleFraction, w, altErrorFactor_);
}

void TumorPowerTable::init(int depthCount, double errorRate, double alleleFractionFloor, double lodThreshold,
                           double alleleFraction, double errorTermSwitch)
{
    errorRate_ = errorRate;
    alleleFractionFloor_ = alleleFractionFloor;
    lodThreshold_ = lodThreshold;
    alleleFraction_ = alleleFraction;
    errorTerm_ = errorTermSwitch != 0;
    power_.assign(static_cast<size_t>(depthCount), 0.0);
    // compute() reads its parameters from the members, so they must be stored before this loop.
    for (int n = 0; n < depthCount; ++n)
        power_[n] = compute(static_cast<uint64_t>(n));
}

double TumorPowerTable::compute(uint64_t depth) const
{
    int32_t k;
    double w = 0;
    if (findMinAltCount(depth, k, w, errorRate_, alleleFractionFloor_, lodThreshold_) < 0)
        return 0;
    return powerAboveCount(depth, k, errorRate_, alleleFraction_, w, errorTerm_ ? 1.0 : 0.0);
}

double TumorPowerTable::get(int depth) const
{
    if (static_cast<size_t>(depth) < power_.size())
        return power_[depth];
    return compute(static_cast<uint64_t>(depth));
}

double normalDetectionPower(uint64_t depth, double errorRate, double lodThreshold)
{
    double e = errorRate;
    // Chance of a reference read at an allele fraction of one half. It comes to 0.5 whatever e is,
    // so it serves for both kinds of read below.
    double h = 0.5 * e + 0.5 * (1 - e);
    double n = static_cast<double>(depth);
    double prev = 0;
    // One past the largest possible count, meaning that none has passed.
    uint64_t found = depth + 1;
    double lodFound = 0;
    // r counts reference reads. With depth 10, e = 0.01 and a threshold of 2.2, r = 9 gives about
    // 0.97 and r = 10 about 2.97, so found is 10.
    for (uint64_t r = 0; r <= depth; ++r) {
        double rr = static_cast<double>(r);
        double nlod = (rr * std::log10(1 - e) + (n - rr) * std::log10(e)) -
                      (rr * std::log10(h) + (n - rr) * std::log10(h));
        if (lodThreshold <= nlod) {
            found = r;
            lodFound = nlod;
            break;
        }
        prev = nlod;
    }
    if (found > depth)
        return 0;
    double lp = std::log10(e);
    double sum = 0;
    // r reference reads mean depth - r errors, so the terms use e as the success probability. In
    // the example above this is 0.99^10, about 0.904, and the weight 0.38 times B(10, 1) adds
    // about 0.035.
    for (uint64_t r = found; r <= depth; ++r)
        sum += binomial(depth, depth - r, lp);
    if (found > 0) {
        double w = 1 - (lodThreshold - prev) / (lodFound - prev);
        sum += w * binomial(depth, depth - found + 1, lp);
    }
    return sum;
}

void NormalPowerTable::init(int depthCount, double errorRate, double lodThreshold)
{
    errorRate_ = errorRate;
    lodThreshold_ = lodThreshold;
    power_.assign(static_cast<size_t>(depthCount), 0.0);
    for (int n = 0; n < depthCount; ++n)
        power_[n] = normalDetectionPower(static_cast<uint64_t>(n), errorRate, lodThreshold);
}

double NormalPowerTable::get(int depth) const
{
    if (static_cast<size_t>(depth) < power_.size())
        return power_[depth];
    return normalDetectionPower(static_cast<uint64_t>(depth), errorRate_, lodThreshold_);
}

void medianAndMad(std::vector<uint64_t>& values, double& median, double& mad)
{
    if (values.empty()) {
        // Medians of unsigned values cannot be negative, so -1 stands apart from every real
        // result.
        median = -1.0;
        mad = -1.0;
        return;
    }
    std::sort(values.begin(), values.end());
    size_t m = values.size();
    if (m % 2 == 1) {
        median = static_cast<double>(values[m / 2]);
    } else {
        // Single precision on purpose: position medians are reported rounded so.
        float sum = static_cast<float>(values[m / 2 - 1] + values[m / 2]);
        median = static_cast<double>(sum * 0.5f);
    }
    std::vector<double> deviation(m);
    for (size_t i = 0; i < m; ++i)
        deviation[i] = std::fabs(median - static_cast<double>(values[i]));
    std::sort(deviation.begin(), deviation.end());
    // For 1, 2, 4, 10 the median is 3 and the sorted deviations are 1, 1, 2, 7, which gives 1.5.
    mad = m % 2 == 1 ? deviation[m / 2] : (deviation[m / 2 - 1] + deviation[m / 2]) * 0.5;
}
