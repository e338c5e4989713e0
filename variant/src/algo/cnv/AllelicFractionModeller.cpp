/*
 * Samples the allele-fraction model one parameter at a time, each slice draw using the
 * log-likelihood with the other parameters at their current values. initialize has to run first,
 * since it sets the start point, the slice widths and the data pointer that the sampling methods
 * dereference. The minor fractions live both here and in the AllelicFraction object; runMCMC keeps
 * the two in step because the global likelihood reads the object's copy.
 */
#include "algo/cnv/AllelicFractionModeller.h"

#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/CopyNumberSampler.h"
#include "base/java_random.h"

#include <limits>

void AllelicFractionModeller::initialize(const std::vector<SegmentRecord>& records, AllelicFraction& data)
{
    segments = records;
    alleleData = &data;
    // Also refills the data's minor fractions, one per segment of its segmentation; the loop below
    // indexes them by record, so both lists must be equally long.
    data.estimateParameters();
    meanBias = data.meanBias;
    biasVariance = data.biasVariance;
    outlierProbability = data.outlierProbability;
    minorFractions = data.minorFractions;

    // All widths are measured around this one point and stay fixed while the chain runs.
    const double mu = meanBias, var = biasVariance, pi = outlierProbability;
    meanBiasWidth = sliceWidth([&](double m) { return data.globalLogLikelihood(m, var, pi); }, mu);
    biasVarianceWidth = sliceWidth([&](double v) { return data.globalLogLikelihood(mu, v, pi); }, var);
    outlierProbabilityWidth = sliceWidth([&](double p) { return data.globalLogLikelihood(mu, var, p); }, pi);
    minorFractionWidths.assign(segments.size(), 0);
    for (size_t s = 0; s < segments.size(); ++s) {
        auto likelihood = [&, s](double f) { return data.segmentHetLogLikelihood((int32_t)s, mu, var, pi, f); };
        minorFractionWidths[s] = sliceWidth(likelihood, minorFractions[s]);
    }
    meanBiasDraws.clear();
    biasVarianceDraws.clear();
    outlierProbabilityDraws.clear();
    minorFractionDraws.clear();
}

double AllelicFractionModeller::sampleMeanBias(JavaUtil::Random& state)
{
    const double var = biasVariance, pi = outlierProbability;
    AllelicFraction& data = *alleleData;
    // The bounds 0 and 5 are those of the search in estimateParameters, so the chain starts within
    // them; the same holds for the other parameters' bounds.
    return sliceSample(state, [&](double m) { return data.globalLogLikelihood(m, var, pi); }, 0, 5, meanBias,
                       meanBiasWidth);
}

double AllelicFractionModeller::sampleBiasVariance(JavaUtil::Random& state)
{
    const double mu = meanBias, pi = outlierProbability;
    AllelicFraction& data = *alleleData;
    return sliceSample(state, [&](double v) { return data.globalLogLikelihood(mu, v, pi); }, 0, 1, biasVariance,
                       biasVarianceWidth);
}

double AllelicFractionModeller::sampleOutlierProbability(JavaUtil::Random& state)
{
    const double mu = meanBias, var = biasVariance;
    AllelicFraction& data = *alleleData;
    return sliceSample(state, [&](double p) { return data.globalLogLikelihood(mu, var, p); }, 0, 0.1,
                       outlierProbability, outlierProbabilityWidth);
}

std::vector<double> AllelicFractionModeller::sampleMinorFractions(JavaUtil::Random& state)
{
    const double mu = meanBias, var = biasVariance, pi = outlierProbability;
    AllelicFraction& data = *alleleData;
    std::vector<double> out(segments.size(), std::numeric_limits<double>::quiet_NaN());
    for (size_t s = 0; s < segments.size(); ++s) {
        // Skipped before sliceSample is called, so such a segment takes nothing from the random
        // generator.
        if (segments[s].siteCount == 0)
            continue;
        auto likelihood = [&, s](double f) { return data.segmentHetLogLikelihood((int32_t)s, mu, var, pi, f); };
        out[s] = sliceSample(state, likelihood, 0, 0.5, minorFractions[s], minorFractionWidths[s]);
    }
    return out;
}

void AllelicFractionModeller::runMCMC(JavaUtil::Random& state, int32_t samples, int32_t burnIn)
{
    // With 100 samples and a burnIn of 50, iterations 50 to 99 are kept, which makes 50 draws.
    for (int32_t i = 1; i < samples; ++i) {
        // The order of the four calls is part of the result: each sees the values just drawn, and
        // all take their numbers from the one generator.
        meanBias = sampleMeanBias(state);
        biasVariance = sampleBiasVariance(state);
        outlierProbability = sampleOutlierProbability(state);
        minorFractions = sampleMinorFractions(state);
        // The next iteration's global likelihood reads the data's fractions.
        alleleData->minorFractions = minorFractions;
        if (i >= burnIn) {
            meanBiasDraws.push_back(meanBias);
            biasVarianceDraws.push_back(biasVariance);
            outlierProbabilityDraws.push_back(outlierProbability);
            minorFractionDraws.push_back(minorFractions);
        }
    }
}
