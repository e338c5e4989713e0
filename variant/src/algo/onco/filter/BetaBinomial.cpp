/*
 * Evaluates beta-binomial probabilities in log space, reusing the normaliser that set stores.
 */
#include "algo/onco/filter/BetaBinomial.h"

#include <cmath>

#include "base/MathUtils.h"

namespace {

constexpr double kLog10E = 0.4342944819032518;

} // namespace

void BetaBinomial::set(double a, double b)
{
    alpha = a;
    beta = b;
    log_beta = logGamma(a) + logGamma(b) - logGamma(a + b);
}

double BetaBinomial::log_probability(int32_t k, int32_t n) const
{
    // Dividing by log10(e) turns the base-10 coefficient into a natural log.
    return logGamma(k + alpha) + logGamma(n - k + beta) - logGamma(n + alpha + beta) +
           log10BinomialCoefficient(n, k) / kLog10E - log_beta;
}
