#include "algo/vcall/PositionLikelihoods.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/MathUtils.h"

namespace {

constexpr double kIndelErrorPhred = 4.5;
// More informative bases than this add no confidence.
constexpr int32_t kMaxInformative = 40;

// One row of P + 1 values. errLog10 = log10 of the error; the error is split
// over three other bases unless splitError is off.
void fillRow(double* row, int32_t P, double errLog10, double matchLog10, bool splitError)
{
    const double mismatch = splitError ? errLog10 - log10Cached(3) : errLog10;
    row[0] = matchLog10;
    for (int32_t k = 1; k < P; ++k)
        row[k] = approximateLog10SumLog10(log10Cached(P - k) + matchLog10, log10Cached(k) + mismatch) -
                 log10Cached(P);
    row[P] = mismatch;
}

void fillQualityRow(double* row, int32_t P, int32_t q)
{
    const double errLog10 = -q / 10.0;
    fillRow(row, P, errLog10, std::log10(1.0 - std::pow(10.0, errLog10)), true);
}

// Sum of mismatch qualities from every j to the end of [0, m), comparing
// read[j + readShift] with ref[j + refShift].
void suffixMismatchSums(const uint8_t* read, const uint8_t* qual, const uint8_t* ref, int32_t m, int32_t readShift,
                        int32_t refShift, int64_t* sums)
{
    int64_t s = 0;
    for (int32_t j = m - 1; j >= 0; --j) {
        s += read[j + readShift] != ref[j + refShift] ? qual[j + readShift] : 0;
        sums[j] = s;
    }
}

// Clears informative[j] wherever the shifted alignment's suffix sum does not
// exceed actual[j]. Suffix sums only grow towards j = 0, so once the shifted
// sum passes actual[0], the largest actual sum, no earlier base can lose its
// mark: on unrepetitive sequence that ends the walk after a few bases.
void clearOutscored(const uint8_t* read, const uint8_t* qual, const uint8_t* ref, int32_t m, int32_t readShift,
                    int32_t refShift, const int64_t* actual, bool* informative)
{
    const int64_t largest = actual[0];
    int64_t s = 0;
    for (int32_t j = m - 1; j >= 0 && s <= largest; --j) {
        s += read[j + readShift] != ref[j + refShift] ? qual[j + readShift] : 0;
        informative[j] = informative[j] & (actual[j] < s);
    }
}

}  // namespace

PositionQualTable::PositionQualTable(int32_t ploidy)
    : ploidy_(ploidy)
{
    const size_t w = (size_t)ploidy + 1;
    const size_t haploidWide = ploidy == 1 ? 256 * 3 : 0;
    block_ = std::make_unique<double[]>(257 * w + haploidWide);
    double* p = block_.get();
    for (int32_t q = 0; q < 256; ++q, p += w) {
        fillQualityRow(p, ploidy, q);
        rows_[q] = p;
    }
    fillRow(p, ploidy, -kIndelErrorPhred, std::log10(1.0 - std::pow(10.0, -kIndelErrorPhred)), false);
    rows_[kIndelRow] = p;
    p += w;
    for (int32_t q = 0; q < 256; ++q) {
        if (ploidy >= 2) {
            rows_[kWideBase + q] = rows_[q];
            continue;
        }
        fillQualityRow(p, 2, q);
        rows_[kWideBase + q] = p;
        p += 3;
    }
}

void markIndelInformative(const uint8_t* read, const uint8_t* qual, int32_t readLen, const uint8_t* ref,
                          int32_t refLen, int32_t stretch, int32_t maxIndel, bool* informative)
{
    std::fill(informative, informative + std::max(stretch, 0), false);
    const int32_t free = std::min(readLen, refLen) - maxIndel;
    if (free <= 0 || stretch <= 0)
        return;
    const int32_t m = std::min(free, stretch);
    // Short-read stretches fit on the stack; no allocation per stretch.
    constexpr int32_t kStackSums = 512;
    int64_t stackSums[kStackSums];
    std::vector<int64_t> heapSums;
    int64_t* actual = stackSums;
    if (m > kStackSums) {
        heapSums.resize((size_t)m);
        actual = heapSums.data();
    }
    suffixMismatchSums(read, qual, ref, m, 0, 0, actual);
    std::fill(informative, informative + m, true);
    for (int32_t s = 1; s <= maxIndel; ++s) {
        clearOutscored(read, qual, ref, m, s, 0, actual, informative);
        clearOutscored(read, qual, ref, m, 0, s, actual, informative);
    }
}

void capRefConfidence(double* acc, int32_t W, int32_t informative, const PositionQualTable& table)
{
    double margin = INFINITY;
    for (int32_t k = 1; k <= W; ++k) {
        acc[k] = std::min(acc[k], acc[0]);
        margin = std::min(margin, acc[0] - acc[k]);
    }
    const int32_t c = std::min(informative, kMaxInformative);
    const double* indel = table.row(PositionQualTable::kIndelRow);
    if (margin > (indel[0] - indel[1]) * c)
        for (int32_t k = 0; k <= W; ++k)
            acc[k] = c * indel[k];
}

void phredRoundLikelihoods(const double* acc, int32_t W, double* out)
{
    const double best = *std::max_element(acc, acc + W + 1);
    for (int32_t k = 0; k <= W; ++k)
        out[k] = std::round(-10.0 * (acc[k] - best)) * -0.1;
}
