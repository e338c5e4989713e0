// The univariate slice sampler of the copy-number models and the summaries of
// their kept draws: a kernel-density mode, the narrowest credible window and
// nine deciles, with the comparison and the inverse-variance combination used
// when neighbouring segments are merged. Free functions; the only state they
// change is the caller's generator.
#pragma once

#include <functional>
#include <vector>

namespace JavaUtil {
class Random;
}

struct PosteriorSummary {
    double center;       // the posterior mode
    double lower;        // credible interval
    double upper;
    double deciles[9];   // 10th to 90th percentiles
};

// One draw from the density exp(logDensity) on (lower, upper), started at x0
// (clamped 1e-10 inside) with the interval width: doubling at most 16 times,
// then shrinkage; after 100 rejected proposals the 101st is taken unevaluated.
// The result lies in [lower + 1e-10, upper - 1e-10].
double sliceSample(JavaUtil::Random& state, const std::function<double(double)>& logDensity, double lower,
                   double upper, double x0, double width);
// The width matching the curvature at x (the Gaussian standard deviation)
// where it is negative, |x| / 10 otherwise; 0 at x = 0.
double sliceWidth(const std::function<double(double)>& logDensity, double x);

// InvalidArgument for no samples ("Cannot get posterior for zero-length
// dataset.") or alpha outside (0, 1) ("Alpha should be within 0 and 1.").
PosteriorSummary posteriorSummary(const std::vector<double>& samples, double alpha);
// One summary per segment: segment i over the i-th value of every draw.
std::vector<PosteriorSummary> segmentPosteriors(const std::vector<std::vector<double>>& draws, double alpha);
// Centers closer than k times either interval's width; always true when
// either center is NaN (a segment without data merges).
bool similarSummaries(const PosteriorSummary& a, const PosteriorSummary& b, double k);
// Inverse-variance combination, half-widths taken as standard deviations; a
// NaN center gives the other summary. The result's deciles are NaN.
PosteriorSummary combineSummaries(const PosteriorSummary& a, const PosteriorSummary& b);
