/*
 * Draws from a bounded log density by slice sampling and condenses draws into a mode, a narrowest
 * interval and deciles per segment. segmentPosteriors regroups draws by segment and hands each
 * group to posteriorSummary; similarSummaries and combineSummaries then compare and merge two
 * results. A NaN center marks a summary without information, and both of those functions treat it
 * as a special case. The sampler advances the caller's generator, so the order of its draws is
 * part of the result.
 */
#include "algo/cnv/CopyNumberSampler.h"

#include "algo/cnv/CopyNumberKernels.h"
#include "algo/cnv/Matrix.h"
#include "base/BrentOptimizer.h"
#include "base/Exception.h"
#include "base/java_random.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kInside = 1e-10;
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double clampInside(double x, double lower, double upper)
{
    return std::min(std::max(x, lower + kInside), upper - kInside);
}

} // namespace

double sliceSample(JavaUtil::Random& state, const std::function<double(double)>& f, double lower, double upper,
                   double x0, double width)
{
    x0 = clampInside(x0, lower, upper);
    // f is a log density, so subtracting a unit exponential draw sets the slice level at the
    // logarithm of a uniform height under the density.
    const double y = f(x0) - exponentialSample(1.0, state);

    double L = x0 - width * state.nextDouble();
    double R = L + width;
    // An end at or past a bound counts as minus infinity: f is not evaluated there, and that end
    // asks for no further doubling.
    double fL = L > lower ? f(L) : kMinusInfinity;
    double fR = R < upper ? f(R) : kMinusInfinity;
    // No acceptance test of the doubled interval follows.
    for (int k = 0; k < 16 && (y < fL || y < fR); ++k) {
        if (state.next(1)) {
            L -= R - L;
            fL = L <= lower ? kMinusInfinity : f(L);
        } else {
            R += R - L;
            fR = R >= upper ? kMinusInfinity : f(R);
        }
    }

    double x1;
    for (int rejected = 0;; ++rejected) {
        x1 = L + state.nextDouble() * (R - L);
        // After 100 rejections the next proposal is taken untested, which bounds the loop even
        // when f keeps returning NaN.
        if (rejected == 100)
            break;
        if (lower < x1 && x1 < upper && f(x1) > y)
            break;
        // The rejected point replaces the end on its own side of x0, so the interval shrinks but
        // still contains x0.
        if (x1 < x0)
            L = x1;
        else
            R = x1;
    }
    return clampInside(x1, lower, upper);
}

double sliceWidth(const std::function<double(double)>& f, double x)
{
    // A step of at most half of |x| keeps both x - h and x + h on x's side of zero.
    const double h = std::min(std::fabs(x) / 2, 1e-6);
    const double c = (f(x + h) - 2 * f(x) + f(x - h)) / (h * h);
    // For a normal log density the curvature is -1 / sd^2, so this returns the sd: c = -4 gives
    // 0.5. Without downward curvature, a tenth of |x| is used.
    if (c < 0)
        return std::sqrt(-1 / c);
    return std::fabs(x) / 10;
}

