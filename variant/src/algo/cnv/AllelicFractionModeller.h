// The Markov chain of the allele-fraction model of the tumor/normal
// copy-number stage: from the maximum-likelihood point of AllelicFraction,
// the bias mean and variance, the outlier probability and each segment's
// minor fraction are slice-sampled in turn. The segments are those of the
// data's site segmentation, one per record and in the same order.
#pragma once

#include "algo/cnv/SegmentRecord.h"

#include <cstdint>
#include <vector>

class AllelicFraction;
namespace JavaUtil {
class Random;
}

class AllelicFractionModeller {
public:
    AllelicFractionModeller() = default;
    virtual ~AllelicFractionModeller() = default;

    // Reruns data's estimateParameters, starts from its estimates and sets the
    // slice widths there; empties the draws. data is kept by reference.
    void initialize(const std::vector<SegmentRecord>& records, AllelicFraction& data);
    double sampleMeanBias(JavaUtil::Random& state);
    double sampleBiasVariance(JavaUtil::Random& state);
    double sampleOutlierProbability(JavaUtil::Random& state);
    // NaN without a draw for a segment without sites.
    std::vector<double> sampleMinorFractions(JavaUtil::Random& state);
    // Iterations 1 to n - 1 (none when n < 2), each parameter drawn with the
    // ones just drawn; the fractions are copied into the data as well.
    // Iterations from burnIn on are kept.
    void runMCMC(JavaUtil::Random& state, int32_t samples, int32_t burnIn);

    double meanBias = 0;
    double biasVariance = 0;
    double outlierProbability = 0;
    std::vector<double> minorFractions;
    std::vector<double> meanBiasDraws;
    std::vector<double> biasVarianceDraws;
    std::vector<double> outlierProbabilityDraws;
    std::vector<std::vector<double>> minorFractionDraws;
    std::vector<SegmentRecord> segments;
    AllelicFraction* alleleData = nullptr;
    double meanBiasWidth = 0;
    double biasVarianceWidth = 0;
    double outlierProbabilityWidth = 0;
    std::vector<double> minorFractionWidths;
};
