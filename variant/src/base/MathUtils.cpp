/*
 * Log-space arithmetic, cached logarithms and factorials, binomial and hypergeometric
 * probabilities, and a rank-sum test. The public functions are thin wrappers that pick the double
 * or float instance of shared templates. Both precisions read tables built during static
 * initialization, which the init functions can enlarge later. Most values are base-10 logarithms,
 * but the density functions work in natural logarithms. The rank-sum test counts small samples
 * exactly and uses a normal approximation for the rest.
 */
#include "base/MathUtils.h"

#include "base/Assert.h"
#include "base/Digamma.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Arguments 0 to 200 are covered from the start.
constexpr int32_t kInitialCacheSize = 201;
// Differences from 0 to 8 in steps of 0.0001, both ends included.
constexpr int kCorrectionSize = 80001;
// log10(e), which turns a natural logarithm into a base-10 one.
constexpr double kLog10E = 0.4342944819032518;
constexpr double kLnSqrt2Pi = 0.9189385332046728;
constexpr double kLn2Pi = 1.8378770664093456;

// Stirling error delta(n) = ln n! - (n + 1/2) ln n + n - ln sqrt(2 pi) at
// n = i / 2, from mpmath at 22 digits; delta(0) is a placeholder.
constexpr double kStirlingError[31] = {
    0.0,
    1.534264097200273452914e-1,
    8.106146679532725821967e-2,
    5.481412105191765389614e-2,
    4.134069595540929409382e-2,
    3.316287351993628748511e-2,
    2.767792568499833914879e-2,
    2.374616365629749597133e-2,
    2.079067210376509311152e-2,
    1.848845053267318523078e-2,
    1.664469118982119216319e-2,
    1.513497322191737887351e-2,
    1.387612882307074799875e-2,
    1.281046524292022692425e-2,
    1.189670994589177009506e-2,
    1.110455975820691732663e-2,
    1.041126526197209649748e-2,
    9.79941612615880329839e-3,
    9.255462182712732917729e-3,
    8.768700134139385462955e-3,
    8.330563433362871256469e-3,
    7.93411456431402054725e-3,
    7.573675487951840794972e-3,
    7.244554301320383179546e-3,
    6.942840107209529865664e-3,
    6.665247032707682442356e-3,
    6.40899418800420706844e-3,
    6.171712263039457647535e-3,
    5.951370112758847735624e-3,
    5.746216513010115682026e-3,
    5.554733551962801371039e-3,
};

template <typename T>
struct Tables {
    std::vector<T> log10;
    std::vector<T> log10Factorial;
    // Entry i is log10(1 + 10^(-i / 10000)), the amount a smaller term adds to the larger one:
    // about 0.30103 at 0 and 0.04139 at 10000.
    std::vector<T> sumCorrection;
    T stirlingError[31];

    Tables()
    {
        grow(kInitialCacheSize);
        sumCorrection.resize(kCorrectionSize);
        for (int i = 0; i < kCorrectionSize; ++i)
            sumCorrection[i] = static_cast<T>(std::log1p(std::pow(10.0, -i / 10000.0)) / M_LN10);
        for (int i = 0; i < 31; ++i)
            stirlingError[i] = static_cast<T>(kStirlingError[i]);
    }

    // The running factorial sum is kept in double for both precisions, so the
    // float entries are the double entries rounded once.
    void grow(int32_t n)
    {
        // Tables never shrink; n is a count, so the largest cached argument is n - 1. The resize
        // can move the storage, so no other thread may be reading meanwhile.
        size_t old = log10.size();
        if (n <= 0 || static_cast<size_t>(n) <= old)
            return;
        log10.resize(n);
        log10Factorial.resize(n);
        // Summed again from the start, since the stored entries may already be rounded to float.
        double sum = 0;
        for (int32_t i = 0; i < n; ++i) {
            // log10(0) is minus infinity but stays out of the sum, so the entry for 0! is 0.
            double l = i == 0 ? -std::numeric_limits<double>::infinity() : std::log10(static_cast<double>(i));
            if (i > 0)
                sum += l;
            if (static_cast<size_t>(i) >= old) {
                log10[i] = static_cast<T>(l);
                log10Factorial[i] = static_cast<T>(sum);
            }
        }
    }
};

struct AllTables {
    Tables<double> d;
    Tables<float> f;
};

// Built before every default-priority static initialiser of the program, so
// stage registrations and other statics may already use them.
__attribute__((init_priority(101))) AllTables g_tables;

