/*
 * Evaluates digamma piecewise by range and combines it with log-gamma terms into a closed-form
 * log10 odds score.
 */
#include "algo/assembler/GraphMath.h"

#include <cmath>

#include "base/Assert.h"
#include "base/MathUtils.h"

namespace GRAPH {

namespace {

constexpr double kEulerGamma = 0.5772156649015329;
constexpr double kLog10E = 0.4342944819032518;

}  // namespace

double digamma(double x) {
    ALWAYS_ASSERT(x > 0.);
    if (x <= 1e-5) return -kEulerGamma - 1 / x;
    if (x >= 49) {
        double r = 1 / (x * x);
        return std::log(x) - 1 / (2 * x) - r * (1.0 / 12 - r * (1.0 / 120 - r / 252));
    }
    // At most 49 steps up to the asymptotic range.
    return digamma(x + 1) - 1 / x;
}

double log10OddsRealVsError(int otherCount, int count, double errorRate) {
    const double a = otherCount, y = count, e = errorRate;
    // Both counts are already doubles, so adding 1 cannot overflow, and it keeps digamma's
    // argument positive when a count is zero.
    const double f = std::exp(digamma(a + 1) - digamma(y + 1));
    const double w = (1 - e) / (1 - e * (1 - f));
    const double r = w * (1 - w);
    const double h = r * (11 + 33 * r) / (2 + 20 * r);
    const double beta = logGamma(y + 1) + logGamma(a + 1) - logGamma(a + y + 2);
    // The sum is in natural-log units; the last factor converts it to log10.
    return (y * w * (std::log1p(-e) - std::log(e)) + y * h + beta) * kLog10E;
}

}  // namespace GRAPH
