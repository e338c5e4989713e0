/*
 * Turns a read's bases and platform into integer covariate keys, and a cell's counts into an
 * empirical quality by scoring the candidates 0 to 60. The StaticTables constructor prepares the
 * logarithms for that search and the base indices for the key walks. Context keys are computed
 * inside a span of the kind highQualitySpan returns. Cycle keys go through CycleRange: its bounds
 * must be set first, then build() run, before keys for a discrete platform are copied from its
 * table. Keys land in arrays the caller owns, where unusable positions hold the invalid key.
 */
#include "algo/qcal/QCalCovariates.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/MathUtils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace qcal {

StaticTables::StaticTables()
{
    for (int d = 0; d <= kMaxPriorDiff; ++d) {
        double v = std::log10(0.9 * std::exp(-2.0 * d * d));
        prior[d] = std::isinf(v) ? kMinusInfinity : v;
    }
    for (int j = 0; j <= kMaxCandidate; ++j) {
        error[j] = -j / 10.0;
        correct[j] = std::log10(1.0 - std::pow(10.0, -j / 10.0));
    }
    for (int b = 0; b < 256; ++b) {
        baseIndex[b] = 4;
        complement[b] = (uint8_t)b;
    }
    const char* upper = "ACGT";
    const char* lower = "acgt";
    for (int i = 0; i < 4; ++i) {
        baseIndex[(uint8_t)upper[i]] = i;
        baseIndex[(uint8_t)lower[i]] = i;
        // Reading ACGT backwards gives its complement, so letter i pairs with letter 3 - i.
        complement[(uint8_t)upper[i]] = (uint8_t)upper[3 - i];
        complement[(uint8_t)lower[i]] = (uint8_t)lower[3 - i];
    }
    baseIndex[(uint8_t)'*'] = 0;
    // Has to follow the loops above, because it combines both finished tables.
    for (int b = 0; b < 256; ++b)
        complementIndex[b] = baseIndex[complement[b]];
}

const StaticTables kTables;
const char kEventLetters[4] = "MID";
const char kBaseLetters[5] = "ACGT";

namespace {

// In byte order of the names: the first one found in a text wins.
const struct {
    const char* name;
    int32_t index;
} kPlatforms[] = {
    {"454", 5},     {"CAPILLARY", 8}, {"COMPLETE", 3},   {"DNBSEQ", 3}, {"ELEMENT", 0},
    {"HELICOS", 9}, {"ILLUMINA", 0},  {"IONTORRENT", 6}, {"LS454", 5},  {"PACBIO", 2},
    {"SLX", 0},     {"SOLEXA", 0},    {"SOLID", 1},
};

constexpr int64_t kBinomialLimit = 2147483646;

bool isDiscretePlatform(int32_t p) { return p >= 0 && p <= 3; }
bool isFlowPlatform(int32_t p) { return p >= 5 && p <= 9; }

// log10 C(n, k), NaN where the binomial is undefined (counts from a table
// file need not be consistent).
double log10Binomial(int64_t n, double k)
{
    // The negated test also rejects a NaN k. The casts below rely on the caller having limited n
    // to kBinomialLimit.
    if (n < 0 || !(k >= 0) || k > (double)n)
        return NAN;
    return log10BinomialCoefficient((int32_t)n, (int32_t)k);
}

void discreteCycleKeys(int32_t length, bool second, bool reverse, const CycleRange& range, int32_t* sub,
                       int32_t* indel)
{
    const int32_t n = range.maxCycle;
    const size_t block = (reverse ? 1u : 0u) + (second ? 2u : 0u);
    // Reverse blocks count down to cycle 1 or -1, so the slice is taken from the block's end. With
    // maxCycle 500 and 100 bases it starts at entry 400, which is cycle 100, and ends at cycle 1.
    const int32_t* slice = range.table.data() + block * (size_t)n + (size_t)(reverse ? n - length : 0);
    std::memcpy(sub, slice, sizeof(int32_t) * (size_t)length);
    const int32_t invalid = range.invalidKey();
    // Up to 8 bases, the two margins cover the whole read, and for very short reads the fills
    // below would leave the array. A read of 9 bases keeps one indel key.
    if (length <= 2 * kIndelCycleMargin) {
        std::fill(indel, indel + length, invalid);
        return;
    }
    std::memcpy(indel, sub, sizeof(int32_t) * (size_t)length);
    std::fill(indel, indel + kIndelCycleMargin, invalid);
    std::fill(indel + length - kIndelCycleMargin, indel + length, invalid);
}

// Flow platforms: one cycle per round of T, A, C, G runs in sequencing order.
void flowCycleKeys(const uint8_t* bases, int32_t length, bool second, bool reverse, const CycleRange& range,
                   int32_t* keys)
{
    const int32_t step = second ? -1 : 1;
    int64_t cycle = step;
    auto at = [&](int32_t i) { return reverse ? length - 1 - i : i; };
    int32_t i = 0;
    while (i < length) {
        const int32_t before = i;
        for (uint8_t letter : {(uint8_t)'T', (uint8_t)'A', (uint8_t)'C', (uint8_t)'G'})
            while (i < length && bases[at(i)] == letter)
                keys[at(i++)] = range.keyOf(cycle);
        // The cycle advances before the check below, so an unknown base opens the next round: in
        // TANC, T and A get cycle 1, N and C cycle 2.
        cycle += step;
        // A round that took no base (a byte outside the BAM alphabet) must
        // still advance, or the walk would never end.
        if (i < length && (kTables.baseIndex[bases[at(i)]] == 4 || i == before))
            keys[at(i++)] = range.keyOf(cycle);
    }
}

}  // namespace