template <typename T>
Tables<T>& tables();
template <>
Tables<double>& tables<double>() { return g_tables.d; }
template <>
Tables<float>& tables<float>() { return g_tables.f; }

template <typename T>
constexpr T kNaN = std::numeric_limits<T>::quiet_NaN();
template <typename T>
constexpr T kInf = std::numeric_limits<T>::infinity();

// 10^d; pow(10, +-0) is exactly 1, and the largest term of a sum always has
// d = 0, so that call is saved.
template <typename T>
inline T powTen(T d)
{
    return d == T(0) ? T(1) : std::pow(T(10), d);
}

// log10 of the sum of 10^x, with the maximum factored out so the powers neither overflow nor all
// underflow. For -400 and -400 the scaled sum is 2 and the result -399.699, although 10^-400 is
// zero in double.
template <typename T>
T sumLog10(const T* begin, const T* end)
{
    if (begin == end)
        return -kInf<T>;
    T m = *std::max_element(begin, end);
    // An infinite maximum is already the answer; subtracting it from itself would give NaN.
    if (m < -std::numeric_limits<T>::max() || m == kInf<T>)
        return m;
    T sum = 0;
    for (const T* x = begin; x != end; ++x)
        sum += powTen(*x - m);
    return m + std::log10(sum);
}

// Larger term plus a table correction. For -1 and -2 the difference is 1, the index 10000, and the
// result -1 + 0.04139 = -0.95861.
template <typename T>
inline T approxSum(T a, T b)
{
    T hi = a < b ? b : a;
    T lo = a < b ? a : b;
    if (lo < -std::numeric_limits<T>::max())
        return hi;
    // A NaN difference fails the next comparison, so it never becomes a table index. From 8
    // upwards the smaller term would add less than 5e-9 and is dropped.
    T diff = hi - lo;
    if (diff < T(8)) {
        // Round half away from zero without a libm call; exact for diff >= 0.
        T scaled = diff * T(10000);
        // A difference just under 8 can round up to 80000, the table's last index.
        int index = static_cast<int>(scaled);
        if (scaled - static_cast<T>(index) >= T(0.5))
            ++index;
        return hi + tables<T>().sumCorrection[index];
    }
    // Equal infinities subtract to NaN but sum to themselves.
    return std::isnan(diff) && hi != lo ? diff : hi;
}

// Scales the terms to sum to 1: -1 and -2 become about 0.909 and 0.091, or their logarithms with
// keepLog. With subtractMaxOnly the maximum becomes 0, the values stay logarithms, and keepLog has
// no effect.
template <typename T>
void normalize(T* begin, T* end, bool keepLog, bool subtractMaxOnly)
{
    if (begin == end)
        return;
    T m = *std::max_element(begin, end);
    if (subtractMaxOnly) {
        for (T* x = begin; x != end; ++x)
            *x -= m;
        return;
    }
    T sum = 0;
    for (T* x = begin; x != end; ++x)
        sum += powTen(*x - m);
    T total = std::log10(sum) + m;
    for (T* x = begin; x != end; ++x)
        *x = keepLog ? *x - total : std::pow(T(10), *x - total);
}

// Both routes round the same double logarithm, so the table's size changes speed but not the
// value.
template <typename T>
T cachedLog10(int32_t n)
{
    if (n < 0)
        return kNaN<T>;
    const Tables<T>& t = tables<T>();
    if (static_cast<size_t>(n) < t.log10.size())
        return t.log10[n];
    return static_cast<T>(std::log10(static_cast<double>(n)));
}

template <typename T>
T cachedLog10Factorial(int32_t n)
{
    if (n < 0)
        return kNaN<T>;
    const Tables<T>& t = tables<T>();
    if (static_cast<size_t>(n) < t.log10Factorial.size())
        return t.log10Factorial[n];
    int sign;
    // ln n! is lgamma(n + 1). Adding 1 after the conversion to double avoids integer overflow at
    // the largest n.
    return static_cast<T>(lgamma_r(static_cast<double>(n) + 1, &sign) * kLog10E);
}

// Factorials subtracted as logarithms: for n = 4, k = 2, log10 24 - 2 * log10 2 = log10 6, about
// 0.778.
template <typename T>
T binomialCoefficient(int32_t n, int32_t k)
{
    if (n < 0 || k < 0 || k > n)
        return kNaN<T>;
    return cachedLog10Factorial<T>(n) - cachedLog10Factorial<T>(k) - cachedLog10Factorial<T>(n - k);
}

