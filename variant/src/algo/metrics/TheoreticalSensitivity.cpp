#include "algo/metrics/TheoreticalSensitivity.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint64_t kMask48 = (1ULL << 48) - 1;
constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
constexpr uint64_t kIncrement = 0xBULL;

// The recurrence taken k times: state x multiplier + increment (mod 2^48).
struct Jump {
    uint64_t multiplier;
    uint64_t increment;
};

constexpr Jump jump(int k)
{
    Jump j{1, 0};
    for (int i = 0; i < k; ++i)
        j = {(j.multiplier * kMultiplier) & kMask48, (j.increment * kMultiplier + kIncrement) & kMask48};
    return j;
}

constexpr Jump kJumps[4] = {jump(1), jump(2), jump(3), jump(4)};

uint64_t advance(uint64_t state, const Jump& j) { return (state * j.multiplier + j.increment) & kMask48; }

// The double of the 26 top bits of one state and the 27 top bits of the next.
double toDouble(uint64_t high, uint64_t low) { return (double)(((high >> 22) << 27) + (low >> 21)) * 0x1.0p-53; }

constexpr int kMaxTries = 600;
constexpr size_t kMaxDepths = 1001;
constexpr double kLog10Two = 0.3010299956639812;

// Per depth d, the sum of d qualities drawn for each sample, sorted. Every
// sample draws once per depth, the last draw unused, so that the generator
// advances as the rule states.
std::vector<std::vector<int32_t>> sampleQualitySums(const std::vector<double>& weights, size_t depths,
                                                     int32_t samples)
{
    std::vector<std::vector<int32_t>> sums(depths);
    for (auto& list : sums)
        list.reserve((size_t)samples);
    Lcg48 rng;
    for (int32_t s = 0; s < samples; ++s) {
        int32_t sum = 0;
        for (size_t d = 0; d < depths; ++d) {
            sums[d].push_back(sum);
            sum += drawWeightedIndex(weights, rng);
        }
    }
    for (auto& list : sums)
        std::sort(list.begin(), list.end());
    return sums;
}

}  // namespace

double Lcg48::nextDouble()
{
    const uint64_t high = advance(state_, kJumps[0]), low = advance(state_, kJumps[1]);
    state_ = low;
    return toDouble(high, low);
}

void Lcg48::nextDoublePair(double& first, double& second)
{
    const uint64_t s = state_;
    first = toDouble(advance(s, kJumps[0]), advance(s, kJumps[1]));
    state_ = advance(s, kJumps[3]);
    second = toDouble(advance(s, kJumps[2]), state_);
}

int drawWeightedIndex(const std::vector<double>& weights, Lcg48& rng)
{
    const double n = (double)weights.size();
    for (int t = 0; t < kMaxTries; ++t) {
        double u1, u2;
        rng.nextDoublePair(u1, u2);
        const size_t i = (size_t)std::floor(u1 * n);
        if (u2 < weights[i])
            return (int)i;
    }
    return 0;
}

double theoreticalHetSensitivity(double logOddsThreshold, const std::vector<double>& quality,
                                 const std::vector<double>& depth, int32_t sampleSize)
{
    const size_t n = std::min(depth.size(), kMaxDepths);
    if (n == 0 || sampleSize <= 0 || quality.empty())
        return 0;
    const double top = *std::max_element(quality.begin(), quality.end());
    std::vector<double> weights(quality.size());
    for (size_t q = 0; q < quality.size(); ++q)
        weights[q] = quality[q] / top;
    const std::vector<std::vector<int32_t>> sums = sampleQualitySums(weights, n, sampleSize);

    // Row m of the binomial table, C(m, a) / 2^m, built from row m - 1; below[a]
    // is how many sorted sums of depth a lie below the threshold of depth m.
    std::vector<double> binomial = {1.0}, previous;
    std::vector<size_t> below(n, 0);
    const double s = (double)sampleSize;
    double result = 0;
    for (size_t m = 0; m < n; ++m) {
        if (m > 0) {
            previous.swap(binomial);
            binomial.assign(m + 1, 0.0);
            binomial[0] = binomial[m] = std::pow(0.5, (double)m);
            for (size_t a = 1; a < m; ++a)
                binomial[a] = ((double)m * 0.5 / (double)a) * previous[a - 1];
        }
        const double threshold = (logOddsThreshold + (double)m * kLog10Two) * 10;
        double detected = 0;
        for (size_t a = 0; a <= m; ++a) {
            const std::vector<int32_t>& list = sums[a];
            size_t& j = below[a];
            while (j < list.size() && list[j] < threshold)
                ++j;
            detected += binomial[a] * ((s - (double)j) / s);
        }
        result += depth[m] * detected;
    }
    return result;
}
