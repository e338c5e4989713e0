// The Markov chain of the copy-ratio model of the tumor/normal copy-number
// stage: each segment's log2 copy ratios are normal around its own mean with
// one shared variance, except outliers (probability pi), uniform over the
// range of all values. Variance and means are slice-sampled, pi drawn from
// its conjugate beta and the outlier bits one Bernoulli draw per value.
#pragma once

#include "algo/cnv/SegmentRecord.h"

#include <cstdint>
#include <vector>

namespace JavaUtil {
class Random;
}

class CopyRatioModeller {
public:
    CopyRatioModeller() = default;
    virtual ~CopyRatioModeller() = default;

    // Values of each record from its target range of targetData's signal;
    // starting means, variance and widths from them, pi 0.05, no outliers.
    // Segments with fewer than two values do not enter the average variance;
    // when no segment has two, the pooled sample variance is used.
    // RuntimeError when fewer than two values exist in all.
    void initialize(const std::vector<SegmentRecord>& records);
    // Over the values of segment s not marked outliers, at the current
    // variance; 0 for a segment without values.
    double segmentMeanLogLikelihood(double mean, int32_t s) const;
    // Over all values not marked outliers, at the current means.
    double varianceLogLikelihood(double v) const;
    double sampleVariance(JavaUtil::Random& state);
    double sampleOutlierProbability(JavaUtil::Random& state);
    // NaN without a draw for a segment without values.
    std::vector<double> sampleSegmentMeans(JavaUtil::Random& state);
    // One double draw per value, whatever its probability.
    std::vector<std::vector<bool>> sampleOutlierIndicators(JavaUtil::Random& state);
    // Iterations 1 to n - 1 (none when n <= 1): variance, pi, means, outlier
    // bits; iterations from burnIn on are kept.
    void runMCMC(JavaUtil::Random& state, int32_t samples, int32_t burnIn);

    std::vector<double> segmentMeans;
    std::vector<std::vector<bool>> outlierIndicators;
    double variance = 0;
    double outlierProbability = 0;
    std::vector<std::vector<double>> meanDraws;
    std::vector<std::vector<std::vector<bool>>> indicatorDraws;
    std::vector<double> varianceDraws;
    std::vector<double> outlierProbabilityDraws;
    std::vector<SegmentRecord> segments;
    std::vector<std::vector<double>> segmentData;
    double averageVariance = 0;
    double varianceWidth = 0;
    double dataMinimum = 0;
    double dataMaximum = 0;
    double meanWidth = 0;
    double outlierLogDensity = 0;
    int32_t dataCount = 0;
};