template <typename T>
T binomialProbability(int32_t n, int32_t k, T lp)
{
    // lp is a base-10 logarithm of a probability, so it may not exceed 0 beyond this tiny
    // tolerance.
    if (lp > T(1e-18))
        return kNaN<T>;
    T failure = lp > 0 ? T(0) : std::log10(T(1) - std::pow(T(10), lp));
    T result = binomialCoefficient<T>(n, k);
    // A term with no trials contributes nothing, also when its log is -inf
    // (p = 0 or p = 1), where the product would be NaN.
    if (k != 0)
        result += static_cast<T>(k) * lp;
    if (n - k != 0)
        result += static_cast<T>(n - k) * failure;
    return result;
}

// Integers and half-integers up to 15 come from the table (2.5 reads entry 5), other small values
// from logGamma. Above 15 the asymptotic series is used, with fewer terms as n grows because the
// later ones fade.
template <typename T>
T stirlingError(T n)
{
    const T S0 = T(1) / 12, S1 = T(1) / 360, S2 = T(1) / 1260, S3 = T(1) / 1680, S4 = T(1) / 1188;
    if (n <= 15) {
        T twice = n + n;
        if (twice == std::floor(twice))
            return tables<T>().stirlingError[static_cast<int>(twice)];
        return logGamma(n + 1) - (n + T(0.5)) * std::log(n) + n - T(kLnSqrt2Pi);
    }
    T nn = n * n;
    if (n > 500)
        return (S0 - S1 / nn) / n;
    if (n > 80)
        return (S0 - (S1 - S2 / nn) / nn) / n;
    if (n > 35)
        return (S0 - (S1 - (S2 - S3 / nn) / nn) / nn) / n;
    return (S0 - (S1 - (S2 - (S3 - S4 / nn) / nn) / nn) / nn) / n;
}

// Deviance term x ln(x / np) + np - x, by its series when x is near np.
template <typename T>
T bd0(T x, T np)
{
    // Near np the closed form subtracts almost equal numbers and loses digits. Here |v| is below
    // 0.1, so each power step shrinks e at least a hundredfold.
    if (std::fabs(x - np) < T(0.1) * (x + np)) {
        T v = (x - np) / (x + np);
        T s = (x - np) * v;
        if (std::fabs(s) < std::numeric_limits<T>::min())
            return s;
        T e = 2 * x * v;
        T v2 = v * v;
        for (int j = 3; j <= 2000; j += 2) {
            e *= v2;
            T next = s + e / static_cast<T>(j);
            // The sum has converged once a further term no longer changes it.
            if (next == s)
                return next;
            s = next;
        }
    }
    return x * std::log(x / np) + np - x;
}

// Binomial probability of x successes in n trials, built from Stirling errors and deviance terms
// so that large factorials never appear. p and q come separately, which keeps the precision of
// whichever is tiny.
template <typename T>
T density(bool takeLog, T x, T n, T p, T q)
{
    T lc;
    if (x < 0 || x > n) {
        // Counts outside 0 to n have probability 0.
        lc = -kInf<T>;
    } else if (x == 0 && n == 0) {
        // With no trials the only outcome is certain.
        lc = 0;
    } else if (x == 0) {
        // Both forms equal n ln q; for small p, where q is near 1, bd0 avoids the rounding loss in
        // log(q).
        lc = p < T(0.1) ? -bd0(n, n * q) - n * p : n * std::log(q);
    } else if (x == n) {
        lc = q < T(0.1) ? -bd0(n, n * p) - n * q : n * std::log(p);
    } else {
        // log1p(-x / n) is ln((n - x) / n), so the last bracket is ln(2 pi x (n - x) / n).
        lc = stirlingError(n) - stirlingError(x) - stirlingError(n - x) - bd0(x, n * p) - bd0(n - x, n * q)
             - T(0.5) * (T(kLn2Pi) + std::log(x) + std::log1p(-x / n));
    }
    return takeLog ? lc : std::exp(lc);
}

// Product of the two row densities over the column density; the common p cancels in theory, so
// col1 / total is a numerical choice. With all four cells 1 this is 0.5 * 0.5 / 0.375 = 2/3.
template <typename T>
T hypergeometric(const Table2x2& t, bool takeLog)
{
    // An empty row or column leaves a single possible table, hence probability 1.
    if (t.a + t.b == 0 || t.c + t.d == 0 || t.a + t.c == 0 || t.b + t.d == 0)
        return takeLog ? T(0) : T(1);
    T row1 = static_cast<T>(t.a + t.b), row2 = static_cast<T>(t.c + t.d);
    T col1 = static_cast<T>(t.a + t.c);
    T total = row1 + row2;
    T p = col1 / total;
    T q = 1 - p;
    T fa = density<T>(takeLog, static_cast<T>(t.a), row1, p, q);
    T fc = density<T>(takeLog, static_cast<T>(t.c), row2, p, q);
    T fcol = density<T>(takeLog, col1, total, p, q);
    return takeLog ? fa + fc - fcol : fa * fc / fcol;
}

