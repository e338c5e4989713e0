/*
 * Runs a Gibbs-style chain in which each unknown is redrawn given the current values of the
 * others. initialize cuts the signal into one vector per segment and derives the starting state,
 * the slice widths and the constant outlier density from it, so it has to come first. The samplers
 * read the members but return their draw without storing it; runMCMC stores each one at once, so
 * the next sampler already works with it. The vectors indexed by segment stay parallel to
 * segments, empty segments included.
 */
#include "algo/cnv/CopyRatioModeller.h"

#include "algo/cnv/CopyNumberSampler.h"
#include "algo/cnv/Segments.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/java_random.h"

#include <boost/math/special_functions/beta.hpp>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// (sum (x - m)^2 - (sum (x - m))^2 / n) / (n - 1): NaN below two values.
double varianceOf(const std::vector<double>& x, double m)
{
    // The second term takes out the rounding error left in m; with an exact mean it is 0. For {1,
    // 3} and m = 2: squares 2, deviations 0, result 2 / 1 = 2.
    double squares = 0, deviations = 0;
    for (double v : x) {
        squares += (v - m) * (v - m);
        deviations += v - m;
    }
    const double n = (double)x.size();
    return (squares - deviations * deviations / n) / (n - 1);
}

} // namespace

void CopyRatioModeller::initialize(const std::vector<SegmentRecord>& records)
{
    segments = records;
    dataCount = 0;
    segmentMeans.clear();
    outlierIndicators.clear();
    dataMinimum = 2147483647.0;
    dataMaximum = -2147483647.0;
    segmentData.clear();

    std::vector<double> variances, pooled;
    for (const SegmentRecord& record : segments) {
        std::vector<double> values;
        if (record.targetData && record.targetEnd > record.targetFirst)
            values.assign(record.targetData->signal.begin() + record.targetFirst,
                          record.targetData->signal.begin() + record.targetEnd);
        double sum = 0;
        for (double v : values) {
            ++dataCount;
            dataMinimum = std::min(dataMinimum, v);
            dataMaximum = std::max(dataMaximum, v);
            sum += v;
        }
        // An empty segment still gets an entry in each per-segment vector, so that one index means
        // the same segment in all of them.
        const double mean = values.empty() ? kNaN : sum / (double)values.size();
        segmentMeans.push_back(mean);
        variances.push_back(values.empty() ? kNaN : varianceOf(values, mean));
        pooled.insert(pooled.end(), values.begin(), values.end());
        outlierIndicators.emplace_back(values.size(), false);
        segmentData.push_back(std::move(values));
    }

    // Segments with fewer than two values have no variance of their own: they
    // would make the whole model's variance NaN.
    double total = 0;
    int finite = 0;
    for (double v : variances) {
        if (std::isfinite(v)) {
            total += v;
            ++finite;
        }
    }
    // Unweighted: a segment of 3 values counts as much as one of 300. Variances 0.04, NaN and 0.02
    // give 0.06 / 2 = 0.03.
    if (finite > 0) {
        averageVariance = total / finite;
    } else {
        if (pooled.size() < 2)
            throw RuntimeError("Too few targets to fit the copy-ratio model: at least two values are needed.");
        double sum = 0;
        for (double v : pooled)
            sum += v;
        averageVariance = varianceOf(pooled, sum / (double)pooled.size());
    }
    // With 4 segments, 400 values and an average variance of 0.02, varianceWidth is sqrt(0.04 /
    // 400) / 10 = 0.001 and meanWidth is sqrt(0.08 / 400), about 0.014: the standard error of a
    // mean over 100 values, the average segment size.
    varianceWidth = std::sqrt(2 * averageVariance / dataCount) / 10;
    meanWidth = std::sqrt((double)segments.size() * averageVariance / dataCount);
    outlierLogDensity = -std::log(dataMaximum - dataMinimum);
    variance = averageVariance;
    outlierProbability = 0.05;
    meanDraws.clear();
    indicatorDraws.clear();
    varianceDraws.clear();
    outlierProbabilityDraws.clear();
}

// Terms that do not depend on mean are left out, since slice sampling needs the log density only
// up to a constant.
double CopyRatioModeller::segmentMeanLogLikelihood(double mean, int32_t s) const
{
    const std::vector<double>& x = segmentData[(size_t)s];
    const std::vector<bool>& outlier = outlierIndicators[(size_t)s];
    double sum = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (!outlier[i])
            sum += -(x[i] - mean) * (x[i] - mean) / (2 * variance);
    return sum;
}