double bayesianEmpiricalQuality(int64_t observations, int32_t cap, double priorQuality, double errors)
{
    // Adds one error and one correct observation, so an empty cell has n = 2 and k = 1. The test
    // prevents overflow of the addition.
    int64_t n = observations > INT64_MAX - 2 ? INT64_MAX : observations + 2;
    double k = std::trunc(errors + 0.5) + 1;
    if (n > kBinomialLimit) {
        // Shrinks k in proportion, before n is overwritten, so the error rate holds: n =
        // 4294967292 and k = 101 become 2147483646 and 51.
        k = std::trunc(2147483646.0 / (double)n * k + 0.5);
        n = kBinomialLimit;
    }
    const double binomial = log10Binomial(n, k);
    // Quality 0 is also the result when no candidate scores, as when the binomial is NaN.
    // Candidate 0 itself cannot win in the loop, because correct[0] is -inf and its likelihood is
    // replaced by kMinusInfinity.
    int32_t best = 0;
    double bestPosterior = kMinusInfinity;
    for (int32_t j = 0; j <= kMaxCandidate; ++j) {
        // A prior that is not a number (a cell without reported qualities)
        // favours no candidate.
        const double diff = std::isnan(priorQuality) ? 0.0 : std::fabs(std::trunc(j - priorQuality));
        // The difference was truncated toward zero, so for a prior of 30.4 both 30 and 31 count as
        // distance 0. Distances of 40 or more share the last entry.
        const int32_t d = diff < kMaxPriorDiff ? (int32_t)diff : kMaxPriorDiff;
        // Log likelihood of k errors and n - k correct calls at quality j. For 998 observations
        // without errors, n = 1000 and k = 1, and it peaks at j = 30.
        double likelihood = binomial + k * kTables.error[j] + ((double)n - k) * kTables.correct[j];
        if (!std::isfinite(likelihood))
            likelihood = kMinusInfinity;
        const double posterior = kTables.prior[d] + likelihood;
        if (posterior > bestPosterior) {
            bestPosterior = posterior;
            best = j;
        }
    }
    return (double)std::min(cap, best);
}

int32_t platformIndexOf(const char* platform)
{
    if (!platform)
        return -1;
    std::string upper(platform);
    for (char& c : upper)
        c = (char)std::toupper((unsigned char)c);
    for (const auto& p : kPlatforms)
        if (upper.find(p.name) != std::string::npos)
            return p.index;
    return -1;
}

// Trims only the ends; low qualities inside stay. With tail 2, the qualities 2 30 2 30 2 give
// start 1 and length 3.
void highQualitySpan(const uint8_t* quals, int32_t length, int32_t tail, int32_t& start, int32_t& spanLength)
{
    int32_t first = 0, last = length - 1;
    while (first < length && quals[first] <= tail)
        ++first;
    while (last >= first && quals[last] <= tail)
        --last;
    start = first < length ? first : 0;
    spanLength = first < length ? last - first + 1 : 0;
}