// Twice the mid-p lower tail of the exact null distribution of 2U1, as a
// standard normal quantile. The counts per value of 2U1 come from a subset-sum
// recurrence over the positions: the same counts as enumerating every
// arrangement, without the exponential cost.
double exactRankSum(int32_t m, int32_t n, const std::vector<int64_t>& doubledRanks, int64_t observed)
{
    int64_t maxSum = 0;
    for (int64_t r : doubledRanks)
        maxSum += r;
    // ways[j][s]: subsets of j positions whose doubled ranks sum to s.
    std::vector<std::vector<double>> ways(m + 1, std::vector<double>(maxSum + 1, 0.0));
    // One way to choose nothing, from which every other count grows.
    ways[0][0] = 1;
    int32_t seen = 0;
    for (int64_t r : doubledRanks) {
        ++seen;
        // j runs downwards so that row j - 1 does not yet include this rank; upwards, one position
        // could be picked twice.
        for (int32_t j = std::min(seen, m); j >= 1; --j)
            for (int64_t s = maxSum; s >= r; --s)
                ways[j][s] += ways[j - 1][s - r];
    }
    // Twice the smallest possible rank sum 1 + ... + m; subtracting it turns a doubled rank sum
    // into 2U1.
    int64_t offset = static_cast<int64_t>(m) * (m + 1);
    double below = 0, at = 0, total = 0;
    for (int64_t s = 0; s <= maxSum; ++s) {
        double count = ways[m][s];
        if (count == 0)
            continue;
        int64_t u2 = s - offset;
        total += count;
        if (u2 < observed)
            below += count;
        else if (u2 == observed)
            at += count;
    }
    // The observed arrangement is itself counted, so p lies strictly between 0 and 2 and the
    // quantile is finite. With one untied value per sample and observed 0, p = 1/2 and the result
    // is about -0.674.
    double p = (at + 2 * below) / total;
    // + 0.0: a mid-p of exactly 1/2 (all values tied) is 0, not -0.
    return -M_SQRT2 * erfcInverse(p) + 0.0;
}

} // namespace

double log10SumLog10(const double* begin, const double* end) { return sumLog10(begin, end); }

double log10SumLog10(const std::vector<double>& values, size_t start)
{
    return log10SumLog10(values, start, values.size());
}

double log10SumLog10(const std::vector<double>& values, size_t start, size_t end)
{
    return sumLog10(values.data() + start, values.data() + end);
}

float log10SumLog10F(const float* begin, const float* end) { return sumLog10(begin, end); }

float log10SumLog10F(const std::vector<float>& values, size_t start)
{
    return log10SumLog10F(values, start, values.size());
}

float log10SumLog10F(const std::vector<float>& values, size_t start, size_t end)
{
    return sumLog10(values.data() + start, values.data() + end);
}

double approximateLog10SumLog10(double a, double b) { return approxSum(a, b); }

// b and c are combined first, so another argument order may change the last digits.
double approximateLog10SumLog10(double a, double b, double c) { return approxSum(a, approxSum(b, c)); }

float approximateLog10SumLog10F(float a, float b) { return approxSum(a, b); }

float approximateLog10SumLog10F(float a, float b, float c) { return approxSum(a, approxSum(b, c)); }

void normalizeLog10(double* begin, double* end, bool keepLog, bool subtractMaxOnly)
{
    normalize(begin, end, keepLog, subtractMaxOnly);
}

void normalizeLog10(std::vector<double>& values, bool keepLog, bool subtractMaxOnly)
{
    normalize(values.data(), values.data() + values.size(), keepLog, subtractMaxOnly);
}

void normalizeLog10F(float* begin, float* end, bool keepLog, bool subtractMaxOnly)
{
    normalize(begin, end, keepLog, subtractMaxOnly);
}

void normalizeLog10F(std::vector<float>& values, bool keepLog, bool subtractMaxOnly)
{
    normalize(values.data(), values.data() + values.size(), keepLog, subtractMaxOnly);
}

double log10Cached(int32_t n) { return cachedLog10<double>(n); }
double log10Factorial(int32_t n) { return cachedLog10Factorial<double>(n); }
float log10CachedF(int32_t n) { return cachedLog10<float>(n); }
float log10FactorialF(int32_t n) { return cachedLog10Factorial<float>(n); }