double CopyRatioModeller::varianceLogLikelihood(double v) const
{
    // Here the log term depends on the argument, so it is subtracted once per value; only the
    // constant in 2 pi is dropped. The NaN mean of an empty segment never enters the sum, because
    // the inner loop has nothing to visit.
    const double halfLog = 0.5 * std::log(v);
    double sum = 0;
    for (size_t s = 0; s < segmentData.size(); ++s) {
        const std::vector<double>& x = segmentData[s];
        const std::vector<bool>& outlier = outlierIndicators[s];
        const double m = segmentMeans[s];
        for (size_t i = 0; i < x.size(); ++i)
            if (!outlier[i])
                sum += -(x[i] - m) * (x[i] - m) / (2 * v) - halfLog;
    }
    return sum;
}

double CopyRatioModeller::sampleVariance(JavaUtil::Random& state)
{
    // The positive lower bound keeps the logarithm and the division by v finite.
    return sliceSample(state, [this](double v) { return varianceLogLikelihood(v); }, 1e-10, 10, variance,
                       varianceWidth);
}

double CopyRatioModeller::sampleOutlierProbability(JavaUtil::Random& state)
{
    int64_t outliers = 0;
    for (const std::vector<bool>& bits : outlierIndicators)
        for (bool b : bits)
            outliers += b;
    // Beta(5, 95) prior: mean 0.05.
    const double a = (double)outliers + 5, b = (double)dataCount + 95 - (double)outliers;
    // Inverts the beta distribution function at one uniform draw. With 10 outliers among 1000
    // values the posterior is Beta(15, 1085), with a mean of about 0.0136.
    return boost::math::ibeta_inv(a, b, state.nextDouble());
}

std::vector<double> CopyRatioModeller::sampleSegmentMeans(JavaUtil::Random& state)
{
    std::vector<double> out(segmentData.size(), kNaN);
    for (size_t s = 0; s < segmentData.size(); ++s) {
        if (segmentData[s].empty())
            continue;
        auto likelihood = [this, s](double m) { return segmentMeanLogLikelihood(m, (int32_t)s); };
        out[s] = sliceSample(state, likelihood, dataMinimum, dataMaximum, segmentMeans[s], meanWidth);
    }
    return out;
}

// Weighs the uniform outlier density against the segment's normal density. With pi 0.05, a data
// range of 4 and variance 0.01, a value 0.5 from its mean weighs 0.0125 against about 0.000014, so
// p is about 0.999; a value at the mean weighs 0.0125 against 3.79, so p is about 0.003.
std::vector<std::vector<bool>> CopyRatioModeller::sampleOutlierIndicators(JavaUtil::Random& state)
{
    const double log10e = 0.4342944819032518;
    const double pi = outlierProbability, v = variance;
    const double o = (std::log(pi) + outlierLogDensity) * log10e;
    const double minusInfinity = -std::numeric_limits<double>::infinity();
    // The value's part of w is subtracted last, so this may be kept.
    const double normal = std::log(1 - pi) - 0.5 * std::log(6.283185307179586 * v);
    std::vector<std::vector<bool>> out;
    out.reserve(segmentData.size());
    for (size_t s = 0; s < segmentData.size(); ++s) {
        const std::vector<double>& x = segmentData[s];
        std::vector<bool> bits(x.size(), false);
        for (size_t i = 0; i < x.size(); ++i) {
            const double d = x[i] - segmentMeans[s];
            const double w = (normal - d * d / (2 * v)) * log10e;
            double p;
            if (w == minusInfinity) {
                p = 0;
            } else if (o == minusInfinity) {
                p = std::pow(10.0, w);
            } else {
                double weights[2] = {o, w};
                normalizeLog10(weights, weights + 2, false, false);
                p = weights[0];
            }
            // One draw per value, so the stream does not depend on p.
            const double u = state.nextDouble();
            bits[i] = p > u;
        }
        out.push_back(std::move(bits));
    }
    return out;
}

// The order of the four updates fixes what each one conditions on and how the random stream is
// consumed. With samples 100 and burnIn 50, iterations 50 to 99 are kept, 50 entries in each draw
// vector. A second call goes on from the current state and appends; initialize clears the draws.
void CopyRatioModeller::runMCMC(JavaUtil::Random& state, int32_t samples, int32_t burnIn)
{
    for (int32_t i = 1; i < samples; ++i) {
        variance = sampleVariance(state);
        outlierProbability = sampleOutlierProbability(state);
        segmentMeans = sampleSegmentMeans(state);
        outlierIndicators = sampleOutlierIndicators(state);
        if (i >= burnIn) {
            varianceDraws.push_back(variance);
            outlierProbabilityDraws.push_back(outlierProbability);
            meanDraws.push_back(segmentMeans);
            indicatorDraws.push_back(outlierIndicators);
        }
    }
}