PosteriorSummary posteriorSummary(const std::vector<double>& samples, double alpha)
{
    if (samples.empty())
        throw InvalidArgument("Cannot get posterior for zero-length dataset.");
    if (alpha <= 0 || alpha >= 1)
        throw InvalidArgument("Alpha should be within 0 and 1.");
    const int n = (int)samples.size();
    double sum = 0;
    for (double x : samples)
        sum += x;
    const double mean = sum / n;
    double squares = 0, deviations = 0;
    double lo = samples[0], hi = samples[0];
    for (double x : samples) {
        squares += (x - mean) * (x - mean);
        deviations += x - mean;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    // The deviations would sum to zero in exact arithmetic; subtracting their square over n
    // corrects for the rounding of the mean.
    const double s = std::sqrt((squares - deviations * deviations / n) / (n - 1));

    double mode;
    if (std::isnan(mean)) {
        mode = mean;
    } else if (std::fabs(s) < 1e-10) {
        mode = mean;
    } else {
        // Kernel bandwidth for the density whose peak is the mode: s = 1 and n = 32 give 1.06 *
        // 0.5 = 0.53. Nearly constant samples took the branch above, as their bandwidth would
        // vanish.
        const double b = 1.06 * s * std::pow((double)n, -0.2);
        const double logB = std::log(b);
        auto density = [&samples, b, logB, n](double t) {
            double d = 0;
            for (double x : samples) {
                const double z = (t - x) / b;
                d += std::exp(-z * z / 2 - logB - 0.9189385332046727);
            }
            return d / n;
        };
        const BrentOptimizer search(100, 0.01, 0.01 * (hi - lo));
        mode = search.optimize(density, false, lo, hi, mean).first;
    }

    PosteriorSummary out;
    out.center = out.lower = out.upper = mode;
    if (!std::isnan(mode)) {
        std::vector<double> sorted(samples);
        std::sort(sorted.begin(), sorted.end());
        // Each window spans k + 1 sorted samples: n = 10 and alpha = 0.25 give k = 7, so three
        // windows of eight samples are compared.
        const int k = (int)std::floor(n * (1 - alpha));
        double left = sorted[0], right = sorted[n - 1];
        // The first narrowest window wins.
        for (int i = 0; i < n - k; ++i) {
            if (sorted[i + k] - sorted[i] < right - left) {
                left = sorted[i];
                right = sorted[i + k];
            }
        }
        out.lower = left;
        out.upper = right;
    }
    // The deciles are taken from a copy, so the caller's samples keep their order, and they are
    // filled even when the mode is NaN.
    std::vector<double> copy(samples);
    for (int d = 0; d < 9; ++d)
        out.deciles[d] = cnv::percentile(copy.data(), n, false, 10.0 * (d + 1));
    return out;
}

std::vector<PosteriorSummary> segmentPosteriors(const std::vector<std::vector<double>>& draws, double alpha)
{
    std::vector<PosteriorSummary> out;
    const size_t segments = draws.empty() ? 0 : draws[0].size();
    std::vector<double> values(draws.size());
    for (size_t s = 0; s < segments; ++s) {
        // Every draw must hold at least as many segments as the first one, which sets the count.
        for (size_t d = 0; d < draws.size(); ++d)
            values[d] = draws[d][s];
        out.push_back(posteriorSummary(values, alpha));
    }
    return out;
}

bool similarSummaries(const PosteriorSummary& a, const PosteriorSummary& b, double k)
{
    if (std::isnan(a.center) || std::isnan(b.center))
        return true;
    const double distance = std::fabs(a.center - b.center);
    // One wide interval is enough: centers 0.3 apart with widths 0.1 and 0.4 are similar at k = 1.
    // The comparison is strict, so two zero-width summaries are not similar even with equal
    // centers.
    return distance < k * (a.upper - a.lower) || distance < k * (b.upper - b.lower);
}

PosteriorSummary combineSummaries(const PosteriorSummary& a, const PosteriorSummary& b)
{
    if (std::isnan(b.center))
        return a;
    if (std::isnan(a.center))
        return b;
    const double sa = (a.upper - a.lower) / 2, sb = (b.upper - b.lower) / 2;
    // Half-widths act as standard deviations in an inverse-variance mean: centers 1 and 2 with
    // half-widths 1 and 2 give v = 0.8, m = 1.2 and bounds of about 0.306 and 2.094.
    const double v = 1 / (1 / (sa * sa) + 1 / (sb * sb));
    const double m = (a.center / (sa * sa) + b.center / (sb * sb)) * v;
    PosteriorSummary out;
    out.center = m;
    out.lower = m - std::sqrt(v);
    out.upper = m + std::sqrt(v);
    // Deciles cannot be derived from two summaries, so they are marked NaN.
    std::fill(std::begin(out.deciles), std::end(out.deciles), kNaN);
    return out;
}