// Enlarges the double tables only; the float ones have their own call.
void initLog10Caches(int32_t n) { g_tables.d.grow(n); }
void initLog10CachesF(int32_t n) { g_tables.f.grow(n); }

double log10BinomialCoefficient(int32_t n, int32_t k) { return binomialCoefficient<double>(n, k); }
float log10BinomialCoefficientF(int32_t n, int32_t k) { return binomialCoefficient<float>(n, k); }

double log10BinomialProbability(int32_t n, int32_t k, double lp) { return binomialProbability(n, k, lp); }
float log10BinomialProbabilityF(int32_t n, int32_t k, float lp) { return binomialProbability(n, k, lp); }

double binomialDensity(bool takeLog, double x, double n, double p, double q) { return density(takeLog, x, n, p, q); }
float binomialDensityF(bool takeLog, float x, float n, float p, float q) { return density(takeLog, x, n, p, q); }

double Table2x2::hypergeometricProbability(bool takeLog) const { return hypergeometric<double>(*this, takeLog); }
float Table2x2::hypergeometricProbabilityF(bool takeLog) const { return hypergeometric<float>(*this, takeLog); }

// Returns a z score, negative when sample 1 tends to rank lower. The groups must come in ascending
// order of value, because each rank is derived from the number of values before it.
double mannWhitneyUTest(const int32_t* direction, int32_t m, int32_t n, const std::vector<RankTieGroup>& groups)
{
    int64_t sum1 = 0, sum2 = 0;
    for (const RankTieGroup& g : groups) {
        ALWAYS_ASSERT(g.sample1 >= 0 && g.sample2 >= 0);
        sum1 += g.sample1;
        sum2 += g.sample2;
    }
    // Group totals must match the sample sizes, on which the offset and variance below depend.
    ALWAYS_ASSERT(sum1 == m && sum2 == n);
    if (m == 0 || n == 0)
        return std::numeric_limits<double>::quiet_NaN();

    // Doubled mid-ranks keep ties in integers: a group of t after k smaller
    // values has the doubled mid-rank 2k + t + 1.
    int64_t w = 0, smaller = 0;
    double ties = 0;
    std::vector<int64_t> doubledRanks;
    // At most 18 values, so the doubled ranks sum to at most 342 and the exact table stays small.
    // The direction has no influence on this branch.
    bool exact = m < 10 && n < 10;
    for (const RankTieGroup& g : groups) {
        int64_t t = static_cast<int64_t>(g.sample1) + g.sample2;
        // Three tied values after two smaller ones would hold ranks 3, 4 and 5; this gives 2 * 2 +
        // 3 + 1 = 8, twice their mean 4.
        int64_t rank = 2 * smaller + t + 1;
        w += g.sample1 * rank;
        double td = static_cast<double>(t);
        ties += td * (td * td - 1);
        if (exact)
            doubledRanks.insert(doubledRanks.end(), t, rank);
        smaller += t;
    }
    // From here w is 2U1, ranging from 0 to 2mn.
    w -= static_cast<int64_t>(m) * (m + 1);
    if (exact)
        return exactRankSum(m, n, doubledRanks, w);

    double total = static_cast<double>(m) + n;
    double f = total * (total * total - 1);
    // All values are tied, so the variance would be 0 and the division undefined.
    if (f == ties)
        return 0;
    // Variance of 2U1, four times the usual mn(N + 1) / 12, reduced by the share of ties.
    double variance = static_cast<double>(m) * n * (total + 1) * (1 - ties / f) / 3;
    double l = static_cast<double>(w) - static_cast<double>(m) * n;
    int32_t dir = direction ? *direction : 0;
    // Continuity correction of one half in U, thus 1 in doubled units. A given direction fixes its
    // sign; otherwise it pulls towards 0. With m = n = 10 and sample 1 entirely lower, l = -100, c
    // = 1, the variance is 700 and z about -3.74.
    double c = 0;
    if (dir != 0)
        c = dir < 0 ? 1 : -1;
    else if (l != 0)
        c = l < 0 ? 1 : -1;
    return (l + c) / std::sqrt(variance);
}

// The _r variant returns the sign through a local instead of the global signgam, so threads do not
// interfere. The sign is dropped: the result is ln|Gamma(x)|.
double logGamma(double x)
{
    int sign;
    return lgamma_r(x, &sign);
}

// This overload keeps the float instance of stirlingError in single precision.
float logGamma(float x)
{
    int sign;
    return lgammaf_r(x, &sign);
}