namespace {

// Context keys of N sizes in one walk: their dependency chains run side by
// side.
template <int N>
void contextKeysOf(int32_t length, const int32_t k[N], const int32_t invalidKey[N], const uint8_t* bases,
                   int32_t spanStart, int32_t spanLength, bool reverse, int32_t* const keys[N])
{
    // Local copies: the stores into the key arrays could otherwise alias the
    // sizes and force a reload per base.
    int32_t size[N], invalid[N], shift[N];
    int32_t* out[N];
    for (int n = 0; n < N; ++n) {
        size[n] = k[n];
        invalid[n] = invalidKey[n];
        shift[n] = 2 * (k[n] - 1);
        out[n] = keys[n];
        std::fill(out[n], out[n] + spanStart, invalid[n]);
        std::fill(out[n] + spanStart + spanLength, out[n] + length, invalid[n]);
    }
    // The base itself sits in the top two bits; older bases shift down.
    // Reverse reads go right to left through the complement's index.
    const int32_t* index = reverse ? kTables.complementIndex : kTables.baseIndex;
    const int32_t step = reverse ? -1 : 1;
    int32_t p = reverse ? spanStart + spanLength - 1 : spanStart;
    int32_t key[N] = {}, run = 0;
    for (int32_t t = 0; t < spanLength; ++t, p += step) {
        const int32_t b = index[bases[p]];
        const bool known = b != 4;
        run = known ? run + 1 : 0;
        for (int n = 0; n < N; ++n) {
            // The right shift drops the oldest base, so no mask is needed. For k = 2, the bases A,
            // C, G give 0, then 4, then (4 >> 2) | (2 << 2) = 9; the first is not stored, as run
            // is still 1.
            key[n] = known ? (key[n] >> 2) | (b << shift[n]) : 0;
            out[n][p] = run >= size[n] ? key[n] : invalid[n];
        }
    }
}

}  // namespace

void computeContextKeys(int32_t length, int32_t k, int32_t invalidKey, const uint8_t* bases, int32_t spanStart,
                        int32_t spanLength, bool reverse, int32_t* keys)
{
    const int32_t sizes[1] = {k}, invalid[1] = {invalidKey};
    int32_t* const out[1] = {keys};
    contextKeysOf<1>(length, sizes, invalid, bases, spanStart, spanLength, reverse, out);
}

void computeContextKeys(int32_t length, const int32_t k[2], const int32_t invalidKey[2], const uint8_t* bases,
                        int32_t spanStart, int32_t spanLength, bool reverse, int32_t* const keys[2])
{
    contextKeysOf<2>(length, k, invalidKey, bases, spanStart, spanLength, reverse, keys);
}

// Comparing first keeps the default bounds, which mean no cycle, out of a subtraction that would
// overflow.
int32_t CycleRange::count() const { return highest >= lowest ? highest - lowest + 1 : 0; }

// For bounds -150 and 150, cycle -150 maps to 0 and 150 to 300; anything outside gets 301, one
// past the last valid key.
int32_t CycleRange::keyOf(int64_t cycle) const
{
    return cycle >= lowest && cycle <= highest ? (int32_t)(cycle - lowest) : invalidKey();
}

// Must run again after a change to the bounds or maxCycle, as the stored keys depend on them. The
// block order matches the block number computed in discreteCycleKeys.
void CycleRange::build()
{
    const size_t n = (size_t)std::max(maxCycle, 0);
    table.assign(4 * n, 0);
    for (size_t i = 0; i < n; ++i) {
        const int64_t c = (int64_t)i + 1;
        table[i] = keyOf(c);
        table[n + i] = keyOf((int64_t)n - (int64_t)i);
        table[2 * n + i] = keyOf(-c);
        table[3 * n + i] = keyOf(-((int64_t)n - (int64_t)i));
    }
}

void computeCycleKeys(const uint8_t* bases, int32_t length, int32_t platform, bool second, bool reverse,
                      const CycleRange& range, int32_t* substitutionKeys, int32_t* indelKeys)
{
    // Checked before any key is written; the discrete path needs it to stay inside its table
    // block.
    if (length > range.maxCycle)
        throw InvalidArgument(formatError("cycle %d exceeding the maximum allowed: %d, please use the "
                                          "--cycle_val_max argument to increase the maximum allowed value, which "
                                          "will increase the memory consumption",
                                          length, range.maxCycle));
    if (isDiscretePlatform(platform)) {
        discreteCycleKeys(length, second, reverse, range, substitutionKeys, indelKeys);
    } else if (isFlowPlatform(platform)) {
        flowCycleKeys(bases, length, second, reverse, range, substitutionKeys);
        // Flow platforms apply no end margin to indels, so both arrays are equal.
        std::memcpy(indelKeys, substitutionKeys, sizeof(int32_t) * (size_t)length);
    } else {
        throw InvalidArgument(formatError("the specified platform index %d is not supported", platform));
    }
}

}  // namespace qcal
