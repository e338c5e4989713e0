// Arithmetic on base-10 log probabilities and the probability helpers of the
// calling stages: log-space sums, normalisation, cached log10 of integers and
// factorials, binomial terms, the 2x2 hypergeometric probability and the
// Mann-Whitney rank-sum test.
//
// Each double operation has a float twin (suffix F) with its own tables.
// The tables are built before main; the caches grow only through
// initLog10Caches / initLog10CachesF, which callers run during set-up, before
// other threads read them. Everything else is a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// log10(sum of 10^x) over [begin, end); minus infinity for an empty range or
// when the largest value is minus infinity; infinity when it is infinity.
double log10SumLog10(const double* begin, const double* end);
double log10SumLog10(const std::vector<double>& values, size_t start = 0);
double log10SumLog10(const std::vector<double>& values, size_t start, size_t end);
float log10SumLog10F(const float* begin, const float* end);
float log10SumLog10F(const std::vector<float>& values, size_t start = 0);
float log10SumLog10F(const std::vector<float>& values, size_t start, size_t end);

// log10(10^a + 10^b) through a correction table with a step of 0.0001 in
// a - b: no transcendental call, an error below 2.6e-5. Minus infinity
// arguments are exact; NaN arguments give NaN.
double approximateLog10SumLog10(double a, double b);
double approximateLog10SumLog10(double a, double b, double c);
float approximateLog10SumLog10F(float a, float b);
float approximateLog10SumLog10F(float a, float b, float c);

// Rewrites [begin, end) in place. subtractMaxOnly: x - max. Otherwise the
// values are normalised to sum to 1 in linear space, kept as log10 when
// keepLog is set, else as linear probabilities. An empty range is unchanged.
void normalizeLog10(double* begin, double* end, bool keepLog, bool subtractMaxOnly);
void normalizeLog10(std::vector<double>& values, bool keepLog, bool subtractMaxOnly);
void normalizeLog10F(float* begin, float* end, bool keepLog, bool subtractMaxOnly);
void normalizeLog10F(std::vector<float>& values, bool keepLog, bool subtractMaxOnly);

// ln |Gamma(x)|. std::lgamma writes the global signgam, a data race on
// threads; these use the reentrant form (same values).
double logGamma(double x);
float logGamma(float x);

// log10(n) and log10(n!): NaN for negative n; from the caches (201 entries at
// start) when n is inside them, else computed.
double log10Cached(int32_t n);
double log10Factorial(int32_t n);
float log10CachedF(int32_t n);
float log10FactorialF(int32_t n);
// Grows both caches of one precision to n entries; they never shrink. Not
// safe against concurrent readers.
void initLog10Caches(int32_t n);
void initLog10CachesF(int32_t n);

// log10 C(n, k); NaN when n < 0, k < 0 or k > n.
double log10BinomialCoefficient(int32_t n, int32_t k);
float log10BinomialCoefficientF(int32_t n, int32_t k);
// log10 of the probability of k successes in n trials with log10 success
// probability lp; NaN when lp > 1e-18 (a probability above 1 beyond rounding).
double log10BinomialProbability(int32_t n, int32_t k, double lp);
float log10BinomialProbabilityF(int32_t n, int32_t k, float lp);

// Binomial probability of x in n trials (x and n may be fractional), with
// q = 1 - p given by the caller, by Loader's saddle-point method; its natural
// logarithm when takeLog is set. 0 outside 0 <= x <= n.
double binomialDensity(bool takeLog, double x, double n, double p, double q);
float binomialDensityF(bool takeLog, float x, float n, float p, float q);

// A 2x2 table of counts: a, b in row 1 and c, d in row 2.
struct Table2x2 {
    int32_t a = 0, b = 0, c = 0, d = 0;

    // Probability of the table given its margins (hypergeometric), or its
    // natural logarithm; 1 (log 0) when a row or column sum is 0.
    double hypergeometricProbability(bool takeLog) const;
    float hypergeometricProbabilityF(bool takeLog) const;
};

// One distinct value of the pooled samples: how often it occurs in each.
struct RankTieGroup {
    int32_t sample1 = 0;
    int32_t sample2 = 0;
};

// Mann-Whitney U test of sample 1 (size m) against sample 2 (size n), as a
// z-score; positive when sample 1 ranks higher. groups lists the distinct
// values in ascending order; their counts must add up to m and n (a broken
// invariant otherwise). Both sizes below 10 use the exact distribution
// (mid-p); otherwise the normal approximation with tie correction and a
// continuity correction towards *direction when it is non-zero (null counts
// as 0). NaN when m or n is 0; 0 when every value is tied.
double mannWhitneyUTest(const int32_t* direction, int32_t m, int32_t n, const std::vector<RankTieGroup>& groups);
